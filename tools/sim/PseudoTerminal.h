#pragma once
// The master side of a pseudo-terminal: the program under test opens the slave
// path as if it were a serial port, and whoever holds the master plays the
// instrument.

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TPseudoTerminal
{
public:
    TPseudoTerminal() = default;
    ~TPseudoTerminal();
    TPseudoTerminal(const TPseudoTerminal&) = delete;
    TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

    // Opens a new master (non-blocking); false with errno kept in LastError().
    bool Open();
    void Close();
    bool IsOpen() const { return FMaster != -1; }
    int MasterFd() const { return FMaster; }
    const std::string& SlavePath() const { return FSlavePath; }
    int LastError() const { return FLastError; }

    // Reads until count bytes arrived or timeoutMs passed; also stops when
    // nobody holds the slave open.
    std::vector<uint8_t> Read(std::size_t count, int timeoutMs);
    bool Write(const void* data, std::size_t size);
    bool Write(const std::vector<uint8_t>& data) { return Write(data.data(), data.size()); }

    // The master reads and sets the slave's line settings.
    bool GetSlaveSettings(termios& settings) const;
    bool SetSlaveSettings(const termios& settings);

private:
    int FMaster = -1;
    std::string FSlavePath;
    int FLastError = 0;
};

// Whether a terminal is set as the instrument's line wants it: 9600 baud,
// 8 data bits, no parity, two stop bits, raw, no flow control.
bool IsInstrumentLineSetting(const termios& settings);
