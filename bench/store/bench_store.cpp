// A project of 1,000,000 stress rows: how long opening it takes next to the
// raw fetch of the same rows, the memory it holds, the import of a full
// instrument archive (65,535 records) into it next to the same import into an
// empty project, saving those rows next to a raw prepared INSERT of them, and
// the display text of every cell of its grid, and deleting every row with its
// undo. Each comparison alternates the two sides over several runs and prints
// median and spread.
//
// bench_store [directory] [runs] [rows]
//   A temporary directory when none is given; in a given directory the filled
//   project is kept and reused by the next run of the same row count. Each
//   time is given as wall time and as CPU time of the process: on a shared
//   machine the wall time mostly measures the other users.

#include "BenchSpread.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "ResultModels.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

int ProjectRows = 1000000;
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

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

struct TLap
{
    double Wall = 0, Cpu = 0;
};

// Wall and CPU seconds of one piece of work.
struct TClock
{
    QElapsedTimer Wall;
    double Cpu0 = 0;
    TClock() { Restart(); }
    void Restart()
    {
        Wall.restart();
        Cpu0 = CpuSeconds();
    }
    double Elapsed() const { return Seconds(Wall); }
    double Cpu() const { return CpuSeconds() - Cpu0; }
    TLap Lap() const { return {Elapsed(), Cpu()}; }
};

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

// The rows as a plain client would keep them.
struct TRawRow
{
    int32_t Key, Number, Length, Diameter, ProjEffort, MsrEffort, Noise;
    double Date, Time;
    float EffortError, DeltaLength, Frequency;
    ISC_QUAD Comment;
    uint16_t Nulls;
};

// Attach, the program's select, every row decoded into values, detach.
TLap RawFetch(const QString& path, int* rows)
{
    TClock t;
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    std::vector<TRawRow> kept;
    {
        TFbStatement select(c, "SELECT * FROM TNZ_RESULT_TABLE ORDER BY MSR_DATE, MSR_NUMBER");
        select.Open();
        while (select.Fetch()) {
            TRawRow r{};
            for (int i = 0; i < 13; ++i)
                r.Nulls |= uint16_t(select.IsNull(i) << i);
            auto i32 = [&](int col) { return select.IsNull(col) ? 0 : select.Int32(col); };
            auto f32 = [&](int col) { return select.IsNull(col) ? 0.0f : select.Float(col); };
            r.Key = i32(0);
            r.Date = select.IsNull(1) ? 0 : select.Timestamp(1);
            r.Time = select.IsNull(2) ? 0 : select.Timestamp(2);
            r.Number = i32(3);
            r.Length = i32(4);
            r.Diameter = i32(5);
            r.ProjEffort = i32(6);
            r.MsrEffort = i32(7);
            r.EffortError = f32(8);
            r.DeltaLength = f32(9);
            r.Frequency = f32(10);
            r.Noise = i32(11);
            if (!select.IsNull(12))
                r.Comment = select.BlobId(12);
            kept.push_back(r);
        }
    }
    c.Detach();
    *rows = int(kept.size());
    return t.Lap();
}

// Wall and CPU times of the runs of one piece of work.
struct TTimes
{
    TSpread Wall, Cpu;
    void Add(const TLap& lap)
    {
        Wall.Add(lap.Wall);
        Cpu.Add(lap.Cpu);
    }
};

void Print(const char* name, const TSpread& s)
{
    std::printf("   %-44s median %.3f s  (min %.3f, max %.3f)\n", name, s.Median(), s.Min(),
                s.Max());
}

