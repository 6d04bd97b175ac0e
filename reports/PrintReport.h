#pragma once
// The print and export commands of the main window: build the report of the
// result rows shown and open it in the modal preview, or write it to a file.

#include "ReportPreviewForm.h"

#include <QWidget>

#include <cstdint>

class QAbstractItemModel;

// A stress report (stress true) or a vibration report of the rows of a grid's
// model, in its order; a cancelled build shows nothing.
void PrintReport(QWidget* mainWindow, const QAbstractItemModel& rows, bool stress,
                 uint16_t effortUnit);

// The same report written straight to a workbook, CSV or PDF file, `baseName`
// offered as the file's name; the message after it says where it went.
void ExportReport(QWidget* mainWindow, const QAbstractItemModel& rows, bool stress,
                  uint16_t effortUnit, TExportKind kind, const QString& baseName);
