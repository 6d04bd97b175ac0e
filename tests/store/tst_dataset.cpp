// The editing model of a cached dataset as bound controls use it: edit, post,
// cancel, moves that post, deletes, appends, values, and the suspension of
// notifications.

#include "StoreTestSupport.h"

#include <QSignalSpy>

using namespace storetest;
using DM = TMainDataModule;

namespace {

// A project with three saved stress rows, numbers 1..3 in date order.
struct TFixture
{
    // Each test makes its own fixture, so no test sees rows or edits left by another.
    TProject Project;
    std::unique_ptr<TMainDataModule> Module;
    TDataset* Tnz = nullptr;

    // Returns false if the project cannot be created, or if the module still reports changes after
    // saving. Callers wrap it in QVERIFY so a broken setup stops the test early.
    bool Make()
    {
        Module = Project.CreateAndOpen();
        if (!Module)
            return false;
        for (int n = 1; n <= 3; ++n)
            Module->AddTNZResult(TNZRow(DateTime(2024, 1, n), n));
        // After the save the three rows are Unchanged, so RowState and UpdatesPending checks start
        // from a clean slate.
        Module->SaveChanges();
        Tnz = Module->dsetTNZ;
        // Puts the cursor on row 0, so a test that sets a field without moving edits the first
        // row.
        Tnz->First();
        return !Module->IsModified();
    }
};

// Collects MSR_NUMBER of every cached row in row order, so deletes and discards show up as a list
// such as {1, 3}.
std::vector<int32_t> Numbers(const TDataset* ds)
{
    std::vector<int32_t> numbers;
    for (int row = 0; row < ds->RecordCount(); ++row)
        numbers.push_back(ds->AsInteger(row, DM::TNZMsrNumber));
    return numbers;
}

} // namespace

class TestDataset : public QObject
{
    Q_OBJECT

private slots:
    void editPostCancel();
    void movingPostsTheEdit_data();
    void movingPostsTheEdit();
    void deleteRules();
    void appendAndCancel();
    void failedAppendLeavesNoRow();
    void notificationsWhileDisabled();
    void moduleSuspensionCounts();
    void textValues_data();
    void textValues();
    void blobValues();
};

void TestDataset::editPostCancel()
{
    TFixture f;
    QVERIFY(f.Make());
    TDataset* ds = f.Tnz;
    QSignalSpy mode(ds, &TDataset::ModeChanged);
    QSignalSpy changed(ds, &TDataset::RowChanged);

    // Setting a field in Browse mode enters Edit on its own. It emits one ModeChanged and one
    // RowChanged carrying the row index.
    ds->SetRecNo(1);
    ds->SetFieldValue(DM::TNZNoise, 55);
    QCOMPARE(ds->Mode(), TDatasetMode::Edit);
    QCOMPARE(mode.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).toInt(), 1);
    QCOMPARE(ds->AsInteger(1, DM::TNZNoise), 55); // the edit shows at once
    // Until Post the row stays Unchanged and nothing is pending; the new value exists only in the
    // edit buffer.
    QCOMPARE(ds->RowState(1), TRowState::Unchanged);
    QVERIFY(!ds->UpdatesPending());
    ds->Cancel();
    QCOMPARE(ds->Mode(), TDatasetMode::Browse);
    // Cancel restores the noise value the fixture saved for row 1.
    QCOMPARE(ds->AsInteger(1, DM::TNZNoise), 7);
    QVERIFY(!ds->UpdatesPending());

    // An explicit Edit followed by Post moves the value into the cache and marks the row Modified.
    // UpdatesPending reports that state.
    ds->Edit();
    ds->SetFieldValue(DM::TNZNoise, 56);
    ds->Post();
    QCOMPARE(ds->RowState(1), TRowState::Modified);
    QVERIFY(ds->UpdatesPending());
    QCOMPARE(ds->AsInteger(1, DM::TNZNoise), 56);

    // An inserted row stays inserted when edited again.
    QVERIFY(f.Module->AddTNZResult(TNZRow(DateTime(2024, 2, 1), 4)));
    // The added row is current, so this edit goes to row 3, as the checks below confirm.
    ds->SetFieldValue(DM::TNZNoise, 9);
    ds->Post();
    QCOMPARE(ds->RowState(3), TRowState::Inserted);
    QCOMPARE(ds->AsInteger(3, DM::TNZNoise), 9);
}

