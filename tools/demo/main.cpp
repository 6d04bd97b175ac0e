// tnz-demo-port PROGRAM: lets a newcomer try the program without a meter. It
// starts the simulated instrument on the demo archive, points COM1 of the
// program's settings file at it (unless the user has set COM1 to something
// else) and serves until SIGTERM or SIGINT, or until the program has ended.

#include "DemoPort.h"
#include "IniFile.h"
#include "InstrumentSimulator.h"
#include "SimArchive.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

int Fail(const QString& message)
{
    std::fprintf(stderr, "tnz-demo-port: %s\n", qPrintable(message));
    return 1;
}

// Whether a process runs the program file (compared with links resolved).
bool ProgramRuns(const QString& canonicalProgram)
{
    const QDir proc("/proc");
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        pid.toInt(&isPid);
        if (!isPid)
            continue;
        QString exe = QFileInfo(proc.filePath(pid + "/exe")).symLinkTarget();
        exe.remove(" (deleted)"); // rebuilt while running
        if (exe == canonicalProgram)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tnz-demo-port PROGRAM\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const QString canonicalProgram = QFileInfo(program).canonicalFilePath();
    const QString settingsPath = SettingsFilePathFor(program);
    const QString link = DemoLinkPath();

    // The signals are taken by sigtimedwait below; blocked before the
    // simulator's thread starts, so that it inherits the mask and a signal
    // never ends the process without removing the link.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Stay down when the shell that started us goes away.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    TIniFile settings(settingsPath);
    const QString current = settings.ReadString("Ports", "COM1", QString());
    if (!MayTakeCom1(current, link)) {
        std::printf("COM1 is set to %s in %s: no simulated meter is started.\n",
                    qPrintable(current), qPrintable(settingsPath));
        return 0;
    }
    const auto takeCom1 = [&] {
        if (!current.isEmpty())
            return true;
        try {
            settings.WriteString("Ports", "COM1", link);
            return true;
        } catch (const std::exception& e) {
            Fail(QString::fromUtf8(e.what()));
            return false;
        }
    };

    // One demo meter per user: a second one would take the link away from the first.
    const std::string lockPath = (link + ".lock").toStdString();
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (!takeCom1())
            return 1;
        std::printf("A simulated meter already answers on COM1 (%s).\n", qPrintable(link));
        return 0;
    }

    TSimOptions options;
    const QString archivePath = DemoArchivePath(QFileInfo("/proc/self/exe").symLinkTarget());
    std::string error;
    if (archivePath.isEmpty() ||
        !LoadArchiveFile(archivePath.toStdString(), options.Archive, error))
        options.Archive = DemoArchive(); // the same results, built in
    options.LinkPath = link.toStdString();
    TInstrumentSimulator meter(std::move(options));
    if (meter.Start().empty())
        return Fail(QString::fromStdString(meter.LastError()));

    if (!takeCom1())
        return 1;
    std::printf("A simulated meter answers on COM1 (%s -> %s).\n", qPrintable(link),
                meter.SlavePath().c_str());
    std::fflush(stdout);

    const timespec pollInterval{0, 500'000'000};
    bool programSeen = false;
    while (sigtimedwait(&stopSignals, nullptr, &pollInterval) < 0) {
        if (canonicalProgram.isEmpty())
            continue;
        const bool runs = ProgramRuns(canonicalProgram);
        if (programSeen && !runs)
            break;
        programSeen = programSeen || runs;
    }
    meter.Stop();
    return 0;
}
