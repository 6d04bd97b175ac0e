// Importing a whole meter's archive (65,535 stress results) and saving it,
// into a project on a Firebird server on this machine next to the same into
// a local project file: the save on a server takes the save lock, compares
// with what the server holds and writes through the network layer. Prints
// each run, the medians and their ratio (goal: at most 1.5).
//
// bench_serversave [runs] [rows]
//   runs: of each case (default 5); rows: results per import (default 65535).

#include "BenchCpu.h"
#include "BenchSpread.h"
#include "FbTestServer.h"
#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "ServerProject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::vector<TTNZResult> Archive(int rows)
{
    std::vector<TTNZResult> results(size_t(rows), TTNZResult{});
    for (int i = 0; i < rows; ++i) {
        TTNZResult& r = results[size_t(i)];
        r.DateTime = 46000 + i * 7 / 86400.0;
        r.Number = i + 1;
        r.Length = 1000 + i % 500;
        r.Diameter = 12;
        r.ProjEffort = 1100;
        r.MsrEffort = 1000 + i % 200;
        r.EffortError = float(i % 100) / 10;
        r.DeltaLength = 0.03f;
        r.Frequency = 25.5f;
        r.Noise = i % 10;
    }
    return results;
}

struct TRun
{
    double Seconds = 0;   // import and save, wall clock
    double Import = 0;    // of which the import
    double Cpu = 0;       // this program's CPU
    double ServerCpu = 0; // the server's CPU
};

// Imports the archive into the open project and saves it.
TRun ImportAndSave(TMainDataModule& dm, const std::vector<TTNZResult>& archive, qint64 serverPid)
{
    TRun run;
    const double cpu0 = CpuSeconds();
    const double server0 = ProcessCpuSeconds(serverPid);
    QElapsedTimer timer;
    timer.start();
    const TImportCounts counts = dm.ImportResults(archive, {});
    run.Import = double(timer.nsecsElapsed()) / 1e9;
    dm.SaveChanges();
    run.Seconds = double(timer.nsecsElapsed()) / 1e9;
    run.Cpu = CpuSeconds() - cpu0;
    run.ServerCpu = ProcessCpuSeconds(serverPid) - server0;
    if (counts.TNZAdded != int(archive.size()) || dm.IsModified())
        std::fprintf(stderr, "the import added %d of %zu rows\n", counts.TNZAdded, archive.size());
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 65535;
    EnsureFirebirdLockDirectory();
    if (const QString why = TFbTestServer::Unavailable(); !why.isEmpty()) {
        std::fprintf(stderr, "no server: %s\n", qPrintable(why));
        return 1;
    }
    TFbTestServer server;
    QString error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "server did not start: %s\n", qPrintable(error));
        return 1;
    }
    const std::vector<TTNZResult> archive = Archive(rows);
    QTemporaryDir local;
    TSpread fileTimes, serverTimes, fileCpu, serverHereCpu, serverCpu;
    for (int run = 0; run < runs; ++run) {
        {
            const QString path = local.filePath(QStringLiteral("run%1.fdb").arg(run));
            TMainDataModule dm;
            if (!dm.CreateDatabase(path) || !dm.OpenDatabase(path)) {
                std::fprintf(stderr, "local project not made\n");
                return 1;
            }
            const TRun r = ImportAndSave(dm, archive, 0);
            fileTimes.Add(r.Seconds);
            fileCpu.Add(r.Cpu);
            std::printf("run %d: local file %.3f s (import %.3f s), CPU %.3f s\n", run + 1,
                        r.Seconds, r.Import, r.Cpu);
        }
        {
            TServerProject p;
            p.Host = server.Host();
            p.Port = server.Port();
            p.Database = server.DataDir() + QStringLiteral("/run%1.fdb").arg(run);
            p.User = QString::fromLatin1(TFbTestServer::Engineer1.Name);
            p.Password = QString::fromLatin1(TFbTestServer::Engineer1.Password);
            TProjectError failed;
            TMainDataModule dm;
            if (!CreateServerProject(p, &failed) || !dm.OpenOnServer(p, &failed)) {
                std::fprintf(stderr, "server project not made: %s\n", qPrintable(failed.Reason));
                return 1;
            }
            const TRun r = ImportAndSave(dm, archive, server.ProcessId());
            serverTimes.Add(r.Seconds);
            serverHereCpu.Add(r.Cpu);
            serverCpu.Add(r.ServerCpu);
            std::printf("run %d: server     %.3f s (import %.3f s), CPU %.3f s here + %.3f s in "
                        "the server\n",
                        run + 1, r.Seconds, r.Import, r.Cpu, r.ServerCpu);
        }
        std::fflush(stdout);
    }
    const double file = fileTimes.Median(), onServer = serverTimes.Median();
    std::printf("import and save of %d rows, median of %d runs: local file %.3f s, server on "
                "localhost %.3f s, ratio %.2f (goal <= 1.5)\n",
                rows, runs, file, onServer, file > 0 ? onServer / file : 0);
    // On one machine the server and the program share the processors: the
    // program's own CPU is what a server on its own machine would leave.
    std::printf("CPU medians: local file %.3f s; server %.3f s here + %.3f s in the server\n",
                fileCpu.Median(), serverHereCpu.Median(), serverCpu.Median());
    return 0;
}
