/*
 * Simulates the instrument on a pseudo-terminal. Start opens the pty and an eventfd, optionally
 * points a symbolic link at the slave, and runs Run on its own thread; Stop wakes that thread
 * through the eventfd, joins it, and removes the link only while it still names this slave. Run
 * collects request bytes from the master and hands the first valid frame to Serve. Serve counts
 * the frame, builds the reply under FMutex with BuildReply, which applies the fault settings by
 * sequence number, and sends it with SendReply outside the lock. The public setters and getters
 * share the options, counters and busy flag with the thread through FMutex.
 */
#include "InstrumentSimulator.h"

#include "CRCUnit.h"
#include "CommEngine.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// A monotonic time in milliseconds as a double, so deadlines computed in one call compare with
// times read in later calls.
double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Bytes that follow a reply under the garbage fault: the start of another
// reply that never completes.
constexpr uint8_t Garbage[] = {0xB8, 0xB8, 0x03, 0x00, 0x55};

// Room for the largest frame (252 + 6) and trailing garbage.
constexpr std::size_t ReplyCapacity = 512;

} // namespace

// One built reply with its sending instructions; Size may be halved by the truncate fault or grown
// by the garbage bytes.
struct TInstrumentSimulator::TReply
{
    uint8_t Data[ReplyCapacity];
    std::size_t Size = 0;
    // A dropped reply is built and counted but never written.
    bool Drop = false;
    std::size_t PauseAt = 0; // bytes sent before the pause; 0: no pause
    // When set, SendReply writes the reply byte by byte, CharTimeMs apart, instead of all at once.
    bool Paced = false;
    // Added to the start time before the first byte goes out.
    uint32_t DelayMs = 0;
};

// Only stores the options; nothing is opened until Start.
TInstrumentSimulator::TInstrumentSimulator(TSimOptions options) : FOptions(std::move(options)) {}

// Stopping here joins the thread and removes the link before the members it uses are destroyed.
TInstrumentSimulator::~TInstrumentSimulator()
{
    Stop();
}

// Returns the slave path, or an empty string with the reason in LastError. Stop runs first, so a
// second Start tears down the previous thread and link; each failure closes what was opened before
// it.
std::string TInstrumentSimulator::Start()
{
    Stop();
    FLastError.clear();
    if (!FPty.Open()) {
        FLastError =
            std::string("cannot open a pseudo-terminal: ") + std::strerror(FPty.LastError());
        return {};
    }
    FSlavePath = FPty.SlavePath();
    // Non-blocking, and written to by Stop to wake the poll calls in Run, WaitWake and SleepUntil.
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) {
        FLastError = std::string("eventfd: ") + std::strerror(errno);
        FPty.Close();
        return {};
    }
    {
        std::lock_guard lock(FMutex);
        FLinkPath = FOptions.LinkPath;
    }
    if (!FLinkPath.empty()) {
        // Never replace anything but an old link, and replace that atomically.
        struct stat st
        {
        };
        // lstat does not follow links, so a regular file or directory at the path is refused,
        // while an old link, even a dangling one, is replaced.
        if (::lstat(FLinkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            FLastError = FLinkPath + " exists and is not a symbolic link";
        } else {
            // The link is made under a temporary name and renamed over the old one, so the path
            // names either the old link or the new one and is never missing in between.
            const std::string temp = FLinkPath + ".tmp" + std::to_string(::getpid());
            ::unlink(temp.c_str());
            if (::symlink(FSlavePath.c_str(), temp.c_str()) != 0 ||
                ::rename(temp.c_str(), FLinkPath.c_str()) != 0) {
                FLastError = "cannot make the link " + FLinkPath + ": " + std::strerror(errno);
                ::unlink(temp.c_str());
            }
        }
        if (!FLastError.empty()) {
            // Clearing the path keeps Stop from touching a link this instance did not make.
            FLinkPath.clear();
            ::close(FWakeFd);
            FWakeFd = -1;
            FPty.Close();
            return {};
        }
    }
    // These are reset before the thread starts, so a hang-up pending from an earlier run does not
    // carry over.
    FStopping = false;
    FHangUpPending = false;
    FRunning = true;
    // The thread uses this object; the destructor's Stop joins it before the object goes away.
    FThread = std::thread(&TInstrumentSimulator::Run, this);
    return FSlavePath;
}

