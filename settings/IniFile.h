#pragma once
// The program's settings file: an INI text file as the meter's software has
// always written it (files may come over from Windows).
//
// Reading: section and key names match without regard to case, blanks around
// names and values are dropped, one pair of enclosing quotes ("..." or '...')
// is dropped from a value, and a value is cut to 2047 characters. Lines
// starting with ';', lines without '=' and keys before the first section are
// ignored. When a section or a key occurs twice,
// the first one wins (for reading and writing alike); the later one is kept in
// the file but never looked at.
//
// Writing changes one line (or inserts one key line, or appends a section) and
// keeps every other byte of the file as it was: unknown sections, comments,
// blank lines, invalid UTF-8, each line's own CRLF or LF ending, and a missing
// final newline. The file is replaced atomically (temporary file + rename).
//
// The file is read once, when the object is made; writes update the copy in
// memory and the file together. Values are never logged: the file holds a
// database password.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

// A write to the settings file failed; what() is "Unable to write to <path>" (UTF-8).
class TIniWriteError : public std::runtime_error
{
public:
    explicit TIniWriteError(const QString& fileName);
};

class TIniFile
{
public:
    // Files larger than this are not read (every key takes its default) and
    // are never overwritten: writing one throws TIniWriteError.
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;
    // Longer values are cut to this length, as earlier copies of the program
    // read them, so a shared settings file means the same to both.
    static constexpr qsizetype MaxValueLength = 2047;

    // fileName: the full path of the file. A missing file, a directory, an
    // unreadable or too large file reads as empty; nothing is reported.
    explicit TIniFile(const QString& fileName);

    QString FileName() const { return FFileName; }

    // The value of the key, or def when the section or the key is missing.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal with an optional sign, or hexadecimal after "$", "0x" or "0X"
    // (all 32 bits: $FFFFFFFF is -1); anything else gives def.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    // Key names of the section in file order, each name once (first spelling).
    QStringList ReadSection(const QString& section) const;

    // Replace the key's line with key=value, or add the key after the last key
    // of its section, or append the section to the file, or create the file.
    // A value with outer blanks or enclosing quotes is written in quotes, so
    // that reading gives it back unchanged. Throws TIniWriteError when the file
    // cannot be written (nothing changes then): also when it exists but could
    // not be read whole (replacing it would lose its other lines), and for a
    // value holding a line break, which cannot be stored on one line.
    // Throws std::invalid_argument for a section or key name that cannot be
    // stored on one line (empty, line break, '=' or a leading ';' / '[' in a key).
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Written in decimal.
    void WriteInteger(const QString& section, const QString& key, int32_t value);

private:
    enum class TFileState
    {
        Missing,  // no file: writing creates it
        Loaded,   // FData holds the whole file
        Unusable, // exists but could not be read whole: never overwritten
    };

    void Load();
    void Store(const QByteArray& data);

    QString FFileName;
    QByteArray FData;
    TFileState FState = TFileState::Missing;
};
