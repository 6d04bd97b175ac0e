// Opening a project of 1,000,000 stress rows from a Firebird server on this
// machine next to opening the same file locally, through the embedded engine:
// attach, the metadata checks, the description and every row read into the
// data module. The two sides alternate over several runs; the figure is the
// ratio of the medians (goal: at most 1.5).
//
// bench_server [runs] [rows]
//   The server is a private one on a free port of 127.0.0.1 (as the tests
//   start it); it opens the very file the local side opens, one at a time.

#include "BenchCpu.h"
#include "BenchProject.h"
#include "BenchSpread.h"
#include "FbTestServer.h"
#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "ServerProject.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sstream>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000;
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
    const QString path = server.DataDir() + QStringLiteral("/bench.fdb");
    QElapsedTimer made;
    made.start();
    if (!MakeProject(path, rows)) {
        std::printf("cannot make %s\n", qPrintable(path));
        return 1;
    }
    std::printf("project of %d rows made in %.1f s\n", rows, made.nsecsElapsed() / 1e9);

    TServerProject remote;
    remote.Host = server.Host();
    remote.Port = server.Port();
    remote.Database = path;
    remote.User = QString::fromLatin1(TFbTestServer::Sysdba.Name);
    remote.Password = QString::fromLatin1(TFbTestServer::Sysdba.Password);

    TSpread local, served, localCpu, servedCpu, serverCpu;
    for (int run = 0; run < runs; ++run) {
        for (const bool onServer : {run % 2 == 1, run % 2 == 0}) {
            TMainDataModule dm;
            dm.DatabasePassword = QStringLiteral("x");
            TProjectError failure;
            const double cpu0 = CpuSeconds();
            const double server0 = ProcessCpuSeconds(server.ProcessId());
            QElapsedTimer t;
            t.start();
            const bool ok =
                onServer ? dm.OpenOnServer(remote, &failure) : dm.OpenDatabase(path, &failure);
            const double seconds = t.nsecsElapsed() / 1e9;
            const double cpu = CpuSeconds() - cpu0;
            const double serverSeconds = ProcessCpuSeconds(server.ProcessId()) - server0;
            if (!ok || dm.RowCount(TResultKind::TNZ) != rows) {
                std::printf("open %s failed: %s\n", onServer ? "on the server" : "locally",
                            qPrintable(failure.Reason));
                return 1;
            }
            dm.CloseDatabase();
            (onServer ? served : local).Add(seconds);
            (onServer ? servedCpu : localCpu).Add(cpu);
            if (onServer)
                serverCpu.Add(serverSeconds);
            std::printf("run %d %-7s %.2f s wall, %.2f s CPU here, %.2f s CPU in the server\n",
                        run + 1, onServer ? "server" : "local", seconds, cpu, serverSeconds);
            std::fflush(stdout);
        }
    }
    std::printf("open %d rows, local file:        median %.2f s (%.2f–%.2f)\n", rows,
                local.Median(), local.Min(), local.Max());
    std::printf("open %d rows, localhost server:  median %.2f s (%.2f–%.2f)\n", rows,
                served.Median(), served.Min(), served.Max());
    std::printf("CPU medians: local %.2f s; server open %.2f s here + %.2f s in the server\n",
                localCpu.Median(), servedCpu.Median(), serverCpu.Median());
    // On a machine shared with the server the wall time includes the
    // server's work; the program's own CPU is what a separate server leaves.
    std::printf("CPU in this program, server ÷ local: %.2f\n",
                servedCpu.Median() / localCpu.Median());
    std::printf("server ÷ local: %.2f (goal ≤ 1.5)\n", served.Median() / local.Median());
    return 0;
}