// Each step checks its own state, so Stop also works when nothing was started or when it has
// already run.
void TInstrumentSimulator::Stop()
{
    if (FThread.joinable()) {
        // FStopping is set before the eventfd write, so a thread woken by the write sees the
        // request to stop; the join comes before the pty and eventfd are closed, so the thread
        // never uses a closed descriptor.
        FStopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(FWakeFd, &one, sizeof one);
        FThread.join();
    }
    FRunning = false;
    FPty.Close();
    if (FWakeFd >= 0)
        ::close(FWakeFd);
    FWakeFd = -1;
    if (!FLinkPath.empty()) {
        char target[512];
        // readlink does not add a terminator, so the string is built from n. The link is removed
        // only while it still points at this slave, so a link that another simulator has taken
        // over stays.
        const ssize_t n = ::readlink(FLinkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == FSlavePath)
            ::unlink(FLinkPath.c_str());
        FLinkPath.clear();
    }
}

TSimCounters TInstrumentSimulator::Counters() const
{
    std::lock_guard lock(FMutex);
    return FCounters;
}

// This counts replies actually sent, not requests received.
uint64_t TInstrumentSimulator::RequestsServed() const
{
    std::lock_guard lock(FMutex);
    return FCounters.Replies;
}

void TInstrumentSimulator::ResetCounters()
{
    std::lock_guard lock(FMutex);
    FCounters = TSimCounters{};
}

// Returns false until a request has been served; settings is written either way.
bool TInstrumentSimulator::LastLineSettings(termios& settings) const
{
    std::lock_guard lock(FMutex);
    settings = FLastSettings;
    return FHaveSettings;
}

// All fault sequences restart, so DropEvery = 3 drops the third reply built after this call; a
// pending hang-up is cancelled.
void TInstrumentSimulator::SetFaults(const TSimFaults& faults)
{
    std::lock_guard lock(FMutex);
    FOptions.Faults = faults;
    FReplySeq = 0;
    FRecordSeq = 0;
    FSent = 0;
    FHangUpPending = false;
}

TSimFaults TInstrumentSimulator::Faults() const
{
    std::lock_guard lock(FMutex);
    return FOptions.Faults;
}

// BuildReply can also set FBusy under the busy faults; only SetBusy(false) clears it again.
void TInstrumentSimulator::SetBusy(bool busy)
{
    std::lock_guard lock(FMutex);
    FBusy = busy;
}

bool TInstrumentSimulator::Busy() const
{
    std::lock_guard lock(FMutex);
    return FBusy;
}

// Takes effect with the next reply built; a reply being sent keeps its own delay.
void TInstrumentSimulator::SetReplyDelay(uint32_t milliseconds)
{
    std::lock_guard lock(FMutex);
    FOptions.ReplyDelayMs = milliseconds;
}

void TInstrumentSimulator::SetArchive(TSimArchive archive)
{
    std::lock_guard lock(FMutex);
    FOptions.Archive = std::move(archive);
}

// Waits up to timeoutMs on the eventfd without reading it; returns true when woken or when a stop
// is requested.
bool TInstrumentSimulator::WaitWake(int timeoutMs)
{
    pollfd pfd{FWakeFd, POLLIN, 0};
    return ::poll(&pfd, 1, timeoutMs) > 0 || FStopping.load();
}

// Sleeps until the absolute time ms and returns true, or returns false as soon as a stop is
// requested. ppoll may return early, so the remaining time is recomputed on each pass: with 2.5 ms
// left, the timespec is {0, 2500000}.
bool TInstrumentSimulator::SleepUntil(double ms)
{
    for (;;) {
        if (FStopping.load())
            return false;
        const double left = ms - NowMs();
        if (left <= 0)
            return true;
        const auto ns = static_cast<int64_t>(left * 1e6);
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd pfd{FWakeFd, POLLIN, 0};
        if (::ppoll(&pfd, 1, &ts, nullptr) > 0)
            return false;
    }
}

