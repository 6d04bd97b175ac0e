// Exchanges a second of a stress-record request (8 bytes out, 28 back) through
// TCommEngine against the simulator, against a bare termios write/poll/read
// loop with a bare responder on the same kind of pseudo-terminal; and the time
// per record against the paced simulator over the line time of one exchange.

#include "CommEngine.h"
#include "InstrumentSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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

double PacedMsPerRecord(int records, long& failures)
{
    TSimOptions options;
    options.Archive = GenerateArchive(static_cast<std::size_t>(records), 0, 1);
    options.Paced = true;
    TInstrumentSimulator sim(options);
    const std::string path = sim.Start();
    TCommPort::SetPortPathResolver([path](int) { return path; });
    TCommEngine engine;
    if (path.empty() || !engine.Connect(1, 9600))
        return 0;
    uint8_t record[22];
    failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < records; ++i) {
        const uint8_t index[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        if (!engine.Exchange(cmdGetTNZResult, index, 2, record, 22, ReplyTimeoutMs))
            ++failures;
    }
    return Seconds(start) * 1000.0 / records;
}

} // namespace

int main()
{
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

    const double lineMs = 36 * 11 * 1000.0 / 9600.0;
    const double paced = PacedMsPerRecord(200, failures);
    std::printf("paced simulator (9600 baud, 8N2), 200 stress records:\n");
    std::printf("  time a record:                  %9.2f ms  (%ld failed)\n", paced, failures);
    std::printf("  line time of one exchange:      %9.2f ms\n", lineMs);
    std::printf("  ratio:                          %9.3f  (goal <= 1.02)\n", paced / lineMs);
    return 0;
}
