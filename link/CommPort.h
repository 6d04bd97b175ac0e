#pragma once
// One serial device for the link to the instrument: opened by COM port number
// with the link's fixed line settings, read with time-outs derived from the time
// of one character, and given back with the settings it had before.
//
// Every operation returns a truth value and throws nothing. The reason of a
// failed open is kept (LastOpenError) so the user can be told what to do.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Read and write time-outs in milliseconds, applied by ReadData and WriteData.
// A read of N bytes ends when N bytes have arrived, when more than
// ReadIntervalTimeout passes between two bytes (after the first one), or when
// N * ReadTotalTimeoutMultiplier + ReadTotalTimeoutConstant has passed. An
// interval of 0xFFFFFFFF with no total time-out takes what is there at once.
struct TCommTimeouts
{
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// The frame format of the line, enough to know how long one character takes.
struct TLineSettings
{
    static constexpr uint8_t NoParity = 0;
    static constexpr uint8_t OneStopBit = 0;
    static constexpr uint8_t One5StopBits = 1;
    static constexpr uint8_t TwoStopBits = 2;

    uint32_t BaudRate = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = NoParity;
    uint8_t StopBits = OneStopBit;
};

// The byte operations are virtual so that a scripted line can stand in for a
// device where real time-outs would get in the way (the fuzz targets).
class TCommPort
{
public:
    using TPortPathResolver = std::function<std::string(int)>;

    TCommPort();
    virtual ~TCommPort();
    TCommPort(const TCommPort&) = delete;
    TCommPort& operator=(const TCommPort&) = delete;

    // Opens COM port n (see PortPath) at 8 data bits, no parity, two stop bits,
    // no flow control, DTR raised and RTS low. An open port is closed first.
    bool OpenPort(int32_t portNumber, uint32_t baudRate);
    // The same on a device given by path (a port not yet chosen for good);
    // portNumber only names it in the trace.
    bool OpenPortAt(int32_t portNumber, const std::string& path, uint32_t baudRate);
    // Restores the settings found at open and closes; false when not open.
    bool ClosePort();
    bool IsOpen() const { return FPortHandle != -1; }

    virtual bool ReadData(void* buffer, uint32_t count, uint32_t& bytesRead);
    virtual bool WriteData(const void* buffer, uint32_t count, uint32_t& bytesWritten);

    // The total read time-out constant in ms; kept also while closed.
    uint32_t GetReadTimeout() const { return FTimeouts.ReadTotalTimeoutConstant; }
    bool SetReadTimeout(uint32_t milliseconds);

    virtual bool PurgeInput();
    virtual bool PurgeOutput();
    bool PurgeAll();
    // Reads and drops input until none has come for quietMs, for at most
    // maxMs; true when the line fell quiet.
    virtual bool DrainInput(uint32_t quietMs, uint32_t maxMs);

    // Seconds one character takes on the line; 0 when the baud rate is 0.
    static double CharTime(const TLineSettings& settings);

    int32_t PortNumber() const { return FPortNumber; }
    // errno of the last failed open; 0 after a successful one.
    int LastOpenError() const { return FLastOpenError; }
    // Whether the device went away under the open port (an adapter pulled
    // out, the line hung up): every later read and write fails at once.
    // Cleared by the next open.
    bool DeviceLost() const { return FDeviceLost; }
    const TCommTimeouts& Timeouts() const { return FTimeouts; }

    // The application maps port numbers to device paths (its settings file);
    // with no resolver, or an empty answer, COM n is /dev/ttyS<n-1>.
    static void SetPortPathResolver(TPortPathResolver resolver);
    static std::string DefaultPortPath(int n);
    static std::string PortPath(int n);

private:
    bool OpenDevice(const std::string& path, uint32_t baudRate);
    void ApplyLineSettings(uint32_t baudRate);
    void SetModemLines();
    void RestoreModemLines();
    // Notes a failed read or write; false, for returning.
    bool Failed(int err);

    int FPortHandle = -1;
    int32_t FPortNumber = -1;
    TCommTimeouts FTimeouts;
    TLineSettings FDCB;
    // The terminal settings, working and as found at open, with the modem
    // lines; kept out of this header so that <termios.h> macros stay out of
    // every file that uses the port.
    struct TTerminalState;
    std::unique_ptr<TTerminalState> FTerminal;
    int FLastOpenError = 0;
    bool FDeviceLost = false;
};
