// Several programs on one project: two data modules attached to the same file
// at once, as two programs on one server project are. Imports of the same
// results, comments changed on both sides, rows deleted on one side, and
// «Обновить» bringing in what the other saved while keeping one's own
// changes.

#include "ChangeWatcher.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "StoreTestSupport.h"

#include <QSignalSpy>
#include <QUndoStack>

#include <QStringEncoder>

#include <algorithm>
#include <set>
#include <thread>

using namespace storetest;

namespace {

const double Day = DateTime(2026, 3, 3, 9, 15, 0);
const double Minute = 1.0 / 1440;

std::vector<TTNZResult> Reading(int first, int count)
{
    std::vector<TTNZResult> rows;
    for (int i = first; i < first + count; ++i)
        rows.push_back(TNZRow(Day + i * Minute, i));
    return rows;
}

std::vector<TOSCIResult> VibrationReading(int first, int count)
{
    std::vector<TOSCIResult> rows;
    for (int i = first; i < first + count; ++i)
        rows.push_back(OSCIRow(Day + i * Minute, i));
    return rows;
}

// (date-time, number) of every row the file holds, with how often each comes.
struct TFileCounts
{
    int Rows = 0;
    int Distinct = 0;
};
TFileCounts InFile(const QString& path, const char* table)
{
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    TFbStatement st(c, QByteArray("SELECT COUNT(*), (SELECT COUNT(*) FROM (SELECT DISTINCT "
                                  "MSR_DATE, MSR_NUMBER FROM ") +
                           table + ")) FROM " + table);
    st.Open();
    TFileCounts counts;
    if (st.Fetch()) {
        counts.Rows = int(st.Int64(0));
        counts.Distinct = int(st.Int64(1));
        st.CloseCursor();
    }
    return counts;
}

QByteArray CommentInFile(const QString& path, int32_t number)
{
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    TFbStatement st(c, "SELECT COMMENT FROM TNZ_RESULT_TABLE WHERE MSR_NUMBER = ?");
    st.SetInt32(0, number);
    st.Open();
    QByteArray text = "<no row>";
    if (st.Fetch()) {
        text = st.IsNull(0) ? QByteArray() : c.ReadBlob(st.BlobId(0));
        st.CloseCursor();
    }
    return text;
}

template <typename Row> std::vector<int32_t> Numbers(const TResultTable<Row>& table)
{
    std::vector<int32_t> numbers;
    for (const Row& row : table.Rows())
        numbers.push_back(row.Number);
    return numbers;
}

int RowOf(const TMainDataModule& dm, int32_t number)
{
    for (int i = 0; i < dm.Stress().Count(); ++i)
        if (dm.Stress().At(i).Number == number)
            return i;
    return -1;
}

} // namespace

class TestSharedProject : public QObject
{
    Q_OBJECT
private slots:
    void sameResultsSavedOnceWhoeverSavesFirst_data();
    void sameResultsSavedOnceWhoeverSavesFirst();
    void concurrentSavesAddEachResultOnce();
    void commentChangedByBoth_data();
    void commentChangedByBoth();
    void rowsDeletedByTheOther();
    void refreshKeepsOwnChanges();
    void discardAfterRefreshReadsTheFile();
    void saveWaitsForTheOthersSave();
    void watcherNoticesWhatOthersSave_data();
    void watcherNoticesWhatOthersSave();
};

void TestSharedProject::sameResultsSavedOnceWhoeverSavesFirst_data()
{
    QTest::addColumn<int>("firstFrom");
    QTest::addColumn<int>("firstCount");
    QTest::addColumn<int>("secondFrom");
    QTest::addColumn<int>("secondCount");
    QTest::addColumn<int>("skipped"); // by the second save
    QTest::newRow("same reading") << 1 << 20 << 1 << 20 << 20;
    QTest::newRow("second reads further") << 1 << 10 << 1 << 15 << 10;
    QTest::newRow("overlap in the middle") << 1 << 10 << 6 << 10 << 5;
    QTest::newRow("nothing in common") << 1 << 5 << 6 << 5 << 0;
}

