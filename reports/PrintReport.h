#pragma once
// The print command of the main window: builds the report of the result tab
// shown and opens it in the modal preview.

#include <QWidget>

#include <cstdint>

class TMainDataModule;

// Tab 1: stress report, tab 2: vibration report, anything else: nothing. The
// data module's bound controls are suspended throughout, also on an error;
// a cancelled build shows nothing. After a built report the current row of
// its dataset is the last row.
void PrintReport(QWidget* mainWindow, TMainDataModule& dataModule, int tabIndex,
                 uint16_t effortUnit);
