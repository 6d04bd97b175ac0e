/*
 * Checks TIniFile, a reader and writer of a sectioned key=value settings file, through Qt Test
 * slots that take their cases from matching _data slots. Each case writes given bytes into a
 * QTemporaryDir, or leaves the file absent, then builds a TIniFile on that path. Read cases
 * compare ReadString, ReadInteger and ReadSection against expected values. Write cases compare the
 * exact bytes left on disk, then check that nothing else is left in the directory and that both
 * the same object and a fresh one read the value back. Failing writes must throw TIniWriteError
 * and leave the file, the directory and the in-memory copy as they were, and bad names must throw
 * std::invalid_argument before any file appears.
 */
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Unlike QByteArray(""), which is empty but not null, this one is null, and only null makes read()
// and write() skip creating the file.
const QByteArray NoFile; // null: the settings file does not exist

// A failed QVERIFY2 or QCOMPARE here returns from this helper only; the test is marked failed, but
// the caller goes on.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives a null array, and QByteArray treats that as equal to an empty
// one, so a missing file matches empty expected content.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden and system entries are listed so that a leftover dot-file would show, and sorting by name
// makes the lists comparable whatever order the directory returns.
QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Bytes of a literal including embedded NULs.
template <qsizetype N> QByteArray Bytes(const char (&text)[N])
{
    // N counts the literal's closing NUL, so N - 1 keeps every byte before it, NULs included;
    // Bytes("a\0b") is 3 bytes, where QByteArray(const char*) would stop after "a".
    return QByteArray(text, N - 1);
}

// A file in the Windows style a user may have edited by hand: CRLF, a comment,
// sections the program does not know, a duplicate key, a binary junk line with
// a bare LF, and no final newline.
QByteArray ForeignBytes()
{
    return Bytes("; settings of the meter program\r\n"
                 "[General]\r\n"
                 "LastProject=/old/project.fdb\r\n"
                 "ProjectPath = \"/old/\"\r\n"
                 "lastproject=/dead/duplicate.fdb\r\n"
                 "\r\n"
                 "[Database]\r\n"
                 "Password=secret\r\n"
                 "\r\n"
                 "[Ports]\r\n"
                 "COM1=/dev/ttyUSB0\r\n"
                 "junk \0\xFF\xFE\x01 line\n"
                 "\r\n"
                 "[Communication]\r\n"
                 "PortNumber=3");
}

} // namespace

// Qt Test runs each private slot once, or once per row that its _data slot adds.
class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void readSection();
    void write_data();
    void write();
    void settingsRoundTrip();
    void writeError_data();
    void writeError();
    void badNames_data();
    void badNames();
};

