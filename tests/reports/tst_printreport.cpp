// The print command over a real project: which report each kind of rows
// builds, the cell texts taken from the grids' display texts in the grids'
// order, and the preview it opens.

#include "LayoutCheck.h"
#include "ModalDriver.h"
#include "PrintReport.h"
#include "ReportData.h"
#include "ReportPreviewForm.h"
#include "ReportTestSupport.h"
#include "ResultModels.h"
#include "StoreTestSupport.h"

#include "ReportPainter.h"

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProgressDialog>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <functional>

using namespace storetest;
using namespace reporttest;
namespace {

// findChild searches recursively, so an action owned by any descendant of the preview is found by
// its object name; the result is nullptr when none has that name.
QAction* Action(const TReportPreviewForm& preview, const QString& name)
{
    return preview.findChild<QAction*>(name);
}

// The page view is found by its object name "PreviewWidget".
QPrintPreviewWidget* PagesOf(const TReportPreviewForm& preview)
{
    return preview.findChild<QPrintPreviewWidget*>(QStringLiteral("PreviewWidget"));
}

} // namespace

// The slots share one project opened once in initTestCase. Slots that change its settings (unit,
// comments, row data) put them back, so later slots see the starting state.
class TestPrintReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cellTextsAreTheDisplayTexts_data();
    void cellTextsAreTheDisplayTexts();
    void cancelledReadingGivesNoTable();
    void modelWithoutAFieldOfTheTemplateIsRefused();
    void commentsMarksAndChosenRowsAreRead();
    void logoFromItsFileOrNone_data();
    void logoFromItsFileOrNone();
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
    void previewLayoutHoldsAtEveryFont_data();
    void previewLayoutHoldsAtEveryFont();
    void previewFitsASmallScreen();

private:
    // Members are destroyed in reverse order of declaration, so the two models go first, then the
    // data module, and the project last.
    TProject FProject;
    std::unique_ptr<TMainDataModule> FModule;
    // What the grids show; they go before the data module.
    std::unique_ptr<TResultModel> FStress;
    std::unique_ptr<TResultModel> FVibration;
};

void TestPrintReport::initTestCase()
{
    FModule = FProject.CreateAndOpen();
    QVERIFY(FModule);
    // The comma decides how fractional values read in the grid's display texts, which the report
    // texts must match.
    FModule->SetDecimalSeparator(",");
    // Number 60 is read last but measured first (at 9:00:00): the grid and
    // the report show it on top.
    std::vector<TTNZResult> rows;
    // i % 60 gives row 60 second 0 and rows 1..59 seconds 1..59. The grid order by time is
    // therefore 60, 1, 2, …, 59, as the checks at the row-number column expect.
    for (int i = 1; i <= 60; ++i) {
        TTNZResult row = TNZRow(DateTime(2024, 3, 7, 9, 0, i % 60), i);
        // Row 2 lacks a frequency, so its grid text is "?", which the report must copy rather than
        // format anew.
        if (i == 2)
            row.Frequency = MissingFloat;
        rows.push_back(row);
    }
    // All 60 rows must be added, none dropped, or the row counts and page counts later would be
    // off.
    QCOMPARE(FModule->ImportResults(rows, {}).TNZAdded, 60);
    FStress = std::make_unique<TResultModel>(*FModule, TResultKind::TNZ);
    FVibration = std::make_unique<TResultModel>(*FModule, TResultKind::OSCI);
}

void TestPrintReport::cellTextsAreTheDisplayTexts_data()
{
    // Unit 0 is MPa and 1 is kgf/cm²; the same effort gets a different text in each, and the
    // report must use the grid's text.
    QTest::addColumn<int>("unit");
    QTest::newRow("MPa") << 0;
    QTest::newRow("kgf/cm2") << 1;
}

