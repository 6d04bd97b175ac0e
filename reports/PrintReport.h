#pragma once
// The print command of the main window: builds the report of the result rows
// shown and opens it in the modal preview.

#include <QWidget>

#include <cstdint>

class QAbstractItemModel;

// A stress report (stress true) or a vibration report of the rows of a grid's
// model, in its order; a cancelled build shows nothing.
void PrintReport(QWidget* mainWindow, const QAbstractItemModel& rows, bool stress,
                 uint16_t effortUnit);