// The slave's termios is read outside the lock, then stored under it; every request made with
// settings that are not the instrument's line settings is counted.
void TInstrumentSimulator::NoteLineSettings()
{
    termios t{};
    if (!FPty.GetSlaveSettings(t))
        return;
    std::lock_guard lock(FMutex);
    FLastSettings = t;
    FHaveSettings = true;
    if (!IsInstrumentLineSetting(t))
        ++FCounters.WrongLineSettings;
}

void TInstrumentSimulator::Run()
{
    // A UART shifts its bytes out whatever else the processor does; a thread
    // that other programs crowd out opens gaps in a paced reply that the
    // program rightly takes for the end of it. Where the system allows
    // (root), the simulator runs ahead of ordinary threads; it sleeps
    // between bytes, so it takes little from them.
    sched_param priority{};
    // The return value is ignored: without the right to use SCHED_FIFO, the thread keeps the
    // default scheduling.
    priority.sched_priority = 1;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);

    // Fixed input buffer: a frame is at most 258 bytes, and anything before a
    // frame that cannot complete any more is dropped, so it never fills up.
    uint8_t rx[1024];
    // len is the number of bytes held in rx.
    std::size_t len = 0;
    // Becomes true once data has arrived, so a hang-up is counted only after the program has
    // actually sent something.
    bool slaveOpen = false;
    const int master = FPty.MasterFd();

    while (!FStopping.load() && FPty.IsOpen()) {
        // Waits with no time limit on the master and on the eventfd; a readable eventfd means Stop
        // was called.
        pollfd fds[2] = {{master, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        // A hang-up counts only when no data is pending; if data came with it, that data is read
        // first.
        bool hungUp = (fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN);
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, rx + len, sizeof rx - len);
            if (n > 0) {
                slaveOpen = true;
                len += static_cast<std::size_t>(n);
                const double arrival = NowMs();
                std::size_t pos = 0;
                for (;;) {
                    // The first complete valid request wins; what lies before
                    // it is stale. Keep only what may still become a request.
                    std::size_t keepFrom = len;
                    std::size_t found = len;
                    std::size_t total = 0;
                    // A frame is two equal start bytes, a length byte l, then l bytes; its marker
                    // sits at i + l + 1, and the CRC over the l bytes from i + 3 must come to
                    // zero. With l = 3 the frame has 6 bytes and no payload.
                    for (std::size_t i = pos; i < len; ++i) {
                        // When i is the last byte, the following byte is not known yet, so a
                        // single start byte at the end is kept.
                        if (rx[i] != RequestStartByte || (i + 1 < len && rx[i + 1] != rx[i]))
                            continue;
                        if (i + 2 >= len) {
                            keepFrom = std::min(keepFrom, i);
                            continue;
                        }
                        const std::size_t l = rx[i + 2];
                        // A length below 3 cannot hold a command, the marker and the CRC, so this
                        // start is passed over.
                        if (l < 3)
                            continue;
                        // This check also keeps the marker and CRC reads below inside the bytes
                        // received.
                        if (i + l + 3 > len) {
                            keepFrom = std::min(keepFrom, i);
                            continue;
                        }
                        if (rx[i + l + 1] == FrameEndMarker && CalcCRC8(rx + i + 3, l) == 0) {
                            found = i;
                            total = l + 3;
                            break;
                        }
                    }
                    // With no complete frame, the bytes before the earliest possible start are
                    // counted as discarded, and the rest is kept for the next read.
                    if (found == len) {
                        std::lock_guard lock(FMutex);
                        FCounters.DiscardedBytes += keepFrom - pos;
                        pos = keepFrom;
                        break;
                    }
                    {
                        std::lock_guard lock(FMutex);
                        FCounters.DiscardedBytes += found - pos;
                    }
                    // Serve blocks while its reply is sent; further requests wait in the pty until
                    // it returns.
                    Serve(rx + found, total, arrival);
                    pos = found + total;
                    // Serve closed the pty because of the hang-up fault; the thread ends here.
                    if (!FPty.IsOpen()) {
                        FRunning = false; // hung up on purpose
                        return;
                    }
                }
                // The unconsumed tail is moved to the front of rx so the next read appends to it.
                std::memmove(rx, rx + pos, len - pos);
                len -= pos;
                continue;
            }
            // A read of 0 and other errors fall through and are treated as a hang-up.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            hungUp = true; // EIO: nobody holds the slave open
        }
        if (hungUp) {
            // The program closed the port. Keep the master, so that the
            // path stays valid, and look again shortly.
            if (slaveOpen) {
                std::lock_guard lock(FMutex);
                ++FCounters.HangUpsSeen;
                // Bytes left over from the closed session are counted as discarded and thrown
                // away.
                FCounters.DiscardedBytes += len;
            }
            slaveOpen = false;
            len = 0;
            // POLLHUP stays set while nobody holds the slave, so poll would return at once; the 5
            // ms wait keeps the loop from spinning, and a true result means stop.
            if (WaitWake(5))
                break;
        }
    }
    FRunning = false;
}

