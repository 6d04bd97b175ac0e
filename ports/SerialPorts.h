#pragma once
// The serial ports present on this computer, named the way a user recognises
// them: built-in ports that exist in hardware (not the phantom ttyS nodes the
// kernel makes for every possible one), USB adapters with their maker, model
// and serial number, and Bluetooth serial ports. Texts are UTF-8.
//
// Read through libudev, not QSerialPortInfo: that gives no /dev/serial/by-id
// names (the ones that survive replugging), leaves out ports that lack udev's
// database, and tells nothing of plugging; this library stays free of Qt, like
// the link.

#include <map>
#include <memory>
#include <string>
#include <vector>

enum class TPortKind
{
    BuiltIn,   // a UART of the computer itself (ttyS, ttyAMA...)
    Usb,       // a USB–serial adapter (ttyUSB) or a USB modem class device (ttyACM)
    Bluetooth, // a Bluetooth serial link (rfcomm)
    Other,
};

struct TSerialPortInfo
{
    std::string Name;       // kernel name: ttyUSB0
    std::string DeviceNode; // /dev/ttyUSB0
    // /dev/serial/by-id/...: the same whichever USB socket the adapter is in;
    // empty for ports that have none (built-in, Bluetooth).
    std::string StablePath;
    TPortKind Kind = TPortKind::Other;
    std::string Vendor;    // "FTDI"
    std::string Model;     // "FT232R USB UART"
    std::string Serial;    // "A50285BI"
    std::string VendorId;  // "0403", lower case
    std::string ProductId; // "6001"
    std::string Driver;    // "ftdi_sio"
    std::string SysPath;   // /sys/devices/...
    // Every udev property of the device, for the support file.
    std::map<std::string, std::string> Properties;

    // The name the program stores: the stable one when there is one.
    const std::string& PreferredPath() const
    {
        return StablePath.empty() ? DeviceNode : StablePath;
    }
    // "FTDI FT232R USB UART, № A50285BI — /dev/ttyUSB0"
    std::string DisplayName() const;
    // Whether path names this port (its node, its stable name or any link).
    bool IsNamedBy(const std::string& path) const;
};

// All ports present now, built-in ones first, then by kernel name (ttyUSB2
// before ttyUSB10). Never throws; an empty list when udev cannot be asked.
std::vector<TSerialPortInfo> ListSerialPorts();

// The port among ports that path names, or nullptr.
const TSerialPortInfo* FindPort(const std::vector<TSerialPortInfo>& ports, const std::string& path);

// Tells when a tty device is added or removed. Poll Fd() for reading (a
// QSocketNotifier in the window), then call TakeChanges().
class TSerialPortMonitor
{
public:
    TSerialPortMonitor();
    ~TSerialPortMonitor();
    TSerialPortMonitor(const TSerialPortMonitor&) = delete;
    TSerialPortMonitor& operator=(const TSerialPortMonitor&) = delete;

    // -1 when no monitor could be made (the list is then refreshed by time).
    int Fd() const;
    // Reads every pending event; true when one of them was a tty device's.
    bool TakeChanges();

    // Whether udevd runs to tell of plugging (not in many containers).
    static bool UdevRunning();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
