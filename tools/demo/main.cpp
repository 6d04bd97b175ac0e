// tnz-demo-port [PROGRAM]: lets a newcomer try the program without a meter. It
// starts the simulated instrument on the demo archive behind a stable link
// (DemoLinkPath) and serves until SIGTERM, SIGINT or SIGHUP, or until PROGRAM
// has ended. The program uses it for one run when started with --demo.

#include "DemoPort.h"
#include "InstrumentSimulator.h"
#include "SimArchive.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: tnz-demo-port [PROGRAM]\n"
                             "Starts a simulated meter; start the program with --demo to use it.\n"
                             "With PROGRAM, ends when that program has ended.\n");
        return 2;
    }
    // A bare name (from a menu entry) is looked up on the PATH.
    QString programPath = argc == 2 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (!programPath.isEmpty() && !programPath.contains('/'))
        programPath = QStandardPaths::findExecutable(programPath);
    const QString canonicalProgram =
        programPath.isEmpty() ? QString() : QFileInfo(programPath).canonicalFilePath();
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

    // One demo meter per user: a second one would take the link away from the first.
    const std::string lockPath = (link + ".lock").toStdString();
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::printf("A simulated meter already answers on %s.\n", qPrintable(link));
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

    // The settings are never touched: the program takes the meter for one
    // run only (tnzosci24 --demo).
    std::printf("A simulated meter answers on %s (-> %s); start the program with --demo.\n",
                qPrintable(link), meter.SlavePath().c_str());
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
