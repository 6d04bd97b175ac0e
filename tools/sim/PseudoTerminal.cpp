/*
 * Wraps the master end of a pseudo-terminal as a byte pipe with time-outs. Open makes a
 * non-blocking master and keeps the slave's path. Read and Write loop over the non-blocking
 * descriptor and use poll to wait for data or room, stopping once Close has reset it. The slave's
 * line settings are read and set through the master, and IsInstrumentLineSetting judges them.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

TPseudoTerminal::~TPseudoTerminal()
{
    Close();
}

bool TPseudoTerminal::Open()
{
    // Any earlier master is closed first, so one object holds at most one master; on failure
    // FSlavePath keeps its earlier value.
    Close();
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0 ||
        ::ptsname_r(fd, name, sizeof name) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        FLastError = errno;
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    FMaster = fd;
    FSlavePath = name;
    FLastError = 0;
    return true;
}

void TPseudoTerminal::Close()
{
    if (FMaster != -1)
        ::close(FMaster);
    FMaster = -1;
}

std::vector<uint8_t> TPseudoTerminal::Read(std::size_t count, int timeoutMs)
{
    std::vector<uint8_t> data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[512];
    // Returns fewer than count bytes on time-out, hang-up or error; a count of 0 returns an empty
    // vector at once.
    while (data.size() < count && FMaster != -1) {
        const std::size_t want = std::min(count - data.size(), sizeof buffer);
        const ssize_t n = ::read(FMaster, buffer, want);
        if (n > 0) {
            data.insert(data.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            break; // EIO: the slave is closed
        // The time left is recomputed each pass, so bytes that trickle in never stretch the whole
        // wait beyond timeoutMs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd pfd{FMaster, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            break;
        // A hang-up with nothing left to read ends the loop; with POLLIN also set, the next read
        // drains what is left first.
        if ((pfd.revents & POLLHUP) && !(pfd.revents & POLLIN))
            break;
    }
    return data;
}

bool TPseudoTerminal::Write(const void* data, std::size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    std::size_t done = 0;
    // Partial writes resume where they stopped. The result is true only when every byte went out,
    // so a closed master gives false unless size is 0.
    while (done < size && FMaster != -1) {
        const ssize_t n = ::write(FMaster, p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd pfd{FMaster, POLLOUT, 0};
            // A full buffer that gets no room within a second ends the write with false.
            if (::poll(&pfd, 1, 1000) <= 0)
                return false;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return done == size;
}

bool TPseudoTerminal::GetSlaveSettings(termios& settings) const
{
    return FMaster != -1 && ::tcgetattr(FMaster, &settings) == 0;
}

bool TPseudoTerminal::SetSlaveSettings(const termios& settings)
{
    return FMaster != -1 && ::tcsetattr(FMaster, TCSANOW, &settings) == 0;
}

bool IsInstrumentLineSetting(const termios& t)
{
    // Both speeds must be B9600 and CSTOPB must be set. Parity, RTS/CTS, software flow control,
    // CR/NL translation, stripping, canonical mode, echo, signals or output processing each fail
    // the check.
    return ::cfgetospeed(&t) == B9600 && ::cfgetispeed(&t) == B9600 && (t.c_cflag & CSIZE) == CS8 &&
           (t.c_cflag & CSTOPB) && !(t.c_cflag & PARENB) && !(t.c_cflag & CRTSCTS) &&
           !(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP)) &&
           !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_oflag & OPOST);
}
