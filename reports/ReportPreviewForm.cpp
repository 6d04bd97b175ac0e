#include "ReportPreviewForm.h"

#include "MessageBoxes.h"
#include "ReportPainter.h"
#include "ReportXlsx.h"

#include <pthread.h>
#include <signal.h>

#include <QAction>
#include <QApplication>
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
#include <QStandardPaths>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const char* const Caption = ApplicationTitle;

QString Tr(const char* text)
{
    return QString::fromUtf8(text);
}

// Runs an export behind a progress window that can cancel it; the window
// appears only when the export takes a while.
template <class Export> bool WithProgress(QWidget* parent, const QString& label, Export exportTo)
{
    QProgressDialog progress(label, Tr("Отмена"), 0, 100, parent);
    progress.setObjectName(QStringLiteral("ExportProgress"));
    progress.setWindowTitle(Tr(Caption));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    const bool done = exportTo([&progress](int done, int total) {
        progress.setMaximum(std::max(1, total));
        progress.setValue(std::min(done, total));
        return !progress.wasCanceled();
    });
    progress.reset();
    return done;
}

} // namespace

TReportPreviewForm::TReportPreviewForm(QWidget* parent, TReportTable table, TReportLayout layout)
    : QDialog(parent), FTable(std::move(table)), FLayout(std::move(layout)),
      FPrinter(QPrinter::HighResolution)
{
    setObjectName(QStringLiteral("ReportPreviewForm"));
    setWindowTitle(Tr("Предварительный просмотр — %1").arg(FTable.Template.Title));
    setModal(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    PrepareReportPrinter(FPrinter);
    FPrinter.setDocName(FTable.Template.Title);

    // Two rows, so every command shows at the window's default size.
    FToolBar = new QToolBar(this);
    FToolBar->setObjectName(QStringLiteral("tbPreview"));
    FToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Page arrows as icons (their names show as tool tips), zoom with texts.
    auto* pagesBar = new QToolBar(this);
    pagesBar->setObjectName(QStringLiteral("tbPreviewPages"));
    pagesBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    FViewToolBar = new QToolBar(this);
    FViewToolBar->setObjectName(QStringLiteral("tbPreviewView"));
    FViewToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FPreview = new QPrintPreviewWidget(&FPrinter, this);
    FPreview->setObjectName(QStringLiteral("PreviewWidget"));
    // The preview always shows every page; a page range only limits printing.
    connect(FPreview, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* printer) { PaintReport(*printer, FTable, FLayout); });
    connect(FPreview, &QPrintPreviewWidget::previewChanged, this,
            &TReportPreviewForm::UpdatePageActions);

    auto add = [this](QToolBar* bar, QAction*& action, const char* name, const char* text,
                      QStyle::StandardPixmap icon, QList<QKeySequence> keys, auto slot) {
        action = bar->addAction(style()->standardIcon(icon), Tr(text));
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, slot);
    };
    add(FToolBar, actPrint, "actPrint", "Печать…", QStyle::SP_DialogOkButton, {QKeySequence::Print},
        &TReportPreviewForm::PrintExecute);
    add(FToolBar, actSavePdf, "actSavePdf", "Сохранить в PDF…", QStyle::SP_DialogSaveButton, {},
        &TReportPreviewForm::SavePdfExecute);
    add(FToolBar, actExportXlsx, "actExportXlsx", "Экспорт в Excel…", QStyle::SP_FileIcon, {},
        &TReportPreviewForm::ExportXlsxExecute);
    add(FToolBar, actExportCsv, "actExportCsv", "Экспорт в CSV…", QStyle::SP_FileIcon, {},
        &TReportPreviewForm::ExportCsvExecute);
    FToolBar->addSeparator();
    add(FToolBar, actClose, "actClose", "Закрыть", QStyle::SP_DialogCloseButton,
        {QKeySequence(Qt::Key_Escape)}, &QDialog::reject);

    add(pagesBar, actFirstPage, "actFirstPage", "Первая", QStyle::SP_MediaSkipBackward,
        {QKeySequence(Qt::Key_Home)}, [this] { FPreview->setCurrentPage(1); });
    add(pagesBar, actPriorPage, "actPriorPage", "Предыдущая", QStyle::SP_MediaSeekBackward,
        {QKeySequence(Qt::Key_PageUp)},
        [this] { FPreview->setCurrentPage(FPreview->currentPage() - 1); });
    add(pagesBar, actNextPage, "actNextPage", "Следующая", QStyle::SP_MediaSeekForward,
        {QKeySequence(Qt::Key_PageDown)},
        [this] { FPreview->setCurrentPage(FPreview->currentPage() + 1); });
    add(pagesBar, actLastPage, "actLastPage", "Последняя", QStyle::SP_MediaSkipForward,
        {QKeySequence(Qt::Key_End)}, [this] { FPreview->setCurrentPage(FPreview->pageCount()); });
    FPageLabel = new QLabel(this);
    FPageLabel->setObjectName(QStringLiteral("lblPage"));
    FPageLabel->setContentsMargins(8, 0, 8, 0);
    FPageLabel->setMinimumWidth(
        FPageLabel->fontMetrics().horizontalAdvance(Tr("Страница 99999 из 99999")) + 16);
    pagesBar->insertWidget(actNextPage, FPageLabel);
    pagesBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    add(FViewToolBar, actFitWidth, "actFitWidth", "По ширине",
        QStyle::SP_ToolBarHorizontalExtensionButton, {}, [this] { FPreview->fitToWidth(); });
    add(FViewToolBar, actFitPage, "actFitPage", "Страница целиком",
        QStyle::SP_FileDialogContentsView, {}, [this] { FPreview->fitInView(); });
    add(FViewToolBar, actZoomIn, "actZoomIn", "Увеличить", QStyle::SP_ArrowUp,
        {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
        [this] { FPreview->zoomIn(); });
    add(FViewToolBar, actZoomOut, "actZoomOut", "Уменьшить", QStyle::SP_ArrowDown,
        {QKeySequence::ZoomOut}, [this] { FPreview->zoomOut(); });

    auto* layoutBox = new QVBoxLayout(this);
    layoutBox->setContentsMargins(0, 0, 0, 0);
    layoutBox->setSpacing(0);
    layoutBox->addWidget(FToolBar);
    auto* viewRow = new QHBoxLayout;
    viewRow->setSpacing(0);
    viewRow->addWidget(pagesBar);
    viewRow->addWidget(FViewToolBar, 1);
    layoutBox->addLayout(viewRow);
    layoutBox->addWidget(FPreview, 1);
    FPreview->setZoomMode(QPrintPreviewWidget::FitToWidth);
    resize(900, 700);

    OnWorkbookWritten = [this](const QString& path) { OpenWithDesktop(this, path); };
}

