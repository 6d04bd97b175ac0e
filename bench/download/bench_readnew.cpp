// Reading only what is new against reading the whole archive, through the
// commands themselves (port, progress window, import, summary), with the
// simulated meter sending at the line's pace.
//
// 1. A full meter (NTNZ + NOSCI records, 65535 + 65535 by default) and a saved
//    project that holds all but the newest 10 of each kind: the time of
//    "Считать новые" until its summary shows, and that time against the line
//    time of the exchanges the reading made.
// 2. An empty project: "Считать новые" against "Считать из прибора" on an
//    archive of SMALL + SMALL records at the line's pace (a full meter would
//    take an hour and a half each), and on the full archive with an unpaced
//    meter, where only the program's own work is left to compare.
//
// usage: bench_readnew [NTNZ NOSCI [SMALL [RUNS]]]

#include "BenchSpread.h"
#include "CommEngine.h"
#include "CommPort.h"
#include "InstrumentSimulator.h"
#include "MainDataModule.h"
#include "ReadFromDevice.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

constexpr int BenchPort = 4;

// Bytes on the line of one exchange: the request frame and the reply frame.
double ExchangeLineMs(const TSimCounters& c)
{
    const double bytes = double(c.ByCommand[cmdGetStatus]) * (6 + 26) +
                         double(c.ByCommand[cmdGetDeviceName]) * (6 + 19) +
                         double(c.ByCommand[cmdBeginRead]) * (6 + 6) +
                         double(c.ByCommand[cmdGetTNZResult]) * (8 + 28) +
                         double(c.ByCommand[cmdGetOSCIResult]) * (8 + 34);
    return bytes * TInstrumentSimulator::CharTimeMs;
}

double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

struct TRun
{
    double CpuMs = 0;       // of the whole process, the simulated meter included
    double Ms = -1;         // from the command's start until its summary shows
    double WindowMs = -1;   // until the progress window was first seen
    double WindowGone = -1; // until it was seen gone
    bool Ok = false;
};

// Runs one command and closes its summary the moment it is shown; any other
// window on the way (a message) spoils the run.
TRun TimeCommand(const std::function<bool()>& command)
{
    TRun run;
    QElapsedTimer clock;
    QTimer watch;
    watch.setInterval(1);
    bool spoiled = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (modal != nullptr && modal->objectName() == "DownloadForm") {
            if (run.WindowMs < 0)
                run.WindowMs = now;
            return;
        }
        if (run.WindowMs >= 0 && run.WindowGone < 0)
            run.WindowGone = now;
        if (modal == nullptr)
            return;
        if (modal->objectName() == "DownloadSummaryForm" && run.Ms < 0)
            run.Ms = double(clock.nsecsElapsed()) / 1e6;
        else
            spoiled = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Accepted);
    });
    watch.start();
    const double cpu = CpuMs();
    clock.start();
    run.Ok = command() && !spoiled && run.Ms >= 0;
    run.CpuMs = CpuMs() - cpu;
    return run;
}

struct TProject
{
    QTemporaryDir Dir;
    TMainDataModule DataModule;
    bool Open(const char* name)
    {
        const QString path = Dir.filePath(QString::fromLatin1(name));
        return DataModule.CreateDatabase(path) && DataModule.OpenDatabase(path);
    }
    THeldCheck Held(TResultKind kind) const
    {
        const TMainDataModule* module = &DataModule;
        return [module, kind](double dateTime, int32_t number) {
            return module->ResultExists(kind, number, dateTime);
        };
    }
    bool ReadWhole() { return ReadFromDevice(nullptr, DataModule, BenchPort, 9600); }
    bool ReadNew()
    {
        return ReadNewFromDevice(nullptr, DataModule, BenchPort, 9600, Held(TResultKind::TNZ),
                                 Held(TResultKind::OSCI));
    }
};

std::unique_ptr<TInstrumentSimulator> StartMeter(TSimArchive archive, bool paced)
{
    TSimOptions options;
    options.Archive = std::move(archive);
    options.Paced = paced;
    auto meter = std::make_unique<TInstrumentSimulator>(std::move(options));
    const std::string path = meter->Start();
    if (path.empty()) {
        std::fprintf(stderr, "simulator: %s\n", meter->LastError().c_str());
        std::exit(1);
    }
    TCommPort::SetPortPathResolver([path](int) { return path; });
    return meter;
}

