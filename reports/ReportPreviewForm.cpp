#include "ReportPreviewForm.h"

#include "MessageBoxes.h"
#include "ReportPainter.h"
#include "ReportXlsx.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char* const Caption = ApplicationTitle;

QString Tr(const char* text)
{
    return QString::fromUtf8(text);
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

    FToolBar = new QToolBar(this);
    FToolBar->setObjectName(QStringLiteral("tbPreview"));
    FToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FPreview = new QPrintPreviewWidget(&FPrinter, this);
    FPreview->setObjectName(QStringLiteral("PreviewWidget"));
    connect(FPreview, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* printer) { PaintReport(*printer, FTable, FLayout); });
    connect(FPreview, &QPrintPreviewWidget::previewChanged, this,
            &TReportPreviewForm::UpdatePageActions);

    auto add = [this](QAction*& action, const char* name, const char* text,
                      QStyle::StandardPixmap icon, auto slot) {
        action = FToolBar->addAction(style()->standardIcon(icon), Tr(text));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
    };
    add(actFitWidth, "actFitWidth", "По ширине", QStyle::SP_ToolBarHorizontalExtensionButton,
        [this] { FPreview->fitToWidth(); });
    add(actFitPage, "actFitPage", "Страница целиком", QStyle::SP_FileDialogContentsView,
        [this] { FPreview->fitInView(); });
    add(actZoomIn, "actZoomIn", "Увеличить", QStyle::SP_ArrowUp, [this] { FPreview->zoomIn(); });
    add(actZoomOut, "actZoomOut", "Уменьшить", QStyle::SP_ArrowDown,
        [this] { FPreview->zoomOut(); });
    FToolBar->addSeparator();
    add(actFirstPage, "actFirstPage", "Первая", QStyle::SP_MediaSkipBackward,
        [this] { FPreview->setCurrentPage(1); });
    add(actPriorPage, "actPriorPage", "Предыдущая", QStyle::SP_MediaSeekBackward,
        [this] { FPreview->setCurrentPage(FPreview->currentPage() - 1); });
    add(actNextPage, "actNextPage", "Следующая", QStyle::SP_MediaSeekForward,
        [this] { FPreview->setCurrentPage(FPreview->currentPage() + 1); });
    add(actLastPage, "actLastPage", "Последняя", QStyle::SP_MediaSkipForward,
        [this] { FPreview->setCurrentPage(FPreview->pageCount()); });
    FToolBar->addSeparator();
    add(actPrint, "actPrint", "Печать…", QStyle::SP_DialogOkButton,
        &TReportPreviewForm::PrintExecute);
    add(actSavePdf, "actSavePdf", "Сохранить в PDF…", QStyle::SP_DialogSaveButton,
        &TReportPreviewForm::SavePdfExecute);
    add(actExportXlsx, "actExportXlsx", "Экспорт в Excel…", QStyle::SP_FileIcon,
        &TReportPreviewForm::ExportXlsxExecute);
    FToolBar->addSeparator();
    add(actClose, "actClose", "Закрыть", QStyle::SP_DialogCloseButton, &QDialog::reject);
    actPrint->setShortcut(QKeySequence::Print);

    auto* layoutBox = new QVBoxLayout(this);
    layoutBox->setContentsMargins(0, 0, 0, 0);
    layoutBox->setSpacing(0);
    layoutBox->addWidget(FToolBar);
    layoutBox->addWidget(FPreview, 1);
    FPreview->setZoomMode(QPrintPreviewWidget::FitToWidth);
    resize(900, 700);

    OnWorkbookWritten = [this](const QString& path) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            QMessageBox::information(
                this, Tr(Caption),
                Tr("Книга сохранена в файл %1.\nОткрыть её не удалось: не найдена программа "
                   "для файлов этого типа.")
                    .arg(QDir::toNativeSeparators(path)));
    };
}

TReportPreviewForm::~TReportPreviewForm() = default;

void TReportPreviewForm::UpdatePageActions()
{
    const int page = FPreview->currentPage(), count = FPreview->pageCount();
    actFirstPage->setEnabled(page > 1);
    actPriorPage->setEnabled(page > 1);
    actNextPage->setEnabled(page < count);
    actLastPage->setEnabled(page < count);
}

void TReportPreviewForm::PrintExecute()
{
    QPrintDialog dialog(&FPrinter, this);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    dialog.setWindowTitle(Tr("Печать"));
    // The pages are drawn whole; a page range would also cut the preview.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    if (dialog.exec() != QDialog::Accepted)
        return;
    FPrinter.setFullPage(true);
    FPreview->print();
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
    if (!WriteReportPdf(path, FTable, FLayout))
        ShowError(Tr("Не удалось записать файл %1.").arg(QDir::toNativeSeparators(path)));
}

void TReportPreviewForm::ExportXlsxExecute()
{
    const QString path =
        AskFileName(Tr("Экспорт в Excel"), Tr("Книга Excel (*.xlsx)"), QStringLiteral("xlsx"));
    if (path.isEmpty())
        return;
    QString error;
    if (!ExportReportToXlsx(path, FTable, FLayout, &error)) {
        ShowError(error);
        return;
    }
    if (OnWorkbookWritten)
        OnWorkbookWritten(path);
}
