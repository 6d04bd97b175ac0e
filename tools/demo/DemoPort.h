#pragma once
// The pieces of tnz-demo-port that decide where things go, apart from the
// program's main loop so that they can be tested.

#include <QString>

// The program's settings file: its full path (links resolved) with the
// extension replaced by ".ini", or ".ini" appended when the file name has none.
QString SettingsFilePathFor(const QString& programPath);

// Where the demo meter's stable link lives: in the user's runtime directory
// when there is one, else in /tmp under a name carrying the user id.
QString DemoLinkPath();

// Whether COM1 may be pointed at the demo meter: only when the user has not set
// it, or when it names our own link already.
bool MayTakeCom1(const QString& current, const QString& demoLink);

// The demo archive: beside the program when installed, else in the source tree.
QString DemoArchivePath(const QString& demoProgramPath);
