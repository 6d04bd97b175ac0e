/*
 * Drives one serial device through termios. OpenPort turns a port number into a path; OpenDevice
 * opens it, locks it and sets the line raw at 8N2 with DTR up and RTS down, keeping what it found.
 * OpenPortAt then derives the read time-outs from the character time. ReadData and WriteData loop
 * over non-blocking read and write and wait in ppoll until a deadline computed from FTimeouts; a
 * hang-up or I/O error marks the port lost. ClosePort flushes, puts back the saved modem lines and
 * settings, clears the exclusive flag and closes.
 */
#include "CommPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Built on first use, like the resolver below; this one mutex serializes setting and calling the
// resolver.
std::mutex& ResolverMutex()
{
    static std::mutex mutex;
    return mutex;
}

TCommPort::TPortPathResolver& Resolver()
{
    static TCommPort::TPortPathResolver resolver;
    return resolver;
}

// Any rate not listed gives nullopt, which OpenDevice turns into EINVAL.
std::optional<speed_t> SpeedOf(uint32_t baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return std::nullopt;
    }
}

// Waits until the descriptor is ready or the deadline passes; returns the
// poll result (0 on time-out) and the events seen.
int PollUntil(int fd, short events, std::optional<Clock::time_point> deadline, short& revents)
{
    pollfd pfd{fd, events, 0};
    timespec ts{};
    timespec* timeout = nullptr;
    // With no deadline the timeout stays null and ppoll waits without limit. A deadline already
    // passed gives a zero wait, because the remainder is clamped to 0 ns. Example: 1.5 s left
    // gives tv_sec 1 and tv_nsec 500000000.
    if (deadline) {
        const auto left = *deadline - Clock::now();
        const auto ns = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        timeout = &ts;
    }
    const int rc = ::ppoll(&pfd, 1, timeout, nullptr);
    revents = pfd.revents;
    return rc;
}

} // namespace

// Saved is what tcgetattr found at open, and Working is Saved with the raw 8N2 changes. The two
// flags tell ClosePort and RestoreModemLines whether there is anything to put back.
struct TCommPort::TTerminalState
{
    termios Working{};
    termios Saved{};
    bool SettingsSaved = false;
    int SavedModemLines = 0;
    bool ModemLinesSaved = false;
};

TCommPort::TCommPort() : FTerminal(std::make_unique<TTerminalState>()) {}

// Closing here puts the device's settings back even when the owner never calls ClosePort.
TCommPort::~TCommPort()
{
    if (IsOpen())
        ClosePort();
}

void TCommPort::SetPortPathResolver(TPortPathResolver resolver)
{
    // PortPath runs the resolver under this same std::mutex, which is not recursive, so a resolver
    // that calls SetPortPathResolver would block forever.
    std::lock_guard lock(ResolverMutex());
    Resolver() = std::move(resolver);
}

std::string TCommPort::DefaultPortPath(int n)
{
    // COM numbers count from 1 and ttyS from 0: port 1 is /dev/ttyS0, port 3 is /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(n - 1);
}

std::string TCommPort::PortPath(int n)
{
    std::string path;
    {
        std::lock_guard lock(ResolverMutex());
        // The resolver is the application's code; an error in it must not
        // escape the port, which reports by result only.
        try {
            if (Resolver())
                path = Resolver()(n);
        } catch (...) {
            path.clear();
        }
    }
    // A missing resolver and one that threw both leave path empty, which falls back to the
    // default.
    return path.empty() ? DefaultPortPath(n) : path;
}

bool TCommPort::OpenPort(int32_t portNumber, uint32_t baudRate)
{
    return OpenPortAt(portNumber, PortPath(portNumber), baudRate);
}