void TestPrintReport::cellTextsAreTheDisplayTexts()
{
    QFETCH(int, unit);
    FModule->SetEffortUnit(uint16_t(unit));
    const auto table = CollectReportTable(*FStress, StressReportTemplate(), EffortUnitText(unit));
    QVERIFY(table);
    QCOMPARE(int(table->Rows.size()), FStress->rowCount());
    // Report column c is compared with grid column columns[c], so this array fixes the template's
    // column order against the grid's columns.
    const int columns[] = {scDate,        scTime,       scNumber,    scLength,
                           scDiameter,    scProjEffort, scMsrEffort, scEffortError,
                           scDeltaLength, scFrequency,  scNoise};
    for (int row = 0; row < FStress->rowCount(); ++row)
        for (int c = 0; c < 11; ++c)
            QCOMPARE(table->Rows[row][c], FStress->Text(row, columns[c]));
    // In the grid's order: by the time measured, not as read.
    QCOMPARE(table->Rows[0][2], QStringLiteral("60"));
    QCOMPARE(table->Rows[1][2], QStringLiteral("1"));
    QCOMPARE(table->Rows[2][2], QStringLiteral("2"));
    QCOMPARE(table->Rows[2][9], QStringLiteral("?")); // missing frequency, as in the grid
    QCOMPARE(table->Rows[0][5], unit == 0 ? QStringLiteral("1100") : QStringLiteral("11216"));
    // The unit is set back to MPa so later slots, which read "Единица: МПа" in the head, see the
    // starting unit.
    FModule->SetEffortUnit(0);
}

void TestPrintReport::cancelledReadingGivesNoTable()
{
    int calls = 0;
    // The progress callback returns true on the first call (calls becomes 1) and false on the
    // second (calls becomes 2), so reading stops on the second callback and no table comes back.
    const auto table = CollectReportTable(*FStress, StressReportTemplate(), {},
                                          [&](int, int) { return ++calls < 2; });
    QVERIFY(!table);
}

void TestPrintReport::modelWithoutAFieldOfTheTemplateIsRefused()
{
    // The vibration rows have no stress columns: an error, not a report of
    // empty cells.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             CollectReportTable(*FVibration, StressReportTemplate(), {}));
}

void TestPrintReport::commentsMarksAndChosenRowsAreRead()
{
    FModule->SetComment(TResultKind::TNZ, 3, QString::fromUtf8("трещина у опоры"));
    // Marks as the stress grid serves them: inside, out, unknown, in turn.
    FStress->SetRowData([](int row, int role) -> QVariant {
        return role == TResultModel::ToleranceRole ? QVariant(row % 3) : QVariant();
    });
    TReportRequest request;
    request.Rows = FStress.get();
    // The rows are taken in the order given, not sorted: report row i is model row OnlyRows[i], so
    // report row 1 carries the comment set on model row 3.
    request.OnlyRows = {4, 3, 2};
    request.Facts.Filter = QString::fromUtf8("только выделенные строки");
    request.Facts.ProjectName = QStringLiteral("/data/bridge.fdb");
    request.Facts.Figures = {{QString::fromUtf8("Записей:"), QStringLiteral("3")}};
    const auto table = BuildReportTable(request);
    // Row data and the comment are reset before any check, because a failing check leaves the slot
    // at once and would otherwise carry them into later slots.
    FStress->SetRowData({});
    FModule->SetComment(TResultKind::TNZ, 3, QString());
    QVERIFY(table);

    QCOMPARE(int(table->Rows.size()), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(table->Rows[size_t(i)][2],
                 FStress->index(request.OnlyRows[size_t(i)], 2).data().toString());
    QCOMPARE(table->Comment(0), QString());
    QCOMPARE(table->Comment(1), QString::fromUtf8("трещина у опоры"));
    QCOMPARE(table->Mark(0), TRowMark::Out);
    QCOMPARE(table->Mark(1), TRowMark::None);
    QCOMPARE(table->Mark(2), TRowMark::Unknown);
    QVERIFY(table->HasMarks);
    QStringList head;
    for (const auto& [label, text] : table->Head.Lines)
        head << label + u' ' + text;
    // The period comes from the rows' date, the unit from the MPa left by the earlier slot, and
    // the row count from the chosen rows.
    for (const char* line : {"Проект: /data/bridge.fdb", "Период: 07.03.2024", "Единица: МПа",
                             "Отбор: только выделенные строки", "Строк в отчёте: 3"})
        QVERIFY2(head.contains(QString::fromUtf8(line)), qPrintable(head.join(u'\n')));
    QCOMPARE(table->Figures, request.Facts.Figures);

    // A row the model does not have is refused, not read past the end.
    request.OnlyRows = {0, 60};
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, BuildReportTable(request));
}

void TestPrintReport::logoFromItsFileOrNone_data()
{
    QTest::addColumn<QByteArray>("bytes"); // of the logo's file; empty: no file
    QTest::addColumn<QSize>("size");
    // A 40×20 picture encoded to PNG in memory; the expected logo size is the picture's own.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QTest::newRow("a picture") << png << QSize(40, 20);
    // A logo that cannot be read leaves the head without one, nothing worse.
    QTest::newRow("no such file") << QByteArray() << QSize(0, 0);
    QTest::newRow("not a picture") << QByteArray("not a picture") << QSize(0, 0);
}

