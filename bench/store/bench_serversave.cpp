// Importing a whole meter's archive (65,535 stress results) and saving it,
// into a project on a Firebird server on this machine next to the same into
// a local project file: the save on a server takes the save lock, compares
// with what the server holds and writes through the network layer. Prints
// each run, the medians and their ratio (goal: at most 1.5).
//
// bench_serversave [runs] [rows]
//   runs: of each case (default 5); rows: results per import (default 65535).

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

// Seconds to import the archive into the open project and save it.
double ImportAndSave(TMainDataModule& dm, const std::vector<TTNZResult>& archive)
{
    QElapsedTimer timer;
    timer.start();
    const TImportCounts counts = dm.ImportResults(archive, {});
    dm.SaveChanges();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (counts.TNZAdded != int(archive.size()) || dm.IsModified())
        std::fprintf(stderr, "the import added %d of %zu rows\n", counts.TNZAdded, archive.size());
    return seconds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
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
    std::vector<double> fileTimes, serverTimes;
    for (int run = 0; run < runs; ++run) {
        {
            const QString path = local.filePath(QStringLiteral("run%1.fdb").arg(run));
            TMainDataModule dm;
            if (!dm.CreateDatabase(path) || !dm.OpenDatabase(path)) {
                std::fprintf(stderr, "local project not made\n");
                return 1;
            }
            fileTimes.push_back(ImportAndSave(dm, archive));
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
            serverTimes.push_back(ImportAndSave(dm, archive));
        }
        std::printf("run %d: local file %.3f s, server %.3f s\n", run + 1, fileTimes.back(),
                    serverTimes.back());
    }
    const double file = Median(fileTimes), onServer = Median(serverTimes);
    std::printf("import and save of %d rows, median of %d runs: local file %.3f s, server on "
                "localhost %.3f s, ratio %.2f (goal <= 1.5)\n",
                rows, runs, file, onServer, file > 0 ? onServer / file : 0);
    return 0;
}
