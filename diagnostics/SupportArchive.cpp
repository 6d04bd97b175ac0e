/*
 * Builds the support archive in memory and writes it as one .tar.gz file. Separate functions make
 * each part as text: versions, settings with passwords blanked, ports and groups.
 * WriteSupportArchive collects these, the recent errors and the tails of the link trace files as
 * name and content pairs. It lays them out as ustar blocks with TarHeader, compresses the whole
 * with Gzip and commits the result through QSaveFile. The parts read the running system: library
 * version calls, the serial port list, /etc/os-release, /etc/group and the process's own user and
 * groups.
 */
#include "SupportArchive.h"

#include "PortDiagnosis.h"
#include "RecentErrors.h"
#include "SerialPorts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QtGlobal>

#include <gnu/libc-version.h>
#include <grp.h>
#include <ibase.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <utility>
#include <vector>

namespace {

// Enough of a trace to see the last readings; a whole 4 MB trace would make
// the file too big to mail.
constexpr qint64 TraceTailBytes = 1024 * 1024;
// Every entry sits under this folder, so the archive unpacks into one directory.
const QByteArray Folder = "tnzosci24-support/";

// A ustar header block for a regular file.
QByteArray TarHeader(const QByteArray& name, qint64 size, qint64 mtime)
{
    // Fields are written into a zeroed block, so a value shorter than its field stays padded with
    // NULs. put cuts a value that is longer than its field, e.g. a name past 100 bytes.
    QByteArray header(512, '\0');
    const auto put = [&](int offset, int length, const QByteArray& value) {
        header.replace(offset, qMin(length, int(value.size())), value.left(length));
    };
    // Octal with leading zeros: octal(0644, 7) gives "0000644", and a size of 12 with 11 digits
    // gives "00000000014".
    const auto octal = [](qint64 value, int digits) {
        return QByteArray::number(value, 8).rightJustified(digits, '0');
    };
    put(0, 100, name);
    put(100, 8, octal(0644, 7));
    put(108, 8, octal(0, 7));
    put(116, 8, octal(0, 7));
    put(124, 12, octal(size, 11));
    put(136, 12, octal(mtime, 11));
    // By the ustar rule the checksum is summed with its own field read as eight blanks. It is then
    // written as six octal digits, a NUL and a blank.
    put(148, 8, QByteArray(8, ' '));
    // Type flag '0' marks a regular file; the user and group ids above are 0.
    header[156] = '0';
    put(257, 6, QByteArray("ustar\0", 6));
    put(263, 2, "00");
    unsigned sum = 0;
    for (const char c : header)
        sum += static_cast<unsigned char>(c);
    put(148, 8, octal(sum, 6) + QByteArray("\0 ", 2));
    return header;
}

bool Gzip(const QByteArray& data, QByteArray& out)
{
    z_stream stream{};
    // 15 + 16 window bits make zlib write a gzip wrapper instead of a zlib stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return false;
    // deflateBound bounds the output, so a single deflate call with Z_FINISH is made; only
    // Z_STREAM_END counts as success.
    out.resize(qsizetype(deflateBound(&stream, uLong(data.size()))) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return rc == Z_STREAM_END;
}

QByteArray FileTail(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // E.g. a 3 MB trace with a 1 MB limit is read from 2 MB on, starting after the first newline
    // there, so the tail begins with a whole line. A smaller file is read whole.
    if (file.size() > bytes) {
        file.seek(file.size() - bytes);
        file.readLine(); // from the start of a whole line
    }
    return file.readAll();
}

QByteArray Line(const QString& text)
{
    return text.toUtf8() + '\n';
}

QByteArray Line(const std::string& key, const std::string& value)
{
    return QByteArray::fromStdString("  " + key + ": " + value + "\n");
}

QString GroupName(gid_t gid)
{
    if (const group* g = ::getgrgid(gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(gid);
}

QString OsName()
{
    QFile release(QStringLiteral("/etc/os-release"));
    if (release.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : release.readAll().split('\n'))
            if (line.startsWith("PRETTY_NAME="))
                return QString::fromUtf8(line.mid(12)).remove(QLatin1Char('"'));
    }
    return QSysInfo::prettyProductName();
}

} // namespace

QByteArray SettingsWithoutPasswords(const QByteArray& settings)
{
    // Line by line on the bytes: a file brought over from Windows is in
    // Windows-1251 and stays so. Any key named Password, in any section and
    // letter case, whatever the blanks around it.
    QByteArray out;
    const QList<QByteArray> lines = settings.split('\n');
    // split leaves a trailing '\r' on each line and a final empty element after a last newline, so
    // joining with '\n' restores the same line ends.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (i > 0)
            out += '\n';
        const qsizetype equals = line.indexOf('=');
        // equals > 0 leaves lines that begin with '=' untouched. E.g. " Password = abc\r" becomes
        // " Password =(скрыт)\r".
        if (equals > 0 && line.left(equals).trimmed().toLower() == "password") {
            out += line.left(equals + 1) + QByteArray("(скрыт)");
            if (line.endsWith('\r'))
                out += '\r';
        } else {
            out += line;
        }
    }
    return out;
}

QByteArray SupportVersionsText(const QString& programVersion)
{
    QByteArray text;
    text += Line(QStringLiteral("Программа: tnzosci24 ") + programVersion);
    // qVersion reports the Qt library loaded at run time, QT_VERSION_STR the one the program was
    // built against.
    text +=
        Line(QStringLiteral("Qt: ") + QString::fromLatin1(qVersion()) +
             QStringLiteral(" (собрана с ") + QStringLiteral(QT_VERSION_STR) + QLatin1Char(')'));
    char firebird[256] = {};
    isc_get_client_version(firebird);
    text += Line(QStringLiteral("Firebird client: ") + QString::fromLatin1(firebird));
    text += Line(QStringLiteral("zlib: ") + QString::fromLatin1(zlibVersion()));
    text += Line(QStringLiteral("glibc: ") + QString::fromLatin1(gnu_get_libc_version()));
    text += Line(QStringLiteral("Система: ") + OsName());
    text += Line(QStringLiteral("Ядро: ") + QSysInfo::kernelVersion() + QLatin1Char(' ') +
                 QSysInfo::currentCpuArchitecture());
    text +=
        Line(QStringLiteral("Время: ") + QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    return text;
}

QByteArray SupportPortsText()
{
    QByteArray text;
    const std::vector<TSerialPortInfo> ports = ListSerialPorts();
    if (ports.empty())
        text += Line(QStringLiteral("Последовательных портов не найдено."));
    for (const TSerialPortInfo& port : ports) {
        text += Line(QString::fromStdString(port.DisplayName()));
        text += Line("node", port.DeviceNode);
        text += Line("stable name", port.StablePath.empty() ? "-" : port.StablePath);
        text += Line("usb id", port.VendorId.empty() ? "-" : port.VendorId + ":" + port.ProductId);
        text += Line("driver", port.Driver.empty() ? "-" : port.Driver);
        text += Line("sysfs", port.SysPath);
        const TDeviceAccess access = DescribeAccess(port.DeviceNode);
        char mode[8];
        // Four octal digits, e.g. mode 0660 prints as "0660".
        std::snprintf(mode, sizeof mode, "%04o", access.Mode);
        text += Line("access", access.Exists ? "group " + access.GroupName + ", mode " + mode +
                                                   (access.CanOpen ? ", can open" : ", cannot open")
                                             : std::string("no device node"));
        for (const TPortHolder& holder : FindPortHolders(port.DeviceNode))
            text += Line("held by", holder.Name + " (pid " + std::to_string(holder.Pid) + ")");
        const std::string problem = PortProblem(port);
        if (!problem.empty())
            text += Line("problem", problem);
        for (const auto& [key, value] : port.Properties)
            text += Line("udev " + key, value);
        text += '\n';
    }
    // These two services are reported as running or not in every archive, even when no ports were
    // found.
    for (const char* service : {"ModemManager", "brltty"})
        text += Line(QString::fromLatin1(service) + (IsProcessRunning(service)
                                                         ? QStringLiteral(": работает")
                                                         : QStringLiteral(": не запущена")));
    return text;
}

QByteArray SupportGroupsText()
{
    QByteArray text;
    const uid_t uid = ::getuid();
    const passwd* pw = ::getpwuid(uid);
    const QString user = pw != nullptr ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
    text += Line(QStringLiteral("Пользователь: %1 (uid %2)").arg(user).arg(uid));
    // The primary group comes first. getgroups with 0 only returns the count, and a second call
    // fills the list. Names already listed are skipped.
    QStringList login{GroupName(::getgid())};
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        for (const gid_t gid : groups)
            if (!login.contains(GroupName(gid)))
                login << GroupName(gid);
    text +=
        Line(QStringLiteral("Группы этого входа в систему: ") + login.join(QStringLiteral(", ")));
    // What the next login gets: the group file as it is now.
    QStringList listed;
    QFile file(QStringLiteral("/etc/group"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(':');
            // The fourth field of a group line is its comma-separated member list. Only groups
            // that name the user there are listed, so a group the user has only as primary group
            // is left out.
            if (fields.size() >= 4 && fields[3].split(',').contains(user.toLocal8Bit()))
                listed << QString::fromLocal8Bit(fields[0]);
        }
    }
    text +=
        Line(QStringLiteral("Группы по файлу /etc/group: ") + listed.join(QStringLiteral(", ")));
    return text;
}

bool WriteSupportArchive(const QString& path, const TSupportSources& sources, QString* error)
{
    std::vector<std::pair<QByteArray, QByteArray>> files;
    files.emplace_back("versions.txt", SupportVersionsText(sources.ProgramVersion));
    QFile settings(sources.SettingsFile);
    // A settings file that cannot be opened is replaced by a note, so the entry is always present.
    files.emplace_back("settings.ini", settings.open(QIODevice::ReadOnly)
                                           ? SettingsWithoutPasswords(settings.readAll())
                                           : QByteArray("(нет файла настроек)\n"));
    files.emplace_back("ports.txt", SupportPortsText());
    files.emplace_back("groups.txt", SupportGroupsText());
    const QStringList errors = RecentErrors();
    files.emplace_back("errors.txt", errors.isEmpty()
                                         ? QByteArray("(ошибок не было)\n")
                                         : errors.join(QLatin1Char('\n')).toUtf8() + '\n');
    // The older half first: a fault of a while ago may be there.
    for (const QString& trace :
         {sources.LinkTraceFile + QStringLiteral(".1"), sources.LinkTraceFile})
        if (!sources.LinkTraceFile.isEmpty() && QFileInfo::exists(trace))
            files.emplace_back(QFileInfo(trace).fileName().toUtf8(),
                               FileTail(trace, TraceTailBytes));
    // When a trace path is given but no trace file exists, a note named link-trace.log tells the
    // user how to turn the trace on.
    if (!sources.LinkTraceFile.isEmpty() && !QFileInfo::exists(sources.LinkTraceFile))
        files.emplace_back("link-trace.log",
                           "(журнал обмена не вёлся: включите «Вести журнал обмена» в "
                           "«Связь → Настройка COM-порта» и повторите обмен)\n");

    QByteArray tar;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const auto& [name, content] : files) {
        tar += TarHeader(Folder + name, content.size(), now);
        tar += content;
        // Each entry is padded to whole 512-byte blocks: 700 bytes get 324 zeros, 512 bytes get
        // none.
        tar += QByteArray((512 - content.size() % 512) % 512, '\0');
    }
    // Two zero blocks end the archive.
    tar += QByteArray(1024, '\0');
    QByteArray packed;
    if (!Gzip(tar, packed)) {
        if (error != nullptr)
            *error = QStringLiteral("Не удалось сжать сведения.");
        return false;
    }
    QSaveFile out(path);
    // Where no temporary file can be made beside path, QSaveFile writes into path directly.
    out.setDirectWriteFallback(true);
    // commit puts the finished file in place. On any failure the error names the path and gives
    // QSaveFile's reason.
    if (!out.open(QIODevice::WriteOnly) || out.write(packed) != packed.size() || !out.commit()) {
        if (error != nullptr)
            *error = QStringLiteral("Не удалось записать файл %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}
