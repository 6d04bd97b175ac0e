#pragma once
// The commands that copy the instrument's archive into the open project and
// tell the user what came of it: "Считать из прибора" reads the whole archive;
// "Считать новые" reads from the newest record down to where the project's
// results begin.

#include "DownloadThread.h"

#include <QString>

#include <cstdint>

class QWidget;
class TMainDataModule;

// Opens the port, reads the archive behind the progress window, releases the
// port, reports the outcome, imports the records and shows the summary.
// Returns true when records were imported (the caller then picks the tab).
bool ReadFromDevice(QWidget* mainWindow, TMainDataModule& dataModule, int32_t portNumber,
                    uint32_t baudRate);

// The same for the results the project does not hold yet: each kind is read
// from its newest record down and the reading of a kind ends after three
// records in a row that its check says the project holds (the whole kind is
// read when it meets none). What was read is imported as by ReadFromDevice,
// in index order; the summary also tells how many older records were taken
// as held without being read. A result deleted from the project below that
// point is not brought back; ReadFromDevice does that. The checks answer by
// the import's duplicate rule (the data module's ResultExists); they are asked
// on this thread, while it waits in the progress window.
bool ReadNewFromDevice(QWidget* mainWindow, TMainDataModule& dataModule, int32_t portNumber,
                       uint32_t baudRate, THeldCheck tnzHeld, THeldCheck osciHeld);

// The message for a reading's result code; empty when there is none. For an
// instrument of another type a second line names the type that answered.
QString DownloadResultMessage(int32_t resultCode, const QString& deviceName = QString());

// The message of a reading broken off because the port went away (an adapter
// pulled out): what was read before, and that it is added to the project.
QString PortLostMessage(int32_t portNumber, int32_t tnzRead, int32_t osciRead);

// Whether the records of a reading with this result code are imported.
bool DownloadResultImports(int32_t resultCode);