// Both programs read the meter before either saved: each shows the results as
// new, and the file ends with each once. The second save leaves out what the
// first saved, says so, and no longer shows those rows as its own.
void TestSharedProject::sameResultsSavedOnceWhoeverSavesFirst()
{
    QFETCH(int, firstFrom);
    QFETCH(int, firstCount);
    QFETCH(int, secondFrom);
    QFETCH(int, secondCount);
    QFETCH(int, skipped);
    TProject p;
    auto a = p.CreateAndOpen();
    auto b = p.Open();
    QVERIFY(a && b);
    QCOMPARE(a->ImportResults(Reading(firstFrom, firstCount), VibrationReading(1, 3)).TNZAdded,
             firstCount);
    QCOMPARE(b->ImportResults(Reading(secondFrom, secondCount), VibrationReading(1, 3)).TNZAdded,
             secondCount);
    QVERIFY(a->SaveChanges().IsEmpty());
    const TSaveReport report = b->SaveChanges();
    QCOMPARE(report.TNZSkipped, skipped);
    QCOMPARE(report.OSCISkipped, 3);
    QVERIFY(report.Text().contains(QStringLiteral("уже сохранил другой пользователь")));
    QVERIFY(!b->IsModified());
    // What b shows is what b saved, nothing of it pending.
    QCOMPARE(b->RowCount(TResultKind::TNZ), secondCount - skipped);
    QCOMPARE(b->RowCount(TResultKind::OSCI), 0);
    for (const TStressRow& row : b->Stress().Rows())
        QCOMPARE(row.Pending, uint8_t(rpNone));

    std::set<int> numbers;
    for (int i = 0; i < firstCount; ++i)
        numbers.insert(firstFrom + i);
    for (int i = 0; i < secondCount; ++i)
        numbers.insert(secondFrom + i);
    const int distinct = int(numbers.size());
    a.reset();
    b.reset();
    const TFileCounts stress = InFile(p.Path, "TNZ_RESULT_TABLE");
    QCOMPARE(stress.Rows, stress.Distinct);
    QCOMPARE(stress.Rows, distinct);
    const TFileCounts vibration = InFile(p.Path, "OSCI_RESULT_TABLE");
    QCOMPARE(vibration.Rows, 3);
    QCOMPARE(vibration.Distinct, 3);

    // The other's rows come in as saved rows on the next open.
    auto again = p.Open();
    QVERIFY(again);
    QCOMPARE(again->RowCount(TResultKind::TNZ), distinct);
}

// Two programs saving the same reading at the same moment, over and over:
// whichever takes the save lock first writes, the other compares with that.
void TestSharedProject::concurrentSavesAddEachResultOnce()
{
    TProject p;
    auto a = p.CreateAndOpen();
    auto b = p.Open();
    QVERIFY(a && b);
    int total = 0;
    for (int round = 0; round < 20; ++round) {
        const int first = 1 + round * 50;
        // Overlapping readings: 40 shared, 10 each of their own.
        a->ImportResults(Reading(first, 40), {});
        b->ImportResults(Reading(first + 10, 40), {});
        total += 50;
        std::atomic<int> ready{0};
        std::exception_ptr failed;
        std::mutex failedLock;
        const auto save = [&](TMainDataModule* dm) {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            try {
                dm->SaveChanges();
            } catch (...) {
                std::lock_guard<std::mutex> hold(failedLock);
                failed = std::current_exception();
            }
        };
        std::thread ta(save, a.get()), tb(save, b.get());
        ta.join();
        tb.join();
        QVERIFY(!failed);
        QCOMPARE(a->LastSaveReport().TNZSkipped + b->LastSaveReport().TNZSkipped, 30);
    }
    a.reset();
    b.reset();
    const TFileCounts counts = InFile(p.Path, "TNZ_RESULT_TABLE");
    QCOMPARE(counts.Distinct, total);
    QCOMPARE(counts.Rows, total);
}

void TestSharedProject::commentChangedByBoth_data()
{
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("mine");
    QTest::addColumn<bool>("takeTheirs");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("saved");
    QTest::newRow("keep mine") << "их текст"
                               << "мой текст" << false << true << "мой текст";
    QTest::newRow("take theirs") << "их текст"
                                 << "мой текст" << true << true << "их текст";
    QTest::newRow("the same text: no question") << "общий"
                                                << "общий" << true << false << "общий";
    QTest::newRow("theirs cleared, keep mine") << ""
                                               << "мой" << false << true << "мой";
    QTest::newRow("mine cleared, take theirs") << "их"
                                               << "" << true << true << "их";
}

