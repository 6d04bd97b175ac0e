// A project of 1,000,000 stress rows: how long opening it takes next to the
// raw fetch of the same rows, the memory it holds, the import of a full
// instrument archive (65,535 records) into it, and the display text of every
// cell of its grid.
//
// bench_store [directory]   (a temporary directory when none is given)

#include "DatasetModel.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "FirebirdEnv.h"
#include "MainDataModule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr int ProjectRows = 1000000;
constexpr int ArchiveRecords = 65535;
using DM = TMainDataModule;

long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double Seconds(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e9;
}

// Rows as the instrument makes them: one result every few seconds from 2020
// on, numbers counting up and wrapping at 65536.
void FillProject(const QString& path)
{
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    TFbStatement insert(c, "INSERT INTO TNZ_RESULT_TABLE VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    QRandomGenerator rng(1);
    const double start = 43831; // 01.01.2020
    for (int i = 0; i < ProjectRows; ++i) {
        const double when = start + (i * 7 + rng.bounded(5)) / 86400.0;
        insert.SetInt32(0, i + 1);
        insert.SetTimestamp(1, when);
        insert.SetTimestamp(2, when);
        insert.SetInt32(3, i % 65536);
        insert.SetInt32(4, 100 + int(rng.bounded(2000)));
        insert.SetInt32(5, 8 + int(rng.bounded(30)));
        insert.SetInt32(6, 500 + int(rng.bounded(1000)));
        insert.SetInt32(7, i % 50 ? 400 + int(rng.bounded(1200)) : MissingInt);
        insert.SetFloat(8, i % 50 ? float(rng.generateDouble() * 40 - 20) : MissingFloat);
        insert.SetFloat(9, float(rng.generateDouble() * 24 - 12));
        insert.SetFloat(10, float(3 + rng.generateDouble() * 150));
        insert.SetInt32(11, i % 30 ? int(rng.bounded(100)) : MissingInt);
        insert.SetNull(12);
        insert.Execute();
    }
    c.ExecuteImmediate(QByteArray("SET GENERATOR TNZ_RESULT_TABLE_GEN TO ") +
                       QByteArray::number(ProjectRows));
    c.Detach();
}

double RawFetch(const QString& path, int* rows)
{
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    QElapsedTimer t;
    t.start();
    TFbStatement select(c, "SELECT * FROM TNZ_RESULT_TABLE\nORDER BY MSR_DATE, MSR_NUMBER DESC");
    select.Open();
    *rows = 0;
    while (select.Fetch())
        ++*rows;
    const double s = Seconds(t);
    c.Detach();
    return s;
}

// A full archive of new results (later than every row of the project).
TArrayOfsrcTNZResult MakeArchive()
{
    TArrayOfsrcTNZResult archive(ArchiveRecords);
    QRandomGenerator rng(2);
    for (int i = 0; i < ArchiveRecords; ++i) {
        uint8_t* b = archive[i].Bytes.data();
        std::memset(b, 0, TsrcTNZResult::Size);
        std::memcpy(b, &i, 4);
        const int second = i * 3;
        const uint8_t when[6] = {uint8_t(second % 60),
                                 uint8_t(second / 60 % 60),
                                 uint8_t(second / 3600 % 24),
                                 uint8_t(1 + second / 86400),
                                 6,
                                 30};
        std::memcpy(b + 4, when, 6);
        const uint16_t number = uint16_t(i), length = uint16_t(100 + rng.bounded(2000)),
                       effort = uint16_t(500 + rng.bounded(1000));
        std::memcpy(b + 10, &number, 2);
        std::memcpy(b + 12, &length, 2);
        std::memcpy(b + 14, &effort, 2);
        b[16] = uint8_t(8 + rng.bounded(30));
        b[17] = uint8_t(rng.bounded(256));
        const float frequency = float(3 + rng.generateDouble() * 150);
        std::memcpy(b + 18, &frequency, 4);
    }
    return archive;
}

double Import(DM& dm, const TArrayOfsrcTNZResult& archive, int* added)
{
    QElapsedTimer t;
    t.start();
    *added = 0;
    dm.DisableControls();
    for (const TsrcTNZResult& raw : archive) {
        TTNZResult row;
        dm.ConvertTNZResult(raw, row);
        *added += dm.AddTNZResult(row);
    }
    dm.SortResults();
    dm.EnableControls();
    return Seconds(t);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    EnsureFirebirdLockDirectory();
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const QString path = dir + "/bench_store.fdb";
    QFile::remove(path);

    QElapsedTimer t;
    t.start();
    {
        DM maker;
        if (!maker.CreateDatabase(path)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
            return 1;
        }
    }
    FillProject(path);
    std::printf("setup: %d stress rows inserted in %.2f s\n", ProjectRows, Seconds(t));

    int rows = 0;
    const double rawFirst = RawFetch(path, &rows);
    const long rssBefore = RssKiB();
    DM dm;
    dm.SetDecimalSeparator(",");
    t.restart();
    if (!dm.OpenDatabase(path)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    const double open = Seconds(t);
    const long rssAfter = RssKiB();
    std::printf(
        "1) raw fetch of %d rows: %.3f s; OpenDatabase (fetch, rows kept, sorted): %.3f s\n", rows,
        rawFirst, open);
    std::printf("   RSS %ld MiB before opening, %ld MiB open (+%ld MiB for %d rows)\n",
                rssBefore / 1024, rssAfter / 1024, (rssAfter - rssBefore) / 1024,
                dm.dsetTNZ->RecordCount());

    // Every cell of the stress grid as the main window shows it.
    TDatasetModel grid(dm.dsetTNZ, {{"MSR_DATE", {}},
                                    {"MSR_TIME", {}},
                                    {"MSR_NUMBER", {}},
                                    {"REINF_LENGTH", {}},
                                    {"REINF_DIAMETER", {}},
                                    {"PROJ_EFFORT", "G0"},
                                    {"MSR_EFFORT", {}},
                                    {"EFFORT_ERROR", {}},
                                    {"DELTA_LENGTH", "dL, см"},
                                    {"FREQUENCY", {}},
                                    {"NOISE", {}}});
    for (uint16_t unit : {uint16_t(0), uint16_t(1)}) {
        dm.SetEffortUnit(unit);
        t.restart();
        qsizetype characters = 0;
        for (int row = 0; row < grid.rowCount(); ++row)
            for (int column = 0; column < grid.columnCount(); ++column)
                characters += grid.data(grid.index(row, column)).toString().size();
        std::printf("3) display text of %d x %d cells (%s): %.3f s (%lld characters)\n",
                    grid.rowCount(), grid.columnCount(), unit ? "kgf/cm2" : "MPa", Seconds(t),
                    static_cast<long long>(characters));
    }

    const TArrayOfsrcTNZResult archive = MakeArchive();
    int added = 0;
    const double import = Import(dm, archive, &added);
    std::printf("2) import of %d records into %d rows: %.3f s (%d added)\n", ArchiveRecords, rows,
                import, added);
    const double again = Import(dm, archive, &added);
    std::printf("   the same archive again: %.3f s (%d added)\n", again, added);
    t.restart();
    dm.SaveChanges();
    std::printf("   saving the %d new rows: %.3f s\n", ArchiveRecords, Seconds(t));
    std::printf("   RSS %ld MiB with %d rows\n", RssKiB() / 1024, dm.dsetTNZ->RecordCount());
    t.restart();
    dm.CloseDatabase();
    std::printf("   closing: %.3f s\n", Seconds(t));
    QFile::remove(path);
    return 0;
}
