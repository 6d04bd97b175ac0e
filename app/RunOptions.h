#pragma once
// What the command line may choose for one run of the program.

#include <QString>
#include <QStringList>

struct TRunOptions
{
    // The device of a demo meter that stands in for COM1 during this run,
    // unless the settings map COM1 to a device of the user's. Never written
    // into the settings.
    QString DemoMeter;
    // Another settings file than the usual one (see TAppPaths).
    QString SettingsFile;
    // A project (.fdb) or a backup (.fbk) to open instead of the last
    // project, as an absolute path; empty when none was given.
    QString File;
};

// Parses the program's arguments (argv[0] first). False with a message for
// the user when they are wrong; helpOrVersion is set when --help or --version
// was asked for and the message is the answer. Every text is Russian, and
// nothing here needs an application object, so a terminal without a display
// gets its answer too. A relative file is taken from the current directory.
bool ParseRunOptions(const QStringList& arguments, TRunOptions& options, QString& message,
                     bool& helpOrVersion);

// The arguments without the window system's own options (-platform NAME,
// -style=NAME, -reverse, ...), which the application object takes for
// itself: what is left is the program's.
QStringList WithoutToolkitOptions(const QStringList& arguments);

// Whether a window can be shown at all: a platform is chosen (QT_QPA_PLATFORM
// or -platform) or a desktop session names its display.
bool HasDisplay(const QStringList& arguments);
