// Import of converted results into an open project with the duplicate check:
// one row per (MSR_DATE, MSR_NUMBER) per kind, deleted rows not counting.

#include "FbConnection.h"
#include "FbStatement.h"
#include "StoreTestSupport.h"

#include <QRandomGenerator>

using namespace storetest;
using DM = TMainDataModule;

namespace {

struct TOffer
{
    char Kind; // 'T' stress, 'O' vibration
    double DateTime;
    int32_t Number;
};
using TOffers = std::vector<TOffer>;

const double Day = DateTime(2024, 6, 1, 12, 30, 15);
const double OneSecond = 1.0 / 86400;
const double Fallback = DateTime(2000, 1, 1, 1, 0, 0);

// One reading as the read command does it: suspended controls, every row
// offered in order, then the sort.
std::vector<bool> Import(TMainDataModule& dm, const TOffers& offers)
{
    std::vector<bool> added;
    dm.DisableControls();
    for (const TOffer& o : offers)
        added.push_back(o.Kind == 'T' ? dm.AddTNZResult(TNZRow(o.DateTime, o.Number))
                                      : dm.AddOSCIResult(OSCIRow(o.DateTime, o.Number)));
    dm.SortResults();
    dm.EnableControls();
    return added;
}

int RowsInFile(const QString& path, const char* table)
{
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    TFbStatement count(c, QByteArray("SELECT COUNT(*) FROM ") + table);
    count.Execute();
    return int(count.Int64(0));
}

} // namespace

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
    void checkFollowsEditsSavesAndReopening();
    void addedRows();
    void checkAgreesWithAWalk();

private:
    TProject FShared; // for cases that leave nothing behind but pending rows
    std::unique_ptr<TMainDataModule> FSharedModule;
};

void TestImport::duplicateCheck_data()
{
    QTest::addColumn<TOffers>("offers");
    QTest::addColumn<std::vector<bool>>("added");
    QTest::newRow("twice in one reading")
        << TOffers{{'T', Day, 1}, {'T', Day, 1}} << std::vector<bool>{true, false};
    QTest::newRow("one second apart")
        << TOffers{{'T', Day, 1}, {'T', Day + OneSecond, 1}} << std::vector<bool>{true, true};
    QTest::newRow("same date-time, other number")
        << TOffers{{'T', Day, 1}, {'T', Day, 2}} << std::vector<bool>{true, true};
    QTest::newRow("each kind against its own table")
        << TOffers{{'T', Day, 1}, {'O', Day, 1}, {'O', Day, 1}, {'T', Day, 1}}
        << std::vector<bool>{true, true, false, false};
    QTest::newRow("fallback date-times, same number")
        << TOffers{{'T', Fallback, 5}, {'T', Fallback, 5}, {'T', Fallback, 5}, {'T', Fallback, 6}}
        << std::vector<bool>{true, false, false, true};
    QTest::newRow("zero date-time of either sign")
        << TOffers{{'O', 0.0, 1}, {'O', -0.0, 1}} << std::vector<bool>{true, false};
    QTest::newRow("empty project takes all")
        << TOffers{{'T', Day, 3}, {'T', Day, 2}, {'O', Day, 1}, {'O', Day + OneSecond, 1}}
        << std::vector<bool>{true, true, true, true};
}

void TestImport::duplicateCheck()
{
    QFETCH(TOffers, offers);
    QFETCH(std::vector<bool>, added);
    if (!FSharedModule)
        FSharedModule = FShared.CreateAndOpen();
    TMainDataModule* dm = FSharedModule.get();
    QVERIFY(dm);
    dm->DiscardChanges();
    QVERIFY(dm->IsAllEmpty());
    QCOMPARE(Import(*dm, offers), added);
    const auto count = [&](char kind) {
        int n = 0;
        for (size_t i = 0; i < offers.size(); ++i)
            n += offers[i].Kind == kind && added[i];
        return n;
    };
    QCOMPARE(dm->dsetTNZ->RecordCount(), count('T'));
    QCOMPARE(dm->dsetOSCI->RecordCount(), count('O'));
}