// Called with FMutex held. Returns false to leave the request unanswered: a wrong payload length,
// an unknown command, an index beyond the archive, or the busy state.
bool TInstrumentSimulator::BuildReply(uint8_t cmd, const uint8_t* p, std::size_t length,
                                      TReply& reply)
{
    const TSimFaults& faults = FOptions.Faults;
    const TSimArchive& archive = FOptions.Archive;
    uint8_t payload[256] = {};
    std::size_t size = 0;

    switch (cmd) {
    case cmdGetStatus: {
        if (length != 0)
            return false;
        // The name length is capped at 251, plus one: a three-character name gives 4.
        const std::size_t nameSize = std::min<std::size_t>(faults.DeviceName.size(), 251) + 1;
        // Counts are capped at 65535 and written low byte first: 300 records give bytes 0x2C,
        // 0x01.
        const auto tnz = static_cast<uint16_t>(std::min<std::size_t>(archive.Tnz.size(), 65535));
        const auto osci = static_cast<uint16_t>(std::min<std::size_t>(archive.Osci.size(), 65535));
        payload[0] = static_cast<uint8_t>(nameSize);
        payload[4] = 'S'; // bytes 4..11 are the instrument's own; the host ignores them
        payload[5] = 'I';
        payload[6] = 'M';
        payload[12] = static_cast<uint8_t>(tnz);
        payload[13] = static_cast<uint8_t>(tnz >> 8);
        payload[14] = static_cast<uint8_t>(osci);
        payload[15] = static_cast<uint8_t>(osci >> 8);
        payload[16] = FBusy ? 0x02 : 0x00;
        // The status payload is 20 bytes, and the bytes not set above stay zero.
        size = 20;
        break;
    }
    case cmdGetDeviceName: {
        if (length != 0)
            return false;
        // A leading byte followed by at most 251 name bytes, so the payload stays within 252
        // bytes.
        const std::size_t n = std::min<std::size_t>(faults.DeviceName.size(), 251);
        payload[0] = 0x01;
        std::memcpy(payload + 1, faults.DeviceName.data(), n);
        size = n + 1;
        break;
    }
    case cmdBeginRead:
        if (length != 0)
            return false;
        break;
    case cmdGetTNZResult:
    case cmdGetOSCIResult: {
        if (length != 2)
            return false;
        // The index is little-endian: p = {0x2C, 0x01} gives 300.
        const uint32_t index = p[0] | (p[1] << 8);
        const TSimPhase phase = cmd == cmdGetTNZResult ? TSimPhase::Tnz : TSimPhase::Osci;
        // Requesting record BusyFromRecord or a later one in the chosen phase makes the meter
        // busy, and it stays busy afterwards.
        if (faults.BusyFromRecord >= 0 && phase == faults.BusyPhase &&
            index >= static_cast<uint32_t>(faults.BusyFromRecord))
            FBusy = true;
        if (faults.BusyAfterRecords != 0 && FRecordSeq >= faults.BusyAfterRecords)
            FBusy = true;
        // Once busy, every record request goes unanswered until SetBusy(false).
        if (FBusy)
            return false;
        if (phase == TSimPhase::Tnz) {
            if (index >= archive.Tnz.size())
                return false;
            size = SimTnzRecordSize;
            std::memcpy(payload, archive.Tnz[index].data(), size);
        } else {
            if (index >= archive.Osci.size())
                return false;
            size = SimOsciRecordSize;
            std::memcpy(payload, archive.Osci[index].data(), size);
        }
        // FRecordSeq counts records served since SetFaults: with WrongIndexEvery = 4, the 4th, 8th
        // and later multiples carry index + 1 in their first four bytes.
        ++FRecordSeq;
        const bool wrong = faults.WrongIndexEvery && FRecordSeq % faults.WrongIndexEvery == 0;
        const uint32_t served = wrong ? index + 1 : index;
        for (int i = 0; i < 4; ++i)
            payload[i] = static_cast<uint8_t>(served >> (8 * i));
        break;
    }
    case cmdGetScreenBlock:
        // The block number must be below SimScreenBlockCount; block b is copied from offset b ×
        // SimScreenBlockSize.
        if (length != 1 || p[0] >= SimScreenBlockCount)
            return false;
        size = SimScreenBlockSize;
        std::memcpy(payload, archive.Screen.data() + p[0] * SimScreenBlockSize, size);
        break;
    default:
        return false;
    }

    // FReplySeq counts every reply built, whatever its command, so the every-N faults count across
    // all commands; a setting of 0 never fires.
    const uint64_t seq = ++FReplySeq;
    auto every = [seq](uint32_t k) { return k != 0 && seq % k == 0; };
    reply.Drop = every(faults.DropEvery);
    reply.Size = BuildFrame(ReplyStartByte, cmd, payload, size, FrameEndMarker, reply.Data);
    if (every(faults.CorruptChecksumEvery))
        reply.Data[reply.Size - 1] ^= 0x5A;
    if (every(faults.TruncateEvery))
        reply.Size /= 2;
    // The garbage is appended after any truncation, so it follows the shortened frame.
    if (every(faults.GarbageEvery)) {
        std::memcpy(reply.Data + reply.Size, Garbage, sizeof Garbage);
        reply.Size += sizeof Garbage;
    }
    if (every(faults.PauseEvery))
        reply.PauseAt = reply.Size / 2;
    // These are copied into the reply so that SendReply can run outside the lock.
    reply.Paced = FOptions.Paced;
    reply.DelayMs = FOptions.ReplyDelayMs;
    return true;
}

