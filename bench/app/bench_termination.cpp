// How long the program takes to end in order after SIGTERM, with a project of
// 10,000 stress results open: the target is under 2 s. Prints the median and
// the worst of five runs.

#include "MainDataModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

// Each entry under /proc/<pid>/fd is a symbolic link to a file the process holds open, so a target
// equal to path means the program has the project open. Path must be in the resolved form the
// links show. An unreadable or vanished directory lists nothing and gives false.
bool HoldsOpen(qint64 pid, const QString& path)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == path)
            return true;
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The run directory becomes XDG_RUNTIME_DIR for the child; it gets owner-only permissions
    // because Qt complains about a runtime directory with wider access.
    QDir(dir.path()).mkdir(QStringLiteral("run"));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // canonicalFilePath resolves links in the temporary path, so the name compares equal to the
    // targets read from /proc.
    const QString project = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/b.fdb");
    {
        // Scoped so the module closes and is destroyed before any child process opens the same
        // file.
        TMainDataModule module;
        module.DatabasePassword = QStringLiteral("plumbtide");
        if (!module.CreateDatabase(project) || !module.OpenDatabase(project))
            return 1;
        std::vector<TTNZResult> rows;
        for (int k = 0; k < 10000; ++k) {
            TTNZResult& row = rows.emplace_back();
            // Rows are spaced 0.01 day apart: k = 250 gives 45002.5.
            row.DateTime = 45000 + k / 100.0;
            row.Number = k + 1;
            row.Length = 1000;
            row.Diameter = 12;
        }
        module.ImportResults(rows, {});
        // Saved before closing so the child finds all 10,000 results in the file.
        module.SaveChanges();
        module.CloseDatabase();
    }
    const QString settings = dir.filePath(QStringLiteral("s.ini"));
    std::vector<qint64> times;
    for (int run = 0; run < 5; ++run) {
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("[General]\nLastProject=" + project.toUtf8() + "\n");
        file.close();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TNZ_PROGRAM), {QStringLiteral("--settings"), settings});
        if (!program.waitForStarted(10000))
            return 1;
        QElapsedTimer waited;
        waited.start();
        // Polls every 20 ms for up to 60 s until the child holds the project open. If that never
        // happens, the run goes on and still sends SIGTERM.
        while (!HoldsOpen(program.processId(), project) && waited.elapsed() < 60000)
            QThread::msleep(20);
        QThread::msleep(500); // the window shown and idle
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(program.processId()), SIGTERM);
        // A time-out or a non-zero exit code ends the benchmark with 1 and prints no timings at
        // all.
        if (!program.waitForFinished(30000) || program.exitCode() != 0)
            return 1;
        times.push_back(ending.elapsed());
    }
    // After sorting the five times, index 2 is the median and the last element is the worst.
    std::sort(times.begin(), times.end());
    std::printf(
        "SIGTERM to exit with 10,000 results open: median %lld ms, worst %lld ms (5 runs)\n",
        static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.back()));
    return 0;
}