void TestPrintReport::logoFromItsFileOrNone()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logo.png"));
    // With no bytes the file is never written, so LogoPath names a file that does not exist.
    if (!bytes.isEmpty())
        QVERIFY(WriteBytes(path, bytes));
    TReportRequest request;
    request.Rows = FStress.get();
    // Leading and trailing spaces are expected to go, and inner runs of spaces to shrink to one,
    // as the comparison below shows.
    request.Facts.Organisation = QStringLiteral("  ООО   «Мост»  ");
    request.Facts.LogoPath = path;
    const auto table = BuildReportTable(request);
    QVERIFY(table);
    QCOMPARE(table->Head.Logo.size(), size);
    QCOMPARE(table->Head.Organisation, QStringLiteral("ООО «Мост»"));
}

void TestPrintReport::commandOpensThePreview_data()
{
    QTest::addColumn<bool>("stress");
    QTest::addColumn<int>("pages");
    // 60 stress rows fill two pages, while the vibration model holds no rows yet still gives one
    // page.
    QTest::newRow("stress: 60 rows on two pages") << true << 2;
    QTest::newRow("vibration, empty: one page") << false << 1;
}

void TestPrintReport::commandOpensThePreview()
{
    QFETCH(bool, stress);
    QFETCH(int, pages);
    QWidget mainWindow;
    mainWindow.show();
    int seenPages = -1;
    QString title;
    TModalDriver driver;
    driver.Ignore(QStringLiteral("ReportProgress"));
    // The progress dialog is skipped by its object name, so this handler gets the preview as the
    // next modal widget.
    driver.Then([&](QWidget* modal) {
        auto* preview = qobject_cast<TReportPreviewForm*>(modal);
        QVERIFY2(preview, modal->metaObject()->className());
        // updatePreview lays the pages out before pageCount is read. reject then closes the
        // preview so PrintReport can return.
        PagesOf(*preview)->updatePreview();
        seenPages = PagesOf(*preview)->pageCount();
        title = preview->windowTitle();
        preview->reject();
    });
    TReportRequest request;
    request.Rows = stress ? FStress.get() : FVibration.get();
    request.Stress = stress;
    PrintReport(&mainWindow, request);
    // Pending 0 means every queued handler ran, so a preview that never opened fails here rather
    // than passing silently.
    QCOMPARE(driver.Pending(), 0);
    QCOMPARE(seenPages, pages);
    QVERIFY2(
        title.endsWith(stress ? StressReportTemplate().Title : VibrationReportTemplate().Title),
        qPrintable(title));
}

