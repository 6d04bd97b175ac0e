// Exchanges a second of a stress-record request (8 bytes out, 28 back) through
// TCommEngine against the simulator, against a bare termios write/poll/read
// loop with a bare responder on the same kind of pseudo-terminal; and paced
// reading: TCommEngine and a bare termios client take turns against the same
// paced simulator, each run timed against the line time, failed exchanges
// and the simulator's own stalls counted. With --load K, K busy threads
// compete for the processors meanwhile.
//
//   bench_link [--paced N] [--runs R] [--load K]

#include "CommEngine.h"
#include "InstrumentSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The machine is shared: both loops run in alternating slices and the median
// of the slices is reported.
constexpr double SliceSeconds = 0.4;
constexpr int Slices = 7;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool ReadExactly(int fd, uint8_t* p, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 500) <= 0)
            return false;
        if ((pfd.revents & POLLHUP) && !(pfd.revents & POLLIN))
            return false;
    }
    return true;
}

// The least a program can do: write the request, wait, read the reply.
double BareExchangesPerSecond()
{
    TPseudoTerminal pty;
    if (!pty.Open())
        return 0;
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CSTOPB | CLOCAL | CREAD;
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(fd, TCSANOW, &t);

    std::atomic<bool> stop{false};
    std::thread responder([&] {
        const int master = pty.MasterFd();
        uint8_t request[8];
        uint8_t reply[28];
        uint8_t record[22] = {};
        BuildFrame(ReplyStartByte, cmdGetTNZResult, record, 22, FrameEndMarker, reply);
        while (!stop && ReadExactly(master, request, 8))
            if (::write(master, reply, sizeof reply) != sizeof reply)
                break;
    });

    uint8_t request[8];
    const uint8_t index[2] = {0, 0};
    BuildFrame(RequestStartByte, cmdGetTNZResult, index, 2, FrameEndMarker, request);
    uint8_t reply[28];
    long count = 0;
    const auto start = Clock::now();
    while (Seconds(start) < SliceSeconds) {
        if (::write(fd, request, sizeof request) != sizeof request ||
            !ReadExactly(fd, reply, sizeof reply))
            break;
        ++count;
    }
    const double rate = count / Seconds(start);
    stop = true;
    ::close(fd); // wakes the responder
    responder.join();
    return rate;
}

double EngineExchangesPerSecond(long& failures)
{
    TSimOptions options;
    options.Archive = GenerateArchive(100, 0, 1);
    TInstrumentSimulator sim(options);
    const std::string path = sim.Start();
    TCommPort::SetPortPathResolver([path](int) { return path; });
    TCommEngine engine;
    if (path.empty() || !engine.Connect(1, 9600))
        return 0;
    uint8_t record[22];
    long count = 0;
    failures = 0;
    const auto start = Clock::now();
    while (Seconds(start) < SliceSeconds) {
        const uint8_t index[2] = {static_cast<uint8_t>(count % 100), 0};
        if (!engine.Exchange(cmdGetTNZResult, index, 2, record, 22, ReplyTimeoutMs))
            ++failures;
        ++count;
    }
    return count / Seconds(start);
}

// The simple client: write the request, then read until the whole reply is
// in or nothing came for 100 ms. It purges its input only after a failure.
bool BareExchange(int fd, const uint8_t* request, std::size_t size, uint8_t* reply, std::size_t n)
{
    if (::write(fd, request, size) != static_cast<ssize_t>(size))
        return false;
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, reply + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            return false;
    }
    return reply[0] == ReplyStartByte && reply[1] == ReplyStartByte && reply[3] == request[3];
}

struct TPacedRun
{
    double Ratio = 0; // time an exchange over its line time
    long Failed = 0;
    long FailedWithoutStall = 0; // failures the simulator's stalls and late starts do not explain
    uint64_t Stalls = 0;         // replies the simulator could not send without a gap
    uint64_t LateStarts = 0;     // replies whose first byte the simulator sent late
};

// Line time of one exchange: 8 request bytes and 28 reply bytes.
constexpr double LineMs = 36 * 11 * 1000.0 / 9600.0;

TPacedRun PacedRun(TInstrumentSimulator& sim, bool engine, int exchanges)
{
    TPacedRun run;
    const uint64_t stallsBefore = sim.Counters().Stalls;
    const uint64_t lateBefore = sim.Counters().LateStarts;
    // What the simulator did wrong on the line so far: stalls and late starts.
    auto simulatorFaults = [&sim] { return sim.Counters().Stalls + sim.Counters().LateStarts; };
    uint8_t record[22];
    Clock::time_point start;
    if (engine) {
        TCommEngine link;
        if (!link.Connect(1, 9600))
            return run;
        start = Clock::now();
        for (int i = 0; i < exchanges; ++i) {
            const uint8_t index[2] = {static_cast<uint8_t>(i % 100), 0};
            const uint64_t stalls = simulatorFaults();
            if (!link.Exchange(cmdGetTNZResult, index, 2, record, 22, ReplyTimeoutMs)) {
                ++run.Failed;
                // The simulator counts a reply once it is out: let it finish.
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                run.FailedWithoutStall += simulatorFaults() == stalls;
            }
        }
    } else {
        const int fd = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        t.c_cflag |= CSTOPB | CLOCAL | CREAD;
        ::cfsetspeed(&t, B9600);
        ::tcsetattr(fd, TCSANOW, &t);
        uint8_t request[8];
        uint8_t reply[28];
        start = Clock::now();
        for (int i = 0; i < exchanges; ++i) {
            const uint8_t index[2] = {static_cast<uint8_t>(i % 100), 0};
            BuildFrame(RequestStartByte, cmdGetTNZResult, index, 2, FrameEndMarker, request);
            const uint64_t stalls = simulatorFaults();
            if (!BareExchange(fd, request, sizeof request, reply, sizeof reply)) {
                ::tcflush(fd, TCIFLUSH);
                ++run.Failed;
                // The simulator counts a reply once it is out: let it finish.
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                run.FailedWithoutStall += simulatorFaults() == stalls;
            }
        }
        ::close(fd);
    }
    run.Ratio = Seconds(start) * 1000.0 / exchanges / LineMs;
    run.Stalls = sim.Counters().Stalls - stallsBefore;
    run.LateStarts = sim.Counters().LateStarts - lateBefore;
    return run;
}