// Another program saved a different text for the same comment since this one
// read it: the resolver sees both texts and the result, and its choice is
// what the file keeps. Another row's comment changed here only is saved as
// usual, without a question.
void TestSharedProject::commentChangedByBoth()
{
    QFETCH(QString, theirs);
    QFETCH(QString, mine);
    QFETCH(bool, takeTheirs);
    QFETCH(bool, asked);
    QFETCH(QString, saved);
    TProject p;
    auto a = p.CreateAndOpen();
    QVERIFY(a);
    a->ImportResults(Reading(17, 2), {});
    a->SetComment(TResultKind::TNZ, 0, "прежний");
    a->SaveChanges();
    auto b = p.Open();
    QVERIFY(b);

    a->SetComment(TResultKind::TNZ, 0, theirs);
    a->SaveChanges();
    b->SetComment(TResultKind::TNZ, RowOf(*b, 17), mine);
    b->SetComment(TResultKind::TNZ, RowOf(*b, 18), "только мой");
    std::vector<TCommentConflict> questions;
    b->SetCommentConflictResolver([&](const TCommentConflict& c) {
        questions.push_back(c);
        return takeTheirs ? TConflictChoice::TakeTheirs : TConflictChoice::KeepMine;
    });
    const TSaveReport report = b->SaveChanges();
    QCOMPARE(questions.size(), size_t(asked ? 1 : 0));
    if (asked) {
        QCOMPARE(questions[0].Kind, TResultKind::TNZ);
        QCOMPARE(questions[0].Number, 17);
        QCOMPARE(questions[0].DateTime, fb::CanonicalTimestamp(Day + 17 * Minute));
        QCOMPARE(questions[0].Mine, mine);
        QCOMPARE(questions[0].Theirs, theirs);
        QCOMPARE(report.CommentsTaken + report.CommentsKept, 1);
    }
    QVERIFY(!b->IsModified());
    QCOMPARE(b->CommentText(TResultKind::TNZ, RowOf(*b, 17)), saved);
    QCOMPARE(CommentInFile(p.Path, 17), QStringEncoder("windows-1251").encode(saved));
    a.reset();
    b.reset();
    auto check = p.Open();
    QVERIFY(check);
    QCOMPARE(check->CommentText(TResultKind::TNZ, RowOf(*check, 17)), saved);
    QCOMPARE(check->CommentText(TResultKind::TNZ, RowOf(*check, 18)), QString("только мой"));
}

// Rows the other program deleted: deleting them again and changing their
// comment are no errors; the save says so and the rows are gone here too.
void TestSharedProject::rowsDeletedByTheOther()
{
    TProject p;
    auto a = p.CreateAndOpen();
    QVERIFY(a);
    a->ImportResults(Reading(1, 5), {});
    a->SaveChanges();
    auto b = p.Open();
    QVERIFY(b);
    a->DeleteRows(TResultKind::TNZ, {RowOf(*a, 2), RowOf(*a, 3)});
    a->SaveChanges();

    b->SetComment(TResultKind::TNZ, RowOf(*b, 2), "к удалённому");
    b->SetComment(TResultKind::TNZ, RowOf(*b, 5), "к живому");
    b->DeleteRows(TResultKind::TNZ, {RowOf(*b, 3), RowOf(*b, 4)});
    const TSaveReport report = b->SaveChanges();
    QCOMPARE(report.DeletedByOthers, 1);
    QCOMPARE(report.CommentsDropped, 1);
    QVERIFY(report.Text().contains(QStringLiteral("удалил другой пользователь")));
    QVERIFY(!b->IsModified());
    QCOMPARE(Numbers(b->Stress()), (std::vector<int32_t>{1, 5}));
    QCOMPARE(b->CommentText(TResultKind::TNZ, 1), QString("к живому"));
    a.reset();
    b.reset();
    auto check = p.Open();
    QVERIFY(check);
    QCOMPARE(Numbers(check->Stress()), (std::vector<int32_t>{1, 5}));
}

