#pragma once
// The modal preview of a built report: scrolling and zoom, printing (the
// printer dialog first, a page range allowed), saving as PDF, export to a
// spreadsheet workbook and to CSV.

#include "ReportLayout.h"

#include <QDialog>
#include <QPrinter>

#include <functional>

class QLabel;
class QPrintPreviewWidget;

class TReportPreviewForm : public QDialog
{
    Q_OBJECT
public:
    TReportPreviewForm(QWidget* parent, TReportTable table, TReportLayout layout);
    ~TReportPreviewForm() override;

    // What «Открыть книгу» in the message after an export does; by default
    // opens the workbook with the desktop's application for .xlsx files
    // (OpenWithDesktop).
    void SetWorkbookOpener(std::function<void(const QString& path)> opener);

    // Prints the pages the printer's range asks for (all when none).
    bool PrintPages(QPrinter& printer);

private:
    void PrintExecute();
    void SavePdfExecute();
    void ExportXlsxExecute();
    void ExportCsvExecute();
    void UpdatePageLabel();

    TReportTable FTable;
    TReportLayout FLayout;
    QPrinter FPrinter;
    std::function<void(const QString& path)> FWorkbookOpener;
    QPrintPreviewWidget* FPreview;
    QLabel* FPageLabel;
};

// Opens a file with the desktop's application for its type (xdg-open). When
// none opens it, says so and where the file is, in a message box over
// `parent` (if it still exists).
void OpenWithDesktop(QWidget* parent, const QString& path);

enum class TExportKind
{
    Xlsx,
    Csv,
    Pdf
};

// Asks for a file (`baseName` in the folder of the last export), writes the
// report to it behind a progress window that can cancel it and says where it
// went (ShowExportWritten); a failure is shown with its reason. The written
// file's path, empty when nothing was written.
QString ExportReportFile(QWidget* parent, TExportKind kind, const TReportTable& table,
                         const TReportLayout& layout, const QString& baseName,
                         const std::function<void(const QString& path)>& openWorkbook = {});

// The message after an export: where the file is, with a button that opens
// its folder in the desktop's file manager and, for a workbook when
// `openWorkbook` is given, one that opens the workbook.
void ShowExportWritten(QWidget* parent, const QString& path,
                       const std::function<void(const QString& path)>& openWorkbook = {});