void TestIniFile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expectedString"); // ReadString with default "dflt"
    QTest::addColumn<int>("expectedInteger");    // ReadInteger with default 4242

    // Every row made here reads General/LastProject, and none of these values is a valid number,
    // so the expected integer defaults to 4242.
    const auto text = [](const char* tag, const QByteArray& content, const QString& expected,
                         int expectedInteger = 4242) {
        QTest::newRow(tag) << content << "General"
                           << "LastProject" << expected << expectedInteger;
    };
    // A missing file and an empty one both give the defaults; only the empty one exists on disk.
    text("missing file", NoFile, "dflt");
    text("empty file", "", "dflt");
    text("missing section", "[Other]\nLastProject=x\n", "dflt");
    text("missing key", "[General]\nProjectPath=x\n", "dflt");
    // A key above the first header belongs to no section, so it is not found under General.
    text("key before any section", "LastProject=x\n[General]\n", "dflt");
    text("key of the next section", "[General]\n[Next]\nLastProject=x\n", "dflt");
    // Section and key names match without regard to case.
    text("case of section and key", "[gENERAL]\nLASTPROJECT=x\n", "x");
    // Blanks and tabs are trimmed around the bracketed name, the key and the value, but kept
    // inside the value.
    text("blanks around names and value", "  [ General ]  \n \t LastProject \t=  a b \t \n", "a b");
    // A key that is present with nothing after "=" gives "", so the reader must tell an absent key
    // from an empty value.
    text("empty value is not the default", "[General]\nLastProject=\n", "");
    // Quotes are stripped after trimming, and the blanks inside them stay.
    text("double quotes", "[General]\nLastProject=  \"  a b  \"  \n", "  a b  ");
    text("single quotes", "[General]\nLastProject='x'\n", "x");
    // Exactly one outer pair is removed, so ""x"" gives "x" still in quotes.
    text("one pair of quotes only", "[General]\nLastProject=\"\"x\"\"\n", "\"x\"");
    text("empty quotes", "[General]\nLastProject=\"\"\n", "");
    // Quotes are removed only when the first and last characters are the same quote and are two
    // different characters; otherwise the value is kept as written, as in this row and the next
    // two.
    text("unbalanced quote", "[General]\nLastProject=\"x\n", "\"x");
    text("mixed quotes", "[General]\nLastProject=\"x'\n", "\"x'");
    text("lone quote", "[General]\nLastProject=\"\n", "\"");
    text("equals sign in value", "[General]\nLastProject=a=b\n", "a=b");
    text("comment line", "[General]\n;LastProject=x\n", "dflt");
    text("line without equals sign", "[General]\nLastProject\n", "dflt");
    // The first matching line wins, and a later one spelt in another case is ignored.
    text("first of duplicate keys", "[General]\nLastProject=first\nlastproject=second\n", "first");
    // Only the first section of a name is looked at; a later one is dead.
    text("first of duplicate sections", "[General]\nA=1\n[GENERAL]\nLastProject=x\n", "dflt");
    // A trailing CR is dropped from each line, and a final line without a newline still counts.
    text("CRLF", "[General]\r\nLastProject=x\r\n", "x");
    text("no final newline", "[General]\nLastProject=x", "x");
    // The UTF-8 byte order mark is skipped only at the very start of the file.
    text("byte order mark", "\xEF\xBB\xBF[General]\r\nLastProject=x\r\n", "x");
    text("Cyrillic path", "[General]\nLastProject=/home/иван/Проекты/мост №1.fdb\n",
         "/home/иван/Проекты/мост №1.fdb");
    // Binary bytes, a stray line and a key that is not valid UTF-8 do not stop the parse of the
    // lines after them.
    text("binary junk around", Bytes("\0\x01\xFF\xFE\n[General]\n\x80\x80=\xC0\nLastProject=x\n"),
         "x");
    // Not UTF-8: a settings file brought over from Windows, in Windows-1251.
    text("invalid UTF-8 in value read as Windows-1251",
         "[General]\nLastProject=a\xFF"
         "b\n",
         QString("a") + QChar(0x044F) + "b");
    // Backslashes are plain text in a value; no escape sequences are processed.
    text("Windows-1251 path",
         "[General]\r\nLastProject=C:\\\xCF\xF0\xEE\xE5\xEA\xF2\xFB\\\xEC\xEE\xF1\xF2 \xB9"
         "1.fdb\r\n",
         QStringLiteral("C:\\Проекты\\мост №1.fdb"));
    // The fallback is chosen line by line: one Windows-1251 line does not change how a UTF-8 line
    // elsewhere is decoded.
    text("UTF-8 and Windows-1251 lines side by side",
         "[General]\nA=\xEC\xEE\xF1\xF2\nLastProject=мост\n", "мост");

    // Values are cut to 2047 characters; 2046 'a' plus "bcd" is 2049, so the result is the 'a's
    // and 'b'.
    const QString a2046(2046, 'a');
    text("cut at 2047 characters", "[General]\nLastProject=" + a2046.toUtf8() + "bcd\n",
         a2046 + 'b');
    // Quotes are dropped before the cut, so the 2049 characters inside them are cut to 2047 in the
    // same way.
    text("cut after dropping quotes", "[General]\nLastProject=\"" + a2046.toUtf8() + "bcd\"\n",
         a2046 + 'b');
    // 2100 two-byte characters are 4200 bytes, and the result keeps 2047 of them, so the limit
    // counts decoded characters.
    text("cut counts characters, not bytes",
         "[General]\nLastProject=" + QString(2100, QChar(0x044F)).toUtf8() + '\n',
         QString(2047, QChar(0x044F)));
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    // The emoji takes UTF-16 units 2047 and 2048, so a plain cut at 2047 would split it; the
    // expected result keeps the whole pair, 2048 units, and drops only "z".
    text("cut keeps a surrogate pair whole",
         "[General]\nLastProject=" + (a2046 + smile + "z").toUtf8() + '\n', a2046 + smile);

    // Integers: decimal with a sign, or hexadecimal after "$", "0x", "0X".
    const auto integer = [](const char* tag, const QByteArray& value, int expected,
                            const QString& unquoted = QString()) {
        // Integer rows sit in Communication/PortNumber with CRLF lines; ReadString on the same key
        // must give the raw text, or the unquoted form when one is passed.
        QTest::newRow(tag) << "[Communication]\r\nPortNumber=" + value + "\r\n"
                           << "Communication"
                           << "PortNumber"
                           << (unquoted.isNull() ? QString::fromUtf8(value) : unquoted) << expected;
    };
    integer("10", "10", 10);
    integer("0x0A", "0x0A", 10);
    integer("$FF", "$FF", 255);
    integer("$ff", "$ff", 255);
    integer("0XFF", "0XFF", 255);
    // Anything but a whole number gives the default, never a partial parse.
    integer("COM3", "COM3", 4242);
    integer("empty", "", 4242);
    integer("-1", "-1", -1);
    integer("+5", "+5", 5);
    integer("-0", "-0", 0);
    integer("007", "007", 7);
    integer("65536", "65536", 65536);
    integer("2147483647", "2147483647", 2147483647);
    // One past the int maximum gives the default rather than wrapping.
    integer("2147483648", "2147483648", 4242);
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int before it is
    // negated.
    integer("-2147483648", "-2147483648", int(-2147483647 - 1));
    integer("-2147483649", "-2147483649", 4242);
    integer("99999999999", "99999999999", 4242);
    // Hex is read as a 32-bit pattern, so eight F's give -1 and $80000000 gives the int minimum.
    integer("$FFFFFFFF is -1", "$FFFFFFFF", -1);
    integer("$80000000", "$80000000", int(-2147483647 - 1));
    // Leading zeros do not count toward the 32-bit limit: nine digits here, value 16, while
    // $100000000 overflows.
    integer("leading zeros in hex", "$000000010", 16);
    integer("$100000000", "$100000000", 4242);
    integer("0x alone", "0x", 4242);
    integer("$ alone", "$", 4242);
    integer("sign alone", "-", 4242);
    // A sign only before decimal digits.
    integer("-$10", "-$10", 4242);
    integer("-0x10", "-0x10", 4242);
    // A bare "x" is no hex prefix.
    integer("x10", "x10", 4242);
    integer("12abc", "12abc", 4242);
    integer("$FG", "$FG", 4242);
    integer("1 2", "1 2", 4242);
    integer("1e3", "1e3", 4242);
    // Only ASCII digits count.
    integer("fullwidth digits", "\xEF\xBC\x91\xEF\xBC\x92", 4242);
    // Blanks kept by quotes: leading spaces are skipped, trailing ones are not.
    integer("quoted leading space", "\" 12\"", 12, " 12");
    // Quoting keeps the trailing blank, which makes the value invalid, so the default comes back
    // even though ReadString shows "12 ".
    integer("quoted trailing space", "\"12 \"", 4242, "12 ");

    // A missing key gives both defaults.
    QTest::newRow("integer, missing key") << QByteArray("[Communication]\n") << "Communication"
                                          << "PortNumber"
                                          << "dflt" << 4242;
}

void TestIniFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expectedString);
    QFETCH(int, expectedInteger);

    QTemporaryDir dir;
    const QString path = dir.filePath("tnzosci24.ini");
    // A null content writes no file; an empty one writes a file of zero bytes.
    if (!content.isNull())
        WriteBytes(path, content);
    // Reading needs only a const object, and both reads below use the same instance.
    const TIniFile ini(path);
    QCOMPARE(ini.ReadString(section, key, "dflt"), expectedString);
    QCOMPARE(ini.ReadInteger(section, key, 4242), expectedInteger);
}

// ReadSection lists the keys of the first section with that name, in file order, each once, as
// first spelt and trimmed; comments, lines without "=" and an empty key are skipped.
void TestIniFile::readSection()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tnzosci24.ini");
    WriteBytes(path, "; ports the link knows\r\n"
                     "[ports]\r\n"
                     " COM1 = /dev/ttyUSB0\r\n"
                     "COM2=/dev/serial/by-id/usb-Прибор-if00\r\n"
                     "note without equals sign\r\n"
                     ";COM7=/dev/commented\r\n"
                     "com1=/dev/ttyS9\r\n"
                     "=orphan value\r\n"
                     "[Other]\r\n"
                     "COM9=/dev/ttyS8\r\n"
                     "[Ports]\r\n"
                     "COM3=/dev/ttyS2\r\n");
    const TIniFile ini(path);
    // " COM1 " comes back trimmed, "com1" is a duplicate, and COM3 sits in a second, dead [Ports],
    // so exactly two keys are listed.
    QCOMPARE(ini.ReadSection("Ports"), QStringList({"COM1", "COM2"}));
    // The lookup ignores case and takes the first of the duplicates.
    QCOMPARE(ini.ReadString("Ports", "com1", ""), "/dev/ttyUSB0");
    QCOMPARE(ini.ReadString("Ports", "COM2", ""), "/dev/serial/by-id/usb-Прибор-if00");
    QCOMPARE(ini.ReadSection("Other"), QStringList({"COM9"}));
    QCOMPARE(ini.ReadSection("Missing"), QStringList());
    // A file that does not exist lists no keys.
    QCOMPARE(TIniFile(dir.filePath("none.ini")).ReadSection("Ports"), QStringList());
}

