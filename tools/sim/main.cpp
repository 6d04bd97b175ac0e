// tnz-sim: a simulated ТНЗ-ОСЦИ-2.4 on a pseudo-terminal. Prints the slave path
// and serves until SIGTERM or SIGINT (or a hang-up fault). See README.md.

#include "InstrumentSimulator.h"
#include "SimArchive.h"

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Printed by --help, and appended to the error for an unknown option or for a wrong number of
// archive sources.
const char* const Usage =
    "usage: tnz-sim (--archive FILE | --generate NTNZ,NOSCI | --demo) [options]\n"
    "  --seed S             seed of --generate (default 1)\n"
    "  --link PATH          make PATH a symbolic link to the slave (removed at exit)\n"
    "  --paced              send at the real line rate (9600 baud, 8N2)\n"
    "  --delay MS           wait MS milliseconds before every reply\n"
    "  --write-archive FILE write the archive as text and exit\n"
    "faults (K counts replies from 1; every K-th is affected):\n"
    "  --drop K  --corrupt K  --wrong-index K  --truncate K  --garbage K  --pause K\n"
    "  --busy-from tnz:K|osci:K   busy from record K of that kind on\n"
    "  --busy-after K             busy after K record replies, whichever record comes next\n"
    "  --name TEXT                report TEXT as the type name\n"
    "  --hang-up-after K          after K replies, close the line at the next request\n";

// Accepts only a whole string of decimal digits no greater than max. An empty string fails because
// ptr == text, a sign or a trailing space fails, and overflow fails through ec. For example,
// "65536" with max 65535 is refused.
bool ParseNumber(const char* text, uint64_t max, uint64_t& value)
{
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value, 10);
    return ec == std::errc() && ptr == end && ptr != text && value <= max;
}

// Bounding at 0xFFFFFFFF lets the cast keep the whole value; on failure value is left as it was.
bool ParseUint32(const char* text, uint32_t& value)
{
    uint64_t v = 0;
    if (!ParseNumber(text, 0xFFFFFFFFu, v))
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Every refusal prints to stderr and exits with status 2, because main returns this result.
int Fail(const std::string& message)
{
    std::cerr << "tnz-sim: " << message << '\n';
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    TSimOptions options;
    std::string archiveFile;
    std::string writeFile;
    std::string generate;
    bool demo = false;
    uint64_t seed = 1;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i, so an option's argument is consumed and never read as the next option; gives
        // null when the option is the last word.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        // Set when the option is a plain count written straight into options; --delay takes this
        // path too.
        uint32_t* fault = nullptr;
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        } else if (arg == "--paced") {
            options.Paced = true;
            continue;
        } else if (arg == "--demo") {
            demo = true;
            continue;
        }
        // Anything that is neither a count option nor one of the named value options is refused
        // here, so every option that reaches the next step takes a value.
        if (arg == "--drop")
            fault = &options.Faults.DropEvery;
        else if (arg == "--corrupt")
            fault = &options.Faults.CorruptChecksumEvery;
        else if (arg == "--wrong-index")
            fault = &options.Faults.WrongIndexEvery;
        else if (arg == "--truncate")
            fault = &options.Faults.TruncateEvery;
        else if (arg == "--garbage")
            fault = &options.Faults.GarbageEvery;
        else if (arg == "--pause")
            fault = &options.Faults.PauseEvery;
        else if (arg == "--hang-up-after")
            fault = &options.Faults.HangUpAfter;
        else if (arg == "--busy-after")
            fault = &options.Faults.BusyAfterRecords;
        else if (arg == "--delay")
            fault = &options.ReplyDelayMs;
        else if (arg != "--archive" && arg != "--generate" && arg != "--seed" && arg != "--link" &&
                 arg != "--write-archive" && arg != "--busy-from" && arg != "--name")
            return Fail("unknown option " + arg + "\n" + Usage);

        if ((v = value()) == nullptr)
            return Fail(arg + " needs a value");
        if (fault != nullptr) {
            if (!ParseUint32(v, *fault))
                return Fail(arg + " needs a whole number");
        } else if (arg == "--archive") {
            archiveFile = v;
        } else if (arg == "--generate") {
            generate = v;
        } else if (arg == "--seed") {
            if (!ParseNumber(v, UINT64_MAX, seed))
                return Fail("--seed needs a whole number");
        } else if (arg == "--link") {
            options.LinkPath = v;
        } else if (arg == "--write-archive") {
            writeFile = v;
        } else if (arg == "--name") {
            options.Faults.DeviceName = v;
        } else if (arg == "--busy-from") {
            // "osci:12" gives phase osci and K 12. The npos test comes first, so with no colon the
            // offset after it is never read. K is at most 65535, so it fits the int32_t field.
            const std::string s = v;
            const std::size_t colon = s.find(':');
            uint64_t k = 0;
            const std::string phase = s.substr(0, colon);
            if (colon == std::string::npos || (phase != "tnz" && phase != "osci") ||
                !ParseNumber(s.c_str() + colon + 1, 65535, k))
                return Fail("--busy-from needs tnz:K or osci:K");
            options.Faults.BusyPhase = phase == "tnz" ? TSimPhase::Tnz : TSimPhase::Osci;
            options.Faults.BusyFromRecord = static_cast<int32_t>(k);
        }
    }

    // Each non-empty choice counts as 1, so two sources, or none, are refused.
    const int sources = !archiveFile.empty() + !generate.empty() + demo;
    if (sources != 1)
        return Fail(std::string("give exactly one of --archive, --generate, --demo\n") + Usage);
    std::string error;
    if (!archiveFile.empty()) {
        if (!LoadArchiveFile(archiveFile, options.Archive, error))
            return Fail(error);
    } else if (demo) {
        options.Archive = DemoArchive();
    } else {
        // "10,5" gives 10 stress and 5 vibration records. "10" lacks the comma, and ",5" fails
        // because the empty first part does not parse.
        const std::size_t comma = generate.find(',');
        uint64_t tnz = 0, osci = 0;
        if (comma == std::string::npos ||
            !ParseNumber(generate.substr(0, comma).c_str(), 65535, tnz) ||
            !ParseNumber(generate.c_str() + comma + 1, 65535, osci))
            return Fail("--generate needs NTNZ,NOSCI, each 0..65535");
        options.Archive = GenerateArchive(tnz, osci, seed);
    }
    // The archive is written and the program exits before any terminal is opened.
    if (!writeFile.empty()) {
        if (!SaveArchiveFile(writeFile, options.Archive, error))
            return Fail(error);
        return 0;
    }

    // The signals are taken by sigtimedwait below, not by a handler; the
    // simulator's thread inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TInstrumentSimulator simulator(std::move(options));
    // An empty path means the start failed, and LastError gives the reason.
    const std::string path = simulator.Start();
    if (path.empty())
        return Fail(simulator.LastError());
    // endl flushes, so a script reading stdout gets the slave path at once.
    std::cout << path << std::endl;

    // A 100 ms timeout makes the loop look at IsRunning again. Then a simulator that stops by
    // itself, as with the hang-up fault, also ends main within a tick, since sigtimedwait returns
    // -1 on timeout.
    const timespec tick{0, 100 * 1000 * 1000};
    while (simulator.IsRunning()) {
        const int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM)
            break;
    }
    // Reached after a signal or after the simulator stops on its own; both cases exit with 0.
    simulator.Stop();
    return 0;
}