void TestDataset::movingPostsTheEdit_data()
{
    QTest::addColumn<int>("move"); // 0 First, 1 Prior, 2 Next, 3 Last, 4 SetRecNo
    // The cursor starts on row 1 of three. First and Prior end on row 0; Next, Last and
    // SetRecNo(2) end on row 2.
    QTest::addColumn<int>("rowAfter");
    QTest::newRow("First") << 0 << 0;
    QTest::newRow("Prior") << 1 << 0;
    QTest::newRow("Next") << 2 << 2;
    QTest::newRow("Last") << 3 << 2;
    QTest::newRow("SetRecNo") << 4 << 2;
}

void TestDataset::movingPostsTheEdit()
{
    QFETCH(int, move);
    QFETCH(int, rowAfter);
    TFixture f;
    QVERIFY(f.Make());
    TDataset* ds = f.Tnz;
    ds->SetRecNo(1);
    // Leaves an unposted edit on row 1, which every move below must post before it leaves the row.
    ds->SetFieldValue(DM::TNZComment, QString("typed"));
    // The spy is created after the edit so that only the move is counted: exactly one
    // CurrentChanged, carrying the new row.
    QSignalSpy current(ds, &TDataset::CurrentChanged);
    switch (move) {
    case 0:
        ds->First();
        break;
    case 1:
        ds->Prior();
        break;
    case 2:
        ds->Next();
        break;
    case 3:
        ds->Last();
        break;
    case 4:
        ds->SetRecNo(2);
        break;
    }
    QCOMPARE(ds->Mode(), TDatasetMode::Browse);
    QCOMPARE(ds->RowState(1), TRowState::Modified);
    QCOMPARE(ds->PlainText(1, DM::TNZComment), QString("typed"));
    QCOMPARE(ds->RecNo(), rowAfter);
    QCOMPARE(current.count(), 1);
    QCOMPARE(current.last().at(0).toInt(), rowAfter);
}

void TestDataset::deleteRules()
{
    TFixture f;
    QVERIFY(f.Make());
    TDataset* ds = f.Tnz;
    QSignalSpy removed(ds, &TDataset::RowsRemoved);

    // An edit in progress goes with its row.
    ds->SetRecNo(1);
    ds->SetFieldValue(DM::TNZComment, QString("typed"));
    // Delete discards the edit buffer together with its row instead of posting it, and returns to
    // Browse.
    ds->Delete();
    QCOMPARE(ds->Mode(), TDatasetMode::Browse);
    QCOMPARE(Numbers(ds), (std::vector<int32_t>{1, 3}));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.last().at(0).toInt(), 1);
    // The old row 3 has moved up to index 1, so the cursor index stays 1.
    QCOMPARE(ds->RecNo(), 1); // the next row
    // Deleting a saved row is a pending change until it is saved or discarded.
    QVERIFY(ds->UpdatesPending());

    // The last row: the cursor goes to the new last row.
    ds->Delete();
    // With number 3 gone only row 0 remains. Eof stays false because a row is still current.
    QCOMPARE(ds->RecNo(), 0);
    QVERIFY(!ds->Eof());

    // An inserted row is simply gone.
    QVERIFY(f.Module->AddTNZResult(TNZRow(DateTime(2024, 2, 1), 4)));
    // Number 4 was never saved, so deleting it leaves nothing pending for it and the list is back
    // to {1}.
    ds->Delete();
    QCOMPARE(Numbers(ds), (std::vector<int32_t>{1}));
    ds->Delete();
    QVERIFY(ds->IsEmpty());
    QVERIFY(ds->Eof());
    // An empty dataset reports Eof and RecNo -1.
    QCOMPARE(ds->RecNo(), -1);
    ds->Delete(); // nothing left: nothing happens

    // Discarding brings back all three saved rows. The comment typed on row 1 was never posted, so
    // it is still empty.
    f.Module->DiscardChanges();
    QCOMPARE(Numbers(ds), (std::vector<int32_t>{1, 2, 3}));
    QCOMPARE(ds->PlainText(1, DM::TNZComment), QString());

    // Deleting a row that is being appended only cancels the append.
    ds->Append();
    // Append adds the fourth row to the cache at once, before any post.
    QCOMPARE(ds->RecordCount(), 4);
    ds->Delete();
    QCOMPARE(ds->RecordCount(), 3);
    // Nothing is pending, because the appended row never became part of the cache.
    QVERIFY(!ds->UpdatesPending());
}

