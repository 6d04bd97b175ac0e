#pragma once
// The application object: an error that escapes an event handler reaches the
// standard error box and leaves the program running, instead of ending it.

#include <QApplication>

class TApplication : public QApplication
{
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Makes the program's display locale (DisplayLocale) the default one, for
// every text Qt formats with a default-constructed QLocale.
void ApplyDisplayLocale();

// Prepares the process before the application object exists: the private
// Firebird lock directory, and the termination signals blocked for the
// signal watcher.
void PrepareProcess();
