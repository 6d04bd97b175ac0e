// The port dialog reads the port list with a mark for each port whenever udev
// tells of plugging, and every two seconds where udevd does not run; a failed
// open looks for the programs that hold the port. Both look at every process
// of the machine. Times, over R runs (median, least, most): the bare udev
// listing, the listing with every port's mark, the holders of one device,
// and the count of processes and ports they walked.
//
//   bench_ports [--runs R]

#include "BenchSpread.h"
#include "PortDiagnosis.h"
#include "SerialPorts.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

double TimeMs(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int ProcessCount()
{
    int count = 0;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc))
            count += entry->d_name[0] >= '0' && entry->d_name[0] <= '9';
        ::closedir(proc);
    }
    return count;
}

void Print(const char* what, const TSpread& spread)
{
    std::printf("%-34s %8.2f ms (%.2f .. %.2f)\n", what, spread.Median(), spread.Min(),
                spread.Max());
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 21;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));

    TSpread listing;
    TSpread marked;
    TSpread holders;
    std::size_t ports = 0;
    for (int run = 0; run < runs; ++run) {
        listing.Add(TimeMs([&] { ports = ListSerialPorts().size(); }));
        marked.Add(TimeMs([] {
            for (const TSerialPortInfo& port : ListSerialPorts())
                PortListNote(port);
        }));
        holders.Add(TimeMs([] { FindPortHolders("/dev/null"); }));
    }
    std::printf("%zu ports, %d processes, %d runs\n", ports, ProcessCount(), runs);
    Print("port list (udev)", listing);
    Print("port list with marks", marked);
    Print("holders of one device", holders);
    return 0;
}