void TestPrintReport::previewExportsAWorkbook()
{
    // Unit 1 gives the "G, кг/см2" header looked for in the workbook's shared strings.
    const auto table = CollectReportTable(*FStress, StressReportTemplate(), EffortUnitText(1));
    QVERIFY(table);
    TReportPreviewForm preview(nullptr, *table,
                               BuildReportPages(*table, QDateTime::currentDateTime()));
    QString opened;
    // The opener is replaced by one that only records the path, so no desktop application is
    // started.
    preview.SetWorkbookOpener([&](const QString& path) { opened = path; });
    preview.show();
    const QString path = FProject.FilePath("report.xlsx");
    TModalDriver driver;
    driver.Ignore(QStringLiteral("ExportProgress"));
    driver.Then(TModalDriver::FileName(path));
    // The message says where the workbook is and offers to open it.
    QString said;
    driver.ThenWhen([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || box->objectName() != QLatin1String("ExportWrittenBox"))
            return false;
        said = box->text();
        auto* open = box->findChild<QAbstractButton*>(QStringLiteral("btnOpenFile"));
        if (!open)
            return false;
        // The click is queued so the handler returns first and the message box's own event loop
        // then handles the click.
        QMetaObject::invokeMethod(open, &QAbstractButton::click, Qt::QueuedConnection);
        return true;
    });
    Action(preview, "actExportXlsx")->trigger();
    QCOMPARE(driver.Pending(), 0);
    QVERIFY2(said.contains(QDir::toNativeSeparators(path)), qPrintable(said));
    QCOMPARE(opened, path);
    const QString strings = XlsxPart(path, "xl/sharedStrings.xml");
    if (strings.isNull())
        QSKIP("unzip is not installed");
    QVERIFY(strings.contains(QString::fromUtf8(">G, кг/см2<")));
    // With a header row above the 60 data rows, the last data row is row 61.
    QVERIFY(XlsxPart(path, "xl/worksheets/sheet1.xml").contains("<row r=\"61\""));
}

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
            // Each command's widget must be visible and lie wholly inside the bar's rectangle, not
            // clipped at its edge.
            QVERIFY2(widget && widget->isVisible() && bar->rect().contains(widget->geometry()),
                     qPrintable(action->objectName()));
            shown << action->objectName();
        }
    }
    // Both lists are sorted so the comparison ignores which bar holds a command and where.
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
    QPrintPreviewWidget* pages = PagesOf(preview);
    pages->updatePreview();
    // The preview starts on page 1 of four, so Next gives 2 and Last gives 4; from page 3, Prior
    // gives 2 and First gives 1.
    if (action == "actNextPage" || action == "actLastPage") {
        act->trigger();
        QCOMPARE(pages->currentPage(), action == "actNextPage" ? 2 : 4);
    } else if (action == "actPriorPage" || action == "actFirstPage") {
        pages->setCurrentPage(3);
        act->trigger();
        QCOMPARE(pages->currentPage(), action == "actPriorPage" ? 2 : 1);
    } else if (action == "actZoomIn" || action == "actZoomOut") {
        const qreal before = pages->zoomFactor();
        act->trigger();
        QVERIFY(action == "actZoomIn" ? pages->zoomFactor() > before
                                      : pages->zoomFactor() < before);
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
    TModalDriver driver;
    driver.Then([&](QWidget* modal) {
        auto* dialog = qobject_cast<QPrintDialog*>(modal);
        QVERIFY2(dialog, modal->metaObject()->className());
        // The dialog must allow a page range, and its last page must be the report's fourth.
        rangeOffered = dialog->testOption(QAbstractPrintDialog::PrintPageRange);
        maxPage = dialog->maxPage();
        dialog->reject();
    });
    Action(preview, "actPrint")->trigger();
    QCOMPARE(driver.Pending(), 0);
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
    // Only pages 2 and 3 go to the PDF; pdftotext marks page breaks with form feeds, so splitting
    // on them should give two parts.
    printer.setFromTo(2, 3);
    QVERIFY(preview.PrintPages(printer));
    const QString text = PdfText(path);
    if (text.isNull())
        QSKIP("pdftotext is not installed");
    const QStringList pages = text.split(QChar('\f'), Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), 2);
    QVERIFY(pages[0].contains(QString::fromUtf8("Страница 2")));
    // Row 50 of the 150 is expected on page 2, the first one printed.
    QVERIFY(pages[0].contains("r50c1"));
    QVERIFY(pages[1].contains(QString::fromUtf8("Страница 3")));
    // The preview still shows every page.
    PagesOf(preview)->updatePreview();
    QCOMPARE(PagesOf(preview)->pageCount(), 4);
}

void TestPrintReport::workbookNothingOpensSaysWhere_data()
{
    QTest::addColumn<int>("exitCode");
    // Exit code 3 makes opening fail, so a message box must appear; it is answered with Ok and its
    // text is kept.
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
    // The temporary directory is put in front of PATH so its xdg-open is the one run; PATH is
    // restored before the final checks.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);

    QWidget window;
    const QString file = FProject.FilePath(QString::fromUtf8("Отчёт.xlsx"));
    QString said;
    TModalDriver driver;
    if (exitCode != 0)
        driver.Then(TModalDriver::Button(QMessageBox::Ok, &said));
    OpenWithDesktop(&window, file);
    // Waits up to 20 s until no QProcess is left under the application, then gives any late
    // message box 50 ms to appear before Pending is checked again.
    QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 20000);
    QTRY_COMPARE(driver.Pending(), 0);
    QTest::qWait(50);
    qputenv("PATH", path);
    QCOMPARE(driver.Pending(), 0);
    if (exitCode == 0) {
        // A successful open must show no modal widget at all.
        QCOMPARE(driver.Seen(), QStringList());
    } else {
        QVERIFY2(said.contains(file), qPrintable(said));
        QVERIFY(said.contains(QString::fromUtf8("не удалось")));
    }
}

