#include "IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TIniWriteError::TIniWriteError(const QString& fileName)
    : std::runtime_error(("Unable to write to " + fileName).toStdString())
{
}

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

QByteArrayView Trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

// One line of the file, as offsets into the file's bytes.
struct TIniLine
{
    enum TKind
    {
        Other, // blank, comment, junk
        Section,
        Key,
    };
    qsizetype Begin = 0;
    qsizetype TextEnd = 0; // before the line's own "\n" or "\r\n"
    qsizetype End = 0;     // after it
    TKind Kind = Other;
    QByteArrayView Name;  // section or key name, blanks dropped
    QByteArrayView Value; // key lines: text after the first '=', blanks dropped
};

class TLineReader
{
public:
    explicit TLineReader(QByteArrayView data) : FData(data) {}

    bool Next(TIniLine& line)
    {
        if (FPos >= FData.size())
            return false;
        line = TIniLine();
        line.Begin = FPos;
        const char* start = FData.data() + FPos;
        const auto* newline =
            static_cast<const char*>(std::memchr(start, '\n', FData.size() - FPos));
        if (newline) {
            const qsizetype at = newline - FData.data();
            line.End = at + 1;
            line.TextEnd = (at > FPos && FData[at - 1] == '\r') ? at - 1 : at;
        } else {
            line.End = line.TextEnd = FData.size();
        }
        QByteArrayView text = FData.sliced(FPos, line.TextEnd - FPos);
        // Notepad puts a byte order mark before the first section.
        if (FPos == 0 && text.startsWith("\xEF\xBB\xBF"))
            text = text.sliced(3);
        FPos = line.End;
        Classify(Trimmed(text), line);
        return true;
    }

private:
    static void Classify(QByteArrayView text, TIniLine& line)
    {
        if (text.isEmpty() || text.front() == ';')
            return;
        if (text.front() == '[') {
            // The last ']' closes the name: "[a]b]" is section "a]b".
            qsizetype close = text.size() - 1;
            while (close > 0 && text[close] != ']')
                --close;
            if (close > 0) {
                line.Kind = TIniLine::Section;
                line.Name = Trimmed(text.sliced(1, close - 1));
            }
            return;
        }
        const auto* equals = static_cast<const char*>(std::memchr(text.data(), '=', text.size()));
        if (!equals)
            return;
        const qsizetype at = equals - text.data();
        const QByteArrayView name = Trimmed(text.first(at));
        if (name.isEmpty())
            return;
        line.Kind = TIniLine::Key;
        line.Name = name;
        line.Value = Trimmed(text.sliced(at + 1));
    }

    QByteArrayView FData;
    qsizetype FPos = 0;
};

// Text in the file is UTF-8; a file brought over from Windows holds
// Windows-1251, which would otherwise turn into replacement characters. A
// byte order mark here is part of a name or value (the file's own is skipped
// by the line reader), so it is kept: dropped, a name written with one would
// never be found again.
QString Decoded(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder cp1251("windows-1251");
    if (!cp1251.isValid())
        return text;
    return cp1251.decode(bytes);
}

bool SameName(QByteArrayView stored, const QString& wanted)
{
    return QString::compare(Decoded(stored), wanted, Qt::CaseInsensitive) == 0;
}

// Where a key is, or where it would go.
struct TKeyPlace
{
    bool SectionFound = false;
    bool KeyFound = false;
    TIniLine KeyLine;
    qsizetype InsertAt = 0; // section found, key not: after its last key line
};

// Only the first section of the name is searched, and in it the first key of
// the name wins: later duplicates are dead lines.
TKeyPlace FindKey(QByteArrayView data, const QString& section, const QString& key)
{
    TKeyPlace place;
    TLineReader reader(data);
    TIniLine line;
    while (reader.Next(line)) {
        if (line.Kind == TIniLine::Section) {
            if (place.SectionFound)
                break;
            if (SameName(line.Name, section)) {
                place.SectionFound = true;
                place.InsertAt = line.End;
            }
        } else if (place.SectionFound && line.Kind == TIniLine::Key) {
            if (SameName(line.Name, key)) {
                place.KeyFound = true;
                place.KeyLine = line;
                break;
            }
            place.InsertAt = line.End;
        }
    }
    return place;
}

QByteArrayView Unquoted(QByteArrayView value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.sliced(1, value.size() - 2);
    return value;
}

// Cuts to a number of characters without splitting a surrogate pair.
QString LeftCharacters(const QString& text, qsizetype count)
{
    qsizetype pos = 0;
    for (qsizetype n = 0; n < count && pos < text.size(); ++n)
        pos +=
            (text[pos].isHighSurrogate() && pos + 1 < text.size() && text[pos + 1].isLowSurrogate())
                ? 2
                : 1;
    return text.left(pos);
}

// Quotes a value that reading would otherwise change: outer blanks would be
// dropped, and so would a pair of enclosing quotes that belong to the value.
QString EncodedValue(const QString& value)
{
    if (value.isEmpty())
        return value;
    const auto blank = [](QChar c) { return c.unicode() < 0x80 && IsBlank(char(c.unicode())); };
    const QChar first = value.front();
    const QChar last = value.back();
    const bool quoted = value.size() >= 2 && (first == '"' || first == '\'') && last == first;
    if (blank(first) || blank(last) || quoted)
        return '"' + value + '"';
    return value;
}

bool HasLineBreak(const QString& text)
{
    return text.contains('\n') || text.contains('\r');
}

