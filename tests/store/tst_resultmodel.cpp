// The result grids' models over the store: whatever the user does (open,
// read from the device, delete, undo, redo, save, discard, close), the
// models tell their views each change as Qt's views need it, show the
// store's rows, and keep the current-row marker on the row it was on.

#include "DisplayText.h"
#include "ResultModels.h"
#include "StoreTestSupport.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QUndoStack>

using namespace storetest;

namespace {

// The numbers and the date texts of the rows as the model shows them, and as
// the store holds them.
QStringList ModelRows(const TResultModel& model)
{
    const int date = model.Kind() == TResultKind::TNZ ? int(scDate) : int(vcDate);
    const int number = model.Kind() == TResultKind::TNZ ? int(scNumber) : int(vcNumber);
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << model.data(model.index(row, date)).toString() + " " +
                    model.data(model.index(row, number)).toString();
    return rows;
}

QStringList StoreRows(const TMainDataModule& dm, TResultKind kind)
{
    QStringList rows;
    const auto add = [&](const auto& table) {
        for (const auto& row : table.Rows())
            rows << DateText(row.Date) + " " + QString::number(row.Number);
    };
    if (kind == TResultKind::TNZ)
        add(dm.Stress());
    else
        add(dm.Vibration());
    return rows;
}

// A saved project: 6 rows of each kind over three days.
void MakeProject(TProject& p)
{
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    std::vector<TTNZResult> tnz;
    std::vector<TOSCIResult> osci;
    for (int n = 1; n <= 6; ++n) {
        tnz.push_back(TNZRow(DateTime(2024, 5, 1 + n % 3, 10), n));
        osci.push_back(OSCIRow(DateTime(2024, 5, 1 + n % 3, 10), n));
    }
    dm->ImportResults(tnz, osci);
    dm->SaveChanges();
}

} // namespace

Q_DECLARE_METATYPE(TResultKind)

class TestResultModel : public QObject
{
    Q_OBJECT

private slots:
    void modelFollowsEveryChange_data();
    void modelFollowsEveryChange();
    void singleRowsMoveNotReset_data();
    void singleRowsMoveNotReset();
    void currentRowStaysOnItsRow();
    void headers();
};

void TestResultModel::modelFollowsEveryChange_data()
{
    // One letter a step: o open, g open in the background, i read one new
    // row, I read several, d delete one row, m delete several, x delete all,
    // u undo, r redo, v save, c discard, k close, s show another unit and
    // separator.
    QTest::addColumn<TResultKind>("kind");
    QTest::addColumn<QString>("steps");
    for (TResultKind kind : {TResultKind::TNZ, TResultKind::OSCI}) {
        const char* name = kind == TResultKind::TNZ ? "stress, " : "vibration, ";
        const auto row = [&](const char* what, const char* steps) {
            QTest::newRow(qPrintable(QString(name) + what)) << kind << QString(steps);
        };
        row("open and close", "okok");
        row("background open", "gkg");
        row("readings", "oiIiuuurrr");
        row("deletions", "odmdmuuuurrrr");
        row("delete all", "oxuruc");
        row("save and discard", "oidvmcIdk");
        row("display", "oisdsu");
        row("everything", "oIidmxuuuurrrvimdcsdmkgiu");
    }
}