// Both commands on an empty project each, the reading of new results first
// on odd runs so that neither always runs on a warmer machine.
void CompareOnEmptyProjects(const TSimArchive& archive, bool paced, int runs, const char* what)
{
    auto meter = StartMeter(archive, paced);
    TSpread whole;
    TSpread fresh;
    TSpread wholeCpu;
    TSpread freshCpu;
    for (int r = 0; r < runs; ++r) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool readNew = (turn == 0) == (r % 2 == 1);
            TProject project;
            if (!project.Open("empty.fdb")) {
                std::fprintf(stderr, "cannot create a project\n");
                std::exit(1);
            }
            const TRun run =
                TimeCommand([&] { return readNew ? project.ReadNew() : project.ReadWhole(); });
            const int rows =
                project.DataModule.Stress().Count() + project.DataModule.Vibration().Count();
            if (!run.Ok || rows == 0) {
                std::fprintf(stderr, "%s: a reading failed\n", what);
                std::exit(1);
            }
            (readNew ? fresh : whole).Add(run.Ms);
            (readNew ? freshCpu : wholeCpu).Add(run.CpuMs);
        }
    }
    std::printf("%s, %zu + %zu records, %d runs:\n", what, archive.Tnz.size(), archive.Osci.size(),
                runs);
    std::printf("  Считать из прибора            : %.1f ms (median; %.1f..%.1f), %.0f ms CPU\n",
                whole.Median(), whole.Min(), whole.Max(), wholeCpu.Median());
    std::printf("  Считать новые                 : %.1f ms (median; %.1f..%.1f), %.0f ms CPU\n",
                fresh.Median(), fresh.Min(), fresh.Max(), freshCpu.Median());
    std::printf("  new / whole                   : %.4f (%s)\n", fresh.Median() / whole.Median(),
                paced ? "goal <= 1.01" : "no goal: the program's own work, without the line");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir lockDir;
    qputenv("FIREBIRD_LOCK", lockDir.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int tnzCount = argc > 2 ? std::atoi(argv[1]) : 65535;
    const int osciCount = argc > 2 ? std::atoi(argv[2]) : 65535;
    const int small = argc > 3 ? std::atoi(argv[3]) : 150;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
    constexpr int NewOnes = 10;
    if (tnzCount < NewOnes || osciCount < NewOnes || small < 1 || runs < 1) {
        std::fprintf(stderr, "usage: bench_readnew [NTNZ NOSCI [SMALL [RUNS]]]\n");
        return 2;
    }

    // --- 1. a full meter, a project holding all but the newest ones ---------
    const TSimArchive full = GenerateArchive(size_t(tnzCount), size_t(osciCount), 7);
    TSimArchive older = full;
    older.Tnz.resize(full.Tnz.size() - NewOnes);
    older.Osci.resize(full.Osci.size() - NewOnes);

    TProject project;
    if (!project.Open("site.fdb"))
        return 1;
    {
        // Filled by a whole reading from a meter that does not wait for the line.
        auto meter = StartMeter(older, /*paced=*/false);
        QElapsedTimer fill;
        fill.start();
        if (!TimeCommand([&] { return project.ReadWhole(); }).Ok)
            return 1;
        project.DataModule.SaveChanges();
        std::printf("project filled and saved   : %d + %d rows in %.1f s\n",
                    project.DataModule.Stress().Count(), project.DataModule.Vibration().Count(),
                    double(fill.elapsed()) / 1000);
    }

    auto meter = StartMeter(full, /*paced=*/true);
    TSpread whole;
    TSpread ratio;
    TSpread before;
    TSpread window;
    TSpread after;
    TSimCounters counters;
    int added = 0;
    for (int r = 0; r < runs; ++r) {
        // Back to the saved project: the newest ones are new again.
        project.DataModule.DiscardChanges();
        const int rowsBefore =
            project.DataModule.Stress().Count() + project.DataModule.Vibration().Count();
        meter->ResetCounters();
        const TRun run = TimeCommand([&] { return project.ReadNew(); });
        if (!run.Ok)
            return 1;
        counters = meter->Counters();
        added = project.DataModule.Stress().Count() + project.DataModule.Vibration().Count() -
                rowsBefore;
        whole.Add(run.Ms);
        ratio.Add(run.Ms / ExchangeLineMs(counters));
        before.Add(run.WindowMs);
        window.Add(run.WindowGone - run.WindowMs);
        after.Add(run.Ms - run.WindowGone);
    }
    std::printf("full meter, %d + %d records, project without the newest %d of each, %d runs:\n",
                tnzCount, osciCount, NewOnes, runs);
    std::printf(
        "  exchanges made                : %llu status, %llu name, %llu begin, %llu stress, "
        "%llu vibration; %d rows added\n",
        (unsigned long long)counters.ByCommand[cmdGetStatus],
        (unsigned long long)counters.ByCommand[cmdGetDeviceName],
        (unsigned long long)counters.ByCommand[cmdBeginRead],
        (unsigned long long)counters.ByCommand[cmdGetTNZResult],
        (unsigned long long)counters.ByCommand[cmdGetOSCIResult], added);
    std::printf("  line time of those exchanges  : %.1f ms\n", ExchangeLineMs(counters));
    std::printf("  whole reading (Считать новые) : %.1f ms (median; %.1f..%.1f) (goal <= 3000)\n",
                whole.Median(), whole.Min(), whole.Max());
    std::printf("  reading / line time           : %.4f (median; %.4f..%.4f) (goal <= 1.05)\n",
                ratio.Median(), ratio.Min(), ratio.Max());
    std::printf("  of which (medians, 1 ms steps): %.1f ms until the progress window, %.1f ms "
                "with it, %.1f ms import and summary\n",
                before.Median(), window.Median(), after.Median());
    std::printf("  the whole archive would take  : %.1f min at the line's pace\n",
                (tnzCount * (8 + 28) + osciCount * (8 + 34)) * TInstrumentSimulator::CharTimeMs /
                    60000);
    meter.reset();

    // --- 2. empty projects ---------------------------------------------------
    const TSimArchive smallArchive = GenerateArchive(size_t(small), size_t(small), 9);
    CompareOnEmptyProjects(smallArchive, /*paced=*/true, 1, "empty project, line pace");
    CompareOnEmptyProjects(full, /*paced=*/false, runs, "empty project, unpaced meter");
    return 0;
}
