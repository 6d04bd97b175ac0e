/*
 * Explains in Russian why a serial port cannot be opened or why the instrument stays silent,
 * judged from the live system. It reads the device's owner and mode, the group file, and each
 * process's open descriptors under the proc root, and checks whether ModemManager or brltty is
 * running. DescribeAccess and FindPortHolders gather these facts; AccessReason, BusyReason and
 * GrabberWarning word them. The public functions pick among those texts by the open error or by
 * what they find, in a fixed order. The proc root and group file come from the TSystemView.
 */
#include "PortDiagnosis.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// One line of the group file: its name, its numeric gid and its comma-separated members.
struct TGroupEntry
{
    std::string Name;
    unsigned Gid = 0;
    std::vector<std::string> Members;
};

// getline drops a trailing empty field, and the extra push restores it. Example: "dialout:x:20:"
// gives "dialout", "x", "20" and "", four fields with an empty member list.
std::vector<std::string> Split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!s.empty() && s.back() == separator)
        parts.emplace_back();
    return parts;
}

// The group file as the system has it now, which is what the next login
// will get; this login's groups were fixed when it began.
std::vector<TGroupEntry> ReadGroupFile(const std::string& file)
{
    std::vector<TGroupEntry> groups;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = Split(line, ':');
        // Lines with fewer than four fields, no name, or a gid that is not all digits are skipped.
        if (fields.size() < 4 || fields[0].empty() || fields[2].empty() ||
            !std::all_of(fields[2].begin(), fields[2].end(),
                         [](unsigned char c) { return std::isdigit(c); }))
            continue;
        TGroupEntry group;
        group.Name = fields[0];
        group.Gid = unsigned(std::stoul(fields[2]));
        for (const std::string& member : Split(fields[3], ','))
            if (!member.empty())
                group.Members.push_back(member);
        groups.push_back(std::move(group));
    }
    return groups;
}

std::string UserName()
{
    // Falls back to the numeric uid when the password database has no entry.
    if (const passwd* pw = ::getpwuid(::getuid()))
        return pw->pw_name;
    return std::to_string(::getuid());
}

unsigned PrimaryGroup(const std::string& user)
{
    if (const passwd* pw = ::getpwnam(user.c_str()))
        return pw->pw_gid;
    // unsigned(-1) stands for no such user.
    return unsigned(-1);
}

bool LoginHasGroup(unsigned gid)
{
    if (::getegid() == gid || ::getgid() == gid)
        return true;
    // getgroups with 0 returns only the count. A failed second call gives -1, which is clamped to
    // 0, so nothing is searched.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid_t(gid)) !=
           groups.begin() + std::max(got, 0);
}