// Qt's model tester watches every signal; after each step the model shows
// exactly the store's rows.
void TestResultModel::modelFollowsEveryChange()
{
    QFETCH(TResultKind, kind);
    QFETCH(QString, steps);
    TProject p;
    MakeProject(p);
    TMainDataModule dm;
    dm.DatabasePassword = "masterkey";
    dm.SetDecimalSeparator(",");
    TResultModel model(dm, kind);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The other kind's model sees the same changes and must not mind them.
    TResultModel other(dm, kind == TResultKind::TNZ ? TResultKind::OSCI : TResultKind::TNZ);
    QAbstractItemModelTester otherTester(&other,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto rows = [&] { return dm.RowCount(kind); };
    int later = 0;
    for (QChar step : steps) {
        switch (step.toLatin1()) {
        case 'o':
            QVERIFY(dm.OpenDatabase(p.Path));
            break;
        case 'g': {
            QSignalSpy finished(&dm, &TMainDataModule::LoadingFinished);
            QVERIFY(dm.BeginOpenDatabase(p.Path));
            QCOMPARE(model.rowCount(), 0); // nothing shown while loading
            QVERIFY(finished.wait(60000));
            QVERIFY(dm.IsDatabaseOpen());
            break;
        }
        case 'i':
            ++later;
            dm.ImportResults({TNZRow(DateTime(2024, 5, 2, 10, later), 100 + later)},
                             {OSCIRow(DateTime(2024, 5, 2, 10, later), 100 + later)});
            break;
        case 'I': {
            std::vector<TTNZResult> tnz;
            std::vector<TOSCIResult> osci;
            for (int n = 0; n < 4; ++n) {
                ++later;
                tnz.push_back(TNZRow(DateTime(2024, 4 + n % 3, 1, 0, later), 200 + later));
                osci.push_back(OSCIRow(DateTime(2024, 4 + n % 3, 1, 0, later), 200 + later));
            }
            dm.ImportResults(tnz, osci);
            break;
        }
        case 'd':
            dm.DeleteRows(kind, {rows() / 2});
            break;
        case 'm':
            dm.DeleteRows(kind, {rows() - 1, 0, rows() / 2});
            break;
        case 'x':
            if (kind == TResultKind::TNZ)
                dm.DeleteAllTNZRecords();
            else
                dm.DeleteAllOSCIRecords();
            break;
        case 'u':
            dm.UndoStack()->undo();
            break;
        case 'r':
            dm.UndoStack()->redo();
            break;
        case 'v':
            dm.SaveChanges();
            break;
        case 'c':
            dm.DiscardChanges();
            break;
        case 'k':
            dm.CloseDatabase();
            QCOMPARE(model.rowCount(), 0);
            break;
        case 's':
            dm.SetEffortUnit(dm.EffortUnit() ? 0 : 1);
            dm.SetDecimalSeparator(dm.DecimalSeparator() == "," ? "." : ",");
            break;
        default:
            QFAIL("unknown step");
        }
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(model.rowCount(), rows());
        QCOMPARE(ModelRows(model), StoreRows(dm, kind));
        QCOMPARE(other.rowCount(), dm.RowCount(other.Kind()));
    }
}

void TestResultModel::singleRowsMoveNotReset_data()
{
    QTest::addColumn<TResultKind>("kind");
    QTest::newRow("stress") << TResultKind::TNZ;
    QTest::newRow("vibration") << TResultKind::OSCI;
}

// Deleting one row and undoing it moves that row alone: the view keeps its
// place and the rows around it (a reset would lose both).
void TestResultModel::singleRowsMoveNotReset()
{
    QFETCH(TResultKind, kind);
    TProject p;
    MakeProject(p);
    auto dm = p.Open();
    QVERIFY(dm);
    TResultModel model(*dm, kind);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    const QStringList before = ModelRows(model);
    QPersistentModelIndex above(model.index(1, 2)), below(model.index(4, 2));

    dm->DeleteRows(kind, {3});
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 3);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(above.row(), 1);
    QCOMPARE(below.row(), 3);

    dm->UndoStack()->undo();
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 3);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(ModelRows(model), before);
    QCOMPARE(below.row(), 4);
    QCOMPARE(model.data(below).toString(), before[4].section(' ', 1));

    // A reading of one row comes in at its place in the order.
    dm->ImportResults({TNZRow(DateTime(2024, 5, 2, 10, 30), 50)},
                      {OSCIRow(DateTime(2024, 5, 2, 10, 30), 50)});
    QCOMPARE(inserted.count(), 2);
    const int place = inserted.at(1).at(1).toInt();
    QCOMPARE(model.data(model.index(place, 2)).toString(), QString("50"));
    QCOMPARE(reset.count(), 0);
}