// «Обновить» brings in what the other saved (new rows, deletions, comments)
// and keeps every pending change here: new rows (but those the other saved
// meanwhile), deletions, comment changes; the project stays modified with the
// undo history reset, and the save that follows writes just those changes.
void TestSharedProject::refreshKeepsOwnChanges()
{
    TProject p;
    auto a = p.CreateAndOpen();
    QVERIFY(a);
    a->ImportResults(Reading(1, 6), {});
    a->SaveChanges();
    auto b = p.Open();
    QVERIFY(b);

    // The other: results 7..9, deletes 1 and 2, comments on 3 and 4.
    a->ImportResults(Reading(7, 3), VibrationReading(1, 1));
    a->DeleteRows(TResultKind::TNZ, {RowOf(*a, 1), RowOf(*a, 2)});
    a->SetComment(TResultKind::TNZ, RowOf(*a, 3), "их 3");
    a->SetComment(TResultKind::TNZ, RowOf(*a, 4), "их 4");
    a->SaveChanges();

    // Here: results 9..10 (9 the other saved too), deletes 2 and 5, comments
    // on 1 (the other deleted it) and 4.
    b->ImportResults(Reading(9, 2), {});
    b->DeleteRows(TResultKind::TNZ, {RowOf(*b, 2), RowOf(*b, 5)});
    b->SetComment(TResultKind::TNZ, RowOf(*b, 1), "мой 1");
    b->SetComment(TResultKind::TNZ, RowOf(*b, 4), "мой 4");
    QVERIFY(b->UndoStack()->canUndo());
    QSignalSpy modified(b.get(), &TMainDataModule::ModifiedChanged);

    const TRefreshReport report = b->Refresh();
    QCOMPARE(report.AddedSavedByOthers, 1);
    QCOMPARE(report.DeletedByOthers, 1);
    QCOMPARE(report.CommentsDropped, 1);
    QVERIFY(report.UndoReset);
    QVERIFY(!report.Text().isEmpty());
    QCOMPARE(modified.count(), 0);
    QVERIFY(b->IsModified());
    QVERIFY(!b->UndoStack()->canUndo());
    QCOMPARE(Numbers(b->Stress()), (std::vector<int32_t>{3, 4, 6, 7, 8, 9, 10}));
    QCOMPARE(b->RowCount(TResultKind::OSCI), 1);
    QCOMPARE(b->CommentText(TResultKind::TNZ, RowOf(*b, 3)), QString("их 3"));
    QCOMPARE(b->CommentText(TResultKind::TNZ, RowOf(*b, 4)), QString("мой 4"));
    QCOMPARE(b->Stress().At(RowOf(*b, 9)).Pending, uint8_t(rpNone));
    QCOMPARE(b->Stress().At(RowOf(*b, 10)).Pending, uint8_t(rpAdded));
    QVERIFY(b->HasPendingDeletions());

    // The comment on 4 was changed by both: still a question at the save.
    int asked = 0;
    b->SetCommentConflictResolver([&](const TCommentConflict& c) {
        ++asked;
        return c.Theirs == "их 4" ? TConflictChoice::KeepMine : TConflictChoice::TakeTheirs;
    });
    const TSaveReport saved = b->SaveChanges();
    QCOMPARE(asked, 1);
    QCOMPARE(saved.TNZSkipped, 0);
    QVERIFY(!b->IsModified());
    a.reset();
    b.reset();
    auto check = p.Open();
    QVERIFY(check);
    QCOMPARE(Numbers(check->Stress()), (std::vector<int32_t>{3, 4, 6, 7, 8, 9, 10}));
    QCOMPARE(check->CommentText(TResultKind::TNZ, RowOf(*check, 4)), QString("мой 4"));
    QCOMPARE(InFile(p.Path, "TNZ_RESULT_TABLE").Rows, 7);
}

