// The print command over a real project: which report each tab builds, the
// cell texts taken from the grids' display texts, the preview it opens, the
// suspension of the bound controls and where the cursor ends.

#include "PrintReport.h"
#include "ReportData.h"
#include "ReportPreviewForm.h"
#include "ReportTestSupport.h"
#include "StoreTestSupport.h"

#include "ReportPainter.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <functional>

using namespace storetest;
using namespace reporttest;
using DM = TMainDataModule;

namespace {

// Acts on every modal window that comes up while `work` runs, then closes it
// if it is still open, so a failed check cannot hang the test. Progress
// windows are left alone: closing one cancels the work.
void WithModalHandler(const std::function<void(QWidget*)>& handler,
                      const std::function<void()>& work)
{
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || qobject_cast<QProgressDialog*>(modal))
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
    void previewShowsEveryCommand();
    void previewKeys_data();
    void previewKeys();
    void printDialogOffersAPageRange();
    void printsOnlyThePagesAsked();
    void workbookNothingOpensSaysWhere_data();
    void workbookNothingOpensSaysWhere();
    void failedExportShowsTheErrorAndKeepsTheEarlierFile();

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
    QVERIFY(XlsxPart(path, "xl/worksheets/sheet1.xml").contains("<row r=\"61\""));
}

namespace {

// Fills Qt's own save dialog with a file name and accepts it.
void AcceptFileDialog(QWidget* modal, const QString& path)
{
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog)
        return;
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name);
    name->setText(path);
    QTest::keyClick(name, Qt::Key_Return);
}

} // namespace

void TestPrintReport::previewShowsEveryCommand()
{
    const TReportTable table = StressTable(120);
    TReportPreviewForm preview(nullptr, table,
                               BuildReportPages(table, QDateTime::currentDateTime()));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    QStringList shown;
    for (QToolBar* bar : preview.findChildren<QToolBar*>()) {
        // No command hides behind the tool bar's overflow arrow.
        for (QToolButton* button : bar->findChildren<QToolButton*>())
            if (button->objectName() == "qt_toolbar_ext_button")
                QVERIFY2(!button->isVisible(), qPrintable(bar->objectName()));
        for (QAction* action : bar->actions()) {
            if (action->isSeparator() || action->objectName().isEmpty())
                continue;
            QWidget* widget = bar->widgetForAction(action);
            QVERIFY2(widget && widget->isVisible() && bar->rect().contains(widget->geometry()),
                     qPrintable(action->objectName()));
            shown << action->objectName();
        }
    }
    shown.sort();
    QStringList all = {"actPrint",    "actSavePdf",   "actExportXlsx", "actExportCsv",
                       "actClose",    "actFirstPage", "actPriorPage",  "actNextPage",
                       "actLastPage", "actFitWidth",  "actFitPage",    "actZoomIn",
                       "actZoomOut"};
    all.sort();
    QCOMPARE(shown, all);
}

void TestPrintReport::previewKeys_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("Ctrl+P prints") << "actPrint" << QKeySequence(Qt::CTRL | Qt::Key_P);
    QTest::newRow("PgUp") << "actPriorPage" << QKeySequence(Qt::Key_PageUp);
    QTest::newRow("PgDn") << "actNextPage" << QKeySequence(Qt::Key_PageDown);
    QTest::newRow("Home") << "actFirstPage" << QKeySequence(Qt::Key_Home);
    QTest::newRow("End") << "actLastPage" << QKeySequence(Qt::Key_End);
    QTest::newRow("Ctrl+plus") << "actZoomIn" << QKeySequence(Qt::CTRL | Qt::Key_Plus);
    QTest::newRow("Ctrl+= (plus without Shift)")
        << "actZoomIn" << QKeySequence(Qt::CTRL | Qt::Key_Equal);
    QTest::newRow("Ctrl+minus") << "actZoomOut" << QKeySequence(Qt::CTRL | Qt::Key_Minus);
    QTest::newRow("Esc closes") << "actClose" << QKeySequence(Qt::Key_Escape);
}

void TestPrintReport::previewKeys()
{
    QFETCH(QString, action);
    QFETCH(QKeySequence, key);
    const TReportTable table = StressTable(150);
    TReportPreviewForm preview(nullptr, table,
                               BuildReportPages(table, QDateTime::currentDateTime()));
    auto* act = preview.findChild<QAction*>(action);
    QVERIFY(act);
    QVERIFY2(act->shortcuts().contains(key), qPrintable(key.toString()));
    // One action per key, so no key is ambiguous.
    for (QAction* other : preview.findChildren<QAction*>())
        if (other != act)
            QVERIFY(!other->shortcuts().contains(key));
    // And the action does what the key promises.
    preview.show();
    preview.Preview()->updatePreview();
    if (action == "actNextPage" || action == "actLastPage") {
        act->trigger();
        QCOMPARE(preview.Preview()->currentPage(), action == "actNextPage" ? 2 : 4);
    } else if (action == "actPriorPage" || action == "actFirstPage") {
        preview.Preview()->setCurrentPage(3);
        act->trigger();
        QCOMPARE(preview.Preview()->currentPage(), action == "actPriorPage" ? 2 : 1);
    } else if (action == "actZoomIn" || action == "actZoomOut") {
        const qreal before = preview.Preview()->zoomFactor();
        act->trigger();
        QVERIFY(action == "actZoomIn" ? preview.Preview()->zoomFactor() > before
                                      : preview.Preview()->zoomFactor() < before);
    } else if (action == "actClose") {
        act->trigger();
        QVERIFY(!preview.isVisible());
    }
}