void TestIniFile::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QByteArray foreign = ForeignBytes();
    // Copies the foreign file and replaces the first occurrence of a fragment; a missing fragment
    // gives a marker text, so that row fails instead of quietly expecting the unchanged file.
    const auto replaced = [&](const QByteArray& from, const QByteArray& to) {
        QByteArray result = foreign;
        const qsizetype at = result.indexOf(from);
        return at < 0 ? QByteArray("fixture text not found") : result.replace(at, from.size(), to);
    };

    // Only the first duplicate line is rewritten; every other byte, CRLF endings and junk
    // included, stays as it was.
    QTest::newRow("replace key in CRLF file, first of duplicates")
        << foreign << "General"
        << "LastProject"
        << "/home/иван/Проекты/мост №1.fdb"
        << replaced("LastProject=/old/project.fdb\r\n",
                    "LastProject=/home/иван/Проекты/мост №1.fdb\r\n");
    // The rewritten line takes the key as given in the call, while the existing section header
    // stays as it was.
    QTest::newRow("replace key spelt otherwise: written as given")
        << foreign << "GENERAL"
        << "LASTPROJECT"
        << "x" << replaced("LastProject=/old/project.fdb\r\n", "LASTPROJECT=x\r\n");
    // A last line without a newline stays without one.
    QTest::newRow("replace last line without final newline")
        << foreign << "Communication"
        << "PortNumber"
        << "7" << replaced("PortNumber=3", "PortNumber=7");
    // A new key goes straight after the section's last key line, ahead of the blank line.
    QTest::newRow("add key after last key, before blank line")
        << foreign << "General"
        << "NewKey"
        << "v" << replaced("duplicate.fdb\r\n\r\n", "duplicate.fdb\r\nNewKey=v\r\n\r\n");
    // The junk line is not a key, so COM2 goes after COM1 and before it rather than at the
    // section's end.
    QTest::newRow("add key before junk line")
        << foreign << "Ports"
        << "COM2"
        << "/dev/ttyUSB1" << replaced("ttyUSB0\r\n", "ttyUSB0\r\nCOM2=/dev/ttyUSB1\r\n");
    // Appending after an unterminated last line first ends it with the file's CRLF, and the new
    // line itself gets no final newline.
    QTest::newRow("add key to last section without final newline")
        << foreign << "Communication"
        << "BaudRate"
        << "9600" << QByteArray(foreign + "\r\nBaudRate=9600");
    // A new section goes at the end, using the line ending the file already has.
    QTest::newRow("add section to file without final newline")
        << foreign << "Processing"
        << "EffortUnit"
        << "0" << QByteArray(foreign + "\r\n[Processing]\r\nEffortUnit=0");

    const QByteArray lf =
        "[DeviceScreenShot]\n; colours of the picture\n\n[Processing]\nEffortUnit=1\n\n";
    // In a section without keys, the new key goes straight after the header, ahead of its comment.
    QTest::newRow("add key to section without keys")
        << lf << "DeviceScreenShot"
        << "InkColor"
        << "255"
        << QByteArray("[DeviceScreenShot]\nInkColor=255\n; colours of the picture\n\n"
                      "[Processing]\nEffortUnit=1\n\n");
    // An empty value is written as nothing after "=", and LF is used because this file uses LF.
    QTest::newRow("add section to LF file") << lf << "General"
                                            << "LastProject"
                                            << "" << QByteArray(lf + "[General]\nLastProject=\n");
    // The first section matching case-insensitively gets the key; the later [a], which already has
    // y, is left alone.
    QTest::newRow("first of duplicate sections gets the key")
        << QByteArray("[A]\nx=1\n[B]\n[a]\ny=2\n") << "A"
        << "y"
        << "3" << QByteArray("[A]\nx=1\ny=3\n[B]\n[a]\ny=2\n");
    // With no line ending in the file to copy, LF is used and a final newline is written.
    QTest::newRow("create file") << NoFile << "General"
                                 << "LastProject"
                                 << "/p.fdb" << QByteArray("[General]\nLastProject=/p.fdb\n");
    QTest::newRow("empty file") << QByteArray("") << "General"
                                << "LastProject"
                                << "/p.fdb" << QByteArray("[General]\nLastProject=/p.fdb\n");
    // The single comment line gets LF, and the file keeps having no final newline.
    QTest::newRow("one line without newline")
        << QByteArray("; just a comment") << "General"
        << "LastProject"
        << "/p.fdb" << QByteArray("; just a comment\n[General]\nLastProject=/p.fdb");
    // A byte order mark at the start is kept on rewrite.
    QTest::newRow("byte order mark kept")
        << QByteArray("\xEF\xBB\xBF[General]\r\nLastProject=a\r\n") << "General"
        << "LastProject"
        << "b" << QByteArray("\xEF\xBB\xBF[General]\r\nLastProject=b\r\n");
    // Past the file's start such a mark is text of the name or value.
    QTest::newRow("section name beginning with a byte order mark")
        << QByteArray("; c\n[\xEF\xBB\xBFTeil]\nA=1\n") << QChar(0xFEFF) + QStringLiteral("Teil")
        << "B"
        << "2" << QByteArray("; c\n[\xEF\xBB\xBFTeil]\nA=1\nB=2\n");
    // A byte order mark at the start of a value is written as plain UTF-8 text.
    QTest::newRow("value beginning with a byte order mark")
        << NoFile << "General"
        << "ProjectPath" << QChar(0xFEFF) + QStringLiteral("/p/")
        << QByteArray("[General]\nProjectPath=\xEF\xBB\xBF/p/\n");
    // Quoted so that reading gives back exactly what was written.
    QTest::newRow("outer blanks quoted")
        << NoFile << "General"
        << "ProjectPath"
        << " /path with blanks/ "
        << QByteArray("[General]\nProjectPath=\" /path with blanks/ \"\n");
    // A value already enclosed in matching quotes is quoted again, because reading strips one
    // outer pair.
    QTest::newRow("enclosing quotes quoted again")
        << NoFile << "General"
        << "ProjectPath"
        << "'x'" << QByteArray("[General]\nProjectPath=\"'x'\"\n");
    // An unbalanced quote is not wrapped, because reading keeps it as written.
    QTest::newRow("inner quote not quoted") << NoFile << "General"
                                            << "ProjectPath"
                                            << "\"x" << QByteArray("[General]\nProjectPath=\"x\n");
}

void TestIniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    const QString path = dir.filePath("tnzosci24.ini");
    if (!before.isNull())
        WriteBytes(path, before);
    // Not const, because WriteString changes both the file and the in-memory copy.
    TIniFile ini(path);
    ini.WriteString(section, key, value);

    QCOMPARE(ReadBytes(path), after);
    QCOMPARE(Entries(dir.path()), QStringList{"tnzosci24.ini"}); // no temporary file left
    QCOMPARE(ini.ReadString(section, key, "dflt"), value);       // the copy in memory
    // A fresh object reads only the disk, so this shows the file alone holds the value.
    QCOMPARE(TIniFile(path).ReadString(section, key, "dflt"), value);
}

// The six keys the main window saves, in its order, into a directory with a
// Cyrillic name; then a second save over a file that gained a hand-written
// Database section.
void TestIniFile::settingsRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("Программа ТНЗ"));
    const QString path = dir.filePath("Программа ТНЗ/tnzosci24.ini");
    const QString project = "/home/иван/Проекты/мост №1.fdb";
    const QString projects = "/home/иван/Проекты/";

    {
        TIniFile ini(path);
        // No file exists yet, so the read gives the default.
        QCOMPARE(ini.ReadInteger("Communication", "PortNumber", 1), 1);
        // The first write creates the file and its parent chain is already there; sections appear
        // in the order they are first written, and keys in their write order.
        ini.WriteString("General", "LastProject", project);
        ini.WriteString("General", "ProjectPath", projects);
        ini.WriteInteger("Communication", "PortNumber", 1);
        ini.WriteInteger("DeviceScreenShot", "InkColor", 0);
        ini.WriteInteger("DeviceScreenShot", "BackgroundColor", 16777215);
        ini.WriteInteger("Processing", "EffortUnit", 65535);
        // FileName returns the path exactly as passed to the constructor.
        QCOMPARE(ini.FileName(), path);
    }
    // LF endings and no blank lines between sections, as a file created from nothing.
    const QByteArray firstSave = "[General]\n"
                                 "LastProject=" +
                                 project.toUtf8() +
                                 "\n"
                                 "ProjectPath=" +
                                 projects.toUtf8() +
                                 "\n"
                                 "[Communication]\n"
                                 "PortNumber=1\n"
                                 "[DeviceScreenShot]\n"
                                 "InkColor=0\n"
                                 "BackgroundColor=16777215\n"
                                 "[Processing]\n"
                                 "EffortUnit=65535\n";
    QCOMPARE(ReadBytes(path), firstSave);

    // The hand-written password is private to its owner, and stays so.
    const QByteArray database = "[Database]\nPassword=hand-written\n";
    WriteBytes(path, firstSave + database);
    const auto ownerOnly =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    QVERIFY(QFile::setPermissions(path, ownerOnly));
    {
        TIniFile ini(path);
        QCOMPARE(ini.ReadString("General", "LastProject", ""), project);
        QCOMPARE(ini.ReadString("General", "ProjectPath", ""), projects);
        QCOMPARE(ini.ReadInteger("Communication", "PortNumber", 1), 1);
        QCOMPARE(ini.ReadInteger("DeviceScreenShot", "InkColor", 0), 0);
        QCOMPARE(ini.ReadInteger("DeviceScreenShot", "BackgroundColor", 16777215), 16777215);
        QCOMPARE(ini.ReadInteger("Processing", "EffortUnit", 0), 65535);
        QCOMPARE(ini.ReadString("Database", "Password", "plumbtide"), "hand-written");

        // An empty string still writes the key, as "LastProject=", and ProjectPath is rewritten
        // with the same value, leaving its bytes as they were.
        ini.WriteString("General", "LastProject", "");
        ini.WriteString("General", "ProjectPath", projects);
        ini.WriteInteger("Communication", "PortNumber", 12);
        ini.WriteInteger("DeviceScreenShot", "InkColor", 255);
        ini.WriteInteger("DeviceScreenShot", "BackgroundColor", 0);
        ini.WriteInteger("Processing", "EffortUnit", 0);
    }
    // Only the changed lines differ; the hand-written Database section comes through byte for
    // byte.
    QByteArray secondSave = firstSave + database;
    secondSave.replace("LastProject=" + project.toUtf8(), "LastProject=")
        .replace("PortNumber=1\n", "PortNumber=12\n")
        .replace("InkColor=0\n", "InkColor=255\n")
        .replace("BackgroundColor=16777215\n", "BackgroundColor=0\n")
        .replace("EffortUnit=65535\n", "EffortUnit=0\n");
    QCOMPARE(ReadBytes(path), secondSave);
    // The rewritten file keeps the owner-only mode it had before.
    QCOMPARE(QFile::permissions(path), ownerOnly);
}

