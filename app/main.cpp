// Program entry: one copy per settings file, Russian standard dialogs, the main
// window, and an orderly end on SIGTERM, SIGINT and SIGHUP.

#include "AppPaths.h"
#include "Application.h"
#include "MainForm.h"
#include "RunOptions.h"
#include "SignalWatcher.h"
#include "SingleInstance.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    PrepareProcess();
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tnzosci24"));
    QApplication::setApplicationVersion(QStringLiteral(TNZ_VERSION));
    // The desktop matches the window to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tnzosci24"));
    QIcon logo;
    for (int size : {16, 22, 32, 48, 64, 128})
        logo.addFile(QStringLiteral(":/logo/tnzosci24-%1.png").arg(size));
    QApplication::setWindowIcon(logo);

    TRunOptions options;
    QString message;
    bool helpOrVersion = false;
    if (!ParseRunOptions(QApplication::arguments(), options, message, helpOrVersion)) {
        std::fprintf(helpOrVersion ? stdout : stderr, "%s\n", qPrintable(message));
        return helpOrVersion ? 0 : 2;
    }
    TAppPaths::SetSettingsFileOverride(options.SettingsFile);

    // The interface is Russian whatever the system language is, and so are
    // Qt's own buttons and dialogs («Да», «Нет», «Отмена»).
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    TSingleInstance instance(TAppPaths::SettingsFile());
    if (!instance.Acquire()) {
        QMessageBox::critical(nullptr, QString::fromUtf8(ApplicationTitle),
                              QStringLiteral("Копия данной программы уже запущена.\n"
                                             "Повторный запуск программы не разрешен."));
        return 0;
    }

    TMainForm mainForm(nullptr, options);
    TSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &TSignalWatcher::TerminationRequested, &mainForm, [&] {
        // Whatever window or reading is open, the project is given up and the
        // settings are kept; nothing is asked. The process then ends at once,
        // because unwinding through open dialogs would resume their callers.
        mainForm.Terminate();
        instance.Release();
        std::fflush(nullptr);
        ::_exit(0);
    });
    mainForm.show();
    return QApplication::exec();
}
