#pragma once
// Draws report pages onto any paged device (PDF writer, printer, preview).
// Lines and boxes are placed in exact layout units; text is drawn with an
// unscaled painter and real point sizes so its width does not drift.

#include "ReportLayout.h"

#include <functional>

class QPainter;
class QPagedPaintDevice;
class QPrinter;

// One page, on a painter whose origin is the top-left corner of the sheet
// and whose device has the given resolution (dots per inch). The templates
// are placed on the sheet as `placement` says.
void PaintReportPage(QPainter& painter, double dpiX, double dpiY, const TReportTable& table,
                     const TReportLayout& layout, int pageIndex,
                     const TReportPlacement& placement = PlaceReport(210, 297));

// Which pages to paint (indexes from 0); every page when empty.
using TPageFilter = std::function<bool(int pageIndex)>;

// Every page (or those the filter takes), a new device page between them,
// placed inside the device's printable area. The device must show the whole
// sheet (see PrepareReportPrinter). False when the device cannot be painted
// on.
bool PaintReport(QPagedPaintDevice& device, const TReportTable& table, const TReportLayout& layout,
                 const TPageFilter& pages = {});

// A4 portrait, whole sheet addressable.
void PrepareReportPrinter(QPrinter& printer);

// The pages a print dialog asked for: a page range or a list of ranges, or
// everything.
TPageFilter PrinterPageFilter(const QPrinter& printer);

// Writes the pages as a PDF file through a temporary file renamed into
// place, so a failure leaves an earlier file of that name as it was. On
// failure gives false and the reason in `error`.
bool WriteReportPdf(const QString& path, const TReportTable& table, const TReportLayout& layout,
                    QString* error = nullptr);
