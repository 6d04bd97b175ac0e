// What watching a server project for others' changes costs the server: a
// project of 1,000,000 stress rows on a private server of this machine, the
// change watcher on it as a window runs it, and another engineer's attachment.
//
//   idle     nobody does anything for a number of ticks: how many scans the
//            watcher made, how many rows the engine read for it, and the
//            server's CPU meanwhile;
//   count    what watching cost before: both tables counted every tick;
//   keys     the other draws keys for a reading it has not saved: one look,
//            no note;
//   comment  the other changes one comment in a transaction it began before
//            the watcher's last tick: how long until the watcher says so, and
//            what that look cost the server.
//
// bench_watch [idle ticks] [rows] [interval ms]

#include "BenchCpu.h"
#include "BenchProject.h"
#include "BenchSpread.h"
#include "ChangeWatcher.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "FbTestServer.h"
#include "FirebirdEnv.h"
#include "ServerProject.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

bool WaitFor(const std::function<bool()>& done, int seconds = 120)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(1000);
    }
    return true;
}

// Until the watcher made three ticks in a row without a scan.
bool WaitQuiet(const TChangeWatcher& watcher)
{
    qint64 looks = -1, since = 0;
    return WaitFor([&] {
        const TChangeWatcher::TStats s = watcher.Stats();
        if (s.Looks != looks) {
            looks = s.Looks;
            since = s.Ticks;
        }
        return s.Ticks >= since + 3;
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int idleTicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000;
    const int interval = argc > 3 ? std::max(10, std::atoi(argv[3])) : 200;
    EnsureFirebirdLockDirectory();
    if (const QString why = TFbTestServer::Unavailable(); !why.isEmpty()) {
        std::printf("no server to measure: %s\n", qPrintable(why));
        return 1;
    }
    TFbTestServer server;
    QString error;
    if (!server.Start(&error)) {
        std::printf("server not started: %s\n", qPrintable(error));
        return 1;
    }
    const QString path = server.DataDir() + QStringLiteral("/watch.fdb");
    if (!MakeProject(path, rows)) {
        std::printf("cannot make %s\n", qPrintable(path));
        return 1;
    }
    TServerProject project;
    project.Host = server.Host();
    project.Port = server.Port();
    project.Database = path;
    project.User = QString::fromLatin1(TFbTestServer::Sysdba.Name);
    project.Password = QString::fromLatin1(TFbTestServer::Sysdba.Password);
    const qint64 pid = server.ProcessId();

    TChangeWatcher watcher;
    qint64 lastTnz = -1;
    bool lastNewer = false;
    int told = 0;
    QObject::connect(&watcher, &TChangeWatcher::Looked, [&](qint64 tnz, qint64, bool newer) {
        lastTnz = tnz;
        lastNewer = newer;
        ++told;
    });
    watcher.Start([&](TFbConnection& c) { AttachServerProject(c, project); }, interval);
    if (!WaitFor([&] { return told > 0; }) || !WaitQuiet(watcher) || lastTnz != rows) {
        std::printf("the watcher did not look at the project\n");
        return 1;
    }

    // Idle.
    {
        const TChangeWatcher::TStats s0 = watcher.Stats();
        const double cpu0 = ProcessCpuSeconds(pid);
        QElapsedTimer t;
        t.start();
        WaitFor([&] { return watcher.Stats().Ticks >= s0.Ticks + idleTicks; }, 600);
        const TChangeWatcher::TStats s1 = watcher.Stats();
        const double cpu = ProcessCpuSeconds(pid) - cpu0;
        std::printf("idle: %lld ticks in %.1f s: %lld scans, %lld rows read by scanning, "
                    "%.3f s server CPU (%.2f ms a tick)\n",
                    s1.Ticks - s0.Ticks, t.nsecsElapsed() / 1e9, s1.Looks - s0.Looks,
                    s1.RowsScanned - s0.RowsScanned, cpu,
                    1000 * cpu / double(std::max<qint64>(1, s1.Ticks - s0.Ticks)));
    }

    TFbConnection other;
    AttachServerProject(other, project);

    // What each tick cost before: both tables counted.
    {
        TSpread wall, cpu;
        for (int run = 0; run < 5; ++run) {
            const double cpu0 = ProcessCpuSeconds(pid);
            QElapsedTimer t;
            t.start();
            TFbStatement count(other, "SELECT (SELECT COUNT(*) FROM TNZ_RESULT_TABLE), (SELECT "
                                      "COUNT(*) FROM OSCI_RESULT_TABLE) FROM RDB$DATABASE");
            count.Open();
            while (count.Fetch()) {
            }
            other.Commit();
            wall.Add(t.nsecsElapsed() / 1e6);
            cpu.Add(1000 * (ProcessCpuSeconds(pid) - cpu0));
        }
        std::printf("count: both tables counted, as every tick did before: median %.0f ms "
                    "(%.0f–%.0f), %.0f ms server CPU\n",
                    wall.Median(), wall.Min(), wall.Max(), cpu.Median());
    }
    if (!WaitQuiet(watcher))
        return 1;

    // Keys drawn for a reading not saved.
    {
        const TChangeWatcher::TStats s0 = watcher.Stats();
        const int told0 = told;
        TFbStatement draw(other, "SELECT GEN_ID(TNZ_RESULT_TABLE_GEN, 100) FROM RDB$DATABASE");
        draw.Open();
        while (draw.Fetch()) {
        }
        other.Commit();
        if (!WaitQuiet(watcher))
            return 1;
        const TChangeWatcher::TStats s1 = watcher.Stats();
        std::printf("keys: %lld scans, %lld rows read; told %d times, newer versions: %s\n",
                    s1.Looks - s0.Looks, s1.RowsScanned - s0.RowsScanned, told - told0,
                    lastNewer ? "yes" : "no");
    }

    // One comment changed by the other, in a transaction begun before the
    // watcher's last tick: only its commit tells.
    {
        other.EnsureTransaction();
        if (!WaitQuiet(watcher))
            return 1;
        const TChangeWatcher::TStats s0 = watcher.Stats();
        const double cpu0 = ProcessCpuSeconds(pid);
        QElapsedTimer t;
        other.ExecuteImmediate("UPDATE TNZ_RESULT_TABLE SET COMMENT = 'checked' WHERE "
                               "TNZ_RESULT_TABLE_PK = 17");
        other.Commit();
        t.start();
        if (!WaitFor([&] { return lastNewer; })) {
            std::printf("the comment was not noticed\n");
            return 1;
        }
        const double noticed = t.nsecsElapsed() / 1e6;
        if (!WaitQuiet(watcher))
            return 1;
        const TChangeWatcher::TStats s1 = watcher.Stats();
        std::printf("comment: noticed %.0f ms after the commit (ticks every %d ms); %lld scans "
                    "reading %lld rows, %.0f ms server CPU\n",
                    noticed, interval, s1.Looks - s0.Looks, s1.RowsScanned - s0.RowsScanned,
                    1000 * (ProcessCpuSeconds(pid) - cpu0));
    }
    other.Detach();
    watcher.Stop();
    return 0;
}