// Without changes, «Обновить» just reads the file and leaves the project
// unmodified; «Отменить изменения» after changes were kept over a refresh
// reads the file again, as no step is left to undo them.
void TestSharedProject::discardAfterRefreshReadsTheFile()
{
    TProject p;
    auto a = p.CreateAndOpen();
    QVERIFY(a);
    a->ImportResults(Reading(1, 3), {});
    a->SaveChanges();
    auto b = p.Open();
    QVERIFY(b);
    a->ImportResults(Reading(4, 1), {});
    a->SetDescription("их описание");
    a->SaveChanges();

    const TRefreshReport plain = b->Refresh();
    QVERIFY(!plain.UndoReset);
    QVERIFY(!b->IsModified());
    QCOMPARE(plain.TNZBefore, 3);
    QCOMPARE(plain.TNZAfter, 4);
    QCOMPARE(b->DescriptionText(), QString("их описание"));

    b->DeleteRows(TResultKind::TNZ, {0});
    b->ImportResults(Reading(9, 1), {});
    b->SetDescription("моё описание");
    a->ImportResults(Reading(5, 1), {});
    a->SaveChanges();
    QVERIFY(b->Refresh().UndoReset);
    QCOMPARE(b->DescriptionText(), QString("моё описание"));
    QCOMPARE(Numbers(b->Stress()), (std::vector<int32_t>{2, 3, 4, 5, 9}));
    b->DiscardChanges();
    QVERIFY(!b->IsModified());
    QCOMPARE(Numbers(b->Stress()), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    QCOMPARE(b->DescriptionText(), QString("их описание"));
    QVERIFY(!b->HasPendingDeletions());
}

// A save that meets the other's save under way waits for it instead of
// failing: the other holds the save lock in an open transaction, and the
// save goes through once that transaction ends.
void TestSharedProject::saveWaitsForTheOthersSave()
{
    TProject p;
    auto a = p.CreateAndOpen();
    QVERIFY(a);
    a->ImportResults(Reading(1, 2), {});
    a->SaveChanges();
    a.reset();

    TFbConnection other;
    other.Attach(p.Path, "SYSDBA", "x", "WIN1251");
    TFbStatement lock(other, "SELECT DESC_TABLE_PK FROM DESC_TABLE WITH LOCK");
    lock.Open();
    while (lock.Fetch()) {
    }
    other.ExecuteImmediate("INSERT INTO TNZ_RESULT_TABLE (TNZ_RESULT_TABLE_PK, MSR_DATE, "
                           "MSR_NUMBER) SELECT GEN_ID(TNZ_RESULT_TABLE_GEN, 1), MSR_DATE + 1, "
                           "MSR_NUMBER FROM TNZ_RESULT_TABLE WHERE MSR_NUMBER = 1");

    auto b = p.Open();
    QVERIFY(b);
    std::vector<TTNZResult> same = Reading(1, 1);
    same[0].DateTime += 1;
    b->ImportResults(same, {});
    std::atomic<bool> done{false};
    std::thread saver([&] {
        b->SaveChanges();
        done = true;
    });
    // The save cannot end before the other transaction does: it would have
    // added the result the other is adding.
    QTest::qWait(300);
    QVERIFY(!done.load());
    other.Commit();
    saver.join();
    QCOMPARE(b->LastSaveReport().TNZSkipped, 1);
    other.Detach();
    b.reset();
    QCOMPARE(InFile(p.Path, "TNZ_RESULT_TABLE").Rows, 3);
}

namespace {

enum class TDoing
{
    Nothing,
    OthersAdd,
    OthersDelete,
    OthersComment,
    OthersReadingUnsaved,
    OwnSave,
    OwnRefresh,
    OwnSaveThenOthersComment,
};

// Waits until the watcher has asked the engine three times since now: the
// last of those asked after everything done so far, and its look, if any,
// has been told.
void WaitForTicks(const TChangeWatcher& watcher, qint64 ticks = 3)
{
    const qint64 from = watcher.Stats().Ticks;
    QTRY_VERIFY_WITH_TIMEOUT(watcher.Stats().Ticks >= from + ticks, 60000);
    QCoreApplication::processEvents();
}

// Waits until the watcher made three ticks in a row without scanning: what
// was done before has been looked at (the engine's own clean-up after a
// change may call for a second look).
void WaitUntilQuiet(const TChangeWatcher& watcher)
{
    qint64 looks = -1, since = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const TChangeWatcher::TStats s = watcher.Stats();
            if (s.Looks != looks) {
                looks = s.Looks;
                since = s.Ticks;
            }
            return s.Ticks >= since + 3;
        }(),
        60000);
    QCoreApplication::processEvents();
}

} // namespace

Q_DECLARE_METATYPE(TDoing)

void TestSharedProject::watcherNoticesWhatOthersSave_data()
{
    QTest::addColumn<TDoing>("doing");
    QTest::addColumn<bool>("noted");
    QTest::addColumn<bool>("scanned"); // the tables were looked at again
    QTest::newRow("idle project") << TDoing::Nothing << false << false;
    QTest::newRow("another saves new rows") << TDoing::OthersAdd << true << true;
    QTest::newRow("another deletes a row") << TDoing::OthersDelete << true << true;
    QTest::newRow("another changes a comment") << TDoing::OthersComment << true << true;
    QTest::newRow("another reads the meter, unsaved")
        << TDoing::OthersReadingUnsaved << false << true;
    QTest::newRow("own save") << TDoing::OwnSave << false << true;
    QTest::newRow("own refresh after another's save") << TDoing::OwnRefresh << false << true;
    QTest::newRow("another's comment after own save")
        << TDoing::OwnSaveThenOthersComment << true << true;
}

