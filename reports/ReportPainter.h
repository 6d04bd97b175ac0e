#pragma once
// Draws report pages onto any paged device (PDF writer, printer, preview).
// Lines and boxes are placed in exact layout units; text is drawn with an
// unscaled painter and real point sizes so its width does not drift.

#include "ReportLayout.h"

class QPainter;
class QPagedPaintDevice;
class QPrinter;

// One page, on a painter whose origin is the top-left corner of the sheet
// and whose device has the given resolution (dots per inch).
void PaintReportPage(QPainter& painter, double dpiX, double dpiY, const TReportTable& table,
                     const TReportLayout& layout, int pageIndex);

// Every page, a new device page between them. The device must be set to A4
// portrait with no margins (see PrepareReportPrinter). False when the device
// cannot be painted on.
bool PaintReport(QPagedPaintDevice& device, const TReportTable& table, const TReportLayout& layout);

// A4 portrait, whole sheet addressable.
void PrepareReportPrinter(QPrinter& printer);

// Writes the pages as a PDF file.
bool WriteReportPdf(const QString& path, const TReportTable& table, const TReportLayout& layout);