void TestImport::sameArchiveTwiceAddsNothing()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    TOffers archive;
    for (int i = 0; i < 200; ++i)
        archive.push_back({i % 3 ? 'T' : 'O', Day + (i / 7) * OneSecond, i % 7});
    const std::vector<bool> first = Import(*dm, archive);
    QCOMPARE(std::count(first.begin(), first.end(), true), qsizetype(archive.size()));
    QVERIFY(dm->IsModified());
    dm->CloseDatabase();
    QCOMPARE(RowsInFile(p.Path, "TNZ_RESULT_TABLE"), 0); // nothing written unsaved

    QVERIFY(dm->OpenDatabase(p.Path));
    QVERIFY(Import(*dm, archive) == first);
    dm->SaveChanges();
    const std::vector<bool> second = Import(*dm, archive);
    QCOMPARE(std::count(second.begin(), second.end(), true), qsizetype(0));
    QVERIFY(!dm->IsModified());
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
    QCOMPARE(Import(*dm, {{'T', Day, 1}, {'T', Day, 2}}), (std::vector<bool>{true, true}));
    dm->SaveChanges();
    dm->dsetTNZ->First();
    dm->dsetTNZ->Delete(); // number 1
    if (deletionSaved)
        dm->SaveChanges();
    QCOMPARE(Import(*dm, {{'T', Day, 1}, {'T', Day, 2}}), (std::vector<bool>{true, false}));
    dm->SaveChanges();
    dm->CloseDatabase();
    QCOMPARE(RowsInFile(p.Path, "TNZ_RESULT_TABLE"), 2);
}

void TestImport::discardedRowsAreAddedAgain()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    QCOMPARE(Import(*dm, {{'O', Day, 1}}), (std::vector<bool>{true}));
    dm->DiscardChanges();
    QCOMPARE(Import(*dm, {{'O', Day, 1}, {'O', Day, 1}}), (std::vector<bool>{true, false}));
    dm->CloseDatabase(); // closing without saving drops them too
    QVERIFY(dm->OpenDatabase(p.Path));
    QCOMPARE(Import(*dm, {{'O', Day, 1}}), (std::vector<bool>{true}));
}

void TestImport::checkFollowsEditsSavesAndReopening()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    QCOMPARE(Import(*dm, {{'T', Day, 1}, {'T', Day, 2}}), (std::vector<bool>{true, true}));
    dm->SaveChanges();
    dm->CloseDatabase();
    QVERIFY(dm->OpenDatabase(p.Path));
    QCOMPARE(Import(*dm, {{'T', Day, 1}, {'T', Day, 3}}), (std::vector<bool>{false, true}));

    // A row whose number is changed counts under its new number.
    TDataset* tnz = dm->dsetTNZ;
    tnz->First();
    QCOMPARE(tnz->AsInteger(0, DM::TNZMsrNumber), 1);
    tnz->SetFieldValue(DM::TNZMsrNumber, 10);
    tnz->Post();
    QVERIFY(!dm->ResultExists(tnz, 1, Day));
    QVERIFY(dm->ResultExists(tnz, 10, Day));
    QVERIFY(!dm->ResultExists(dm->dsetOSCI, 10, Day));
    dm->SaveChanges();
    QVERIFY(dm->ResultExists(tnz, 10, Day));

    // Discarding brings the old number back and drops the rows added since.
    QCOMPARE(Import(*dm, {{'T', Day, 1}}), (std::vector<bool>{true}));
    tnz->SetRecNo(0);
    tnz->SetFieldValue(DM::TNZMsrNumber, 20);
    tnz->Post();
    dm->DiscardChanges();
    QVERIFY(dm->ResultExists(tnz, 10, Day));
    QVERIFY(!dm->ResultExists(tnz, 1, Day));
    QVERIFY(!dm->ResultExists(tnz, 20, Day));

    dm->DeleteAllTNZRecords();
    QVERIFY(!dm->ResultExists(tnz, 10, Day));
    dm->DiscardChanges();
    QVERIFY(dm->ResultExists(tnz, 10, Day));
    dm->CloseDatabase();
    QVERIFY(!dm->ResultExists(tnz, 10, Day));
}

