/*
 * Lists the serial ports present through libudev and watches for ports being plugged in or
 * removed. ListSerialPorts scans the tty subsystem and skips virtual nodes other than rfcomm. It
 * hands each remaining device to Describe, which fills a TSerialPortInfo from the device's udev
 * properties, its parent's driver and, for USB, the usb_device ancestor's descriptor attributes,
 * with udev database properties as the fallback. The list is sorted by kind, name stem and
 * trailing number. FindPort matches a path against that list, and TSerialPortMonitor owns a udev
 * context with a netlink monitor whose Fd is polled before TakeChanges drains the events.
 */
#include "SerialPorts.h"

#include <libudev.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <tuple>

namespace {

// Gives each libudev object kind its own unref call, so a TUdevPtr releases what was made on every
// return path of the functions that use it.
struct TUdevDeleter
{
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <class T> using TUdevPtr = std::unique_ptr<T, TUdevDeleter>;

// Turns libudev's nullable C strings into text, so a missing property or attribute reads as an
// empty string.
std::string Text(const char* s)
{
    return s != nullptr ? std::string(s) : std::string();
}

// "/dev/ttyUSB0" gives "ttyUSB0", and a path without a slash comes back whole.
std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool StartsWith(const std::string& s, const char* prefix)
{
    // An rfind starting at position 0 can only match at index 0, so this is a prefix test.
    return s.rfind(prefix, 0) == 0;
}

std::string Trimmed(std::string s)
{
    // The cast to unsigned char keeps isspace defined for bytes above 127, such as those in UTF-8
    // names.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    return s.substr(start);
}

// udev's *_ENC properties escape blanks and other bytes as \xNN.
std::string DecodeUdevText(const std::string& encoded)
{
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // An escape is decoded only when four characters remain: for "A\x20B", i=1 sees 'x', '2'
        // and '0', appends a blank and skips three more, giving "A B". A cut-off "\x2" at the end
        // is copied as it stands.
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(encoded[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(encoded[i + 3]))) {
            out += static_cast<char>(std::stoi(encoded.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += encoded[i];
        }
    }
    return Trimmed(out);
}

std::string Property(udev_device* d, const char* key)
{
    return Text(udev_device_get_property_value(d, key));
}

std::string Attribute(udev_device* d, const char* name)
{
    return d != nullptr ? Trimmed(Text(udev_device_get_sysattr_value(d, name))) : std::string();
}

// A name from the device's descriptor when the kernel has it, else from udev's
// database (which only udevd fills).
std::string Described(udev_device* usb, const char* attribute, udev_device* tty,
                      const char* encodedKey, const char* plainKey)
{
    // The kernel attribute wins, then the decoded _ENC property, and only then the plain property,
    // whose underscores are turned into blanks.
    std::string s = Attribute(usb, attribute);
    if (s.empty())
        s = DecodeUdevText(Property(tty, encodedKey));
    if (s.empty()) {
        s = Property(tty, plainKey);
        std::replace(s.begin(), s.end(), '_', ' ');
    }
    return s;
}

// A ttyS node exists for every UART the kernel could drive; one with no
// hardware behind it has the port type 0 (unknown) and cannot be used.
bool IsPhantomUart(udev_device* tty)
{
    const std::string type = Attribute(tty, "type");
    // A node without a type attribute is not treated as phantom; only an explicit "0" drops it.
    return !type.empty() && type == "0";
}

// The /dev/serial/by-id link of a node: udev lists it among the device's
// links; without udevd's database the folder itself is looked at.
std::string StableLinkOf(udev_device* tty, const std::string& name)
{
    // DEVLINKS is a blank-separated list, and the first link under /dev/serial/by-id/ is returned.
    const std::string links = Property(tty, "DEVLINKS");
    std::size_t start = 0;
    while (start < links.size()) {
        // At the last link find gives npos, which min clamps to the size, so the substring ends
        // there and start steps past the end to stop the loop.
        const std::size_t end = std::min(links.find(' ', start), links.size());
        const std::string link = links.substr(start, end - start);
        if (StartsWith(link, "/dev/serial/by-id/"))
            return link;
        start = end + 1;
    }
    const std::string folder = "/dev/serial/by-id";
    std::string found;
    // In the fallback, each folder entry is read as a symlink and the last part of its target is
    // compared with the kernel name, e.g. "../../ttyUSB0" matches "ttyUSB0". The result is empty
    // when the folder is missing or no link matches.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string link = folder + '/' + entry->d_name;
            char target[4096];
            // One byte is kept free because readlink does not terminate the text; the next
            // accepted line adds the terminator.
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            if (BaseName(target) == name) {
                found = link;
                break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

std::optional<TSerialPortInfo> Describe(udev_device* tty)
{
    TSerialPortInfo port;
    port.Name = Text(udev_device_get_sysname(tty));
    port.DeviceNode = Text(udev_device_get_devnode(tty));
    // When udev reports no node, the /dev path is built from the kernel name.
    if (port.DeviceNode.empty())
        port.DeviceNode = "/dev/" + port.Name;
    port.SysPath = Text(udev_device_get_syspath(tty));
    for (udev_list_entry* e = udev_device_get_properties_list_entry(tty); e != nullptr;
         e = udev_list_entry_get_next(e))
        port.Properties[Text(udev_list_entry_get_name(e))] = Text(udev_list_entry_get_value(e));

    udev_device* parent = udev_device_get_parent(tty);
    // rfcomm ports are kept even without a parent device, which drops every other parentless tty.
    const bool bluetooth = StartsWith(port.Name, "rfcomm");
    // Consoles, pseudo-terminals and the like have no device behind them.
    if (parent == nullptr && !bluetooth)
        return std::nullopt;
    if (parent != nullptr)
        port.Driver = Text(udev_device_get_driver(parent));

    // The descriptor attributes are read from the usb_device ancestor; a port without one falls
    // through to the Bluetooth or built-in branches.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (usb != nullptr) {
        port.Kind = TPortKind::Usb;
        port.Vendor = Described(usb, "manufacturer", tty, "ID_VENDOR_ENC", "ID_VENDOR");
        port.Model = Described(usb, "product", tty, "ID_MODEL_ENC", "ID_MODEL");
        port.Serial = Attribute(usb, "serial");
        if (port.Serial.empty())
            port.Serial = Property(tty, "ID_SERIAL_SHORT");
        port.VendorId = Attribute(usb, "idVendor");
        if (port.VendorId.empty())
            port.VendorId = Property(tty, "ID_VENDOR_ID");
        port.ProductId = Attribute(usb, "idProduct");
        if (port.ProductId.empty())
            port.ProductId = Property(tty, "ID_MODEL_ID");
        // Both ids are lower-cased whether they came from sysfs or from udev properties, so a
        // single form is compared.
        for (std::string* id : {&port.VendorId, &port.ProductId})
            std::transform(id->begin(), id->end(), id->begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
        port.StablePath = StableLinkOf(tty, port.Name);
    } else if (bluetooth) {
        port.Kind = TPortKind::Bluetooth;
    } else {
        // Only ports with neither a USB ancestor nor an rfcomm name are checked for being phantom.
        if (IsPhantomUart(tty))
            return std::nullopt;
        port.Kind = TPortKind::BuiltIn;
    }
    return port;
}

// ttyS2 before ttyS10: the digits at the end compare as a number.
std::tuple<int, std::string, long> SortKey(const TSerialPortInfo& port)
{
    // "ttyUSB10" gives the stem "ttyUSB" and the number 10, while a name without trailing digits
    // gets -1 and sorts before the numbered ones of its stem. Kind compares first, in the enum's
    // order.
    std::size_t digits = port.Name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(port.Name[digits - 1])))
        --digits;
    const std::string stem = port.Name.substr(0, digits);
    const long number = digits < port.Name.size() ? std::stol(port.Name.substr(digits)) : -1;
    return {int(port.Kind), stem, number};
}

} // namespace

std::string TSerialPortInfo::DisplayName() const
{
    std::string name;
    switch (Kind) {
    case TPortKind::BuiltIn: {
        // The number users know the port by: ttyS0 is COM1.
        const std::string prefix = "ttyS";
        // Only "ttyS" followed by digits alone gets a COM number: ttyS0 becomes COM1 and ttyS3
        // becomes COM4. Other names, such as ttyAMA0, get the plain label.
        if (StartsWith(Name, prefix.c_str()) && Name.size() > prefix.size() &&
            std::all_of(Name.begin() + long(prefix.size()), Name.end(),
                        [](unsigned char c) { return std::isdigit(c); }))
            name = "Встроенный порт COM" + std::to_string(std::stol(Name.substr(4)) + 1);
        else
            name = "Встроенный порт";
        break;
    }
    case TPortKind::Usb:
        name = Vendor;
        // A model starting with the vendor text replaces the vendor, so the vendor is not shown
        // twice. Otherwise vendor and model are joined with a blank, and an empty vendor leaves
        // just the model.
        if (!Model.empty() && Model.rfind(Vendor, 0) != 0)
            name += (name.empty() ? "" : " ") + Model;
        else if (!Model.empty())
            name = Model;
        // With no names at all, the ids are shown instead, e.g. "USB-адаптер 0403:6001".
        if (name.empty())
            name = "USB-адаптер " + VendorId + ":" + ProductId;
        if (!Serial.empty())
            name += ", № " + Serial;
        break;
    case TPortKind::Bluetooth:
        name = "Bluetooth";
        break;
    case TPortKind::Other:
        name = "Последовательный порт";
        break;
    }
    return name + " — " + DeviceNode;
}

bool TSerialPortInfo::IsNamedBy(const std::string& path) const
{
    if (path.empty())
        return false;
    if (path == DeviceNode || path == StablePath)
        return true;
    const auto links = Properties.find("DEVLINKS");
    if (links == Properties.end())
        return false;
    // Padding both the list and the path with blanks matches whole links only, so "/dev/ttyUSB1"
    // does not match inside "/dev/ttyUSB10".
    const std::string padded = " " + links->second + " ";
    return padded.find(" " + path + " ") != std::string::npos;
}

std::vector<TSerialPortInfo> ListSerialPorts()
{
    std::vector<TSerialPortInfo> ports;
    // Failing to make the context or the enumerator gives an empty list rather than an error.
    TUdevPtr<udev> context(udev_new());
    if (!context)
        return ports;
    TUdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate)
        return ports;
    udev_enumerate_add_match_subsystem(enumerate.get(), "tty");
    udev_enumerate_scan_devices(enumerate.get());
    for (udev_list_entry* e = udev_enumerate_get_list_entry(enumerate.get()); e != nullptr;
         e = udev_list_entry_get_next(e)) {
        // Consoles and pseudo-terminals, most of the list, have no device
        // behind them; they are passed over before udev reads their details.
        const std::string syspath = Text(udev_list_entry_get_name(e));
        // The virtual path is tested before a udev_device is made, so the many console and
        // pseudo-terminal nodes cost no property reads; rfcomm nodes are still let through.
        if (syspath.find("/devices/virtual/") != std::string::npos &&
            !StartsWith(BaseName(syspath), "rfcomm"))
            continue;
        TUdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), syspath.c_str()));
        if (!device)
            continue;
        try {
            if (auto port = Describe(device.get()))
                ports.push_back(std::move(*port));
        } catch (const std::exception&) {
            // A device with unreadable details is left out, not the whole list.
        }
    }
    // SortKey is recomputed on every comparison; the lists are short.
    std::sort(ports.begin(), ports.end(), [](const TSerialPortInfo& a, const TSerialPortInfo& b) {
        return SortKey(a) < SortKey(b);
    });
    return ports;
}

