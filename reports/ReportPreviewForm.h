#pragma once
// The modal preview of a built report: scrolling and zoom, printing (the
// printer dialog first), saving as PDF, export to a spreadsheet workbook.

#include "ReportLayout.h"

#include <QDialog>
#include <QPrinter>

#include <functional>

class QAction;
class QPrintPreviewWidget;
class QToolBar;

class TReportPreviewForm : public QDialog
{
    Q_OBJECT
public:
    TReportPreviewForm(QWidget* parent, TReportTable table, TReportLayout layout);
    ~TReportPreviewForm() override;

    QPrintPreviewWidget* Preview() const { return FPreview; }
    QAction* actFitWidth;
    QAction* actFitPage;
    QAction* actZoomIn;
    QAction* actZoomOut;
    QAction* actFirstPage;
    QAction* actPriorPage;
    QAction* actNextPage;
    QAction* actLastPage;
    QAction* actPrint;
    QAction* actSavePdf;
    QAction* actExportXlsx;
    QAction* actClose;

    // What the export does once the workbook is written; by default opens it
    // with the application associated with .xlsx files.
    std::function<void(const QString& path)> OnWorkbookWritten;

private:
    void PrintExecute();
    void SavePdfExecute();
    void ExportXlsxExecute();
    QString AskFileName(const QString& caption, const QString& filter, const QString& suffix);
    void ShowError(const QString& text);
    void UpdatePageActions();

    TReportTable FTable;
    TReportLayout FLayout;
    QPrinter FPrinter;
    QPrintPreviewWidget* FPreview;
    QToolBar* FToolBar;
};