void TestImport::addedRows()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    QCOMPARE(Import(*dm, {{'T', Day + OneSecond, 1}}), (std::vector<bool>{true}));
    TDataset* tnz = dm->dsetTNZ;
    TTNZResult row = TNZRow(Day, 9, 4321);
    row.MsrEffort = MissingInt;
    row.EffortError = MissingFloat;
    QVERIFY(dm->AddTNZResult(row));
    // Appended at the end (before any sort), cursor on it, key from the generator.
    QCOMPARE(tnz->RecNo(), 1);
    QCOMPARE(tnz->RowState(1), TRowState::Inserted);
    QCOMPARE(tnz->AsInteger(1, DM::TNZKey), 2);
    QCOMPARE(tnz->AsDouble(1, DM::TNZMsrDate), Day);
    QCOMPARE(tnz->AsDouble(1, DM::TNZMsrTime), Day);
    QCOMPARE(tnz->AsInteger(1, DM::TNZMsrNumber), 9);
    QCOMPARE(tnz->AsInteger(1, DM::TNZReinfLength), 4321);
    QCOMPARE(tnz->AsInteger(1, DM::TNZReinfDiameter), 12);
    QCOMPARE(tnz->AsInteger(1, DM::TNZProjEffort), 1100);
    QCOMPARE(tnz->AsInteger(1, DM::TNZMsrEffort), MissingInt);
    QVERIFY(IsMissingFloat(tnz->AsFloat(1, DM::TNZEffortError)));
    QCOMPARE(tnz->AsFloat(1, DM::TNZDeltaLength), 0.031875f);
    QCOMPARE(tnz->AsFloat(1, DM::TNZFrequency), 25.5f);
    QCOMPARE(tnz->AsInteger(1, DM::TNZNoise), 7);
    QVERIFY(tnz->IsNull(1, DM::TNZComment));

    const TOSCIResult vib = OSCIRow(Day, 4);
    QVERIFY(dm->AddOSCIResult(vib));
    TDataset* osci = dm->dsetOSCI;
    QCOMPARE(osci->AsInteger(0, DM::OSCIKey), 1);
    QCOMPARE(osci->AsBytes(0, DM::OSCIMsrMode), vib.Mode);
    QCOMPARE(osci->AsBytes(0, DM::OSCIMsrParam), vib.Param);
    QCOMPARE(osci->AsFloat(0, DM::OSCIFrequency), 150.0f);
    QCOMPARE(osci->AsInteger(0, DM::OSCINoise), 3);
    QVERIFY(osci->IsNull(0, DM::OSCIComment));

    // Checking leaves the cursor where it is.
    tnz->SetRecNo(0);
    QVERIFY(dm->ResultExists(tnz, 9, Day));
    QCOMPARE(tnz->RecNo(), 0);

    // Saved under the keys they got when created.
    dm->SaveChanges();
    QCOMPARE(osci->AsInteger(0, DM::OSCIKey), 1);
    dm->CloseDatabase();
    QVERIFY(dm->OpenDatabase(p.Path));
    QCOMPARE(dm->dsetTNZ->AsInteger(0, DM::TNZKey), 2); // sorted: Day comes first
    QCOMPARE(dm->dsetOSCI->AsBytes(0, DM::OSCIMsrMode), vib.Mode);
}

void TestImport::checkAgreesWithAWalk()
{
    // Random appends, deletions, edits of numbers and dates, saves and
    // discards over a small key space (many equal keys); after each step the
    // check must say what a walk over the visible rows says.
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    TDataset* tnz = dm->dsetTNZ;
    const double dates[] = {Day, Day + OneSecond, Fallback};
    QRandomGenerator rng(11);
    for (int step = 0; step < 400; ++step) {
        const double date = dates[rng.bounded(3)];
        const int number = int(rng.bounded(6));
        const int action = int(rng.bounded(10));
        if (action < 4) {
            tnz->AppendRecord({{DM::TNZMsrDate, date}, {DM::TNZMsrNumber, number}});
        } else if (action < 6 && !tnz->IsEmpty()) {
            tnz->SetRecNo(int(rng.bounded(tnz->RecordCount())));
            tnz->Delete();
        } else if (action < 8 && !tnz->IsEmpty()) {
            tnz->SetRecNo(int(rng.bounded(tnz->RecordCount())));
            // A row moved to a date later than every other is found there.
            if (rng.bounded(2))
                tnz->SetFieldValue(DM::TNZMsrNumber, number);
            else
                tnz->SetFieldValue(DM::TNZMsrDate, date);
            if (rng.bounded(2))
                tnz->Post();
        } else if (action == 8) {
            dm->PostEdits();
            dm->SaveChanges();
        } else {
            dm->DiscardChanges();
        }
        tnz->Post();
        for (double d : dates)
            for (int n = 0; n < 6; ++n) {
                bool walked = false;
                for (int row = 0; row < tnz->RecordCount() && !walked; ++row)
                    walked = tnz->AsDouble(row, DM::TNZMsrDate) == d &&
                             tnz->AsInteger(row, DM::TNZMsrNumber) == n;
                if (dm->ResultExists(tnz, n, d) != walked)
                    QFAIL(qPrintable(QString("step %1: (%2, %3) check %4, walk %5")
                                         .arg(step)
                                         .arg(d)
                                         .arg(n)
                                         .arg(!walked)
                                         .arg(walked)));
            }
    }
}

QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
