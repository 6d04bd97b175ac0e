// The simulator's archive: its text form, the generator and the demo archive.

#include "SimArchive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <cmath>
#include <set>

namespace {

// Reads the whole file as raw bytes; when the file cannot be opened it gives back an empty string
// instead of failing.
std::string ReadFile(const char* path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Joins the fields as second, minute, hour, day, month, year. The readme's "5,4,3,2,1,24" is
// therefore 03:04:05 on day 2 of month 1 of year 24.
std::string DateBytes(const TSimDateTime& d)
{
    return std::to_string(d.Second) + "," + std::to_string(d.Minute) + "," +
           std::to_string(d.Hour) + "," + std::to_string(d.Day) + "," + std::to_string(d.Month) +
           "," + std::to_string(d.Year);
}

// Year is counted from 2000 and the full Gregorian leap rule applies. For example,
// "0,30,12,29,2,23" is 29 February 2023, and 2023 is not a leap year, so that date is invalid. Day
// 0 and any hour, minute or second out of range are refused before the table is consulted.
bool ValidDate(const TSimDateTime& d)
{
    // Days per month of a common year; February gets its extra day below.
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.Month < 1 || d.Month > 12 || d.Hour > 23 || d.Minute > 59 || d.Second > 59 || d.Day < 1)
        return false;
    const int year = 2000 + d.Year;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month was already checked to be 1..12, so the table index stays in 0..11.
    return d.Day <= days[d.Month - 1] + (d.Month == 2 && leap ? 1 : 0);
}

} // namespace

// QTest runs each private slot as a test in declaration order. Each slot ending in _data supplies
// rows to the slot of the same name, which runs once per row.
class TestSimArchive : public QObject
{
    Q_OBJECT

private slots:
    void readmeExample();
    void textRoundTrip();
    void badLines_data();
    void badLines();
    void screenSection();
    void generator();
    void demoArchiveFile();
    void linesOfOtherBlanks();
    void filesThatAreNoArchive_data();
    void filesThatAreNoArchive();
};

void TestSimArchive::readmeExample()
{
    // The documented example must parse to what it says.
    const std::string readme = ReadFile(TNZ_SIM_README);
    // The marker "```archive\n" is 11 characters long. That is why the text is taken from start +
    // 11 up to the closing fence.
    const std::size_t start = readme.find("```archive\n");
    QVERIFY(start != std::string::npos);
    const std::size_t end = readme.find("```", start + 11);
    TSimArchive a;
    std::string error;
    QVERIFY2(ParseArchiveText(readme.substr(start + 11, end - start - 11), a, error),
             error.c_str());
    // The example holds three tnz lines and two osci lines, in that order within each kind.
    QCOMPARE(a.Tnz.size(), std::size_t{3});
    QCOMPARE(a.Osci.size(), std::size_t{2});

    const TSimTnzFields t0 = DecodeTnz(a.Tnz[0]);
    QCOMPARE(t0.RecordIndex, 0u);
    QCOMPARE(DateBytes(t0.DateTime), std::string("5,4,3,2,1,24"));
    QCOMPARE(t0.Number, uint16_t{1});
    QCOMPARE(t0.LengthCm, uint16_t{600});
    QCOMPARE(t0.ProjEffort, uint16_t{1100});
    QCOMPARE(t0.DiameterMm, uint8_t{12});
    QCOMPARE(t0.Noise, uint8_t{5});
    QCOMPARE(t0.Frequency, 30.0f);
    // Raw bytes in the instrument's layout.
    QCOMPARE(a.Tnz[0][12], uint8_t{600 & 0xFF});
    QCOMPARE(a.Tnz[0][13], uint8_t{600 >> 8});
    // Byte 18 holds the lowest byte of the frequency's IEEE bit pattern, which places the float
    // low byte first from offset 18.
    QCOMPARE(std::bit_cast<uint32_t>(30.0f) & 0xFF, uint32_t{a.Tnz[0][18]});

    const TSimTnzFields t1 = DecodeTnz(a.Tnz[1]);
    QCOMPARE(t1.RecordIndex, 1u);
    // The second record carries the special values: noise 255 and a frequency that is not a
    // number.
    QCOMPARE(t1.Noise, uint8_t{255});
    QVERIFY(std::isnan(t1.Frequency));
    QCOMPARE(DateBytes(DecodeTnz(a.Tnz[2]).DateTime), std::string("0,30,12,29,2,23"));

    const TSimOsciFields o1 = DecodeOsci(a.Osci[1]);
    QVERIFY(std::isnan(o1.Displacement));
    QCOMPARE(o1.Velocity, 12.34f);
    QVERIFY(std::isnan(o1.Frequency));
    QCOMPARE(o1.Mode, uint8_t{1});
    QCOMPARE(o1.Noise, uint8_t{255});
    QCOMPARE(o1.ParamFlags, uint8_t{2});
    QCOMPARE(o1.MarkFlags, uint8_t{1});
    // Offset 26 of an osci record holds ParamFlags, the same 2 that DecodeOsci reported.
    QCOMPARE(a.Osci[1][26], uint8_t{2});
    QCOMPARE(a.Screen, GeneratedScreen());
}