void TInstrumentSimulator::Serve(const uint8_t* frame, std::size_t size, double arrivalMs)
{
    // frame is a complete, checked request: frame[3] is the command, and the payload of frame[2] -
    // 3 bytes starts at frame + 4.
    const uint8_t cmd = frame[3];
    {
        std::lock_guard lock(FMutex);
        // A pending hang-up closes the pty instead of answering; Run then sees it closed and ends.
        if (FHangUpPending) {
            FPty.Close();
            return;
        }
        ++FCounters.Requests;
        // Commands above cmdGetScreenBlock are all counted under index 0.
        ++FCounters.ByCommand[cmd <= cmdGetScreenBlock ? cmd : 0];
    }
    // Called between the locked blocks because it takes FMutex itself.
    NoteLineSettings();

    TReply reply;
    bool answer = false;
    {
        std::lock_guard lock(FMutex);
        // Held across BuildReply because it reads the options and updates FBusy and the sequence
        // counters that the setters also touch.
        answer = BuildReply(cmd, frame + 4, frame[2] - 3u, reply);
        if (!answer)
            ++FCounters.Unanswered;
        else if (reply.Drop)
            ++FCounters.Dropped;
    }
    if (!answer || reply.Drop)
        return;

    // On a real line the request itself takes its time to arrive.
    double start = NowMs();
    // The reply starts no sooner than the request would have finished arriving: an 8-byte request
    // arriving at time t gives a start of at least t + 8 × CharTimeMs.
    if (reply.Paced)
        start = std::max(start, arrivalMs + static_cast<double>(size) * CharTimeMs);
    start += reply.DelayMs;
    // Sent without the lock, so the getters are not held up while it sleeps; the reply is counted
    // below even if SendReply gave up.
    SendReply(reply, start);

    std::lock_guard lock(FMutex);
    ++FCounters.Replies;
    ++FSent;
    // The line goes dead at the next request, so that the last reply is
    // still read: closing the master at once would flush it.
    FHangUpPending = FOptions.Faults.HangUpAfter != 0 && FSent >= FOptions.Faults.HangUpAfter;
}