// The watcher looks at the project through an attachment of its own: the
// note the window shows is a count that differs from what this program knows
// the file holds (its own unsaved changes do not move that), or a row written
// by another program since the window last read or saved the project. While
// nobody does anything it scans no table at all.
void TestSharedProject::watcherNoticesWhatOthersSave()
{
    QFETCH(TDoing, doing);
    QFETCH(bool, noted);
    QFETCH(bool, scanned);
    TProject p;
    auto a = p.CreateAndOpen();
    QVERIFY(a);
    a->ImportResults(Reading(1, 3), VibrationReading(1, 1));
    a->SetComment(TResultKind::TNZ, RowOf(*a, 2), "прежний");
    a->SaveChanges();
    auto b = p.Open();
    QVERIFY(b);
    // Pending changes here, as a window has them.
    b->ImportResults(Reading(20, 1), {});
    b->SetComment(TResultKind::TNZ, RowOf(*b, 1), "мой");

    TChangeWatcher watcher;
    QSignalSpy looked(&watcher, &TChangeWatcher::Looked);
    watcher.Start([&](TFbConnection& c) { c.Attach(p.Path, "SYSDBA", "x", "WIN1251"); }, 20);
    const auto note = [&] {
        if (looked.isEmpty())
            return false;
        const QList<QVariant>& last = looked.last();
        return last[0].toLongLong() != b->KnownFileRowCount(TResultKind::TNZ) ||
               last[1].toLongLong() != b->KnownFileRowCount(TResultKind::OSCI) || last[2].toBool();
    };
    WaitUntilQuiet(watcher);
    QVERIFY(!looked.isEmpty());
    QVERIFY(!note());
    const TChangeWatcher::TStats before = watcher.Stats();
    QVERIFY(before.RowsScanned > 0);

    switch (doing) {
    case TDoing::Nothing:
        break;
    case TDoing::OthersAdd:
        a->ImportResults(Reading(4, 2), {});
        a->SaveChanges();
        break;
    case TDoing::OthersDelete:
        a->DeleteRows(TResultKind::OSCI, {0});
        a->SaveChanges();
        break;
    case TDoing::OthersComment:
        a->SetComment(TResultKind::TNZ, RowOf(*a, 2), "их");
        a->SaveChanges();
        break;
    case TDoing::OthersReadingUnsaved:
        // Keys are drawn at the import: the key generators move, no row does.
        QCOMPARE(a->ImportResults(Reading(30, 5), VibrationReading(30, 2)).TNZAdded, 5);
        break;
    case TDoing::OwnSave:
    case TDoing::OwnSaveThenOthersComment:
        b->DeleteRows(TResultKind::TNZ, {RowOf(*b, 3)});
        b->SaveChanges();
        watcher.Rebase();
        if (doing == TDoing::OwnSaveThenOthersComment) {
            WaitUntilQuiet(watcher);
            QVERIFY(!note());
            a->SetComment(TResultKind::TNZ, RowOf(*a, 2), "их");
            a->SaveChanges();
        }
        break;
    case TDoing::OwnRefresh:
        a->ImportResults(Reading(4, 1), {});
        a->DeleteRows(TResultKind::TNZ, {RowOf(*a, 3)});
        a->SetComment(TResultKind::TNZ, RowOf(*a, 2), "их");
        a->SaveChanges();
        WaitUntilQuiet(watcher);
        QVERIFY(note());
        b->Refresh();
        watcher.Rebase();
        break;
    }
    WaitForTicks(watcher);
    WaitUntilQuiet(watcher);
    QCOMPARE(note(), noted);

    const TChangeWatcher::TStats after = watcher.Stats();
    QCOMPARE(after.Looks > before.Looks, scanned);
    QCOMPARE(after.RowsScanned > before.RowsScanned, scanned);
    // Quiet again: asking costs no scan.
    WaitForTicks(watcher, 5);
    QCOMPARE(watcher.Stats().Looks, after.Looks);
    QCOMPARE(watcher.Stats().RowsScanned, after.RowsScanned);
    watcher.Stop();
    QVERIFY(!watcher.IsRunning());
}

QTEST_GUILESS_MAIN(TestSharedProject)
#include "tst_sharedproject.moc"