bool TCommPort::OpenPortAt(int32_t portNumber, const std::string& path, uint32_t baudRate)
{
    if (IsOpen())
        ClosePort();
    // Cleared first so that a failed open keeps no number from the previous device.
    FPortNumber = -1;
    if (!OpenDevice(path, baudRate))
        return false;
    FPortNumber = portNumber;

    // k = one character time in whole ms (halves to even) plus one.
    const double t = CharTime(FDCB);
    // Example at 9600 baud, 8N2: 11 bits take 1.146 ms, which rounds to 1, so k = 2, giving a 20
    // ms interval and 4 ms per requested byte. At 115200 baud the 0.095 ms rounds to 0 and k = 1.
    const auto k = static_cast<uint32_t>(std::nearbyint(t * 1000.0)) + 1;
    FTimeouts.ReadIntervalTimeout = 10 * k;
    FTimeouts.ReadTotalTimeoutMultiplier = 2 * k;
    // With the constant at 0, a read's total time-out grows only with its length until
    // SetReadTimeout adds a constant. Write time-outs of 0 give WriteData no deadline.
    FTimeouts.ReadTotalTimeoutConstant = 0;
    FTimeouts.WriteTotalTimeoutMultiplier = 0;
    FTimeouts.WriteTotalTimeoutConstant = 0;

    // Whatever reached the device while nobody had it open is not for us.
    PurgeAll();
    return true;
}

bool TCommPort::OpenDevice(const std::string& path, uint32_t baudRate)
{
    FLastOpenError = 0;
    FDeviceLost = false;
    // With O_NONBLOCK, open does not wait for carrier, and read and write give EAGAIN, which
    // ReadData and WriteData turn into ppoll waits. O_NOCTTY keeps the device from becoming the
    // controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FLastOpenError = errno;
        return false;
    }
    // Every failure after the open goes through here, so the descriptor is closed and the errno
    // kept for LastOpenError. exclusive tells whether TIOCEXCL was set and must be cleared first.
    auto fail = [&](int err, bool exclusive) {
        if (exclusive)
            ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        FLastOpenError = err;
        return false;
    };

    termios saved{};
    if (::tcgetattr(fd, &saved) != 0)
        return fail(errno, false); // not a terminal at all
    // TIOCEXCL keeps other users out (but not root); the lock keeps out every
    // program that locks as well, whatever path it opened the device by.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno, false);
    ::ioctl(fd, TIOCEXCL);

    // Checked before anything is saved or changed, so an unsupported rate leaves the device as it
    // was. ApplyLineSettings dereferences SpeedOf on the strength of this check.
    const auto speed = SpeedOf(baudRate);
    if (!speed)
        return fail(EINVAL, true);

    // FPortHandle is set before ApplyLineSettings and SetModemLines, which use it. After a failed
    // tcsetattr it is reset, so IsOpen stays false.
    FTerminal->Saved = saved;
    FTerminal->SettingsSaved = true;
    FPortHandle = fd;
    FDCB = TLineSettings{baudRate, 8, TLineSettings::NoParity, TLineSettings::TwoStopBits};
    ApplyLineSettings(baudRate);
    if (::tcsetattr(fd, TCSANOW, &FTerminal->Working) != 0) {
        const int err = errno;
        ::tcsetattr(fd, TCSANOW, &FTerminal->Saved);
        FPortHandle = -1;
        FTerminal->SettingsSaved = false;
        return fail(err, true);
    }
    SetModemLines();
    return true;
}

void TCommPort::ApplyLineSettings(uint32_t baudRate)
{
    termios& t = FTerminal->Working;
    // Starts from the settings found at open, so flags not named here keep their values.
    t = FTerminal->Saved;
    // Raw bytes both ways: no echo, no line editing, no signals, no
    // translation, no software or hardware flow control.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CRTSCTS | CMSPAR);
    // CSTOPB gives the two stop bits recorded in FDCB, CLOCAL ignores the carrier line, and CREAD
    // enables the receiver.
    t.c_cflag |= CS8 | CSTOPB | CREAD | CLOCAL;
    // On the non-blocking descriptor, read returns what is buffered or EAGAIN; the waiting is done
    // by ReadData.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const speed_t speed = *SpeedOf(baudRate);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
}

void TCommPort::SetModemLines()
{
    // A pseudo-terminal has no modem lines (ENOTTY); that is no failure.
    FTerminal->ModemLinesSaved = ::ioctl(FPortHandle, TIOCMGET, &FTerminal->SavedModemLines) == 0;
    if (!FTerminal->ModemLinesSaved)
        return;
    // Set and cleared by single-bit ioctls, so the other modem lines stay untouched.
    const int dtr = TIOCM_DTR;
    const int rts = TIOCM_RTS;
    ::ioctl(FPortHandle, TIOCMBIS, &dtr);
    ::ioctl(FPortHandle, TIOCMBIC, &rts);
}