// An archive from the generator is written as text and parsed back. It must compare equal, so the
// text form keeps everything the generator can produce.
void TestSimArchive::textRoundTrip()
{
    const TSimArchive original = GenerateArchive(50, 40, 99);
    TSimArchive back;
    std::string error;
    QVERIFY2(ParseArchiveText(ArchiveToText(original), back, error), error.c_str());
    QVERIFY(back == original);
}

void TestSimArchive::badLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("where");
    QTest::newRow("unknown kind") << "tnz 2024-01-01 00:00:00 1 600 1100 12 5 30\nbar 1\n"
                                  << "line 2:";
    QTest::newRow("missing value") << "# c\n\ntnz 2024-01-01 00:00:00 1 600 1100 12 5\n"
                                   << "line 3:";
    QTest::newRow("year before 2000") << "tnz 1999-01-01 00:00:00 1 600 1100 12 5 30"
                                      << "line 1: date";
    QTest::newRow("day above a byte") << "tnz 2024-01-256 00:00:00 1 600 1100 12 5 30"
                                      << "line 1: date";
    QTest::newRow("bad time") << "tnz 2024-01-01 00:00 1 600 1100 12 5 30"
                              << "line 1: time";
    QTest::newRow("diameter above a byte") << "tnz 2024-01-01 00:00:00 1 600 1100 256 5 30"
                                           << "line 1: diameter";
    QTest::newRow("negative number") << "tnz 2024-01-01 00:00:00 -1 600 1100 12 5 30"
                                     << "line 1: number";
    QTest::newRow("word for a frequency") << "tnz 2024-01-01 00:00:00 1 600 1100 12 5 fast"
                                          << "line 1: frequency";
    QTest::newRow("osci flags") << "osci 2024-01-01 00:00:00 1 0.3 1 50 0 7 4 300"
                                << "line 1: markflags";
    // A screen section with a single row of 98 characters is not a whole screen. A row of 99
    // characters is refused as a row of its own.
    QTest::newRow("short screen") << "screen\n" + QString(98, 'X') + "\n"
                                  << "line 2: the screen";
    QTest::newRow("screen row too long") << "screen\n" + QString(99, '.') + "\n"
                                         << "line 2: a screen row";
}

// Each parse starts from a filled archive. After a failure, the archive must be exactly as it was
// before.
void TestSimArchive::badLines()
{
    QFETCH(QString, text);
    QFETCH(QString, where);
    TSimArchive a = GenerateArchive(1, 1, 1);
    const TSimArchive before = a;
    std::string error;
    QVERIFY(!ParseArchiveText(text.toStdString(), a, error));
    QVERIFY2(QString::fromStdString(error).startsWith(where), error.c_str());
    QVERIFY(a == before); // nothing half-read is kept
}

