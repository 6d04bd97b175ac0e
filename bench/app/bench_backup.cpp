// Backups and restore points of a big project:
//  1) «Сохранить резервную копию» of the project, open in the program, against
//     gbak -b of the same file (goal ≤ 1.2);
//  2) a save of a reading's rows into the project with its restore point
//     against the same save without one, until the window could answer
//     again (goal ≤ 1.1);
//  3) each restore point's size against the project file's (goal ≤ 0.5).
// bench_backup [runs] [rows] [new rows] [work folder]

#include "BackupRestore.h"
#include "BenchProject.h"
#include "BenchSpread.h"
#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "ProjectSafety.h"
#include "RestorePoints.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

void Report(const char* name, const TSpread& s)
{
    std::printf("   %-44s median %8.3f s  (min %8.3f, max %8.3f)\n", name, s.Median(), s.Min(),
                s.Max());
}

// Rows of a reading, later than every row the project holds.
std::vector<TTNZResult> Reading(int rows, int round)
{
    std::vector<TTNZResult> r(size_t(rows), TTNZResult{});
    for (int i = 0; i < rows; ++i) {
        TTNZResult& x = r[size_t(i)];
        x.DateTime = 50000 + round + i / 86400.0;
        x.Number = i + 1;
        x.Length = 1000 + i % 100;
        x.Diameter = 12;
        x.ProjEffort = 1100;
        x.MsrEffort = 1000 + i % 50;
        x.EffortError = -3.5f;
        x.DeltaLength = 0.03f;
        x.Frequency = 25.5f;
        x.Noise = i % 10;
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000;
    const int added = argc > 3 ? std::max(1, std::atoi(argv[3])) : 65535;
    QTemporaryDir temp;
    const QDir dir(argc > 4 ? QString::fromLocal8Bit(argv[4]) : temp.path());
    const QString project = dir.filePath("big.fdb");
    EnsureFirebirdLockDirectory();

    std::printf("setup: a project of %d stress rows\n", rows);
    QElapsedTimer t;
    t.start();
    if (!MakeProject(project, rows)) {
        std::printf("could not make the project\n");
        return 1;
    }
    std::printf("   made in %.1f s, %.1f MB\n", Seconds(t), QFileInfo(project).size() / 1e6);

    // 1) backup against gbak -b; gbak runs while nothing holds the file (it
    // is another process), ours while the project is open here.
    TSpread gbak, ours;
    for (int run = 0; run < runs; ++run) {
        const QString theirs = dir.filePath("gbak.fbk");
        QFile::remove(theirs);
        t.restart();
        if (QProcess::execute("gbak", {"-b", "-user", "SYSDBA", project, theirs}) != 0) {
            std::printf("gbak -b failed\n");
            return 1;
        }
        gbak.Add(Seconds(t));
        QFile::remove(theirs);

        TMainDataModule open;
        open.DatabasePassword = QStringLiteral("x");
        if (!open.BeginOpenDatabase(project)) {
            std::printf("could not open the project\n");
            return 1;
        }
        open.CancelLoading(); // attached, as in the program; the rows do not matter here
        const QString mine = dir.filePath("ours.fbk");
        TProjectBackup backup(project, mine, "x");
        t.restart();
        backup.Start();
        backup.Wait();
        ours.Add(Seconds(t));
        if (backup.Result()) {
            std::printf("backup failed: %s\n", qPrintable(backup.Result()->Reason));
            return 1;
        }
        open.CloseDatabase();
        QFile::remove(mine);
    }
    std::printf("1) backup of %d rows, %d runs:\n", rows, runs);
    Report("gbak -b", gbak);
    Report("«Сохранить резервную копию»", ours);
    std::printf("   ratio (median): %.2f  (goal <= 1.2)\n", ours.Median() / gbak.Median());

    // 2) a save of a reading with and without its restore point, in turns.
    TMainDataModule dm;
    dm.DatabasePassword = QStringLiteral("x");
    t.restart();
    if (!dm.OpenDatabase(project)) {
        std::printf("could not open the project\n");
        return 1;
    }
    std::printf("   opened with its rows in %.1f s\n", Seconds(t));
    const QString points = dir.filePath("points");
    TProjectSafety safety(nullptr, dm);
    TSpread with, without, waits;
    std::vector<double> sizes;
    for (int run = 0; run < 2 * runs; ++run) {
        const bool point = (run % 2 == 0) == (run / 2 % 2 == 0); // with, without, without, with...
        const std::vector<TTNZResult> reading = Reading(added, run);
        dm.ImportResults(reading, {});
        safety.SetPlace(points, point ? 100 : 0);
        t.restart();
        safety.Save(project);
        const double s = Seconds(t);
        (point ? with : without).Add(s);
        if (point)
            waits.Add(safety.LastSnapshotWait());
        std::printf("   run %d: %s a restore point %.3f s\n", run + 1, point ? "with" : "without",
                    s);
        std::fflush(stdout);
        // The restore point finishes before the next save is timed.
        safety.WaitForPoints(project);
    }
    const std::vector<TRestorePoint> made = ListRestorePoints(safety.FolderOf(project));
    std::printf("2) a save of %d new rows into %d, %d runs each:\n", added, rows, runs);
    Report("without a restore point", without);
    Report("with a restore point", with);
    Report("  of which waiting for its snapshot", waits);
    std::printf("   ratio (median): %.2f  (goal <= 1.1); restore points made: %zu\n",
                with.Median() / without.Median(), made.size());

    const double fdb = double(QFileInfo(project).size());
    std::printf("3) restore points' size against the project file (%.1f MB):\n", fdb / 1e6);
    for (const TRestorePoint& p : made)
        std::printf("   %s: %.1f MB, ratio %.3f  (goal <= 0.5)\n",
                    qPrintable(QFileInfo(p.File).fileName()), QFileInfo(p.File).size() / 1e6,
                    QFileInfo(p.File).size() / fdb);
    dm.CloseDatabase();
    return 0;
}
