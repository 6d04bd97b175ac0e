/*
 * Shows a report in a modal preview window and turns it into a printout, a PDF, an Excel workbook
 * or a CSV file. The window keeps its own table and layout, and the preview widget redraws them
 * through PaintReport whenever it asks for pages. Every file export goes through ExportReportFile:
 * it asks for a file name, writes the file, then offers to open the folder, and for a workbook
 * also the workbook itself. By default a workbook is opened by running xdg-open in a process owned
 * by the application, and a message appears if that fails. Printing clears the printer's page
 * range before and after each job, so a range chosen for one job does not carry over to the next.
 */
#include "ReportPreviewForm.h"

#include "ErrorMessage.h"
#include "ReportLog.h"
#include "ReportPainter.h"
#include "ReportXlsx.h"

#include <pthread.h>
#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char* const Caption = ApplicationTitle;

// The UTF-8 bytes of a literal are taken as they are; no translation is looked up.
QString Tr(const char* text)
{
    return QString::fromUtf8(text);
}

// Runs an export behind a progress window that can cancel it; the window
// appears only when the export takes a while. A failure is shown with its
// reason; a cancel shows nothing. True when the file was written.
template <class Export>
bool ExportWithProgress(QWidget* parent, const QString& label, Export exportTo)
{
    // The range 0 to 100 only holds until the first progress call, which sets the maximum to the
    // export's own total.
    QProgressDialog progress(label, Tr("Отмена"), 0, 100, parent);
    progress.setObjectName(QStringLiteral("ExportProgress"));
    progress.setWindowTitle(Tr(Caption));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    QString error;
    // A total of 0 would give a 0 to 0 range, which QProgressDialog shows as a busy bar, so the
    // maximum is at least 1. For example, total 0 and done 0 give 0 of 1. On a modal dialog
    // setValue also processes events, and that is what lets the cancel button be clicked at all. A
    // false return tells the export to stop.
    const bool written = exportTo(&error, [&progress](int done, int total) {
        progress.setMaximum(std::max(1, total));
        progress.setValue(std::min(done, total));
        return !progress.wasCanceled();
    });
    // Hides the progress window before any error box opens over it.
    progress.reset();
    // An empty error means the user cancelled, so nothing is shown.
    if (!written && !error.isEmpty())
        ShowError(parent, error);
    return written;
}

} // namespace

