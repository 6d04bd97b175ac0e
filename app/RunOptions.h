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
};

// Parses the program's arguments (argv[0] first). False with a message for
// the user when they are wrong; helpOrVersion is set when --help or --version
// was asked for and the message is the answer.
bool ParseRunOptions(const QStringList& arguments, TRunOptions& options, QString& message,
                     bool& helpOrVersion);
