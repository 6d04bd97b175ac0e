// Import of converted results into an open project with the duplicate check:
// one row per (MSR_DATE, MSR_NUMBER) per kind, deleted rows not counting; a
// reading is one step, shown at once in the order of the rows.

#include "FbConnection.h"
#include "FbStatement.h"
#include "StoreTestSupport.h"

#include <QRandomGenerator>
#include <QUndoStack>

#include <algorithm>

using namespace storetest;

namespace {

struct TOffer
{
    // Only 'T' is tested anywhere in this file; any other value, 'O' included, goes to the
    // vibration rows.
    char Kind; // 'T' stress, 'O' vibration
    // A date-time counted in days with the time of day as the fraction, so Day + OneSecond differs
    // from Day only in its seconds.
    double DateTime;
    int32_t Number;
};
using TOffers = std::vector<TOffer>;

// The base date-time of most offers; tests build neighbouring keys from it by adding whole
// seconds.
const double Day = DateTime(2024, 6, 1, 12, 30, 15);
// One second as a fraction of a day: 1 / 86400 of the day unit the date-times use.
const double OneSecond = 1.0 / 86400;
// A second fixed date-time, used where several offers share one date-time and differ only in
// number.
const double Fallback = DateTime(2000, 1, 1, 1, 0, 0);

// One reading as the read command makes it: every result in one step.
// Returns how many rows of each kind it added: {stress, vibration}.
std::pair<int, int> Import(TMainDataModule& dm, const TOffers& offers)
{
    // Offers are split by kind, keeping their order within each kind, so ImportResults sees the
    // rows in the order the case lists them.
    std::vector<TTNZResult> tnz;
    std::vector<TOSCIResult> osci;
    for (const TOffer& o : offers) {
        if (o.Kind == 'T')
            tnz.push_back(TNZRow(o.DateTime, o.Number));
        else
            osci.push_back(OSCIRow(o.DateTime, o.Number));
    }
    // The undo index before the reading, to check afterwards how many steps the reading pushed.
    const int steps = dm.UndoStack()->index();
    const TImportCounts counts = dm.ImportResults(tnz, osci);
    // A reading that adds something is one step; one that adds nothing none.
    const bool added = counts.TNZAdded + counts.OSCIAdded > 0;
    // A reading that pushed the wrong number of steps returns {-1, -1}, which no expected count
    // can equal, so the calling QCOMPARE fails. Example: at index 3, a reading that adds 2 rows
    // must leave the index at 4, and one that adds 0 must leave it at 3.
    if (dm.UndoStack()->index() != steps + (added ? 1 : 0))
        return {-1, -1};
    return {counts.TNZAdded, counts.OSCIAdded};
}

// What a reading of the offers adds, counted from the offers it takes.
std::pair<int, int> Taken(const TOffers& offers, const std::vector<bool>& added)
{
    // Value-initialised to {0, 0}, so a case where nothing is taken gives {0, 0}.
    std::pair<int, int> counts;
    // added must have at least as many entries as offers; each true entry counts one row of its
    // offer's kind. Example: offers T, O, O, T with flags true, true, false, false give {1, 1}.
    for (size_t i = 0; i < offers.size(); ++i)
        if (added[i])
            ++(offers[i].Kind == 'T' ? counts.first : counts.second);
    return counts;
}

// Whether the shown rows are in order: by date-time, then number.
template <typename Row> bool InShownOrder(const TResultTable<Row>& table)
{
    // ShownBefore is the same ordering the module is expected to keep; an empty table or one with
    // a single row counts as in order.
    return std::is_sorted(table.Rows().begin(), table.Rows().end(), ShownBefore<Row>);
}

// Counts rows through a connection of its own, so it sees only what the file holds, never rows
// still pending in a module; callers close the module first.
int RowsInFile(const QString& path, const char* table)
{
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    TFbStatement count(c, QByteArray("SELECT COUNT(*) FROM ") + table);
    count.Execute();
    // COUNT(*) comes back as a 64-bit value in column 0 and is narrowed to int for the
    // comparisons.
    return int(count.Int64(0));
}

} // namespace