// The table and layout are moved in and owned by the window, because the preview's paint requests
// read them for as long as it is open.
TReportPreviewForm::TReportPreviewForm(QWidget* parent, TReportTable table, TReportLayout layout)
    : QDialog(parent), FTable(std::move(table)), FLayout(std::move(layout)),
      FPrinter(QPrinter::HighResolution)
{
    setObjectName(QStringLiteral("ReportPreviewForm"));
    setWindowTitle(Tr("Предварительный просмотр — %1").arg(FTable.Template.Title));
    setModal(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    // PaintReport requires the whole sheet to be addressable, so this runs before the preview
    // widget first paints on FPrinter.
    PrepareReportPrinter(FPrinter);
    FPrinter.setDocName(FTable.Template.Title);

    // Two rows, so every command shows at the window's default size.
    auto* fileBar = new QToolBar(this);
    fileBar->setObjectName(QStringLiteral("tbPreview"));
    fileBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Page arrows as icons (their names show as tool tips), zoom with texts.
    auto* pagesBar = new QToolBar(this);
    pagesBar->setObjectName(QStringLiteral("tbPreviewPages"));
    pagesBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    auto* viewBar = new QToolBar(this);
    viewBar->setObjectName(QStringLiteral("tbPreviewView"));
    viewBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FPreview = new QPrintPreviewWidget(&FPrinter, this);
    FPreview->setObjectName(QStringLiteral("PreviewWidget"));
    // The preview always shows every page; a page range only limits printing.
    connect(FPreview, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* printer) { PaintReport(*printer, FTable, FLayout); });
    // Keeps the "page N of M" label in step with the preview's current page and page count.
    connect(FPreview, &QPrintPreviewWidget::previewChanged, this,
            &TReportPreviewForm::UpdatePageLabel);

    // The actions belong to their tool bars; the window's shortcuts reach
    // them through there.
    auto add = [this](QToolBar* bar, const char* name, const char* text,
                      QStyle::StandardPixmap icon, QList<QKeySequence> keys, auto slot) {
        // `slot` may be a member function or a lambda. Passing `this` as the context breaks the
        // connection when the window is destroyed.
        QAction* action = bar->addAction(style()->standardIcon(icon), Tr(text));
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(fileBar, "actPrint", "Печать…", QStyle::SP_DialogOkButton, {QKeySequence::Print},
        &TReportPreviewForm::PrintExecute);
    add(fileBar, "actSavePdf", "Сохранить в PDF…", QStyle::SP_DialogSaveButton, {},
        &TReportPreviewForm::SavePdfExecute);
    add(fileBar, "actExportXlsx", "Экспорт в Excel…", QStyle::SP_FileIcon, {},
        &TReportPreviewForm::ExportXlsxExecute);
    add(fileBar, "actExportCsv", "Экспорт в CSV…", QStyle::SP_FileIcon, {},
        &TReportPreviewForm::ExportCsvExecute);
    fileBar->addSeparator();
    add(fileBar, "actClose", "Закрыть", QStyle::SP_DialogCloseButton,
        {QKeySequence(Qt::Key_Escape)}, &QDialog::reject);

    // QPrintPreviewWidget numbers pages from 1.
    add(pagesBar, "actFirstPage", "Первая", QStyle::SP_MediaSkipBackward,
        {QKeySequence(Qt::Key_Home)}, [this] { FPreview->setCurrentPage(1); });
    add(pagesBar, "actPriorPage", "Предыдущая", QStyle::SP_MediaSeekBackward,
        {QKeySequence(Qt::Key_PageUp)},
        [this] { FPreview->setCurrentPage(FPreview->currentPage() - 1); });
    QAction* nextPage = add(pagesBar, "actNextPage", "Следующая", QStyle::SP_MediaSeekForward,
                            {QKeySequence(Qt::Key_PageDown)},
                            [this] { FPreview->setCurrentPage(FPreview->currentPage() + 1); });
    add(pagesBar, "actLastPage", "Последняя", QStyle::SP_MediaSkipForward,
        {QKeySequence(Qt::Key_End)}, [this] { FPreview->setCurrentPage(FPreview->pageCount()); });
    FPageLabel = new QLabel(this);
    FPageLabel->setObjectName(QStringLiteral("lblPage"));
    FPageLabel->setContentsMargins(8, 0, 8, 0);
    // Wide enough for any page count, so the bar does not jump while paging.
    FPageLabel->setMinimumWidth(
        FPageLabel->fontMetrics().horizontalAdvance(Tr("Страница 99999 из 99999")) + 16);
    // Placed before the next-page arrow, so the label sits between the backward and forward
    // arrows.
    pagesBar->insertWidget(nextPage, FPageLabel);
    // The page bar keeps its own width, and the view bar takes what is left because of its stretch
    // of 1 below.
    pagesBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    add(viewBar, "actFitWidth", "По ширине", QStyle::SP_ToolBarHorizontalExtensionButton, {},
        [this] { FPreview->fitToWidth(); });
    add(viewBar, "actFitPage", "Страница целиком", QStyle::SP_FileDialogContentsView, {},
        [this] { FPreview->fitInView(); });
    add(viewBar, "actZoomIn", "Увеличить", QStyle::SP_ArrowUp,
        {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
        [this] { FPreview->zoomIn(); });
    add(viewBar, "actZoomOut", "Уменьшить", QStyle::SP_ArrowDown, {QKeySequence::ZoomOut},
        [this] { FPreview->zoomOut(); });

    auto* layoutBox = new QVBoxLayout(this);
    layoutBox->setContentsMargins(0, 0, 0, 0);
    layoutBox->setSpacing(0);
    layoutBox->addWidget(fileBar);
    auto* viewRow = new QHBoxLayout;
    viewRow->setSpacing(0);
    viewRow->addWidget(pagesBar);
    viewRow->addWidget(viewBar, 1);
    layoutBox->addLayout(viewRow);
    layoutBox->addWidget(FPreview, 1);
    FPreview->setZoomMode(QPrintPreviewWidget::FitToWidth);
    // Larger when a large font needs it to show every command, but never
    // larger than the screen: there the bars fold their last commands behind
    // their extension button.
    QSize size = QSize(900, 700).expandedTo(sizeHint());
    // Uses the parent's screen, or the primary screen when there is no parent. With no screen at
    // all, the size is not bounded.
    if (const QScreen* screen =
            parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);

    // The default opener. SetWorkbookOpener can replace it, and only the Excel export uses it.
    FWorkbookOpener = [this](const QString& path) { OpenWithDesktop(this, path); };
}

TReportPreviewForm::~TReportPreviewForm() = default;

// An empty function removes the "open workbook" button, since ShowExportWritten adds that button
// only when the opener is set.
void TReportPreviewForm::SetWorkbookOpener(std::function<void(const QString& path)> opener)
{
    FWorkbookOpener = std::move(opener);
}

// The page actions stay enabled (moving past either end does nothing): the
// preview does not tell every change of its current page.
void TReportPreviewForm::UpdatePageLabel()
{
    const int page = FPreview->currentPage(), count = FPreview->pageCount();
    FPageLabel->setText(Tr("Страница %1 из %2").arg(page).arg(count));
}

bool TReportPreviewForm::PrintPages(QPrinter& printer)
{
    printer.setFullPage(true);
    // When printing to a file the file name is logged, otherwise the printer's name; it serves the
    // log messages only.
    const QString target =
        printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
    qCDebug(lcReports) << "printing" << FTable.Template.Title << "to" << target;
    // PrinterPageFilter turns the range chosen in the print dialog into the pages to paint; with
    // no range, every page is painted.
    if (!PaintReport(printer, FTable, FLayout, PrinterPageFilter(printer))) {
        // The print system gives no reason; where it went is what helps.
        qCWarning(lcReports) << "printing failed: the printer" << target
                             << "could not be painted on";
        return false;
    }
    qCInfo(lcReports) << "printed" << FTable.Template.Title << "to" << target;
    return true;
}

void TReportPreviewForm::PrintExecute()
{
    // Clears any range from an earlier job, so the dialog always opens on all pages.
    FPrinter.setPrintRange(QPrinter::AllPages);
    FPrinter.setPageRanges({});
    QPrintDialog dialog(&FPrinter, this);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    dialog.setWindowTitle(Tr("Печать"));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    // At least 1, so that an empty layout still gives the dialog a valid range.
    dialog.setMinMax(1, std::max(1, int(FLayout.Pages.size())));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const bool printed = PrintPages(FPrinter);
    // Cleared again whether or not printing worked, leaving the printer as it was before the
    // dialog.
    FPrinter.setPrintRange(QPrinter::AllPages);
    FPrinter.setPageRanges({});
    if (!printed)
        ShowError(this, Tr("Не удалось напечатать отчёт."));
    // The dialog may have changed the paper.
    FPreview->updatePreview();
}

void TReportPreviewForm::SavePdfExecute()
{
    ExportReportFile(this, TExportKind::Pdf, FTable, FLayout, FTable.Template.Title);
}

void TReportPreviewForm::ExportXlsxExecute()
{
    ExportReportFile(this, TExportKind::Xlsx, FTable, FLayout, FTable.Template.Title,
                     FWorkbookOpener);
}

void TReportPreviewForm::ExportCsvExecute()
{
    ExportReportFile(this, TExportKind::Csv, FTable, FLayout, FTable.Template.Title);
}

namespace {

// Gives an empty string when the dialog is cancelled. `lastDirectory` is shared by every call in
// the process: it starts at the user's documents folder and then follows the folder of each chosen
// file. The default suffix is added when the typed name has none.
QString AskFileName(QWidget* parent, const QString& baseName, const QString& caption,
                    const QString& filter, const QString& suffix)
{
    static QString lastDirectory =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QFileDialog dialog(parent, caption, QDir(lastDirectory).filePath(baseName), filter);
    dialog.setObjectName(QStringLiteral("SaveReportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    // An accepted dialog with no selected file counts as a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString path = dialog.selectedFiles().first();
    lastDirectory = QFileInfo(path).absolutePath();
    return path;
}

} // namespace

// Returns the written path, or an empty string when the user cancelled or writing failed. A PDF is
// written directly and shows its own error, while Excel and CSV run behind ExportWithProgress,
// which shows the error itself.
QString ExportReportFile(QWidget* parent, TExportKind kind, const TReportTable& table,
                         const TReportLayout& layout, const QString& baseName,
                         const std::function<void(const QString& path)>& openWorkbook)
{
    bool written = false;
    QString path;
    switch (kind) {
    case TExportKind::Pdf: {
        path = AskFileName(parent, baseName, Tr("Сохранить отчёт"), Tr("Документ PDF (*.pdf)"),
                           QStringLiteral("pdf"));
        if (path.isEmpty())
            return {};
        QString error;
        written = WriteReportPdf(path, table, layout, &error);
        if (!written)
            ShowError(parent, error);
        break;
    }
    case TExportKind::Xlsx:
        path = AskFileName(parent, baseName, Tr("Экспорт в Excel"), Tr("Книга Excel (*.xlsx)"),
                           QStringLiteral("xlsx"));
        if (path.isEmpty())
            return {};
        written = ExportWithProgress(
            parent, Tr("Экспорт в Excel…"), [&](QString* error, const TExportProgress& progress) {
                return ExportReportToXlsx(path, table, layout, error, progress);
            });
        break;
    case TExportKind::Csv:
        path = AskFileName(parent, baseName, Tr("Экспорт в CSV"), Tr("Текст CSV (*.csv)"),
                           QStringLiteral("csv"));
        if (path.isEmpty())
            return {};
        written = ExportWithProgress(parent, Tr("Экспорт в CSV…"),
                                     [&](QString* error, const TExportProgress& progress) {
                                         return ExportReportToCsv(path, table, error, progress);
                                     });
        break;
    }
    if (!written)
        return {};
    qCInfo(lcReports) << "exported" << table.Template.Title << "to" << path;
    // Only a workbook gets an open-file button; PDF and CSV get just the folder button.
    ShowExportWritten(parent, path, kind == TExportKind::Xlsx ? openWorkbook : nullptr);
    return path;
}

// Close is the default button. If opening the folder fails, that is only logged, since the file
// itself was already written.
void ShowExportWritten(QWidget* parent, const QString& path,
                       const std::function<void(const QString& path)>& openWorkbook)
{
    QMessageBox box(QMessageBox::Information, Tr(Caption),
                    Tr("Файл сохранён:\n%1").arg(QDir::toNativeSeparators(path)),
                    QMessageBox::Close, parent);
    box.setObjectName(QStringLiteral("ExportWrittenBox"));
    QPushButton* openFile = nullptr;
    if (openWorkbook) {
        openFile = box.addButton(Tr("Открыть книгу"), QMessageBox::AcceptRole);
        openFile->setObjectName(QStringLiteral("btnOpenFile"));
    }
    QPushButton* openFolder = box.addButton(Tr("Открыть папку"), QMessageBox::ActionRole);
    openFolder->setObjectName(QStringLiteral("btnOpenFolder"));
    box.setDefaultButton(QMessageBox::Close);
    box.exec();
    // The null check matters: without an opener there is no open-file button, and clickedButton is
    // never null after exec.
    if (openFile != nullptr && box.clickedButton() == openFile)
        openWorkbook(path);
    else if (box.clickedButton() == openFolder &&
             !QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
        qCWarning(lcReports) << "no file manager opened the folder of" << path;
}

// Returns at once; the outcome of xdg-open is handled in signal handlers later. The QPointer makes
// the failure message ownerless if the window has closed by the time it appears.
void OpenWithDesktop(QWidget* parent, const QString& path)
{
    const QPointer<QWidget> owner(parent);
    auto notOpened = [owner, path] {
        QMessageBox box(QMessageBox::Information, Tr(Caption),
                        Tr("Книга сохранена в файл %1.\nОткрыть её не удалось: не найдена "
                           "программа для файлов этого типа.")
                            .arg(QDir::toNativeSeparators(path)),
                        QMessageBox::Ok, owner.data());
        box.setObjectName(QStringLiteral("WorkbookNotOpenedBox"));
        box.exec();
    };
    // Owned by the application, not the window: the opener may outlive it.
    // Its output goes nowhere, so an application it starts in the foreground
    // never writes into a closed pipe of ours.
    auto* opener = new QProcess(qApp);
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    // Using `opener` as the context ties the connection to the process object. A nonzero exit code
    // or a crash means nothing opened the file.
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, notOpened, path](int exitCode, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         if (status == QProcess::NormalExit && exitCode == 0)
                             return;
                         qCWarning(lcReports).nospace()
                             << "xdg-open did not open " << path << ": exit status " << exitCode
                             << (status == QProcess::CrashExit ? " (crashed)" : "");
                         notOpened();
                     });
    // Only a failure to start is handled here. When the process starts, `finished` reports the
    // outcome and deletes it, so deleting here covers the case where `finished` never comes.
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, notOpened, path](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         qCWarning(lcReports) << "xdg-open did not start for" << path << ":"
                                              << opener->errorString();
                         opener->deleteLater();
                         notOpened();
                     });
    // The program reads its stop signals from a descriptor with them blocked;
    // the application started for the file must get them as usual.
    opener->setChildProcessModifier([] {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
    });
    // The start is asynchronous; a failure arrives through errorOccurred.
    opener->start(QStringLiteral("xdg-open"), {path});
}