TReportPreviewForm::~TReportPreviewForm() = default;

// The page actions stay enabled (moving past either end does nothing): the
// preview does not tell every change of its current page.
void TReportPreviewForm::UpdatePageActions()
{
    const int page = FPreview->currentPage(), count = FPreview->pageCount();
    FPageLabel->setText(Tr("Страница %1 из %2").arg(page).arg(count));
}

bool TReportPreviewForm::PrintPages(QPrinter& printer)
{
    printer.setFullPage(true);
    return PaintReport(printer, FTable, FLayout, PrinterPageFilter(printer));
}

void TReportPreviewForm::PrintExecute()
{
    FPrinter.setPrintRange(QPrinter::AllPages);
    FPrinter.setPageRanges({});
    QPrintDialog dialog(&FPrinter, this);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    dialog.setWindowTitle(Tr("Печать"));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setMinMax(1, std::max(1, int(FLayout.Pages.size())));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const bool printed = PrintPages(FPrinter);
    FPrinter.setPrintRange(QPrinter::AllPages);
    FPrinter.setPageRanges({});
    if (!printed)
        ShowError(Tr("Не удалось напечатать отчёт."));
    // The dialog may have changed the paper.
    FPreview->updatePreview();
}

QString TReportPreviewForm::AskFileName(const QString& caption, const QString& filter,
                                        const QString& suffix)
{
    static QString lastDirectory =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QFileDialog dialog(this, caption, QDir(lastDirectory).filePath(FTable.Template.Title), filter);
    dialog.setObjectName(QStringLiteral("SaveReportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString path = dialog.selectedFiles().first();
    lastDirectory = QFileInfo(path).absolutePath();
    return path;
}

void TReportPreviewForm::ShowError(const QString& text)
{
    QMessageBox::critical(this, Tr(Caption), text);
}

void TReportPreviewForm::SavePdfExecute()
{
    const QString path =
        AskFileName(Tr("Сохранить отчёт"), Tr("Документ PDF (*.pdf)"), QStringLiteral("pdf"));
    if (path.isEmpty())
        return;
    QString error;
    if (!WriteReportPdf(path, FTable, FLayout, &error))
        ShowError(error);
}

void TReportPreviewForm::ExportXlsxExecute()
{
    const QString path =
        AskFileName(Tr("Экспорт в Excel"), Tr("Книга Excel (*.xlsx)"), QStringLiteral("xlsx"));
    if (path.isEmpty())
        return;
    QString error;
    if (!WithProgress(this, Tr("Экспорт в Excel…"), [&](const TExportProgress& progress) {
            return ExportReportToXlsx(path, FTable, FLayout, &error, progress);
        })) {
        if (!error.isEmpty())
            ShowError(error);
        return;
    }
    if (OnWorkbookWritten)
        OnWorkbookWritten(path);
}

void TReportPreviewForm::ExportCsvExecute()
{
    const QString path =
        AskFileName(Tr("Экспорт в CSV"), Tr("Текст CSV (*.csv)"), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    QString error;
    if (!WithProgress(this, Tr("Экспорт в CSV…"),
                      [&](const TExportProgress& progress) {
                          return ExportReportToCsv(path, FTable, &error, progress);
                      }) &&
        !error.isEmpty())
        ShowError(error);
}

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
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, notOpened](int exitCode, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         if (status != QProcess::NormalExit || exitCode != 0)
                             notOpened();
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, notOpened](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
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
    opener->start(QStringLiteral("xdg-open"), {path});
}