void TCommPort::RestoreModemLines()
{
    if (!FTerminal->ModemLinesSaved)
        return;
    // Each of the two lines goes back to its state at open: set if its bit was in the saved mask,
    // otherwise cleared.
    for (int line : {TIOCM_DTR, TIOCM_RTS})
        ::ioctl(FPortHandle, (FTerminal->SavedModemLines & line) ? TIOCMBIS : TIOCMBIC, &line);
    FTerminal->ModemLinesSaved = false;
}

bool TCommPort::ClosePort()
{
    if (!IsOpen())
        return false;
    // Queued bytes in both directions are dropped before the saved settings go back.
    PurgeAll();
    RestoreModemLines();
    if (FTerminal->SettingsSaved)
        ::tcsetattr(FPortHandle, TCSANOW, &FTerminal->Saved);
    FTerminal->SettingsSaved = false;
    // On a pseudo-terminal the exclusive flag would outlive the close.
    ::ioctl(FPortHandle, TIOCNXCL);
    // The handle is given up even when close reports an error; the result only informs the caller.
    const bool closed = ::close(FPortHandle) == 0;
    FPortHandle = -1;
    return closed;
}

bool TCommPort::ReadData(void* buffer, uint32_t count, uint32_t& bytesRead)
{
    bytesRead = 0;
    if (!IsOpen())
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    const auto start = Clock::now();
    const TCommTimeouts& t = FTimeouts;
    constexpr uint32_t MaxDword = std::numeric_limits<uint32_t>::max();
    // The largest interval with no total time-out: take what is there and return.
    const bool immediate = t.ReadIntervalTimeout == MaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
                           t.ReadTotalTimeoutConstant == 0;
    // Total deadline = count × multiplier + constant, counted from the start of the call and
    // computed in 64 bits. Example: 100 bytes at 4 ms plus a constant of 100 gives 500 ms.
    std::optional<Clock::time_point> totalDeadline;
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
        const uint64_t ms =
            uint64_t{count} * t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant;
        totalDeadline = start + std::chrono::milliseconds(ms);
    }
    // 0 turns the interval off and 0xFFFFFFFF means immediate mode, so neither is used as an
    // interval.
    const bool useInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MaxDword;
    Clock::time_point lastByte{};

    // A count of 0 returns true at once with nothing read.
    while (bytesRead < count) {
        // Time-outs are judged by the clock before the read: a reader that was
        // descheduled past its deadline still takes what arrived meanwhile.
        const auto beforeRead = Clock::now();
        const ssize_t n = ::read(FPortHandle, out + bytesRead, count - bytesRead);
        if (n > 0) {
            bytesRead += static_cast<uint32_t>(n);
            lastByte = Clock::now();
            continue;
        }
        // On a terminal, a read of 0 means the other end hung up.
        if (n == 0)
            return Failed(EIO); // hung up
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return Failed(errno);
        // In immediate mode the first empty read ends the call with whatever arrived before it.
        if (immediate)
            return true;

        std::optional<Clock::time_point> deadline = totalDeadline;
        // The interval applies only after the first byte and runs from the last one; whichever of
        // it and the total deadline comes sooner is used. With neither, ppoll waits for data or an
        // error.
        if (useInterval && bytesRead > 0) {
            const auto intervalEnd = lastByte + std::chrono::milliseconds(t.ReadIntervalTimeout);
            if (!deadline || intervalEnd < *deadline)
                deadline = intervalEnd;
        }
        if (deadline && beforeRead >= *deadline)
            return true; // a time-out is not a failure; the count tells
        short revents = 0;
        const int rc = PollUntil(FPortHandle, POLLIN, deadline, revents);
        if (rc < 0 && errno != EINTR)
            return false;
        if (rc > 0 && (revents & (POLLERR | POLLNVAL)))
            return Failed(EIO);
        // A hang-up with data still readable goes round again so that the data is read first; read
        // then gives 0 and the port is marked lost.
        if (rc > 0 && (revents & POLLHUP) && !(revents & POLLIN))
            return Failed(EIO);
    }
    return true;
}

bool TCommPort::Failed(int err)
{
    // What a pulled-out USB adapter or a hung-up line gives; a device that
    // is gone does not come back under the same descriptor.
    if (err == EIO || err == ENODEV || err == ENXIO)
        FDeviceLost = true;
    return false;
}

