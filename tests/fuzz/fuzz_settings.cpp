// The settings file: any bytes as the file (up to MaxLines lines), then a few
// writes of names and values the input chooses. Reading never fails; a write
// that is taken is read back exactly (up to the value length limit), changes
// nothing else the file says, and loses no other line: the file after it is
// the file before it with at most one line's text replaced and whole lines
// added.

#include "IniFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <unistd.h>
#include <utility>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

namespace {

const QString& FilePath()
{
    static const QString path = [] {
        // Memory-backed when there is a /dev/shm: every run writes the file.
        char dir[] = "/dev/shm/tnz-fuzz-ini-XXXXXX";
        char fallback[] = "/tmp/tnz-fuzz-ini-XXXXXX";
        const char* made = ::mkdtemp(dir);
        if (made == nullptr)
            made = ::mkdtemp(fallback);
        if (made == nullptr)
            std::abort();
        return QString::fromUtf8(made) + QStringLiteral("/tnzosci24.ini");
    }();
    return path;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

// After every write each key is read again, and each read scans the file, so
// a step costs the square of the file's lines: files are cut to a few times
// the few dozen lines a settings file holds. A line may still be long.
constexpr int MaxLines = 128;

QByteArray FirstLines(QByteArray bytes, int count)
{
    qsizetype at = -1;
    for (int n = 0; n < count; ++n) {
        at = bytes.indexOf('\n', at + 1);
        if (at < 0)
            return bytes;
    }
    bytes.truncate(at + 1);
    return bytes;
}

// Names and values: from a small set the file is likely to hold, or any text.
QString PickText(FuzzedDataProvider& data, const std::vector<QString>& known)
{
    if (!known.empty() && data.ConsumeBool())
        return known[data.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)];
    return QString::fromUtf8(data.ConsumeRandomLengthString(24));
}

// Everything reading sees: every key of every section named in the file.
using TView = std::map<std::pair<QString, QString>, QString>;

TView Everything(const TIniFile& ini, const std::vector<QString>& sections)
{
    TView view;
    for (const QString& section : sections)
        for (const QString& key : ini.ReadSection(section))
            view[{section.toCaseFolded(), key.toCaseFolded()}] =
                ini.ReadString(section, key, QStringLiteral("\x01missing"));
    return view;
}

// Section names in the file, as reading takes them.
std::vector<QString> SectionNames(const QByteArray& bytes)
{
    std::vector<QString> names;
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[') && line.lastIndexOf(']') > 0)
            names.push_back(QString::fromUtf8(line.mid(1, line.lastIndexOf(']') - 1)).trimmed());
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const QString& path = FilePath();
    const bool exists = data.ConsumeBool();
    const std::string content = data.ConsumeRandomLengthString(4096);
    QFile::remove(path);
    if (exists)
        WriteAll(path, FirstLines(QByteArray::fromStdString(content), MaxLines));

    // Reading every key is the dearest part of a step (each read scans the
    // file), so the view a step leaves is kept for the next one when the file
    // and its sections are the same (none match before the first view).
    QByteArray viewedBytes;
    std::vector<QString> viewedSections;
    TView viewed;

    for (int step = 0; step < 4 && data.remaining_bytes() > 0; ++step) {
        const QByteArray before = ReadAll(path);
        const TIniFile ini(path);
        std::vector<QString> sections = SectionNames(before);
        sections.push_back(QStringLiteral("Ports"));
        const TView seen = viewedBytes == before && viewedSections == sections
                               ? viewed
                               : Everything(ini, sections);
        viewedBytes = before;
        viewedSections = sections;
        viewed = seen;

        const QString section = PickText(data, sections);
        std::vector<QString> keys;
        for (const QString& key : ini.ReadSection(section))
            keys.push_back(key);
        keys.push_back(QStringLiteral("COM1"));
        const QString key = PickText(data, keys);
        const QString value = PickText(data, {QStringLiteral(" padded "), QStringLiteral("'q'"),
                                              QStringLiteral("\"\""), QString()});
        const int32_t number = data.ConsumeIntegral<int32_t>();
        const bool asNumber = data.ConsumeBool();

        TIniFile writer(path);
        try {
            if (asNumber)
                writer.WriteInteger(section, key, number);
            else
                writer.WriteString(section, key, value);
        } catch (const std::invalid_argument&) {
            FUZZ_CHECK(ReadAll(path) == before);
            continue;
        } catch (const TIniWriteError&) {
            // Only a value that cannot stay on one line is refused here.
            FUZZ_CHECK(!asNumber && (value.contains('\n') || value.contains('\r')));
            FUZZ_CHECK(ReadAll(path) == before);
            continue;
        }

        const QByteArray after = ReadAll(path);
        const TIniFile reread(path);
        // What was written comes back, from the object and from the file.
        const QString wanted = asNumber ? QString::number(number) : value;
        const QString got = reread.ReadString(section, key, QStringLiteral("\x01missing"));
        FUZZ_CHECK(got == writer.ReadString(section, key, QString()));
        if (wanted.size() <= TIniFile::MaxValueLength)
            FUZZ_CHECK(got == wanted);
        else
            FUZZ_CHECK(wanted.startsWith(got));
        if (asNumber)
            FUZZ_CHECK(reread.ReadInteger(section, key, number ^ 1) == number);

        // Nothing else changed its meaning.
        TView now = Everything(reread, sections);
        viewedBytes = after;
        viewed = now;
        TView was = seen;
        now.erase({section.toCaseFolded(), key.toCaseFolded()});
        was.erase({section.toCaseFolded(), key.toCaseFolded()});
        FUZZ_CHECK(now == was);

        // No other line was lost: between the common start and end only the
        // text of one line went away.
        qsizetype head = 0;
        while (head < before.size() && head < after.size() && before[head] == after[head])
            ++head;
        qsizetype tail = 0;
        while (tail < before.size() - head && tail < after.size() - head &&
               before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
            ++tail;
        FUZZ_CHECK(!before.mid(head, before.size() - head - tail).contains('\n'));

        // Writing the same again changes no byte.
        TIniFile again(path);
        if (asNumber)
            again.WriteInteger(section, key, number);
        else
            again.WriteString(section, key, value);
        FUZZ_CHECK(ReadAll(path) == after);
    }
    return 0;
}