void TestDataset::appendAndCancel()
{
    TFixture f;
    QVERIFY(f.Make());
    TDataset* ds = f.Tnz;
    QSignalSpy inserted(ds, &TDataset::RowsInserted);
    QSignalSpy removed(ds, &TDataset::RowsRemoved);
    // Append alone marks the module modified and puts the cursor on the new last row, index 3.
    ds->Append();
    QCOMPARE(ds->Mode(), TDatasetMode::Insert);
    QVERIFY(f.Module->IsModified());
    QCOMPARE(ds->RecNo(), 3);
    // The appended row gets key 4 as soon as it is created.
    QCOMPARE(ds->AsInteger(3, DM::TNZKey), 4);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.last().at(0).toInt(), 3);
    ds->Cancel();
    QCOMPARE(ds->RecordCount(), 3);
    QCOMPARE(removed.count(), 1);
    QVERIFY(!f.Module->IsModified());
    // Cancelling the append removes the row, clears the modified flag and leaves the cursor on the
    // new last row, 2.
    QCOMPARE(ds->RecNo(), 2);

    // AppendRecord appends, sets the given fields and posts in one call, so the mode is back to
    // Browse afterwards.
    ds->AppendRecord({{DM::TNZMsrNumber, 8}});
    QCOMPARE(ds->Mode(), TDatasetMode::Browse);
    QCOMPARE(ds->AsInteger(3, DM::TNZKey), 5); // 4 went with the cancelled row
    QCOMPARE(ds->RowState(3), TRowState::Inserted);
    // Fields not given stay NULL.
    QVERIFY(ds->IsNull(3, DM::TNZMsrDate));
}

void TestDataset::failedAppendLeavesNoRow()
{
    TFixture f;
    QVERIFY(f.Make());
    TDataset* ds = f.Tnz;
    // AppendRecord throws TFbError for a NaN date. The checks below show that the row, the Insert
    // mode and the modified flag are all undone.
    QVERIFY_THROWS_EXCEPTION(
        TFbError, ds->AppendRecord({{DM::TNZMsrNumber, 8},
                                    {DM::TNZMsrDate, std::numeric_limits<double>::quiet_NaN()}}));
    QCOMPARE(ds->RecordCount(), 3);
    QCOMPARE(ds->Mode(), TDatasetMode::Browse);
    QVERIFY(!f.Module->IsModified());
    // No lookup entry for number 8 is left behind by the failed append.
    QVERIFY(!ds->LookupExists(0, 8));
}

void TestDataset::notificationsWhileDisabled()
{
    TFixture f;
    QVERIFY(f.Make());
    TDataset* ds = f.Tnz;
    QSignalSpy reset(ds, &TDataset::DataReset);
    QSignalSpy inserted(ds, &TDataset::RowsInserted);
    QSignalSpy removed(ds, &TDataset::RowsRemoved);
    QSignalSpy changed(ds, &TDataset::RowChanged);
    QSignalSpy current(ds, &TDataset::CurrentChanged);
    QSignalSpy mode(ds, &TDataset::ModeChanged);

    // Suspensions nest, so two DisableControls calls need two EnableControls calls.
    ds->DisableControls();
    ds->DisableControls();
    QVERIFY(f.Module->AddTNZResult(TNZRow(DateTime(2024, 2, 1), 4)));
    ds->SetFieldValue(DM::TNZNoise, 1);
    ds->First();
    ds->Delete();
    f.Module->SortResults();
    ds->EnableControls();
    // After only one EnableControls the count is still 1. The add, edit, move, delete and sort
    // have emitted nothing.
    QVERIFY(ds->ControlsDisabled());
    for (QSignalSpy* spy : {&reset, &inserted, &removed, &changed, &current, &mode})
        QCOMPARE(spy->count(), 0);
    ds->EnableControls();
    QVERIFY(!ds->ControlsDisabled());
    // The final resume emits a single DataReset and a single CurrentChanged for everything held
    // back.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(current.count(), 1);
    ds->EnableControls(); // no matching suspension: nothing
    QVERIFY(!ds->ControlsDisabled());
    QCOMPARE(reset.count(), 1);
    // A suspension with no changes still ends in a DataReset on resume, which brings the count to
    // 2.
    ds->DisableControls();
    QVERIFY(ds->ControlsDisabled());
    ds->EnableControls();
    QCOMPARE(reset.count(), 2);
}