// QTest::addColumn and QFETCH can carry only registered metatypes, so both column types of
// duplicateCheck are declared here.
Q_DECLARE_METATYPE(TOffers)
Q_DECLARE_METATYPE(std::vector<bool>)

class TestImport : public QObject
{
    Q_OBJECT

private slots:
    void duplicateCheck_data();
    void duplicateCheck();
    void sameArchiveTwiceAddsNothing();
    void deletedResultsAreAddedAgain_data();
    void deletedResultsAreAddedAgain();
    void discardedRowsAreAddedAgain();
    void checkFollowsDeletionsSavesAndReopening();
    void addedRows();
    void checkAgreesWithAWalk();

private:
    TProject FShared; // for cases that leave nothing behind but pending rows
    // Made on the first duplicateCheck row and kept for the rest; each row discards what the
    // previous one left, so one project file serves every row.
    std::unique_ptr<TMainDataModule> FSharedModule;
};

void TestImport::duplicateCheck_data()
{
    // Each row lists the offers of one reading and, in the same order, whether that offer must
    // become a new row.
    QTest::addColumn<TOffers>("offers");
    QTest::addColumn<std::vector<bool>>("added");
    // A second identical offer is refused even though the first copy is only pending in the same
    // reading.
    QTest::newRow("twice in one reading")
        << TOffers{{'T', Day, 1}, {'T', Day, 1}} << std::vector<bool>{true, false};
    QTest::newRow("one second apart")
        << TOffers{{'T', Day, 1}, {'T', Day + OneSecond, 1}} << std::vector<bool>{true, true};
    QTest::newRow("same date-time, other number")
        << TOffers{{'T', Day, 1}, {'T', Day, 2}} << std::vector<bool>{true, true};
    // The same key is new once per kind: the first stress and the first vibration offer are both
    // added, and the repeats of either are refused.
    QTest::newRow("each kind against its own table")
        << TOffers{{'T', Day, 1}, {'O', Day, 1}, {'O', Day, 1}, {'T', Day, 1}}
        << std::vector<bool>{true, true, false, false};
    QTest::newRow("fallback date-times, same number")
        << TOffers{{'T', Fallback, 5}, {'T', Fallback, 5}, {'T', Fallback, 5}, {'T', Fallback, 6}}
        << std::vector<bool>{true, false, false, true};
    // 0.0 and -0.0 compare equal as doubles, and the check treats them as one date-time.
    QTest::newRow("zero date-time of either sign")
        << TOffers{{'O', 0.0, 1}, {'O', -0.0, 1}} << std::vector<bool>{true, false};
    // Numbers 3 before 2 on the same date-time make the rows need sorting, which InShownOrder then
    // checks.
    QTest::newRow("empty project takes all")
        << TOffers{{'T', Day, 3}, {'T', Day, 2}, {'O', Day, 1}, {'O', Day + OneSecond, 1}}
        << std::vector<bool>{true, true, true, true};
}

void TestImport::duplicateCheck()
{
    QFETCH(TOffers, offers);
    QFETCH(std::vector<bool>, added);
    // Created lazily, because data rows run one by one and the module must outlive each of them.
    if (!FSharedModule)
        FSharedModule = FShared.CreateAndOpen();
    TMainDataModule* dm = FSharedModule.get();
    QVERIFY(dm);
    // Drops the pending rows of the previous data row; IsAllEmpty then confirms the case starts
    // from an empty project.
    dm->DiscardChanges();
    QVERIFY(dm->IsAllEmpty());
    // Import checks the undo step itself and Taken derives the expected counts from the flags, so
    // one comparison covers both.
    QCOMPARE(Import(*dm, offers), Taken(offers, added));
    QCOMPARE(dm->RowCount(TResultKind::TNZ), Taken(offers, added).first);
    QCOMPARE(dm->RowCount(TResultKind::OSCI), Taken(offers, added).second);
    // Every offer, refused duplicates included, must be found afterwards, since its key exists
    // through the copy that was taken.
    for (const TOffer& o : offers)
        QVERIFY(dm->ResultExists(o.Kind == 'T' ? TResultKind::TNZ : TResultKind::OSCI, o.Number,
                                 o.DateTime));
    QVERIFY(InShownOrder(dm->Stress()));
    QVERIFY(InShownOrder(dm->Vibration()));
}

