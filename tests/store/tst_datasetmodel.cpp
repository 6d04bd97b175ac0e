// The table model over a dataset: columns, texts, alignment, the row indicator,
// and consistent notifications (checked by QAbstractItemModelTester) through
// everything the main window does to the datasets.

#include "DatasetModel.h"
#include "StoreTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace storetest;
using DM = TMainDataModule;

// Each slot opens its own fresh project and wraps a TDatasetModel around one of its datasets.
class TestDatasetModel : public QObject
{
    Q_OBJECT

private slots:
    void columnsAndHeaders();
    void cellsAndIndicator();
    void staysConsistentThroughChanges();
};

void TestDatasetModel::columnsAndHeaders()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    TDatasetModel all(dm->dsetTNZ);
    QCOMPARE(all.columnCount(), 11); // COMMENT and the key are hidden
    QCOMPARE(all.headerData(0, Qt::Horizontal).toString(), QString("Дата"));
    QCOMPARE(all.headerData(10, Qt::Horizontal).toString(), QString("П, %"));

    // Columns are given as a field name and an optional title. An empty title takes the field's
    // own caption, as № and Дата show.
    TDatasetModel grid(
        dm->dsetTNZ,
        {{"MSR_NUMBER", {}}, {"PROJ_EFFORT", "G0"}, {"DELTA_LENGTH", "dL, см"}, {"MSR_DATE", {}}});
    QCOMPARE(grid.columnCount(), 4);
    const QStringList titles = {"№", "G0", "dL, см", "Дата"};
    const QList<int> widths = {8, 8, 6, 10};
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(grid.headerData(c, Qt::Horizontal).toString(), titles[c]);
        QCOMPARE(grid.headerData(c, Qt::Horizontal, TDatasetModel::DisplayWidthRole).toInt(),
                 widths[c]);
        // DisplayWidth gives the same width that the header reports through DisplayWidthRole.
        QCOMPARE(grid.DisplayWidth(c), widths[c]);
    }
    // FieldOfColumn maps a visible column back to the dataset's field index.
    QCOMPARE(grid.FieldOfColumn(1), int(DM::TNZProjEffort));
    // An unknown field name makes the constructor throw std::invalid_argument.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             TDatasetModel(dm->dsetTNZ, {{"NO_SUCH_FIELD", {}}}));
}

void TestDatasetModel::cellsAndIndicator()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    for (int n = 1; n <= 3; ++n)
        QVERIFY(dm->AddOSCIResult(OSCIRow(DateTime(2024, 1, n), n)));
    TDataset* osci = dm->dsetOSCI;
    TDatasetModel model(osci);
    QCOMPARE(model.rowCount(), 3);
    // Every cell's text equals the dataset's DisplayText for the mapped field, so the model adds
    // no formatting of its own.
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < model.columnCount(); ++c)
            QCOMPARE(model.data(model.index(row, c)).toString(),
                     osci->DisplayText(row, model.FieldOfColumn(c)));
    QCOMPARE(model.data(model.index(0, 3)).toString(), QString("Виброметр"));

    auto alignment = [&](int column) {
        return model.data(model.index(0, column), Qt::TextAlignmentRole).value<Qt::Alignment>() &
               Qt::AlignHorizontal_Mask;
    };
    // Only the horizontal part is compared, after masking with AlignHorizontal_Mask.
    QCOMPARE(alignment(0), Qt::AlignLeft);  // date
    QCOMPARE(alignment(2), Qt::AlignRight); // number
    QCOMPARE(alignment(3), Qt::AlignLeft);  // text
    QCOMPARE(alignment(4), Qt::AlignRight); // frequency

    auto marker = [&](int row) { return model.headerData(row, Qt::Vertical).toString(); };
    // After three adds the cursor is on the last row, 2, and only that row's vertical header
    // carries CurrentRowMarker.
    QCOMPARE(osci->RecNo(), 2);
    QCOMPARE(marker(2), TDatasetModel::CurrentRowMarker);
    QCOMPARE(marker(0), QString());
    QSignalSpy header(&model, &QAbstractItemModel::headerDataChanged);
    osci->First();
    QCOMPARE(marker(0), TDatasetModel::CurrentRowMarker);
    QCOMPARE(marker(2), QString());
    // Moving the cursor updates both the old and the new row's header, which makes two
    // headerDataChanged signals.
    QCOMPARE(header.count(), 2);
}

void TestDatasetModel::staysConsistentThroughChanges()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    TDataset* tnz = dm->dsetTNZ;
    TDatasetModel model(tnz);
    // The tester checks each signal the model emits against its rows and reports any inconsistency
    // as a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    for (int n = 5; n >= 1; --n)
        QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, n), n)));
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(inserted.count(), 5);
    // Each add inserts one row. The last add starts at row 4, the end of the five rows.
    QCOMPARE(inserted.last().at(1).toInt(), 4);

    tnz->SetRecNo(2);
    changed.clear();
    tnz->SetFieldValue(DM::TNZNoise, 44);
    QCOMPARE(changed.count(), 1);
    // The edit gives exactly one dataChanged, for row 2.
    QCOMPARE(changed.last().at(0).toModelIndex().row(), 2);
    tnz->Delete();
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(removed.last().at(1).toInt(), 2);

    dm->SortResults();
    // After sorting, row 0 shows number 1 in column 2.
    QCOMPARE(model.data(model.index(0, 2)).toString(), QString("1"));
    changed.clear();
    dm->SetEffortUnit(1); // every stress text may change; the rows stay
    QCOMPARE(changed.count(), 1);
    // The unit change is one dataChanged over the whole table. Its bottom-right is row 3, column
    // 10, for four rows and eleven columns.
    QCOMPARE(changed.last().at(1).toModelIndex(), model.index(3, 10));
    dm->DisableControls();
    for (int n = 6; n <= 9; ++n)
        QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, n), n)));
    tnz->First();
    tnz->Delete();
    QCOMPARE(model.rowCount(), 4); // nothing told yet
    dm->EnableControls();
    // On resume the model catches up in one step: 4 rows plus 4 added minus 1 deleted gives 7.
    QCOMPARE(model.rowCount(), 7);

    tnz->Append();
    tnz->Cancel();
    dm->SaveChanges();
    dm->DeleteAllTNZRecords();
    // Deleting all TNZ records empties the model, and discarding brings back the 7 saved rows.
    QCOMPARE(model.rowCount(), 0);
    dm->DiscardChanges();
    QCOMPARE(model.rowCount(), 7);
    dm->CloseDatabase();
    // Closing the database empties the model. Reopening shows the 7 saved rows with the marker on
    // row 0.
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(dm->OpenDatabase(p.Path));
    QCOMPARE(model.rowCount(), 7);
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), TDatasetModel::CurrentRowMarker);
}

QTEST_GUILESS_MAIN(TestDatasetModel)
#include "tst_datasetmodel.moc"
