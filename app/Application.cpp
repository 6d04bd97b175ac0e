#include "Application.h"

#include "ErrorMessage.h"
#include "FirebirdEnv.h"
#include "NumberFormat.h"
#include "SignalWatcher.h"

#include <QLocale>
#include <QTimer>
#include <QWidget>

#include <clocale>
#include <cstring>
#include <langinfo.h>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Project paths may hold Cyrillic letters; the database engine takes them
    // in the locale's encoding, which must therefore be UTF-8.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    // QApplication took the user's locale for the C library, whose number
    // formatting then writes decimal commas into files (workbooks, settings);
    // the user's separators come from QLocale instead.
    std::setlocale(LC_NUMERIC, "C");
    ApplyDisplayLocale();
}

void ApplyDisplayLocale()
{
    // Numbers and dates look the same under any system locale (one decimal
    // separator in a window or report, dates as dd.MM.yyyy).
    QLocale::setDefault(DisplayLocale());
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        QTimer::singleShot(0, this, [text] { ShowError(activeWindow(), text); });
    }
    return false;
}

void PrepareProcess()
{
    // Before any thread starts: setting the environment later would race, and
    // every thread must inherit the blocked termination signals.
    EnsureFirebirdLockDirectory();
    TSignalWatcher::BlockTerminationSignals();
}