void CheckName(const QString& name, bool isKey)
{
    bool valid = !name.isEmpty() && !HasLineBreak(name) && name.trimmed() == name;
    if (valid && isKey)
        valid = !name.contains('=') && !name.startsWith(';') && !name.startsWith('[');
    if (!valid)
        throw std::invalid_argument(isKey ? "settings key name cannot be stored"
                                          : "settings section name cannot be stored");
}

QByteArray LineEnding(const QByteArray& data)
{
    const qsizetype at = data.indexOf('\n');
    return (at > 0 && data[at - 1] == '\r') ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

// Inserts whole lines at a line boundary. At the end of a file without a
// final newline the ending goes before them, so the file still ends as it did.
void InsertLines(QByteArray& data, qsizetype at, const QByteArray& lines, const QByteArray& eol)
{
    if (at == data.size() && !data.isEmpty() && !data.endsWith('\n'))
        data.insert(at, eol + lines);
    else
        data.insert(at, lines + eol);
}

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Decimal, or hexadecimal after "$", "0x" or "0X". Leading spaces are
// skipped; a sign is allowed only before decimal digits; hexadecimal fills all
// 32 bits; nothing may follow the digits.
bool ParseInteger(QStringView text, int32_t& value)
{
    while (!text.isEmpty() && text.front() == ' ')
        text = text.sliced(1);
    bool hex = false;
    bool negative = false;
    if (text.startsWith('$')) {
        hex = true;
        text = text.sliced(1);
    } else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        hex = true;
        text = text.sliced(2);
    } else if (text.startsWith('-') || text.startsWith('+')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return false;
    if (hex) {
        uint32_t result = 0;
        for (const QChar c : text) {
            const int digit = HexDigit(c);
            if (digit < 0 || result > 0x0FFFFFFFu)
                return false;
            result = result * 16 + uint32_t(digit);
        }
        value = int32_t(result);
        return true;
    }
    int64_t result = 0;
    for (const QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
        result = result * 10 + (c.unicode() - '0');
        if (result > int64_t(INT32_MAX) + 1)
            return false;
    }
    if (negative)
        result = -result;
    if (result > INT32_MAX)
        return false;
    value = int32_t(result);
    return true;
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName)
{
    Load();
}

// Reads the whole file once. Only a regular file is read (a FIFO or a device
// would block or never end), and only up to MaxFileSize.
void TIniFile::Load()
{
    FData.clear();
    const int fd =
        ::open(QFile::encodeName(FFileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FState = errno == ENOENT ? TFileState::Missing : TFileState::Unusable;
        return;
    }
    FState = TFileState::Unusable;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MaxFileSize) {
        QByteArray data(qsizetype(info.st_size) + 1, Qt::Uninitialized);
        qsizetype size = 0;
        for (;;) {
            if (size == data.size()) {
                if (size > MaxFileSize)
                    break; // grew past the limit while being read
                data.resize(qMin<qsizetype>(size * 2 + 4096, MaxFileSize + 1));
            }
            const ssize_t got = ::read(fd, data.data() + size, size_t(data.size() - size));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got == 0) {
                    data.truncate(size);
                    FData = data;
                    FState = TFileState::Loaded;
                }
                break;
            }
            size += got;
        }
    }
    ::close(fd);
}

void TIniFile::Store(const QByteArray& data)
{
    QSaveFile file(FFileName);
    // A writable settings file in a directory that is not writable is still
    // written, in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw TIniWriteError(FFileName);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const TKeyPlace place = FindKey(FData, section, key);
    if (!place.KeyFound)
        return def;
    return LeftCharacters(Decoded(Unquoted(place.KeyLine.Value)), MaxValueLength);
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const
{
    int32_t value = def;
    return ParseInteger(ReadString(section, key, QString()), value) ? value : def;
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    QStringList keys;
    QSet<QString> seen;
    bool inSection = false;
    TLineReader reader(FData);
    TIniLine line;
    while (reader.Next(line)) {
        if (line.Kind == TIniLine::Section) {
            if (inSection)
                break;
            inSection = SameName(line.Name, section);
        } else if (inSection && line.Kind == TIniLine::Key) {
            const QString key = Decoded(line.Name);
            const QString folded = key.toCaseFolded();
            if (!seen.contains(folded)) {
                seen.insert(folded);
                keys.append(key);
            }
        }
    }
    return keys;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    CheckName(section, false);
    CheckName(key, true);
    // A line break would end the line early and let the rest of the value
    // pose as further keys or sections.
    if (HasLineBreak(value) || FState == TFileState::Unusable)
        throw TIniWriteError(FFileName);

    const QByteArray eol = LineEnding(FData);
    const QByteArray keyLine = key.toUtf8() + '=' + EncodedValue(value).toUtf8();
    QByteArray data = FData;
    const TKeyPlace place = FindKey(data, section, key);
    if (place.KeyFound) {
        // The line's own ending stays.
        data.replace(place.KeyLine.Begin, place.KeyLine.TextEnd - place.KeyLine.Begin, keyLine);
    } else if (place.SectionFound) {
        InsertLines(data, place.InsertAt, keyLine, eol);
    } else {
        InsertLines(data, data.size(), '[' + section.toUtf8() + ']' + eol + keyLine, eol);
    }
    Store(data);
    FData = data;
    FState = TFileState::Loaded;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value)
{
    WriteString(section, key, QString::number(value));
}