void TestImport::sameArchiveTwiceAddsNothing()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    TOffers archive;
    // 200 offers: kind O when i is divisible by 3, otherwise T; the date-time advances one second
    // every 7 offers and the number is i % 7, so no two offers share a key. Example: i = 8 gives
    // T, Day + 1 s, number 1.
    for (int i = 0; i < 200; ++i)
        archive.push_back({i % 3 ? 'T' : 'O', Day + (i / 7) * OneSecond, i % 7});
    const std::pair<int, int> first = Import(*dm, archive);
    // Since every key is distinct, the whole archive must be taken.
    QCOMPARE(first.first + first.second, int(archive.size()));
    QVERIFY(dm->IsModified());
    dm->CloseDatabase();
    QCOMPARE(RowsInFile(p.Path, "TNZ_RESULT_TABLE"), 0); // nothing written unsaved

    // The unsaved rows went with the close, so the same archive is taken again with the same
    // counts.
    QVERIFY(dm->OpenDatabase(p.Path));
    QCOMPARE(Import(*dm, archive), first);
    dm->SaveChanges();
    // After the save every offer duplicates a stored row: nothing is added, and Import also
    // requires that no undo step was pushed.
    QCOMPARE(Import(*dm, archive), std::pair(0, 0));
    QVERIFY(!dm->IsModified());
    // The save emptied the stack, and a reading that adds nothing leaves it empty.
    QCOMPARE(dm->UndoStack()->count(), 0);
}

void TestImport::deletedResultsAreAddedAgain_data()
{
    QTest::addColumn<bool>("deletionSaved");
    QTest::newRow("deletion pending") << false;
    QTest::newRow("deletion saved") << true;
}

void TestImport::deletedResultsAreAddedAgain()
{
    QFETCH(bool, deletionSaved);
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    QCOMPARE(Import(*dm, {{'T', Day, 1}, {'T', Day, 2}}), std::pair(2, 0));
    dm->SaveChanges();
    // With both rows on one date-time, number 1 sorts before number 2 and is row 0.
    dm->DeleteRows(TResultKind::TNZ, {0}); // number 1
    if (deletionSaved)
        dm->SaveChanges();
    // Whether its deletion is pending or saved, a deleted row no longer counts as held: number 1
    // is taken again, and number 2 is refused.
    QCOMPARE(Import(*dm, {{'T', Day, 1}, {'T', Day, 2}}), std::pair(1, 0));
    // The re-added row shows first again, since number 1 sorts before number 2 on the same
    // date-time.
    QCOMPARE(dm->Stress().At(0).Number, 1);
    dm->SaveChanges();
    dm->CloseDatabase();
    // One surviving and one re-added row, whichever way the deletion went.
    QCOMPARE(RowsInFile(p.Path, "TNZ_RESULT_TABLE"), 2);
}

void TestImport::discardedRowsAreAddedAgain()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    QCOMPARE(Import(*dm, {{'O', Day, 1}}), std::pair(0, 1));
    dm->DiscardChanges();
    // Once discarded, the pending row no longer counts; the two equal offers still yield only one
    // row.
    QCOMPARE(Import(*dm, {{'O', Day, 1}, {'O', Day, 1}}), std::pair(0, 1));
    dm->UndoStack()->undo(); // an undone reading too
    // The undone reading's row is gone, so the same offer is new again.
    QCOMPARE(Import(*dm, {{'O', Day, 1}}), std::pair(0, 1));
    dm->CloseDatabase(); // closing without saving drops them too
    QVERIFY(dm->OpenDatabase(p.Path));
    // Reopened, the file holds no vibration row, so the offer is taken a fourth time.
    QCOMPARE(Import(*dm, {{'O', Day, 1}}), std::pair(0, 1));
}

