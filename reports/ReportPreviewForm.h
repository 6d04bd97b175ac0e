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

    // What the export does once the workbook is written; by default opens it
    // with the desktop's application for .xlsx files (OpenWithDesktop).
    void SetWorkbookOpener(std::function<void(const QString& path)> opener);

    // Prints the pages the printer's range asks for (all when none).
    bool PrintPages(QPrinter& printer);

private:
    void PrintExecute();
    void SavePdfExecute();
    void ExportXlsxExecute();
    void ExportCsvExecute();
    QString AskFileName(const QString& caption, const QString& filter, const QString& suffix);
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