void TestDataset::moduleSuspensionCounts()
{
    TFixture f;
    QVERIFY(f.Make());
    TMainDataModule& dm = *f.Module;
    dm.EnableControls(); // unmatched: the count stays 0
    QVERIFY(dm.ControlsEnabled());
    // The module keeps its own count and applies it to dsetDesc, dsetTNZ and dsetOSCI. Two
    // disables and one enable leave all three suspended.
    dm.DisableControls();
    dm.DisableControls();
    dm.EnableControls();
    QVERIFY(!dm.ControlsEnabled());
    for (TDataset* ds : {dm.dsetDesc, dm.dsetTNZ, dm.dsetOSCI})
        QVERIFY(ds->ControlsDisabled());
    dm.EnableControls();
    QVERIFY(dm.ControlsEnabled());
    for (TDataset* ds : {dm.dsetDesc, dm.dsetTNZ, dm.dsetOSCI})
        QVERIFY(!ds->ControlsDisabled());

    // Bulk operations leave the suspension as they found it, also on error.
    dm.DisableControls();
    f.Tnz->SetRecNo(1);
    f.Tnz->SetFieldValue(DM::TNZKey, 3); // the key of another row
    // PostEdits posts the clashing key into the cache, and the clash only surfaces when
    // SaveChanges writes it.
    dm.PostEdits();
    QVERIFY_THROWS_EXCEPTION(TFbError, dm.SaveChanges());
    // SaveChanges threw, yet the module is still suspended once, as it was before the call.
    QVERIFY(!dm.ControlsEnabled());
    dm.DiscardChanges();
    dm.DeleteAllTNZRecords();
    QVERIFY(!dm.ControlsEnabled());
    // This one enable matches the single disable, so the module and its datasets all resume.
    dm.EnableControls();
    QVERIFY(dm.ControlsEnabled());
    QVERIFY(!f.Tnz->ControlsDisabled());
}

void TestDataset::textValues_data()
{
    QTest::addColumn<QVariant>("given");
    // stored is what AsBytes returns. A QString is encoded to bytes, bytes pass unchanged,
    // anything longer than 64 is cut and trailing blanks are dropped.
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("QString is encoded") << QVariant(QString("Амплитуда №1"))
                                        << QByteArray("\xC0\xEC\xEF\xEB\xE8\xF2\xF3\xE4\xE0 \xB9"
                                                      "1");
    QTest::newRow("bytes are kept") << QVariant(QByteArray("\x01\xFF")) << QByteArray("\x01\xFF");
    QTest::newRow("cut to 64") << QVariant(QByteArray(70, 'x')) << QByteArray(64, 'x');
    QTest::newRow("trailing blanks dropped") << QVariant(QByteArray(" a  ")) << QByteArray(" a");
    QTest::newRow("empty is not null") << QVariant(QByteArray("")) << QByteArray("");
}

void TestDataset::textValues()
{
    QFETCH(QVariant, given);
    QFETCH(QByteArray, stored);
    TFixture f;
    QVERIFY(f.Make());
    TDataset* ds = f.Module->dsetOSCI;
    // The OSCI dataset is empty, so the appended value lands on row 0.
    ds->AppendRecord({{DM::OSCIMsrMode, given}});
    QVERIFY(!ds->IsNull(0, DM::OSCIMsrMode));
    QCOMPARE(ds->AsBytes(0, DM::OSCIMsrMode), stored);
    f.Module->SaveChanges(); // re-read from the file
    QCOMPARE(ds->AsBytes(0, DM::OSCIMsrMode), stored);
    // The empty value still reads as not NULL after the save, not only in the cache.
    QVERIFY(!ds->IsNull(0, DM::OSCIMsrMode));
}

void TestDataset::blobValues()
{
    TFixture f;
    QVERIFY(f.Make());
    TDataset* ds = f.Tnz;
    // The cursor is on row 0 from the fixture, so this sets and saves the first row's comment.
    ds->SetFieldValue(DM::TNZComment, QString("первая"));
    ds->Post();
    f.Module->SaveChanges();
    // A new edit over the saved memo shows at once, and Cancel brings back the saved text.
    ds->SetFieldValue(DM::TNZComment, QString("вторая"));
    QCOMPARE(ds->PlainText(0, DM::TNZComment), QString("вторая"));
    ds->Cancel();
    QCOMPARE(ds->PlainText(0, DM::TNZComment), QString("первая"));
    ds->SetFieldValue(DM::TNZComment, QString()); // an emptied memo stores NULL
    QVERIFY(ds->IsNull(0, DM::TNZComment));
    ds->Post();
    QVERIFY(ds->IsNull(0, DM::TNZComment));
    // Discarding brings back the saved text even after a posted NULL.
    f.Module->DiscardChanges();
    QCOMPARE(ds->PlainText(0, DM::TNZComment), QString("первая"));

    // After reopening, the content is read when first asked for.
    f.Module->CloseDatabase();
    QVERIFY(f.Module->OpenDatabase(f.Project.Path));
    QCOMPARE(ds->PlainText(0, DM::TNZComment), QString("первая"));
    // Row 1 never had a comment: it is NULL and reads as empty bytes.
    QVERIFY(ds->IsNull(1, DM::TNZComment));
    QCOMPARE(ds->AsBytes(1, DM::TNZComment), QByteArray());
}

QTEST_GUILESS_MAIN(TestDataset)
#include "tst_dataset.moc"