void PrintRatio(const char* name, const TSpread& a, const TSpread& b, const char* goal)
{
    TSpread r;
    for (size_t i = 0; i < a.Values.size(); ++i)
        r.Values.push_back(a.Values[i] / b.Values[i]);
    std::printf("   %-44s median %.3f    (min %.3f, max %.3f)  goal %s\n", name, r.Median(),
                r.Min(), r.Max(), goal);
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

TLap Import(DM& dm, const TArrayOfsrcTNZResult& archive, int* added)
{
    TClock t;
    // As the read-from-device command does it.
    std::vector<TTNZResult> rows(archive.size());
    for (size_t i = 0; i < archive.size(); ++i)
        dm.ConvertTNZResult(archive[i], rows[i]);
    *added = dm.ImportResults(rows, {}).TNZAdded;
    return t.Lap();
}

bool MakeEmpty(const QString& path)
{
    QFile::remove(path);
    DM maker;
    return maker.CreateDatabase(path);
}

// The same rows through one prepared INSERT in one transaction.
TLap RawInsert(const QString& path, const TArrayOfsrcTNZResult& archive)
{
    std::vector<TTNZResult> rows(archive.size());
    for (size_t i = 0; i < archive.size(); ++i)
        ConvertTNZResult(archive[i], rows[i]);
    TClock t;
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    {
        TFbStatement insert(c, "INSERT INTO TNZ_RESULT_TABLE VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
        int32_t key = 0;
        for (const TTNZResult& r : rows) {
            insert.SetInt32(0, ++key);
            insert.SetTimestamp(1, r.DateTime);
            insert.SetTimestamp(2, r.DateTime);
            insert.SetInt32(3, r.Number);
            insert.SetInt32(4, r.Length);
            insert.SetInt32(5, r.Diameter);
            insert.SetInt32(6, r.ProjEffort);
            insert.SetInt32(7, r.MsrEffort);
            insert.SetFloat(8, r.EffortError);
            insert.SetFloat(9, r.DeltaLength);
            insert.SetFloat(10, r.Frequency);
            insert.SetInt32(11, r.Noise);
            insert.SetNull(12);
            insert.Execute();
        }
    }
    c.Commit();
    const TLap s = t.Lap();
    c.Detach();
    return s;
}

// The rows of a project file, or -1 when it cannot be read.
int CountRows(const QString& path)
{
    if (!QFile::exists(path))
        return -1;
    try {
        TFbConnection c;
        c.Attach(path, "SYSDBA", "x", "WIN1251");
        int rows = -1;
        {
            TFbStatement count(c, "SELECT COUNT(*) FROM TNZ_RESULT_TABLE");
            count.Open();
            if (count.Fetch())
                rows = int(count.Int64(0));
            count.CloseCursor();
        }
        c.Detach();
        return rows;
    } catch (const TFbError&) {
        return -1;
    }
}

void PrintBoth(const char* name, const TTimes& a, const TTimes& b, const char* goal)
{
    std::string wall = std::string(name) + " wall:";
    std::string cpu = std::string(name) + " CPU:";
    PrintRatio(wall.c_str(), a.Wall, b.Wall, goal);
    PrintRatio(cpu.c_str(), a.Cpu, b.Cpu, goal);
}

void PrintTimes(const char* name, const TTimes& t)
{
    std::printf("   %-44s median %.3f s  (min %.3f, max %.3f)  CPU %.3f s (min %.3f, max %.3f)\n",
                name, t.Wall.Median(), t.Wall.Min(), t.Wall.Max(), t.Cpu.Median(), t.Cpu.Min(),
                t.Cpu.Max());
}

} // namespace

// bench_store [directory] [runs] [rows] [parts]: parts is a set of the digits
// 1 (open), 2 (import), 3 (display texts), 4 (save) and 5 (delete all and
// undo); all when not given.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    EnsureFirebirdLockDirectory();
    QTemporaryDir temp;
    const bool keep = argc > 1;
    const QString dir = keep ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (argc > 3)
        ProjectRows = std::max(1, std::atoi(argv[3]));
    const std::string parts = argc > 4 ? argv[4] : "12345";
    auto part = [&parts](char p) { return parts.find(p) != std::string::npos; };
    const QString path = dir + "/bench_store.fdb";
    const QString empty = dir + "/bench_store_empty.fdb";

    QElapsedTimer t;
    t.start();
    if (keep && CountRows(path) == ProjectRows) {
        std::printf("setup: %d stress rows kept from an earlier run\n", ProjectRows);
    } else {
        if (!MakeEmpty(path)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
            return 1;
        }
        FillProject(path);
        std::printf("setup: %d stress rows inserted in %.2f s\n", ProjectRows, Seconds(t));
    }

    // 1) Opening, alternating with the raw fetch.
    if (part('1')) {
        int rows = 0;
        TTimes raw, open;
        TSpread window, background;
        long rssOpen = 0, rssBefore = 0;
        for (int r = 0; r < runs; ++r) {
            raw.Add(RawFetch(path, &rows));
            {
                DM dm;
                rssBefore = RssKiB();
                const TClock c;
                if (!dm.OpenDatabase(path)) {
                    std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
                    return 1;
                }
                open.Add(c.Lap());
                rssOpen = RssKiB();
            }
            {
                DM dm;
                t.restart();
                if (!dm.BeginOpenDatabase(path))
                    return 1;
                window.Add(Seconds(t));
                bool done = false;
                QObject::connect(&dm, &DM::LoadingFinished, [&](bool) { done = true; });
                while (!done)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                background.Add(Seconds(t));
            }
        }
        std::printf("1) open %d rows, %d runs alternating:\n", rows, runs);
        PrintTimes("raw fetch (attach, select, decode, detach):", raw);
        PrintTimes("OpenDatabase (rows kept, sorted):", open);
        PrintBoth("OpenDatabase / raw fetch,", open, raw, "<= 1.0");
        Print("background open: until the window goes on", window);
        Print("background open: until the rows are in", background);
        std::printf("   RSS %ld MiB before opening, %ld MiB open (+%ld MiB): %.1f bytes a row "
                    "(goal <= 80)\n",
                    rssBefore / 1024, rssOpen / 1024, (rssOpen - rssBefore) / 1024,
                    (rssOpen - rssBefore) * 1024.0 / std::max(rows, 1));
    }

    const TArrayOfsrcTNZResult archive = MakeArchive();
    int added = 0;
    // 2) Import into the big project and into an empty one, alternating.
    if (part('2') || part('3') || part('5')) {
        if (!MakeEmpty(empty))
            return 1;
        DM big, small;
        if (!big.OpenDatabase(path) || !small.OpenDatabase(empty))
            return 1;
        if (part('2')) {
            TTimes intoBig, intoEmpty;
            for (int r = 0; r < runs; ++r) {
                intoBig.Add(Import(big, archive, &added));
                big.DiscardChanges();
                intoEmpty.Add(Import(small, archive, &added));
                small.DiscardChanges();
            }
            std::printf("2) import of %d records, %d runs alternating:\n", ArchiveRecords, runs);
            PrintTimes("into the project of 1,000,000 rows:", intoBig);
            PrintTimes("into an empty project:", intoEmpty);
            PrintBoth("big / empty,", intoBig, intoEmpty, "<= 1.5 (and big <= 0.1 s)");
            Import(big, archive, &added);
            const int first = added;
            const TLap again = Import(big, archive, &added);
            std::printf("   %d added; the same archive again: %.3f s, CPU %.3f s (%d added)\n",
                        first, again.Wall, again.Cpu, added);
            big.DiscardChanges();
        }

        // Every cell of the stress grid as the main window shows it.
        if (part('3')) {
            TResultModel grid(big, TResultKind::TNZ);
            big.SetDecimalSeparator(",");
            for (uint16_t unit : {uint16_t(0), uint16_t(1)}) {
                big.SetEffortUnit(unit);
                const TClock c;
                qsizetype characters = 0;
                for (int row = 0; row < grid.rowCount(); ++row)
                    for (int column = 0; column < grid.columnCount(); ++column)
                        characters += grid.data(grid.index(row, column)).toString().size();
                std::printf("3) display text of %d x %d cells (%s): %.3f s, CPU %.3f s (%lld "
                            "characters)\n",
                            grid.rowCount(), grid.columnCount(), unit ? "kgf/cm2" : "MPa",
                            c.Elapsed(), c.Cpu(), static_cast<long long>(characters));
            }
        }

        // «Удалить все записи» and its undo, as one step each, with the
        // grid's model told of the change.
        if (part('5')) {
            TResultModel grid(big, TResultKind::TNZ);
            TTimes remove, undo;
            for (int r = 0; r < runs; ++r) {
                TClock c;
                big.DeleteAllTNZRecords();
                remove.Add(c.Lap());
                c.Restart();
                big.UndoStack()->undo();
                undo.Add(c.Lap());
                if (grid.rowCount() != ProjectRows)
                    return 1;
            }
            big.DiscardChanges();
            std::printf("5) delete all %d rows and undo it, %d runs:\n", ProjectRows, runs);
            PrintTimes("«Удалить все записи» (goal <= 0.3 s):", remove);
            PrintTimes("its undo (goal <= 0.3 s):", undo);
        }
    }

    // 4) Saving the new rows into a fresh project, alternating with a raw
    // prepared INSERT of the same rows.
    if (part('4')) {
        TTimes save, insert;
        for (int r = 0; r < runs; ++r) {
            if (!MakeEmpty(empty))
                return 1;
            insert.Add(RawInsert(empty, archive));
            if (!MakeEmpty(empty))
                return 1;
            DM dm;
            if (!dm.OpenDatabase(empty))
                return 1;
            Import(dm, archive, &added);
            const TClock c;
            dm.SaveChanges();
            save.Add(c.Lap());
        }
        std::printf("4) save %d new rows, %d runs alternating:\n", ArchiveRecords, runs);
        PrintTimes("raw prepared INSERT, one transaction:", insert);
        PrintTimes("SaveChanges:", save);
        PrintBoth("SaveChanges / raw INSERT,", save, insert, "<= 1.2");
    }
    if (!keep)
        QFile::remove(path);
    QFile::remove(empty);
    return 0;
}