const TSerialPortInfo* FindPort(const std::vector<TSerialPortInfo>& ports, const std::string& path)
{
    for (const TSerialPortInfo& port : ports)
        if (port.IsNamedBy(path))
            return &port;
    // A by-id link of an adapter whose node udev has not linked yet, or a
    // path written by hand through another link: compare where it leads.
    char target[4096];
    // This is reached only when no port claims the path directly. Only one level of link is
    // followed, and a path that is not a symlink gives nullptr.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        const std::string name = BaseName(target);
        for (const TSerialPortInfo& port : ports)
            if (port.Name == name)
                return &port;
    }
    return nullptr;
}

// Keeps the libudev types out of the header. Context is declared before Monitor, so it is
// destroyed after the monitor that was made from it.
struct TSerialPortMonitor::TState
{
    TUdevPtr<udev> Context;
    TUdevPtr<udev_monitor> Monitor;
};

// Each failed step leaves Monitor empty, which Fd reports as -1 and TakeChanges as no change.
TSerialPortMonitor::TSerialPortMonitor() : FState(std::make_unique<TState>())
{
    FState->Context.reset(udev_new());
    if (!FState->Context)
        return;
    FState->Monitor.reset(udev_monitor_new_from_netlink(FState->Context.get(), "udev"));
    if (!FState->Monitor)
        return;
    udev_monitor_filter_add_match_subsystem_devtype(FState->Monitor.get(), "tty", nullptr);
    // The monitor is dropped when receiving cannot be enabled, so Fd never hands out a socket that
    // would stay silent.
    if (udev_monitor_enable_receiving(FState->Monitor.get()) < 0)
        FState->Monitor.reset();
}

TSerialPortMonitor::~TSerialPortMonitor() = default;

int TSerialPortMonitor::Fd() const
{
    return FState->Monitor ? udev_monitor_get_fd(FState->Monitor.get()) : -1;
}

bool TSerialPortMonitor::UdevRunning()
{
    // The presence of udevd's control socket is taken to mean udevd runs; nothing checks that it
    // answers.
    return ::access("/run/udev/control", F_OK) == 0;
}

bool TSerialPortMonitor::TakeChanges()
{
    if (!FState->Monitor)
        return false;
    bool changed = false;
    // The monitor's socket is non-blocking: this ends when nothing is left.
    while (TUdevPtr<udev_device> device{udev_monitor_receive_device(FState->Monitor.get())}) {
        const std::string action = Text(udev_device_get_action(device.get()));
        // Events with any other action are still drained but do not count as a change.
        if (action == "add" || action == "remove" || action == "change")
            changed = true;
    }
    return changed;
}
