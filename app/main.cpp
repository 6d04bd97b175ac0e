// Program entry: one copy per settings file, Russian standard dialogs, the
// trace of the link when asked for, the main window, and an orderly end on
// SIGTERM, SIGINT and SIGHUP.

#include "AppPaths.h"
#include "Application.h"
#include "DialogManners.h"
#include "ErrorMessage.h"
#include "IniFile.h"
#include "LinkTrace.h"
#include "MainForm.h"
#include "RecentErrors.h"
#include "RunOptions.h"
#include "SignalWatcher.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Prints the help, the version or what is wrong with the options; false when
// the program is to go on.
bool AnsweredByOptions(const QStringList& arguments, TRunOptions& options, int& exitCode)
{
    QString message;
    bool helpOrVersion = false;
    if (ParseRunOptions(arguments, options, message, helpOrVersion))
        return false;
    std::fprintf(helpOrVersion ? stdout : stderr, "%s\n", qPrintable(message));
    exitCode = helpOrVersion ? 0 : 2;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("tnzosci24"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TNZ_VERSION));
    // The options are answered before the window system is reached: --help,
    // --version and a wrong option on a terminal without a display, too, with
    // a message and an exit status instead of the toolkit's abort.
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        TRunOptions options;
        int exitCode = 0;
        if (AnsweredByOptions(WithoutToolkitOptions(arguments), options, exitCode))
            return exitCode;
        if (!HasDisplay(arguments)) {
            std::fprintf(
                stderr, "%s\n",
                qPrintable(QStringLiteral("Нет дисплея: программа работает в графическом сеансе "
                                          "(не заданы DISPLAY и WAYLAND_DISPLAY).")));
            return 1;
        }
    }

    PrepareProcess();
    // From the start, so that the support file holds every warning of the run.
    InstallRecentErrors();
    TApplication app(argc, argv);

    // Watched from the start, so that a signal ends the program even while a
    // message of the start-up (another copy running, a last project that
    // cannot be opened) waits for the user. Until the window is built nothing
    // of the user's is open, and the settings are left as they are.
    QPointer<TMainForm> builtForm;
    TSingleInstance* heldInstance = nullptr;
    TSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &TSignalWatcher::TerminationRequested, [&] {
        // Whatever window or reading is open, the project is given up and the
        // settings are kept; nothing is asked. The process then ends at once,
        // because unwinding through open dialogs would resume their callers.
        if (builtForm)
            builtForm->Terminate();
        if (heldInstance)
            heldInstance->Release();
        std::fflush(nullptr);
        ::_exit(0);
    });

    // The desktop matches the window to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tnzosci24"));
    QIcon logo;
    for (int size : {16, 22, 32, 48, 64, 128})
        logo.addFile(QStringLiteral(":/logo/tnzosci24-%1.png").arg(size));
    QApplication::setWindowIcon(logo);

    TRunOptions options;
    int exitCode = 0;
    if (AnsweredByOptions(QApplication::arguments(), options, exitCode))
        return exitCode;
    TAppPaths::SetSettingsFileOverride(options.SettingsFile);

    // The interface is Russian whatever the system language is, and so are
    // Qt's own buttons and dialogs («Да», «Нет», «Отмена»).
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);
    // What that translation lacks, and dialogs that fit a small screen.
    InstallDialogManners(app);

    TSingleInstance instance(TAppPaths::SettingsFile());
    if (!instance.Acquire()) {
        // The running copy comes forward; a file it takes is opened there and
        // this start ends quietly. Without a file the refusal is still told.
        const bool handedOver = instance.HandOver(options.File);
        if (handedOver && !options.File.isEmpty())
            return 0;
        QString text = QStringLiteral("Копия данной программы уже запущена.\n"
                                      "Повторный запуск программы не разрешен.");
        if (!options.File.isEmpty())
            text += QStringLiteral("\n\nЗапущенная копия не ответила, файл не открыт:\n") +
                    QDir::toNativeSeparators(options.File);
        QMessageBox::critical(nullptr, QString::fromUtf8(ApplicationTitle), text);
        return 0;
    }
    heldInstance = &instance;

    // Every exchange of the run, the download's and the screen picture's, is
    // traced when the settings or QT_LOGGING_RULES ask; the trace outlives
    // the window and its workers.
    const std::unique_ptr<TLinkTraceLog> linkTrace =
        InstallLinkTrace(LinkTraceWanted(TIniFile(TAppPaths::SettingsFile())));

    TMainForm mainForm(nullptr, options);
    builtForm = &mainForm;
    mainForm.show();
    // Later starts hand their file over from now on; one that comes while
    // the window is being built is refused as before.
    QObject::connect(&instance, &TSingleInstance::Requested, &mainForm,
                     &TMainForm::OpenFromOutside);
    instance.Listen();
    return QApplication::exec();
}
