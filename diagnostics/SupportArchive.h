#pragma once
// One file a user sends to support when the meter will not talk: a .tar.gz
// with the program's and libraries' versions, the settings file without its
// password, the serial ports with each device's details and what stands in
// their way, the user's groups, the recent errors and the last link trace.

#include <QByteArray>
#include <QString>

struct TSupportSources
{
    QString SettingsFile;  // may be missing
    QString LinkTraceFile; // the trace; its older half is <file>.1
    QString ProgramVersion;
};

// Writes the archive at path (replacing a file there only when all went
// well). False with the reason in error.
bool WriteSupportArchive(const QString& path, const TSupportSources& sources, QString* error);

// The settings text with the value of every Password key blanked out.
QByteArray SettingsWithoutPasswords(const QByteArray& settings);

// The parts of the archive, by name, as they go into it (for the archive and
// its tests).
QByteArray SupportVersionsText(const QString& programVersion);
QByteArray SupportPortsText();
QByteArray SupportGroupsText();
