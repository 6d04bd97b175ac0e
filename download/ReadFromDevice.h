#pragma once
// The "Считать из прибора" command: copies the instrument's archive into the
// open project and tells the user what came of it.

#include <QString>

#include <cstdint>

class QWidget;
class TMainDataModule;

// Opens the port, reads the archive behind the progress window, releases the
// port, reports the outcome, imports the records and shows the summary.
// Returns true when records were imported (the caller then picks the tab).
bool ReadFromDevice(QWidget* mainWindow, TMainDataModule& dataModule, int32_t portNumber,
                    uint32_t baudRate);

// The message for a reading's result code; empty when there is none. For an
// instrument of another type a second line names the type that answered.
QString DownloadResultMessage(int32_t resultCode, const QString& deviceName = QString());

// The message of a reading broken off because the port went away (an adapter
// pulled out): what was read before, and that it is added to the project.
QString PortLostMessage(int32_t portNumber, int32_t tnzRead, int32_t osciRead);

// Whether the records of a reading with this result code are imported.
bool DownloadResultImports(int32_t resultCode);