void TestResultModel::currentRowStaysOnItsRow()
{
    TProject p;
    MakeProject(p);
    auto dm = p.Open();
    QVERIFY(dm);
    TResultModel model(*dm, TResultKind::TNZ);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto marker = [&](int row) {
        return model.headerData(row, Qt::Vertical).toString() == TResultModel::CurrentRowMarker;
    };
    model.SetCurrentRow(3);
    QVERIFY(marker(3));
    QVERIFY(!marker(2));
    const QString number = model.Text(3, scNumber);

    dm->DeleteRows(TResultKind::TNZ, {1}); // above it
    QCOMPARE(model.CurrentRow(), 2);
    QCOMPARE(model.Text(2, scNumber), number);
    dm->UndoStack()->undo();
    QCOMPARE(model.CurrentRow(), 3);
    QVERIFY(marker(3));
    dm->DeleteRows(TResultKind::TNZ, {5}); // below it
    QCOMPARE(model.CurrentRow(), 3);
    dm->DeleteRows(TResultKind::TNZ, {3}); // the row itself
    QCOMPARE(model.CurrentRow(), -1);
    for (int row = 0; row < model.rowCount(); ++row)
        QVERIFY(!marker(row));

    // Out of range is no current row; a reset that leaves it out of range
    // drops it.
    model.SetCurrentRow(99);
    QCOMPARE(model.CurrentRow(), -1);
    model.SetCurrentRow(model.rowCount() - 1);
    dm->DeleteAllTNZRecords();
    QCOMPARE(model.CurrentRow(), -1);
}

void TestResultModel::headers()
{
    TMainDataModule dm;
    TResultModel stress(dm, TResultKind::TNZ), vibration(dm, TResultKind::OSCI);
    QCOMPARE(stress.columnCount(), int(scColumnCount));
    QCOMPARE(vibration.columnCount(), int(vcColumnCount));
    QStringList fields;
    for (int c = 0; c < stress.columnCount(); ++c)
        fields << stress.headerData(c, Qt::Horizontal, TResultModel::FieldNameRole).toString();
    QCOMPARE(fields, (QStringList{"MSR_DATE", "MSR_TIME", "MSR_NUMBER", "REINF_LENGTH",
                                  "REINF_DIAMETER", "PROJ_EFFORT", "MSR_EFFORT", "EFFORT_ERROR",
                                  "DELTA_LENGTH", "FREQUENCY", "NOISE"}));
    fields.clear();
    for (int c = 0; c < vibration.columnCount(); ++c)
        fields << vibration.headerData(c, Qt::Horizontal, TResultModel::FieldNameRole).toString();
    QCOMPARE(fields, (QStringList{"MSR_DATE", "MSR_TIME", "MSR_NUMBER", "MSR_MODE", "FREQUENCY",
                                  "NOISE", "MSR_PARAM"}));
    QCOMPARE(stress.ColumnOfField("MSR_EFFORT"), int(scMsrEffort));
    QCOMPARE(vibration.ColumnOfField("MSR_EFFORT"), -1);
    QCOMPARE(stress.headerData(scMsrEffort, Qt::Horizontal).toString(), QString("G"));
    QVERIFY(stress.headerData(scDate, Qt::Horizontal, TResultModel::DisplayWidthRole).toInt() > 0);
    // Nothing is editable: changes go through the store's steps.
    TProject p;
    MakeProject(p);
    QVERIFY(dm.OpenDatabase(p.Path));
    QVERIFY(!(stress.flags(stress.index(0, scNumber)) & Qt::ItemIsEditable));
    QVERIFY(!stress.setData(stress.index(0, scNumber), 5));
}

QTEST_GUILESS_MAIN(TestResultModel)
#include "tst_resultmodel.moc"
