/*
 * Blocks three termination signals and reads them from a signalfd watched by a socket notifier,
 * emitting one Qt signal for each signal read.
 */
#include "SignalWatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t TerminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void TSignalWatcher::BlockTerminationSignals()
{
    const sigset_t set = TerminationSignals();
    // Blocked signals stay pending instead of being handled, which is what lets the signalfd read
    // them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TSignalWatcher::TSignalWatcher(QObject* parent) : QObject(parent)
{
    const sigset_t set = TerminationSignals();
    // The descriptor is non-blocking, so Read's loop stops once nothing is pending.
    FFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (FFd < 0)
        return;
    FNotifier = new QSocketNotifier(FFd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TSignalWatcher::Read);
}

TSignalWatcher::~TSignalWatcher()
{
    delete FNotifier;
    if (FFd >= 0)
        ::close(FFd);
}

void TSignalWatcher::Read()
{
    signalfd_siginfo info;
    while (::read(FFd, &info, sizeof info) == ssize_t(sizeof info))
        emit TerminationRequested(int(info.ssi_signo));
}