void TInstrumentSimulator::SendReply(const TReply& reply, double startMs)
{
    // writeAll retries on EINTR, waits up to 200 ms for room on EAGAIN, and returns false on a
    // timeout or any other error, which leaves the rest of the reply unsent.
    const int master = FPty.MasterFd();
    auto writeAll = [&](const uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(master, p, n);
            if (w > 0) {
                p += w;
                n -= static_cast<std::size_t>(w);
            } else if (w < 0 && errno == EAGAIN) {
                // The program does not read: give the reply up rather than wait.
                pollfd pfd{master, POLLOUT, 0};
                if (::poll(&pfd, 1, 200) <= 0)
                    return false;
            } else if (!(w < 0 && errno == EINTR)) {
                return false;
            }
        }
        return true;
    };
    // Bytes before split go out before the pause, and the rest after it; without a pause the whole
    // reply is one part.
    const std::size_t split = reply.PauseAt != 0 ? reply.PauseAt : reply.Size;
    if (!reply.Paced) {
        // Unpaced: the reply is written at the start time in one part, or in two parts separated
        // by SimPauseMs.
        if (!SleepUntil(startMs) || !writeAll(reply.Data, split) || split == reply.Size)
            return;
        if (SleepUntil(NowMs() + SimPauseMs))
            writeAll(reply.Data + split, reply.Size - split);
        return;
    }
    // Byte i is complete on the line (i + 1) character times after the start.
    // A UART shifts its bytes out whatever the processor does, so a thread
    // that wakes late sends everything already due in one write instead of
    // opening a gap a real line never has. Only the pause fault makes a gap.
    auto dueAt = [&](std::size_t i) {
        // From split onward every byte is due SimPauseMs later: byte split is due at startMs +
        // (split + 1) × CharTimeMs + SimPauseMs.
        const double pause = i >= split ? SimPauseMs : 0.0;
        return startMs + static_cast<double>(i + 1) * CharTimeMs + pause;
    };
    std::size_t sent = 0;
    double lastWrite = 0;
    bool stalled = false;
    bool lateStart = false;
    while (sent < reply.Size) {
        if (!SleepUntil(dueAt(sent)))
            return;
        const double now = NowMs();
        // Every byte whose time has already passed goes out in the same write, and at least one
        // byte always does.
        std::size_t due = sent + 1;
        while (due < reply.Size && dueAt(due) <= now)
            ++due;
        if (!writeAll(reply.Data + sent, due - sent))
            return;
        // A wake-up this late left the line silent for longer than the
        // program's inter-byte time-out: the program saw a real gap.
        stalled = stalled || (sent > 0 && sent != split && now - lastWrite > SimStallMs);
        // The first write came more than SimStallMs after byte 0 was due.
        lateStart = lateStart || (sent == 0 && now - dueAt(0) > SimStallMs);
        lastWrite = now;
        sent = due;
    }
    // Each reply adds at most one to each counter, however many gaps it had.
    if (stalled || lateStart) {
        std::lock_guard lock(FMutex);
        FCounters.Stalls += stalled;
        FCounters.LateStarts += lateStart;
    }
}
