#pragma once
// What the main window asks a report of: the rows of a grid in the order it
// shows them (or some of them), and the facts the report states around them.

#include "ReportPreviewForm.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QAbstractItemModel;
class QPainter;
class QWidget;

// What the head and the end of the report state.
struct TReportFacts
{
    QString Organisation; // from the report settings
    QString LogoPath;     // optional
    QString ProjectName;  // the project's file name (or a server path)
    QString Description;  // the project's description
    QString Tolerance;    // e.g. "±5 %" (stress), empty for vibration
    QString Filter;       // the filter's conditions in words, without a label; empty for none
    std::vector<std::pair<QString, QString>> Figures; // the figures under the grid, label and value
    std::function<void(QPainter&, const QRectF&)> PaintChart; // the chart page; empty: none
};

struct TReportRequest
{
    const QAbstractItemModel* Rows = nullptr; // the grid's model, in the order it shows
    std::vector<int> OnlyRows; // model rows to report, in this order; every row when empty
    bool Stress = true;
    uint16_t EffortUnit = 0;
    TReportFacts Facts;
};

// Builds the report behind a progress window (a cancel shows nothing) and
// opens it in the modal preview.
void PrintReport(QWidget* mainWindow, const TReportRequest& request);

// The same report written straight to a workbook, CSV or PDF file, `baseName`
// offered as the file's name; the message after it says where it went.
void ExportReport(QWidget* mainWindow, const TReportRequest& request, TExportKind kind,
                  const QString& baseName);
