// How long the program takes to refuse a project that carries code of its own
// (an endless trigger on connect, a trigger on a result table, a procedure),
// next to opening a plain project of the same size. Twice: inside a running
// program (the engine loaded already), and as a new process that meets such a
// file as its last project, from start to exit. Afterwards each file is looked
// at without its triggers to show that none of its code ever ran.
//
// bench_refuse [runs] [rows] [directory]
//   runs: of each case (default 10); rows: stress rows in every project
//   (default 100000), so that a refusal visibly does not read them. The
//   projects are made in a temporary directory, or kept in the given one to
//   be tried in the program.

#include "BenchProject.h"
#include "BenchSpread.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "ProjectCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct TCase
{
    const char* Name;
    const char* File;
    std::vector<QByteArray> Statements; // after CREATE GENERATOR RAN
};

// Each bit of code counts in the generator RAN if it ever runs.
const std::vector<TCase> Cases = {
    {"plain project (opened)", "plain.fdb", {}},
    {"endless trigger on connect",
     "connect.fdb",
     {"CREATE TRIGGER HANG ON CONNECT AS DECLARE I INTEGER; BEGIN I = GEN_ID(RAN, 1); "
      "WHILE (1 = 1) DO I = I + 1; END"}},
    {"trigger on a result table",
     "table.fdb",
     {"CREATE TRIGGER SPY FOR TNZ_RESULT_TABLE BEFORE INSERT AS DECLARE I INTEGER; BEGIN "
      "I = GEN_ID(RAN, 1); END"}},
    {"procedure",
     "procedure.fdb",
     {"CREATE PROCEDURE P AS DECLARE I INTEGER; BEGIN I = GEN_ID(RAN, 1); END"}},
};

void Print(const char* name, const TSpread& s)
{
    std::printf("   %-30s median %7.1f ms  (min %7.1f, max %7.1f)\n", name, s.Median() * 1e3,
                s.Min() * 1e3, s.Max() * 1e3);
}

// A project of the program's own making with its stress rows, then given the
// case's code.
bool MakeCase(const QString& path, const TCase& c, int rows)
{
    try {
        if (!MakeProject(path, rows))
            return false;
        TFbConnection con;
        con.Attach(path, "SYSDBA", "x", "WIN1251");
        con.ExecuteImmediate("CREATE GENERATOR RAN");
        con.CommitRetaining();
        for (const QByteArray& sql : c.Statements) {
            con.ExecuteImmediate(sql);
            con.CommitRetaining();
        }
        con.Detach();
    } catch (const TFbError& e) {
        std::fprintf(stderr, "%s: %s\n", c.File, e.what());
        return false;
    }
    return true;
}

// The generator RAN read with the file's triggers off: how often its code ran.
long long TimesRan(const QString& path)
{
    try {
        TFbConnection con;
        con.Attach(path, "SYSDBA", "x", "WIN1251");
        long long ran = -1;
        {
            TFbStatement q(con, "SELECT GEN_ID(RAN, 0) FROM RDB$DATABASE");
            q.Open();
            if (q.Fetch())
                ran = q.Int64(0);
            q.CloseCursor();
        }
        con.Detach();
        return ran;
    } catch (const TFbError&) {
        return -1;
    }
}

// One open as the program makes it; true when it went the expected way.
bool OpenOnce(const QString& path, bool plain, double* seconds)
{
    TMainDataModule dm;
    TProjectError error;
    QElapsedTimer t;
    t.start();
    const bool opened = dm.OpenDatabase(path, &error);
    *seconds = t.nsecsElapsed() / 1e9;
    if (!opened && !plain)
        return error.Fault == TProjectFault::ForeignCode;
    return opened == plain;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    EnsureFirebirdLockDirectory();
    // Every refusal is logged; the figures are what this program prints.
    QLoggingCategory::setFilterRules(QStringLiteral("tnz.*=false"));

    // A new process that opens one file and exits: 0 when it went as expected.
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
        double s = 0;
        return OpenOnce(QString::fromLocal8Bit(argv[2]), std::strcmp(argv[3], "plain") == 0, &s)
                   ? 0
                   : 1;
    }

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int rows = argc > 2 ? std::max(0, std::atoi(argv[2])) : 100000;
    QTemporaryDir temp;
    const QDir dir(argc > 3 ? QString::fromLocal8Bit(argv[3]) : temp.path());
    std::printf("setup: %zu projects of %d rows each\n", Cases.size(), rows);
    for (const TCase& c : Cases)
        if (!MakeCase(dir.filePath(c.File), c, rows))
            return 1;

    bool allWell = true;
    std::printf("1) inside a running program, %d runs each:\n", runs);
    for (const TCase& c : Cases) {
        const bool plain = c.Statements.empty();
        TSpread s;
        for (int r = 0; r < runs; ++r) {
            double seconds = 0;
            if (!OpenOnce(dir.filePath(c.File), plain, &seconds)) {
                std::printf("   %s: not %s\n", c.Name, plain ? "opened" : "refused");
                allWell = false;
            }
            s.Add(seconds);
        }
        Print(c.Name, s);
    }

    std::printf("2) a new process, from start to exit, %d runs each:\n", runs);
    for (const TCase& c : Cases) {
        const bool plain = c.Statements.empty();
        TSpread s;
        for (int r = 0; r < runs; ++r) {
            QProcess p;
            QElapsedTimer t;
            t.start();
            p.start(QCoreApplication::applicationFilePath(),
                    {"--once", dir.filePath(c.File), plain ? "plain" : "foreign"});
            // Ten seconds is far beyond any refusal: a process still running
            // then is what an endless trigger looks like.
            if (!p.waitForFinished(10000)) {
                p.kill();
                p.waitForFinished();
                std::printf("   %s: still running after 10 s, killed\n", c.Name);
                allWell = false;
            } else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                std::printf("   %s: not %s\n", c.Name, plain ? "opened" : "refused");
                allWell = false;
            }
            s.Add(t.nsecsElapsed() / 1e9);
        }
        Print(c.Name, s);
    }

    std::printf("3) times each file's own code ran:\n");
    for (const TCase& c : Cases) {
        const long long ran = TimesRan(dir.filePath(c.File));
        std::printf("   %-30s %lld\n", c.Name, ran);
        allWell = allWell && ran == 0;
    }
    return allWell ? 0 : 1;
}