void TestImport::checkFollowsDeletionsSavesAndReopening()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    const auto tnz = TResultKind::TNZ;
    QCOMPARE(Import(*dm, {{'T', Day, 1}, {'T', Day, 2}}), std::pair(2, 0));
    dm->SaveChanges();
    dm->CloseDatabase();
    QVERIFY(dm->OpenDatabase(p.Path));
    // After reopening, the check knows number 1 from the rows read from the file; only number 3 is
    // new.
    QCOMPARE(Import(*dm, {{'T', Day, 1}, {'T', Day, 3}}), std::pair(1, 0));
    QVERIFY(dm->ResultExists(tnz, 3, Day));
    // The check is per kind: a stress key says nothing about the vibration rows.
    QVERIFY(!dm->ResultExists(TResultKind::OSCI, 3, Day));
    dm->SaveChanges();
    // A saved row still counts once its pending state is gone.
    QVERIFY(dm->ResultExists(tnz, 3, Day));

    // Discarding drops the rows added since and brings deleted ones back.
    QCOMPARE(Import(*dm, {{'T', Day, 4}}), std::pair(1, 0));
    // Row 0 is number 1, the lowest number on the shared date-time.
    dm->DeleteRows(tnz, {0});
    QVERIFY(!dm->ResultExists(tnz, 1, Day));
    // Discarding goes back to the last save: number 1 is restored and the unsaved number 4
    // disappears.
    dm->DiscardChanges();
    QVERIFY(dm->ResultExists(tnz, 1, Day));
    QVERIFY(!dm->ResultExists(tnz, 4, Day));

    // Deleting all rows is one undoable step: undo must restore what the check sees, redo must
    // remove it again, and discarding must restore the saved rows.
    dm->DeleteAllTNZRecords();
    QVERIFY(!dm->ResultExists(tnz, 3, Day));
    dm->UndoStack()->undo();
    QVERIFY(dm->ResultExists(tnz, 3, Day));
    dm->UndoStack()->redo();
    QVERIFY(!dm->ResultExists(tnz, 3, Day));
    dm->DiscardChanges();
    QVERIFY(dm->ResultExists(tnz, 3, Day));
    dm->CloseDatabase();
    // A closed module holds no rows, so the check finds nothing.
    QVERIFY(!dm->ResultExists(tnz, 3, Day));
}

void TestImport::addedRows()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    // Takes the first stress key, 1, for a row one second after Day.
    QCOMPARE(Import(*dm, {{'T', Day + OneSecond, 1}}), std::pair(1, 0));
    // The third argument is the row's length, read back at 264.
    TTNZResult result = TNZRow(Day, 9, 4321);
    result.MsrEffort = MissingInt;
    result.EffortError = MissingFloat;
    const TOSCIResult vib = OSCIRow(Day, 4);
    // The new stress row gets key 2 from the stress generator; the vibration row is the first of
    // its kind and gets key 1.
    QCOMPARE(dm->ImportResults({result}, {vib}).TNZAdded, 1);
    // Shown at once in its place (Day comes first), key from the generator,
    // every value as the file will give it back, pending until saved.
    QCOMPARE(dm->RowCount(TResultKind::TNZ), 2);
    // Row 0 is the new row, since Day precedes Day + OneSecond.
    const TStressRow& row = dm->Stress().At(0);
    QCOMPARE(row.Pending, uint8_t(rpAdded));
    // The missing-value markers are kept as values, not turned into NULLs, so no null bit is set.
    QCOMPARE(row.Nulls, uint16_t(0));
    QCOMPARE(row.Key, 2);
    QCOMPARE(row.Date, Day);
    QCOMPARE(row.Time, Day);
    QCOMPARE(row.Number, 9);
    QCOMPARE(row.Length, 4321);
    // Fields not set here keep what TNZRow gave them.
    QCOMPARE(row.Diameter, 12);
    QCOMPARE(row.ProjEffort, 1100);
    QCOMPARE(row.MsrEffort, MissingInt);
    QVERIFY(IsMissingFloat(row.EffortError));
    QCOMPARE(row.DeltaLength, 0.031875f);
    QCOMPARE(row.Frequency, 25.5f);
    QCOMPARE(row.Noise, 7);
    QVERIFY(dm->CommentText(TResultKind::TNZ, 0).isEmpty());
    // The older row keeps key 1 and has moved to index 1.
    QCOMPARE(dm->Stress().At(1).Key, 1);

    const TVibrationRow& osci = dm->Vibration().At(0);
    QCOMPARE(osci.Key, 1);
    QCOMPARE(osci.Mode, vib.Mode);
    QCOMPARE(osci.Param, vib.Param);
    QCOMPARE(osci.Frequency, 150.0f);
    QCOMPARE(osci.Noise, 3);
    QVERIFY(dm->CommentText(TResultKind::OSCI, 0).isEmpty());
    QVERIFY(dm->HasPendingAdditions());

    // Saved under the keys they got when read.
    dm->SaveChanges();
    // The save clears the pending flags; reopening then shows that the keys given at reading time
    // are the ones stored.
    QVERIFY(!dm->HasPendingAdditions());
    QCOMPARE(dm->Stress().At(0).Pending, uint8_t(rpNone));
    dm->CloseDatabase();
    QVERIFY(dm->OpenDatabase(p.Path));
    QCOMPARE(dm->Stress().At(0).Key, 2);
    QCOMPARE(dm->Stress().At(0).MsrEffort, MissingInt);
    QCOMPARE(dm->Vibration().At(0).Key, 1);
    QCOMPARE(dm->Vibration().At(0).Mode, vib.Mode);
}

