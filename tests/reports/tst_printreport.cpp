// The print command over a real project: which report each tab builds, the
// cell texts taken from the grids' display texts, the preview it opens, the
// suspension of the bound controls and where the cursor ends.

#include "PrintReport.h"
#include "ReportData.h"
#include "ReportPreviewForm.h"
#include "ReportTestSupport.h"
#include "StoreTestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QTimer>

#include <functional>

using namespace storetest;
using namespace reporttest;
using DM = TMainDataModule;

namespace {

// Acts on every modal window that comes up while `work` runs, then closes it
// if it is still open, so a failed check cannot hang the test.
void WithModalHandler(const std::function<void(QWidget*)>& handler,
                      const std::function<void()>& work)
{
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        handler(modal);
        if (QApplication::activeModalWidget() == modal && modal->isVisible())
            modal->close();
    });
    timer.start();
    work();
}

} // namespace

class TestPrintReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cellTextsAreTheDisplayTexts_data();
    void cellTextsAreTheDisplayTexts();
    void cancelledReadingGivesNoTable();
    void commandOpensThePreview_data();
    void commandOpensThePreview();
    void previewExportsAWorkbook();

private:
    TProject FProject;
    std::unique_ptr<TMainDataModule> FModule;
};

void TestPrintReport::initTestCase()
{
    FModule = FProject.CreateAndOpen();
    QVERIFY(FModule);
    FModule->SetDecimalSeparator(",");
    for (int i = 1; i <= 60; ++i) {
        TTNZResult row = TNZRow(DateTime(2024, 3, 7, 9, 0, i % 60), i);
        if (i == 2)
            row.Frequency = MissingFloat;
        QVERIFY(FModule->AddTNZResult(row));
    }
}

void TestPrintReport::cellTextsAreTheDisplayTexts_data()
{
    QTest::addColumn<int>("unit");
    QTest::newRow("MPa") << 0;
    QTest::newRow("kgf/cm2") << 1;
}

void TestPrintReport::cellTextsAreTheDisplayTexts()
{
    QFETCH(int, unit);
    FModule->SetEffortUnit(uint16_t(unit));
    TDataset& ds = *FModule->dsetTNZ;
    const auto table = CollectReportTable(ds, StressReportTemplate(), EffortUnitText(unit));
    QVERIFY(table);
    QCOMPARE(int(table->Rows.size()), ds.RecordCount());
    const int fields[] = {DM::TNZMsrDate,     DM::TNZMsrTime,       DM::TNZMsrNumber,
                          DM::TNZReinfLength, DM::TNZReinfDiameter, DM::TNZProjEffort,
                          DM::TNZMsrEffort,   DM::TNZEffortError,   DM::TNZDeltaLength,
                          DM::TNZFrequency,   DM::TNZNoise};
    for (int row = 0; row < ds.RecordCount(); ++row)
        for (int c = 0; c < 11; ++c)
            QCOMPARE(table->Rows[row][c], ds.DisplayText(row, fields[c]));
    QCOMPARE(table->Rows[1][9], QStringLiteral("?")); // missing frequency, as in the grid
    QCOMPARE(table->Rows[0][5], unit == 0 ? QStringLiteral("1100") : QStringLiteral("11216"));
    FModule->SetEffortUnit(0);
}

void TestPrintReport::cancelledReadingGivesNoTable()
{
    int calls = 0;
    const auto table = CollectReportTable(*FModule->dsetTNZ, StressReportTemplate(), {},
                                          [&](int, int) { return ++calls < 2; });
    QVERIFY(!table);
}

void TestPrintReport::commandOpensThePreview_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("pages"); // -1: no preview
    QTest::newRow("description tab: nothing") << 0 << -1;
    QTest::newRow("stress tab: 60 rows on two pages") << 1 << 2;
    QTest::newRow("vibration tab, empty: one page") << 2 << 1;
}

void TestPrintReport::commandOpensThePreview()
{
    QFETCH(int, tab);
    QFETCH(int, pages);
    QWidget mainWindow;
    mainWindow.show();
    FModule->dsetTNZ->First();
    int seenPages = -1;
    bool suspendedWhileShown = false;
    WithModalHandler(
        [&](QWidget* modal) {
            if (auto* preview = qobject_cast<TReportPreviewForm*>(modal)) {
                preview->Preview()->updatePreview();
                seenPages = preview->Preview()->pageCount();
                suspendedWhileShown = !FModule->ControlsEnabled();
            }
        },
        [&] { PrintReport(&mainWindow, *FModule, tab, 0); });
    QCOMPARE(seenPages, pages);
    QVERIFY(FModule->ControlsEnabled());
    if (pages > 0)
        QVERIFY(suspendedWhileShown);
    if (tab == 1)
        QCOMPARE(FModule->dsetTNZ->RecNo(), FModule->dsetTNZ->RecordCount() - 1);
    else
        QCOMPARE(FModule->dsetTNZ->RecNo(), 0);
}

void TestPrintReport::previewExportsAWorkbook()
{
    const auto table =
        CollectReportTable(*FModule->dsetTNZ, StressReportTemplate(), EffortUnitText(1));
    QVERIFY(table);
    TReportPreviewForm preview(nullptr, *table,
                               BuildReportPages(*table, QDateTime::currentDateTime()));
    QString opened;
    preview.OnWorkbookWritten = [&](const QString& path) { opened = path; };
    preview.show();
    const QString path = FProject.FilePath("report.xlsx");
    WithModalHandler(
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return;
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(name);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        },
        [&] { preview.actExportXlsx->trigger(); });
    QCOMPARE(opened, path);
    const QString strings = XlsxPart(path, "xl/sharedStrings.xml");
    if (strings.isNull())
        QSKIP("unzip is not installed");
    QVERIFY(strings.contains(QString::fromUtf8(">G, кг/см2<")));
    QVERIFY(strings.contains(">" + table->Rows[59][3] + "<"));
}

QTEST_MAIN(TestPrintReport)
#include "tst_printreport.moc"