bool TCommPort::WriteData(const void* buffer, uint32_t count, uint32_t& bytesWritten)
{
    bytesWritten = 0;
    if (!IsOpen())
        return false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    std::optional<Clock::time_point> deadline;
    // Like the read total time-out, but with no interval.
    if (FTimeouts.WriteTotalTimeoutMultiplier != 0 || FTimeouts.WriteTotalTimeoutConstant != 0) {
        const uint64_t ms = uint64_t{count} * FTimeouts.WriteTotalTimeoutMultiplier +
                            FTimeouts.WriteTotalTimeoutConstant;
        deadline = Clock::now() + std::chrono::milliseconds(ms);
    }
    while (bytesWritten < count) {
        const ssize_t n = ::write(FPortHandle, in + bytesWritten, count - bytesWritten);
        if (n > 0) {
            bytesWritten += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return Failed(errno);
        if (deadline && Clock::now() >= *deadline)
            return true; // timed out: the count tells how far it got
        short revents = 0;
        const int rc = PollUntil(FPortHandle, POLLOUT, deadline, revents);
        if (rc < 0 && errno != EINTR)
            return false;
        // An error or hang-up fails the write only when the device is not also writable.
        if (rc > 0 && (revents & (POLLERR | POLLNVAL | POLLHUP)) && !(revents & POLLOUT))
            return Failed(EIO);
    }
    return true;
}

bool TCommPort::SetReadTimeout(uint32_t milliseconds)
{
    if (!IsOpen())
        return false;
    // Time-outs are applied by ReadData itself; the device keeps none.
    FTimeouts.ReadTotalTimeoutConstant = milliseconds;
    return true;
}

bool TCommPort::PurgeInput()
{
    // tcflush drops what the driver holds, not bytes still arriving; DrainInput handles a line
    // that is still sending.
    return IsOpen() && ::tcflush(FPortHandle, TCIFLUSH) == 0;
}

bool TCommPort::PurgeOutput()
{
    return IsOpen() && ::tcflush(FPortHandle, TCOFLUSH) == 0;
}

bool TCommPort::DrainInput(uint32_t quietMs, uint32_t maxMs)
{
    if (!IsOpen())
        return false;
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(maxMs);
    // The quiet window starts at the call and restarts after each chunk read. Example with quietMs
    // 20 and maxMs 200: a byte at 15 ms moves the quiet end to 35 ms, and a line that never pauses
    // for 20 ms gives false at 200 ms.
    auto quietUntil = start + std::chrono::milliseconds(quietMs);
    uint8_t scrap[256];
    for (;;) {
        const ssize_t n = ::read(FPortHandle, scrap, sizeof scrap);
        if (n > 0) {
            quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
            continue;
        }
        // End of file, or any error other than EAGAIN and EINTR, ends the drain as a failure
        // without marking the device lost.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        const auto now = Clock::now();
        // Quiet is tested before the limit, so when both have passed the result is true.
        if (now >= quietUntil)
            return true;
        if (now >= end)
            return false;
        short revents = 0;
        // Waits only until the sooner of the two moments, so each check above is reached on time.
        const int rc = PollUntil(FPortHandle, POLLIN, std::min(quietUntil, end), revents);
        if (rc < 0 && errno != EINTR)
            return false;
        if (rc > 0 && (revents & (POLLERR | POLLNVAL | POLLHUP)) && !(revents & POLLIN))
            return false;
    }
}

bool TCommPort::PurgeAll()
{
    const bool input = PurgeInput();
    const bool output = PurgeOutput();
    // True when either flush succeeded; false when both failed, as on a closed port.
    return input || output;
}

double TCommPort::CharTime(const TLineSettings& settings)
{
    if (settings.BaudRate == 0)
        return 0.0;
    // One character is a start bit, the data bits, a parity bit if any, and the stop bits, where
    // one and a half count as two. 8N2 gives 1 + 8 + 2 = 11 bits.
    int bits = 1 + settings.ByteSize;
    if (settings.Parity != TLineSettings::NoParity)
        bits += 1;
    bits += settings.StopBits == TLineSettings::OneStopBit ? 1 : 2;
    return static_cast<double>(bits) / settings.BaudRate;
}