void TestImport::checkAgreesWithAWalk()
{
    // Random readings, deletions of one or several rows, undo, redo, saves
    // and discards over a small key space (many equal keys); after each step
    // the check must say what a walk over the shown rows says, and the rows
    // must be in order.
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    const auto tnz = TResultKind::TNZ;
    // Three date-times times numbers 0 to 5 make only 18 keys, so readings collide often.
    const double dates[] = {Day, Day + OneSecond, Fallback};
    // A fixed seed repeats the same 400 steps on every run, so a failing step number can be
    // reproduced.
    QRandomGenerator rng(11);
    for (int step = 0; step < 400; ++step) {
        // Actions 0–3 read, 4–5 delete, 6–7 undo, 8–9 redo, 10 saves and 11 discards. A deletion
        // drawn when the table is empty falls through to the undo branch: with action 5 and count
        // 0 the module undoes.
        const int action = int(rng.bounded(12));
        const int count = dm->RowCount(tnz);
        if (action < 4) {
            TOffers reading;
            // n runs from a value in 0..3 down to 0, so a reading has 1 to 4 offers.
            for (int n = int(rng.bounded(4)); n >= 0; --n)
                reading.push_back({'T', dates[rng.bounded(3)], int(rng.bounded(6))});
            Import(*dm, reading);
        } else if (action < 6 && count > 0) {
            std::vector<int> rows;
            // One to three row indices, drawn independently, so the same row may be named more
            // than once.
            for (int n = int(rng.bounded(3)); n >= 0; --n)
                rows.push_back(int(rng.bounded(count)));
            dm->DeleteRows(tnz, rows);
        } else if (action < 8) {
            dm->UndoStack()->undo();
        } else if (action < 10) {
            dm->UndoStack()->redo();
        } else if (action == 10) {
            dm->SaveChanges();
        } else {
            dm->DiscardChanges();
        }
        if (!InShownOrder(dm->Stress()))
            QFAIL(qPrintable(QString("step %1: rows out of order").arg(step)));
        // All 18 keys are tried after every step, whether or not any row holds them.
        for (double d : dates)
            for (int n = 0; n < 6; ++n) {
                bool walked = false;
                for (const TStressRow& row : dm->Stress().Rows())
                    walked = walked || (row.Date == d && row.Number == n);
                // On a mismatch the check's answer is the opposite of the walk's, so !walked is
                // what the check said.
                if (dm->ResultExists(tnz, n, d) != walked)
                    QFAIL(qPrintable(QString("step %1: (%2, %3) check %4, walk %5")
                                         .arg(step)
                                         .arg(d)
                                         .arg(n)
                                         .arg(!walked)
                                         .arg(walked)));
            }
    }
    // What the file holds after a last save is what was shown.
    dm->SaveChanges();
    // The count after the last save must equal what the file holds once the module is closed.
    const int shown = dm->RowCount(tnz);
    dm->CloseDatabase();
    QCOMPARE(RowsInFile(p.Path, "TNZ_RESULT_TABLE"), shown);
}

// A test main that needs no GUI, with a QCoreApplication for the module's signals.
QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