void TestPrintReport::failedExportShowsTheErrorAndKeepsTheEarlierFile()
{
    // 3000 rows make each export far larger than the 16 KiB limit below.
    const TReportTable table = StressTable(3000);
    TReportPreviewForm preview(nullptr, table,
                               BuildReportPages(table, QDateTime::currentDateTime()));
    bool opened = false;
    preview.SetWorkbookOpener([&](const QString&) { opened = true; });
    preview.show();
    for (const char* action : {"actExportXlsx", "actExportCsv", "actSavePdf"}) {
        const QString suffix = QString::fromLatin1(action) == "actExportXlsx"  ? "xlsx"
                               : QString::fromLatin1(action) == "actExportCsv" ? "csv"
                                                                               : "pdf";
        const QString path = FProject.FilePath(QStringLiteral("earlier.") + suffix);
        // The earlier content must survive a failed export byte for byte, so a failed export may
        // not leave a truncated file in its place.
        QVERIFY(WriteBytes(path, "earlier"));
        QString error;
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ExportProgress"));
        driver.Then(TModalDriver::FileName(path));
        // The file dialog asks whether to replace the earlier file.
        driver.Then(TModalDriver::Button(QMessageBox::Yes));
        // The error comes over the preview once the file dialog has gone.
        driver.ThenWhen([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // Boxes whose parent is the file dialog are skipped; that is where the replace
            // question appears.
            if (!box || qobject_cast<QFileDialog*>(box->parentWidget()))
                return false;
            error = box->text();
            QMetaObject::invokeMethod(box->button(QMessageBox::Ok), &QAbstractButton::click,
                                      Qt::QueuedConnection);
            return true;
        });
        {
            // The limit holds only inside this block, and the whole export with its dialogs runs
            // within trigger, so it ends before the checks and the next format.
            const TFileSizeLimit diskFull(16 * 1024);
            Action(preview, action)->trigger();
        }
        QCOMPARE(driver.Pending(), 0);
        QVERIFY2(error.contains(path), qPrintable(suffix + ": " + error));
        QCOMPARE(FileBytes(path), QByteArray("earlier"));
    }
    // A failed export must never hand a file to the opener.
    QVERIFY(!opened);
}

void TestPrintReport::previewLayoutHoldsAtEveryFont_data()
{
    AddFontRows();
}

void TestPrintReport::previewLayoutHoldsAtEveryFont()
{
    QFETCH(QFont, font);
    // The font stays set for the whole slot, while the preview is built and laid out.
    const TApplicationFont applicationFont(font);
    const TReportTable table = StressTable(150);
    TReportPreviewForm preview(nullptr, table,
                               BuildReportPages(table, QDateTime::currentDateTime()));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    PagesOf(preview)->updatePreview();
    // An empty text means no layout fault was found.
    const QString fault = FindLayoutFault(&preview);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The page arrows and the page label keep their room: none behind the
    // tool bar's overflow arrow.
    for (QToolBar* bar : preview.findChildren<QToolBar*>())
        for (QToolButton* button : bar->findChildren<QToolButton*>())
            if (button->objectName() == "qt_toolbar_ext_button")
                QVERIFY2(!button->isVisible(), qPrintable(bar->objectName()));
}

// 1366×768 at scale 2: the window stays on the screen, and the commands that
// find no room fold behind the bars' extension buttons instead of vanishing.
void TestPrintReport::previewFitsASmallScreen()
{
    QScreen* small = nullptr; // the same laptop screen at scale 2
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QLatin1String("Scaled"))
            small = screen;
    if (small == nullptr)
        QSKIP("runs with the test screens of screens.json");
    QWidget parent;
    // The parent is placed on the scaled screen so the preview sizes itself for that screen, and
    // its size is checked before it is shown.
    parent.setScreen(small);
    const TReportTable table = StressTable(150);
    TReportPreviewForm preview(&parent, table,
                               BuildReportPages(table, QDateTime::currentDateTime()));
    const QSize room = small->availableGeometry().size();
    QVERIFY2(preview.width() <= room.width() && preview.height() <= room.height(),
             qPrintable(QStringLiteral("%1×%2").arg(preview.width()).arg(preview.height())));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    int folded = 0;
    for (QToolBar* bar : preview.findChildren<QToolBar*>())
        for (QToolButton* button : bar->findChildren<QToolButton*>())
            folded += button->objectName() == "qt_toolbar_ext_button" && button->isVisible();
    QVERIFY(folded > 0);
}

QTEST_MAIN(TestPrintReport)
#include "tst_printreport.moc"