void TestPrintReport::printDialogOffersAPageRange()
{
    const TReportTable table = StressTable(150);
    TReportPreviewForm preview(nullptr, table,
                               BuildReportPages(table, QDateTime::currentDateTime()));
    preview.show();
    bool rangeOffered = false;
    int maxPage = 0;
    WithModalHandler(
        [&](QWidget* modal) {
            if (auto* dialog = qobject_cast<QPrintDialog*>(modal)) {
                rangeOffered = dialog->testOption(QAbstractPrintDialog::PrintPageRange);
                maxPage = dialog->maxPage();
                dialog->reject();
            }
        },
        [&] { preview.actPrint->trigger(); });
    QVERIFY(rangeOffered);
    QCOMPARE(maxPage, 4);
}

void TestPrintReport::printsOnlyThePagesAsked()
{
    const TReportTable table = StressTable(150); // 4 pages
    TReportPreviewForm preview(nullptr, table,
                               BuildReportPages(table, QDateTime::currentDateTime()));
    QPrinter printer(QPrinter::HighResolution);
    PrepareReportPrinter(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString path = FProject.FilePath("range.pdf");
    printer.setOutputFileName(path);
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(2, 3);
    QVERIFY(preview.PrintPages(printer));
    const QString text = PdfText(path);
    if (text.isNull())
        QSKIP("pdftotext is not installed");
    const QStringList pages = text.split(QChar('\f'), Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), 2);
    QVERIFY(pages[0].contains(QString::fromUtf8("Страница 2")));
    QVERIFY(pages[0].contains("r50c1"));
    QVERIFY(pages[1].contains(QString::fromUtf8("Страница 3")));
    // The preview still shows every page.
    preview.Preview()->updatePreview();
    QCOMPARE(preview.Preview()->pageCount(), 4);
}

void TestPrintReport::workbookNothingOpensSaysWhere_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no application for the type: xdg-open fails") << 3;
    QTest::newRow("opened") << 0;
}

void TestPrintReport::workbookNothingOpensSaysWhere()
{
    QFETCH(int, exitCode);
    // A stand-in xdg-open found first on the PATH.
    QTemporaryDir bin;
    QFile opener(bin.filePath("xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write(QStringLiteral("#!/bin/sh\nexit %1\n").arg(exitCode).toUtf8());
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);

    QWidget window;
    const QString file = FProject.FilePath(QString::fromUtf8("Отчёт.xlsx"));
    QString said;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            said = box->text();
            box->close();
        }
    });
    watch.start();
    OpenWithDesktop(&window, file);
    QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 20000);
    QTest::qWait(50);
    qputenv("PATH", path);
    if (exitCode == 0) {
        QCOMPARE(said, QString());
    } else {
        QVERIFY2(said.contains(file), qPrintable(said));
        QVERIFY(said.contains(QString::fromUtf8("не удалось")));
    }
}

void TestPrintReport::failedExportShowsTheErrorAndKeepsTheEarlierFile()
{
    const TReportTable table = StressTable(3000);
    TReportPreviewForm preview(nullptr, table,
                               BuildReportPages(table, QDateTime::currentDateTime()));
    bool opened = false;
    preview.OnWorkbookWritten = [&](const QString&) { opened = true; };
    preview.show();
    // The file dialog's question whether to replace the earlier file comes up
    // inside the other handler: a timer of its own answers it.
    QTimer replace;
    replace.setInterval(20);
    QObject::connect(&replace, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && qobject_cast<QFileDialog*>(box->parentWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    replace.start();
    for (const char* suffix : {"xlsx", "csv", "pdf"}) {
        const QString path = FProject.FilePath(QStringLiteral("earlier.") + suffix);
        QVERIFY(WriteBytes(path, "earlier"));
        QString error;
        {
            const TFileSizeLimit diskFull(16 * 1024);
            WithModalHandler(
                [&](QWidget* modal) {
                    AcceptFileDialog(modal, path);
                    auto* box = qobject_cast<QMessageBox*>(modal);
                    if (box && !qobject_cast<QFileDialog*>(box->parentWidget()))
                        error = box->text();
                },
                [&] {
                    (QByteArray(suffix) == "xlsx"  ? preview.actExportXlsx
                     : QByteArray(suffix) == "csv" ? preview.actExportCsv
                                                   : preview.actSavePdf)
                        ->trigger();
                });
        }
        QVERIFY2(error.contains(path), qPrintable(suffix + (": " + error)));
        QCOMPARE(FileBytes(path), QByteArray("earlier"));
    }
    QVERIFY(!opened);
}

QTEST_MAIN(TestPrintReport)
#include "tst_printreport.moc"