void Spread(const char* name, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::printf("  %-28s median %.4f  (min %.4f, max %.4f)\n", name, Median(v), v.front(),
                v.back());
}

void PacedBench(int exchanges, int runs)
{
    TSimOptions options;
    options.Archive = GenerateArchive(100, 0, 1);
    options.Paced = true;
    TInstrumentSimulator sim(options);
    const std::string path = sim.Start();
    if (path.empty())
        return;
    TCommPort::SetPortPathResolver([path](int) { return path; });
    std::vector<double> engines, bares, ratios;
    long engineFailed = 0, bareFailed = 0, engineUnexplained = 0, bareUnexplained = 0;
    uint64_t engineStalls = 0, bareStalls = 0, engineLate = 0, bareLate = 0;
    for (int r = 0; r < runs; ++r) {
        // Alternate which goes first, so that a drift in the load hits both.
        TPacedRun e, b;
        if (r % 2 == 0) {
            e = PacedRun(sim, true, exchanges);
            b = PacedRun(sim, false, exchanges);
        } else {
            b = PacedRun(sim, false, exchanges);
            e = PacedRun(sim, true, exchanges);
        }
        engines.push_back(e.Ratio);
        bares.push_back(b.Ratio);
        ratios.push_back(b.Ratio > 0 ? e.Ratio / b.Ratio : 0);
        engineFailed += e.Failed;
        bareFailed += b.Failed;
        engineUnexplained += e.FailedWithoutStall;
        bareUnexplained += b.FailedWithoutStall;
        engineStalls += e.Stalls;
        bareStalls += b.Stalls;
        engineLate += e.LateStarts;
        bareLate += b.LateStarts;
    }
    std::printf("paced simulator (9600 baud, 8N2), %d runs of %d exchanges each way:\n", runs,
                exchanges);
    Spread("engine / line time:", engines);
    Spread("bare client / line time:", bares);
    Spread("engine / bare client:", ratios);
    std::printf("  (goal: engine / bare client <= 1.003, no failed exchange)\n");
    std::printf("  failed exchanges: engine %ld, bare client %ld\n", engineFailed, bareFailed);
    std::printf("  of them with no simulator stall or late start: engine %ld, bare client %ld\n",
                engineUnexplained, bareUnexplained);
    // What the purges before each request cost, against the line time.
    {
        TCommPort port;
        if (port.OpenPort(1, 9600)) {
            constexpr int Purges = 10000;
            const auto start = Clock::now();
            for (int i = 0; i < Purges; ++i) {
                port.PurgeOutput();
                port.PurgeInput();
            }
            const double us = Seconds(start) * 1e6 / Purges;
            std::printf("  purges before a request: %.1f us, %.4f %% of the line time\n", us,
                        100.0 * us / 1000.0 / LineMs);
        }
    }
    std::printf("  simulator stalls over %.0f ms mid-reply: during engine %llu, during bare %llu\n",
                SimStallMs, static_cast<unsigned long long>(engineStalls),
                static_cast<unsigned long long>(bareStalls));
    std::printf("  simulator late starts over %.0f ms: during engine %llu, during bare %llu\n",
                SimStallMs, static_cast<unsigned long long>(engineLate),
                static_cast<unsigned long long>(bareLate));
}

} // namespace

int main(int argc, char** argv)
{
    int paced = 1000, runs = 3, load = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (arg == "--paced")
            paced = value;
        else if (arg == "--runs")
            runs = value;
        else if (arg == "--load")
            load = value;
    }
    std::atomic<bool> stopLoad{false};
    std::vector<std::thread> burners;
    for (int i = 0; i < load; ++i)
        burners.emplace_back([&stopLoad] {
            volatile uint64_t x = 0;
            while (!stopLoad.load(std::memory_order_relaxed))
                x = x * 6364136223846793005ull + 1;
        });
    if (load > 0)
        std::printf("load: %d busy threads\n", load);

    std::vector<double> bares, engines;
    long failures = 0;
    for (int i = 0; i < Slices; ++i) {
        bares.push_back(BareExchangesPerSecond());
        long failed = 0;
        engines.push_back(EngineExchangesPerSecond(failed));
        failures += failed;
    }
    const double bare = Median(bares);
    const double engine = Median(engines);
    std::printf("stress-record exchanges a second, unpaced pseudo-terminal (median of %d):\n",
                Slices);
    std::printf("  bare write/poll/read loop:      %9.0f\n", bare);
    std::printf("  TCommEngine + simulator:        %9.0f  (%ld failed)\n", engine, failures);
    std::printf("  ratio:                          %9.1f %%  (goal >= 80 %%)\n",
                bare > 0 ? 100.0 * engine / bare : 0.0);

    if (paced > 0 && runs > 0)
        PacedBench(paced, runs);
    stopLoad = true;
    for (std::thread& t : burners)
        t.join();
    return 0;
}