// One setup per value in writeError; the data column stores it as int and the switch compares it
// back.
enum TFailure
{
    ParentIsFile,
    ParentMissing,
    PathIsDirectory,
    ReadOnlyDirectory,
    UnreadableFile,
    TooLarge,
    LineBreakInValue,
};

void TestIniFile::writeError_data()
{
    QTest::addColumn<int>("failure");
    QTest::newRow("parent is a regular file") << int(ParentIsFile);
    QTest::newRow("parent directory missing") << int(ParentMissing);
    QTest::newRow("path is a directory") << int(PathIsDirectory);
    // Rows are only left out, so a run as root still covers the other cases.
    if (::geteuid() != 0) { // root reads and writes anything
        QTest::newRow("read-only directory") << int(ReadOnlyDirectory);
        // Replacing it would lose whatever it holds (the password).
        QTest::newRow("unreadable file") << int(UnreadableFile);
    }
    QTest::newRow("file too large to read") << int(TooLarge);
    QTest::newRow("line break in value") << int(LineBreakInValue);
}

void TestIniFile::writeError()
{
    QFETCH(int, failure);

    QTemporaryDir tmp;
    // A Cyrillic directory name checks that the error message carries the path in UTF-8.
    QVERIFY(QDir(tmp.path()).mkdir("Программа"));
    const QString dir = tmp.filePath("Программа");
    const QByteArray valid = "[General]\r\nLastProject=/old.fdb\r\n";
    QString path = dir + "/tnzosci24.ini";
    QByteArray content;
    switch (failure) {
    case ParentIsFile:
        // A regular file stands where the parent directory should be.
        WriteBytes(dir + "/файл", "not a directory");
        path = dir + "/файл/tnzosci24.ini";
        break;
    case ParentMissing:
        path = dir + "/нет/tnzosci24.ini";
        break;
    case PathIsDirectory:
        // A directory occupies the file's own path.
        QVERIFY(QDir(dir).mkdir("tnzosci24.ini"));
        break;
    case ReadOnlyDirectory:
        content = valid;
        WriteBytes(path, content);
        // The file stays readable, but no new entry can be made in its directory.
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
        break;
    case UnreadableFile:
        content = valid;
        WriteBytes(path, content);
        // Write-only, so the constructor cannot read it and must not replace it.
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        break;
    case TooLarge:
        // MaxFileSize comment bytes plus valid content put the file over the limit, so it reads as
        // nothing.
        content = valid + QByteArray(TIniFile::MaxFileSize, ';');
        WriteBytes(path, content);
        break;
    case LineBreakInValue:
        // The file is fine; the value's line breaks would otherwise add lines of a Database
        // section.
        content = valid;
        WriteBytes(path, content);
        break;
    }
    // Snapshot to prove afterwards that no extra entry, such as a temporary file, remains.
    const QStringList entriesBefore = Entries(dir);

    TIniFile ini(path);
    // The first three setups have no file and so empty content; a too-large or unreadable file
    // reads as nothing; in all of these the default comes back.
    const bool readable = !content.isEmpty() && failure != TooLarge && failure != UnreadableFile;
    const QString oldValue = readable ? "/old.fdb" : "dflt";
    QCOMPARE(ini.ReadString("General", "LastProject", "dflt"), oldValue);
    const QString value = failure == LineBreakInValue ? "/x.fdb\n[Database]\nPassword=" : "/x.fdb";
    try {
        ini.WriteString("General", "LastProject", value);
        // Reached only if WriteString returned without throwing.
        QFAIL("no error raised");
    } catch (const TIniWriteError& error) {
        QCOMPARE(QByteArray(error.what()), ("Unable to write to " + path).toUtf8());
    }
    // Nothing changed: the file, the directory, the copy in memory.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Permissions are restored so that the checks below can read and QTemporaryDir can clean up;
    // the result is ignored when the path is not a file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(Entries(dir), entriesBefore);
    // Empty content means no file was there, and there must still be none.
    if (!content.isEmpty())
        QVERIFY(ReadBytes(path) == content);
    // A failed write must not change what this object returns.
    QCOMPARE(ini.ReadString("General", "LastProject", "dflt"), oldValue);
}

// Names that could not be written as a line and read back as the same section and key.
void TestIniFile::badNames_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::newRow("empty key") << "General"
                               << "";
    QTest::newRow("equals sign in key") << "General"
                                        << "a=b";
    QTest::newRow("key looks like a comment") << "General"
                                              << ";key";
    QTest::newRow("key looks like a section") << "General"
                                              << "[key]";
    QTest::newRow("line break in key") << "General"
                                       << "a\nb";
    QTest::newRow("line break in section") << "Gen\neral"
                                           << "key";
    // A leading blank would be trimmed when the file is read back, so the name would come back
    // different.
    QTest::newRow("blank around section") << " General"
                                          << "key";
}

void TestIniFile::badNames()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString path = dir.filePath("tnzosci24.ini");
    TIniFile ini(path);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ini.WriteString(section, key, "v"));
    // Names are checked before anything touches the disk, so the file is never created.
    QVERIFY(!QFile::exists(path));
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