// The screen text is 32 rows of 98 columns. Rows 0, 9 and 31 each carry one mark, so the test
// covers the top bit, an inner bit and the bottom bit of different blocks.
void TestSimArchive::screenSection()
{
    std::string text = "screen\n";
    for (int y = 0; y < 32; ++y) {
        std::string row(98, '.');
        if (y == 0)
            row[0] = 'X';
        if (y == 9)
            row[97] = 'X';
        if (y == 31)
            row[50] = 'X';
        text += row + "\n";
    }
    TSimArchive a;
    std::string error;
    QVERIFY2(ParseArchiveText(text, a, error), error.c_str());
    // Block b holds rows 8b..8b+7, bit 0 on top.
    TSimScreen expected{};
    // Row 0, column 0 falls in block 0, bit 0. Its byte is 0 * 98 + 0, and the value is 0x01.
    expected[0] = 0x01;
    // Row 9 falls in block 1, because 9 / 8 = 1, and in bit 1, because 9 % 8 = 1. At column 97
    // that is byte 98 + 97, with value 0x02.
    expected[98 + 97] = 0x02;
    // Row 31 falls in block 3, bit 7. At column 50 that is byte 3 * 98 + 50, with value 0x80.
    expected[3 * 98 + 50] = 0x80;
    QCOMPARE(a.Screen, expected);
    // The text written from "screen\n" to its end must equal the input. So the screen section
    // comes last in ArchiveToText and rebuilds the same rows.
    QCOMPARE(ArchiveToText(a).substr(ArchiveToText(a).find("screen\n")), text);
}

// The same seed must give the same archive and another seed a different one. Each record's index
// must equal its position in the list.
void TestSimArchive::generator()
{
    const TSimArchive a = GenerateArchive(48, 40, 5);
    QVERIFY(a == GenerateArchive(48, 40, 5));
    QVERIFY(!(a == GenerateArchive(48, 40, 6)));
    QCOMPARE(a.Tnz.size(), std::size_t{48});
    QCOMPARE(a.Osci.size(), std::size_t{40});

    // The labels below come only from these checks. Comparing the set with the full expected set
    // therefore proves that every special case occurs at least once.
    std::set<std::string> specials;
    for (const auto& r : a.Tnz) {
        const TSimTnzFields f = DecodeTnz(r);
        QCOMPARE(f.RecordIndex, static_cast<uint32_t>(&r - a.Tnz.data()));
        if (!ValidDate(f.DateTime))
            specials.insert("tnz invalid date");
        if (std::isnan(f.Frequency))
            specials.insert("tnz nan");
        if (f.Noise == 255)
            specials.insert("tnz noise");
        if (f.LengthCm == 0)
            specials.insert("tnz length 0");
        if (f.ProjEffort == 0)
            specials.insert("tnz effort 0");
        // Requiring a positive length avoids a division by zero. With length 600, frequency 30 and
        // diameter 12, the value is 18 - 0.25 = 17.75, which is not a no-stress case. A NaN
        // frequency makes the comparison false.
        if (f.LengthCm > 0 &&
            0.001 * f.LengthCm * f.Frequency - 12.5 * f.DiameterMm / f.LengthCm < 0)
            specials.insert("tnz no stress");
    }
    std::set<int> paramFlags;
    for (const auto& r : a.Osci) {
        const TSimOsciFields f = DecodeOsci(r);
        if (!ValidDate(f.DateTime))
            specials.insert("osci invalid date");
        if (std::isnan(f.Displacement))
            specials.insert("osci nan displacement");
        if (std::isnan(f.Velocity))
            specials.insert("osci nan velocity");
        if (std::isnan(f.Frequency))
            specials.insert("osci nan frequency");
        if (f.Noise == 255)
            specials.insert("osci noise");
        if (f.Mode > 1)
            specials.insert("osci unknown mode");
        if (f.MarkFlags & 1)
            specials.insert("osci mark");
        // Marks displacements below 0.2. A NaN displacement fails the comparison and is not
        // counted.
        if (f.Displacement * 0.5f < 0.1f)
            specials.insert("osci micrometres");
        // Keeps bits 1 and 2 of the flags. All four combinations, 0, 2, 4 and 6, must appear among
        // the generated records.
        paramFlags.insert(f.ParamFlags & 6);
    }
    const std::set<std::string> expected = {"tnz invalid date",  "tnz nan",
                                            "tnz noise",         "tnz length 0",
                                            "tnz effort 0",      "tnz no stress",
                                            "osci invalid date", "osci nan displacement",
                                            "osci nan velocity", "osci nan frequency",
                                            "osci noise",        "osci unknown mode",
                                            "osci mark",         "osci micrometres"};
    QCOMPARE(specials, expected);
    QCOMPARE(paramFlags, (std::set<int>{0, 2, 4, 6}));
}

