// How close a whole reading comes to the line's own time: the simulated
// instrument sends at 9600 baud, 8N2, and the program reads its archive through
// the worker and the progress window. usage: bench_download [NTNZ NOSCI]

#include "CommEngine.h"
#include "CommPort.h"
#include "DownloadForm.h"
#include "DownloadThread.h"
#include "InstrumentSimulator.h"

#include <QApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Request of 8 bytes plus the reply frame, 1.1458 ms a byte.
constexpr double TNZRecordLineMs = (8 + 28) * TInstrumentSimulator::CharTimeMs;
// 42 bytes at 1.1458 ms make about 48.1 ms, against about 41.2 ms for the 36 bytes of a stress
// record.
constexpr double OSCIRecordLineMs = (8 + 34) * TInstrumentSimulator::CharTimeMs;

// RUSAGE_SELF adds up user and system time of every thread in the process.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults to offscreen so the window needs no display; a platform that is already set is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The counts are read only when both are given; otherwise each is 1000.
    const int tnzCount = argc > 2 ? std::atoi(argv[1]) : 1000;
    const int osciCount = argc > 2 ? std::atoi(argv[2]) : 1000;

    TSimOptions options;
    options.Archive = GenerateArchive(size_t(tnzCount), size_t(osciCount), 7);
    // A paced simulator sends at the line's rate, which is what makes the comparison with line
    // time meaningful.
    options.Paced = true;
    TInstrumentSimulator meter(std::move(options));
    // An empty path means the simulator did not start.
    const std::string path = meter.Start();
    if (path.empty()) {
        std::fprintf(stderr, "simulator: %s\n", meter.LastError().c_str());
        return 1;
    }
    // Every port number resolves to the simulator's path, so Connect(1, ...) opens it.
    TCommPort::SetPortPathResolver([&](int) { return path; });
    TCommEngine engine;
    if (!engine.Connect(1, 9600)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }

    // The CPU time and the clock both start before the form, so the worker and the window are both
    // counted.
    const double cpuBefore = CpuSeconds();
    QElapsedTimer timer;
    timer.start();
    {
        // The scope ends before the clock is read, so tearing down the form counts in the time.
        TDownloadForm form;
        form.RunDownloadThread(engine);
        // exec blocks until the worker finishes and the form closes.
        form.exec();
        // The run fails unless every record of both kinds was read.
        if (form.ResultCode() != drSuccess || form.TNZRead() != tnzCount ||
            form.OSCIRead() != osciCount) {
            std::fprintf(stderr, "reading failed: code %d, %d + %d records\n", form.ResultCode(),
                         form.TNZRead(), form.OSCIRead());
            return 1;
        }
    }
    const double totalMs = double(timer.nsecsElapsed()) / 1e6;
    const double cpu = CpuSeconds() - cpuBefore;
    // With the defaults this is 1000·41.25 + 1000·48.12 ≈ 89,373 ms.
    const double lineMs = tnzCount * TNZRecordLineMs + osciCount * OSCIRecordLineMs;

    std::printf("records read            : %d stress + %d vibration\n", tnzCount, osciCount);
    std::printf("line time of the records: %.1f ms (%.3f ms and %.3f ms a record)\n", lineMs,
                TNZRecordLineMs, OSCIRecordLineMs);
    std::printf("reading took            : %.1f ms (%.0f ms CPU in the whole process)\n", totalMs,
                cpu * 1000);
    // For example, 92,000 ms over 89,373 ms gives about 1.029, which is inside the goal.
    std::printf("reading / line time     : %.4f (goal <= 1.03)\n", totalMs / lineMs);
    return 0;
}