std::string ReadFirstLine(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool IsNumber(const char* s)
{
    // An empty name is not a number; only non-empty, all-digit names count.
    return *s != '\0' &&
           std::all_of(s, s + std::strlen(s), [](unsigned char c) { return std::isdigit(c); });
}

// Calls f(pid) for every process directory under the proc root.
template <class F> void ForEachProcess(const TSystemView& view, F f)
{
    // Only all-digit entries are processes. If the root cannot be opened, f is never called.
    DIR* proc = ::opendir(view.ProcRoot.c_str());
    if (proc == nullptr)
        return;
    while (dirent* entry = ::readdir(proc))
        if (IsNumber(entry->d_name))
            f(std::atoi(entry->d_name));
    ::closedir(proc);
}

std::string ProcessName(const TSystemView& view, int pid)
{
    return ReadFirstLine(view.ProcRoot + "/" + std::to_string(pid) + "/comm");
}

std::string Quoted(const std::string& s)
{
    return "«" + s + "»";
}

std::string HoldersText(const std::vector<TPortHolder>& holders)
{
    std::string text;
    for (const TPortHolder& holder : holders) {
        if (!text.empty())
            text += ", ";
        // A process whose name could not be read shows as «?». Example: «minicom» (процесс 812),
        // «?» (процесс 907).
        text += Quoted(holder.Name.empty() ? "?" : holder.Name) + " (процесс " +
                std::to_string(holder.Pid) + ")";
    }
    return text;
}

const TSerialPortInfo* PortAt(const std::vector<TSerialPortInfo>& ports, const std::string& path)
{
    // An empty path finds nothing, without a search.
    return path.empty() ? nullptr : FindPort(ports, path);
}

std::string AccessReason(const std::string& path, const TSystemView& view)
{
    const TDeviceAccess access = DescribeAccess(path, view);
    const std::string group =
        access.GroupName.empty() ? std::to_string(access.Gid) : access.GroupName;
    const std::string user = access.UserName;
    // Three cases, checked in this order. If the login already has the group, only the mode can be
    // at fault. If the user is in the group file or has it as primary group, the login predates
    // that. Otherwise the user lacks the group altogether.
    if (access.InGroupNow) {
        char mode[8];
        // The permission bits as four octal digits, such as 0660, which fit the eight-byte buffer.
        std::snprintf(mode, sizeof mode, "%04o", access.Mode & 07777);
        return "Нет доступа к " + path + ": пользователь " + user + " входит в группу " + group +
               ", но права устройства (" + mode +
               ") не дают группе чтения и записи. Их меняют правила udev системы; обратитесь к "
               "администратору.";
    }
    if (access.Listed)
        return "Нет доступа к " + path + ": устройство принадлежит группе " + group +
               ". Пользователь " + user +
               " уже записан в эту группу, но текущий вход в систему был сделан до этого: "
               "выйдите из системы и войдите снова.";
    return "Нет доступа к " + path + ": устройство принадлежит группе " + group +
           ", а пользователь " + user + " в неё не входит. Добавьте его командой «sudo adduser " +
           user + " " + group + "», затем выйдите из системы и войдите снова.";
}

// The holders but this program, which may have the port open for a check.
std::vector<TPortHolder> OtherHolders(const std::string& path, const TSystemView& view)
{
    std::vector<TPortHolder> holders = FindPortHolders(path, view);
    const int self = ::getpid();
    holders.erase(std::remove_if(holders.begin(), holders.end(),
                                 [self](const TPortHolder& h) { return h.Pid == self; }),
                  holders.end());
    return holders;
}

std::string BusyReason(const std::string& path, const TSystemView& view)
{
    const std::vector<TPortHolder> holders = OtherHolders(path, view);
    // An empty list happens because FindPortHolders skips processes whose fd directory it cannot
    // open, so a holder run by another user stays hidden.
    if (holders.empty())
        return "Порт " + path +
               " занят другой программой. Её не видно: она запущена другим пользователем или "
               "системой; команда «sudo fuser -v " +
               path + "» назовёт её. Закройте её и повторите.";
    return "Порт " + path + " занят: его держит " + HoldersText(holders) +
           ". Закройте эту программу и повторите.";
}

// USB ids that brltty's rules claim for braille displays; cheap adapters use
// the same chips.
bool BrlttyClaims(const TSerialPortInfo& port)
{
    static const char* const ids[] = {"0403:6001", "10c4:ea60", "10c4:ea80", "1a86:7523"};
    // The strings are compared exactly, so case and leading zeros of the ids must match the table.
    const std::string id = port.VendorId + ":" + port.ProductId;
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

bool ModemManagerInterferes(const TSerialPortInfo& port, const TSystemView& view)
{
    const auto ignore = port.Properties.find("ID_MM_DEVICE_IGNORE");
    // A udev property ID_MM_DEVICE_IGNORE of "1" means the service leaves the port alone. Any
    // other value, or none, counts as interference for a USB port while ModemManager runs.
    const bool leftAlone = ignore != port.Properties.end() && ignore->second == "1";
    return port.Kind == TPortKind::Usb && !leftAlone && IsProcessRunning("ModemManager", view);
}

bool BrlttyInterferes(const TSerialPortInfo& port, const TSystemView& view)
{
    return port.Kind == TPortKind::Usb && BrlttyClaims(port) && IsProcessRunning("brltty", view);
}

} // namespace

std::vector<TPortHolder> FindPortHolders(const std::string& path, const TSystemView& view)
{
    std::vector<TPortHolder> holders;
    struct stat device
    {
    };
    // A path that cannot be stat'ed has no holders.
    if (::stat(path.c_str(), &device) != 0)
        return holders;
    const bool isDevice = S_ISCHR(device.st_mode);
    ForEachProcess(view, [&](int pid) {
        const std::string fdDir = view.ProcRoot + "/" + std::to_string(pid) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (fds == nullptr)
            return; // another user's process
        bool holds = false;
        while (dirent* entry = ::readdir(fds)) {
            if (!IsNumber(entry->d_name))
                continue;
            struct stat open
            {
            };
            if (::stat((fdDir + "/" + entry->d_name).c_str(), &open) != 0)
                continue;
            // For a character device, any open file with the same device number counts, whatever
            // path opened it; for other files it must be the same device and inode. stat follows
            // each fd link to its target.
            holds = isDevice ? S_ISCHR(open.st_mode) && open.st_rdev == device.st_rdev
                             : open.st_dev == device.st_dev && open.st_ino == device.st_ino;
            if (holds)
                break;
        }
        ::closedir(fds);
        if (holds)
            holders.push_back({pid, ProcessName(view, pid)});
    });
    // Sorted by pid, so the order, and the first holder PortListNote names, do not depend on
    // directory order.
    std::sort(holders.begin(), holders.end(),
              [](const TPortHolder& a, const TPortHolder& b) { return a.Pid < b.Pid; });
    return holders;
}

bool IsProcessRunning(const std::string& name, const TSystemView& view)
{
    bool running = false;
    // Names are compared exactly with each process's comm. Once one matches, the || skips reading
    // the rest.
    ForEachProcess(view, [&](int pid) { running = running || ProcessName(view, pid) == name; });
    return running;
}

TDeviceAccess DescribeAccess(const std::string& path, const TSystemView& view)
{
    TDeviceAccess access;
    access.UserName = UserName();
    struct stat st
    {
    };
    // On a failed stat only UserName is set, and Exists stays false.
    if (::stat(path.c_str(), &st) != 0)
        return access;
    access.Exists = true;
    // Read and write are tested together, as the port is opened for both.
    access.CanOpen = ::access(path.c_str(), R_OK | W_OK) == 0;
    access.Gid = st.st_gid;
    access.Mode = st.st_mode & 07777;
    access.InGroupNow = LoginHasGroup(st.st_gid);
    // The first group-file entry with the device's gid gives the name. The user is Listed if any
    // such entry names them.
    for (const TGroupEntry& group : ReadGroupFile(view.GroupFile)) {
        if (group.Gid != st.st_gid)
            continue;
        if (access.GroupName.empty())
            access.GroupName = group.Name;
        if (std::find(group.Members.begin(), group.Members.end(), access.UserName) !=
            group.Members.end())
            access.Listed = true;
    }
    // A gid with no entry in the file gets its name from getgrgid. If that fails too, callers show
    // the number.
    if (access.GroupName.empty())
        if (const group* g = ::getgrgid(st.st_gid))
            access.GroupName = g->gr_name;
    // A primary group need not appear in the member list, so it is checked separately.
    access.Listed = access.Listed || PrimaryGroup(access.UserName) == st.st_gid;
    return access;
}

std::string GrabberWarning(const TSerialPortInfo& port, const TSystemView& view)
{
    std::string warning;
    if (ModemManagerInterferes(port, view))
        warning += "Работает служба ModemManager: она опрашивает USB-адаптеры, приняв их за "
                   "модемы, и мешает обмену с прибором. Установите программу из её пакета (его "
                   "правило udev велит ModemManager не трогать такие адаптеры) или остановите "
                   "службу: «sudo systemctl stop ModemManager».";
    if (BrlttyInterferes(port, view)) {
        // When both warnings apply they are joined by one space.
        if (!warning.empty())
            warning += ' ';
        warning += "Работает служба brltty (для брайлевских дисплеев): она захватывает адаптеры "
                   "с кодом " +
                   port.VendorId + ":" + port.ProductId +
                   ". Если брайлевский дисплей не нужен, удалите её: «sudo apt remove brltty».";
    }
    return warning;
}

std::string PortOpenReason(const std::string& path, int openError, const TSystemView& view)
{
    // 0 means the open succeeded, so there is nothing to explain.
    if (openError == 0)
        return {};
    std::string reason;
    switch (openError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        reason = "Устройство " + path +
                 " не найдено: адаптер не подключён или это не тот порт. Проверьте кабель и "
                 "выберите порт в «Связь → Настройка COM-порта».";
        break;
    case EACCES:
    case EPERM:
        reason = AccessReason(path, view);
        break;
    case EBUSY:
    case EWOULDBLOCK:
        reason = BusyReason(path, view);
        break;
    case ENOTTY:
        reason = "Устройство " + path + " не является последовательным портом.";
        break;
    default: {
        char buffer[256];
        // GNU strerror_r may return its own static text instead of filling buffer.
        const char* text = ::strerror_r(openError, buffer, sizeof buffer);
        reason = "Системная ошибка при открытии " + path + ": " + text + ".";
        break;
    }
    }
    // Whatever the error, a grabber warning goes on its own line when the path is one of the
    // listed serial ports.
    const std::vector<TSerialPortInfo> ports = ListSerialPorts();
    if (const TSerialPortInfo* port = PortAt(ports, path)) {
        const std::string warning = GrabberWarning(*port, view);
        if (!warning.empty())
            reason += "\n" + warning;
    }
    return reason;
}

std::string SilenceAdvice(const std::string& path, const TSystemView& view)
{
    std::string advice = "Прибор не отвечает. Проверьте, что он включён и кабель подключён к "
                         "выбранному порту";
    // With no path chosen, the text names none and no port is looked up.
    advice += path.empty() ? "." : " (" + path + ").";
    const std::vector<TSerialPortInfo> ports = ListSerialPorts();
    if (const TSerialPortInfo* port = PortAt(ports, path)) {
        const std::string warning = GrabberWarning(*port, view);
        if (!warning.empty())
            advice += "\n" + warning;
    }
    return advice;
}

std::string PortListNote(const TSerialPortInfo& port, const TSystemView& view)
{
    const TDeviceAccess access = DescribeAccess(port.DeviceNode, view);
    // Short notes for a port list, where the first match wins: access, then a holder other than
    // this program (the lowest pid), then brltty, then ModemManager. The note is empty when none
    // applies.
    if (access.Exists && !access.CanOpen) {
        const std::string group =
            access.GroupName.empty() ? std::to_string(access.Gid) : access.GroupName;
        if (access.InGroupNow) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", access.Mode & 07777);
            return std::string("нет доступа: права устройства ") + mode;
        }
        return access.Listed ? "нет доступа до нового входа в систему"
                             : "нет доступа: нужна группа " + group;
    }
    const std::vector<TPortHolder> holders = OtherHolders(port.DeviceNode, view);
    if (!holders.empty())
        return "занят: " + holders.front().Name + ", процесс " +
               std::to_string(holders.front().Pid);
    if (BrlttyInterferes(port, view))
        return "его может захватить служба brltty";
    if (ModemManagerInterferes(port, view))
        return "ему может мешать служба ModemManager";
    return {};
}

std::string PortProblem(const TSerialPortInfo& port, const TSystemView& view)
{
    const TDeviceAccess access = DescribeAccess(port.DeviceNode, view);
    // The same order as PortListNote, with the full texts; the last step may give an empty text.
    if (access.Exists && !access.CanOpen)
        return AccessReason(port.DeviceNode, view);
    const std::vector<TPortHolder> holders = OtherHolders(port.DeviceNode, view);
    if (!holders.empty())
        return BusyReason(port.DeviceNode, view);
    return GrabberWarning(port, view);
}