// The demo archive file must parse to exactly DemoArchive(). Writing the demo again must reproduce
// the file byte for byte.
void TestSimArchive::demoArchiveFile()
{
    TSimArchive file;
    std::string error;
    QVERIFY2(LoadArchiveFile(TNZ_DEMO_ARCHIVE, file, error), error.c_str());
    QVERIFY2(file == DemoArchive(), "demo-archive.txt is out of date, see README.md");
    QVERIFY(file.Tnz.size() >= 24 && file.Osci.size() >= 12);

    const QString path = QDir::tempPath() + "/tnz-demo-archive-test.txt";
    QVERIFY2(WriteDemoArchive(path.toStdString(), error), error.c_str());
    QCOMPARE(ReadFile(path.toUtf8().constData()), ReadFile(TNZ_DEMO_ARCHIVE));
    QFile::remove(path);
}

// The blank lines contain a form feed, a vertical tab followed by a carriage return, and a space,
// form feed and tab. The final line is a lone vertical tab with no newline after it.
void TestSimArchive::linesOfOtherBlanks()
{
    // A form feed or vertical tab alone makes a blank line, like spaces.
    TSimArchive a;
    std::string error;
    QVERIFY2(ParseArchiveText("\f\n\v\r\n \f\t\n"
                              "tnz 2024-01-01 00:00:00 1 600 1100 12 5 30\n\v",
                              a, error),
             error.c_str());
    QCOMPARE(a.Tnz.size(), std::size_t(1));
}

// Each row gives a path and a fragment the error must contain. The path "big" is replaced in the
// test by a real file.
void TestSimArchive::filesThatAreNoArchive_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    // A device that never ends, and one that blocks a plain open.
    QTest::newRow("endless device") << "/dev/zero"
                                    << "/dev/zero: not a regular file";
    QTest::newRow("folder") << "/"
                            << "/: not a regular file";
    QTest::newRow("missing") << "/nonexistent/archive.txt"
                             << "cannot open /nonexistent/archive.txt: No such file";
    QTest::newRow("too large") << "big"
                               << "larger than 64 MiB";
}

// For "big", a file one byte longer than MaxArchiveFileSize is made inside a temporary folder that
// is removed with the test. Every row must fail to load and leave the archive untouched.
void TestSimArchive::filesThatAreNoArchive()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    if (path == "big") {
        // Sparse: costs no disk.
        path = dir.filePath("big.txt");
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(MaxArchiveFileSize) + 1));
    }
    TSimArchive a = GenerateArchive(1, 1, 1);
    const TSimArchive before = a;
    std::string error;
    QVERIFY(!LoadArchiveFile(path.toStdString(), a, error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    QVERIFY(a == before);
}

// Creates a QCoreApplication instead of a GUI application and runs every test slot.
QTEST_GUILESS_MAIN(TestSimArchive)
#include "tst_simarchive.moc"
