/*
 * Tests the conversion of raw instrument result records into table rows. MakeTNZ and MakeOSCI
 * build little-endian byte images of stress and vibration records at fixed offsets. Each test
 * converts them with ConvertTNZResult or ConvertOSCIResult and checks the converted fields: dates
 * as days since 30 Dec 1899 plus a fraction of a day, derived stress figures and their missing
 * markers, and Windows-1251 parameter texts. The environment is switched to the Russian locale
 * during static initialisation, so a conversion given no separator uses the comma.
 */
#include "ResultRecords.h"
#include "Win1251.h"

#include <QDate>
#include <QLocale>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Shared edge inputs; the rows compare them bit for bit through Bits, so NaN can be expected like
// any other value.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

using TDateBytes = std::array<uint8_t, 6>; // s, min, h, d, mon, year-2000

// Writes little-endian fields at fixed offsets, as the instrument does.
template <std::size_t N> struct TRecordWriter
{
    // A reference to the record's own array, so every write lands in the record being built. Each
    // offset plus its field width has to stay within N.
    std::array<uint8_t, N>& Bytes;
    void U8(std::size_t at, uint8_t v) { Bytes[at] = v; }
    // Low byte first: for example 0xBEEF puts EF at at and BE at at + 1.
    void U16(std::size_t at, uint16_t v)
    {
        Bytes[at] = uint8_t(v);
        Bytes[at + 1] = uint8_t(v >> 8);
    }
    // Byte i takes bits 8i to 8i+7, so 7 is written as 07 00 00 00.
    void U32(std::size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            Bytes[at + i] = uint8_t(v >> (8 * i));
    }
    // Writes the float's IEEE-754 bit pattern, so NaN payloads, -0 and the missing marker reach
    // the record unchanged.
    void F32(std::size_t at, float v) { U32(at, std::bit_cast<uint32_t>(v)); }
    // Copies the six bytes as given, without checking them, so the invalid dates in dateTime_data
    // reach the decoder.
    void Date(std::size_t at, TDateBytes d)
    {
        for (std::size_t i = 0; i < 6; ++i)
            Bytes[at + i] = d[i];
    }
};

// Decodes to 2 Jan 2024 03:04:05, following the byte order of TDateBytes.
const TDateBytes SomeDate = {5, 4, 3, 2, 1, 24};

// Stress record layout: the record index as u32 at 0 (always 7 here), the date at 4, number at 10,
// length at 12, project stress at 14, diameter at 16, noise at 17, and the frequency float at 18.
TsrcTNZResult MakeTNZ(uint16_t length, uint8_t diameter, float frequency, uint16_t projEffort,
                      uint8_t noise = 10, uint16_t number = 1, TDateBytes date = SomeDate)
{
    TsrcTNZResult r;
    TRecordWriter<TsrcTNZResult::Size> w{r.Bytes};
    w.U32(0, 7);
    w.Date(4, date);
    w.U16(10, number);
    w.U16(12, length);
    w.U16(14, projEffort);
    w.U8(16, diameter);
    w.U8(17, noise);
    w.F32(18, frequency);
    return r;
}

// Vibration record layout: the index 7 at 0, SomeDate at 4, a fixed number at 10, displacement at
// 12, velocity at 16, frequency at 20, then one byte each for mode, noise, parameter flags and
// mark flags at 24 to 27.
TsrcOSCIResult MakeOSCI(uint8_t paramFlags, uint8_t markFlags, float displacement, float velocity,
                        uint8_t mode = 0, float frequency = 50, uint8_t noise = 10)
{
    TsrcOSCIResult r;
    TRecordWriter<TsrcOSCIResult::Size> w{r.Bytes};
    w.U32(0, 7);
    w.Date(4, SomeDate);
    w.U16(10, 0xBEEF);
    w.F32(12, displacement);
    w.F32(16, velocity);
    w.F32(20, frequency);
    w.U8(24, mode);
    w.U8(25, noise);
    w.U8(26, paramFlags);
    w.U8(27, markFlags);
    return r;
}

// Days since 30 Dec 1899 plus the time as a fraction of a day. For example 1 Jan 2000 01:00:00
// gives 36526 + 3600/86400 ≈ 36526.0417.
double Expected(int y, int mo, int d, int h, int mi, int s)
{
    return double(QDate(1899, 12, 30).daysTo(QDate(y, mo, d))) + (h * 3600 + mi * 60 + s) / 86400.0;
}

// Compares floats by their representation: NaN then equals NaN, and the missing marker is told
// apart from any ordinary value.
uint32_t Bits(float v)
{
    return std::bit_cast<uint32_t>(v);
}

// Russian regional settings for the whole program, before Qt reads them.
const bool RussianLocale = [] {
    // The bool only exists to force this call during static initialisation, which happens before
    // the application object reads the environment.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    return true;
}();

} // namespace

// Needed so QTest::addColumn and QFETCH can carry the std::array type.
Q_DECLARE_METATYPE(TDateBytes)

class TestResultRecords : public QObject
{
    Q_OBJECT

private slots:
    void dateTime_data();
    void dateTime();
    void stressRecord_data();
    void stressRecord();
    void stressRecordFields();
    void msrEffortValue_data();
    void msrEffortValue();
    void vibrationRecord_data();
    void vibrationRecord();
    void vibrationRecordFields();
    void textsAreCut();
    void hostileRecordsConvert();
};

// Every invalid combination decodes to the same fallback, 1 Jan 2000 01:00:00, rather than being
// rolled over into a nearby date.
void TestResultRecords::dateTime_data()
{
    QTest::addColumn<TDateBytes>("bytes");
    QTest::addColumn<double>("expected");

    const double fallback = Expected(2000, 1, 1, 1, 0, 0);
    QTest::newRow("2 Jan 2024 03:04:05") << SomeDate << Expected(2024, 1, 2, 3, 4, 5);
    // Year byte 0 means 2000, the lowest year the decoder can give.
    QTest::newRow("first") << TDateBytes{0, 0, 0, 1, 1, 0} << Expected(2000, 1, 1, 0, 0, 0);
    // Year byte 255 means 2255, the highest year the decoder can give.
    QTest::newRow("last") << TDateBytes{59, 59, 23, 31, 12, 255}
                          << Expected(2255, 12, 31, 23, 59, 59);
    QTest::newRow("29 Feb 2024") << TDateBytes{0, 0, 12, 29, 2, 24}
                                 << Expected(2024, 2, 29, 12, 0, 0);
    // 2000 is a leap year because it divides by 400. 2100 divides by 100 but not by 400, so the
    // row below falls back.
    QTest::newRow("29 Feb 2000") << TDateBytes{0, 0, 12, 29, 2, 0}
                                 << Expected(2000, 2, 29, 12, 0, 0);
    QTest::newRow("29 Feb 2023") << TDateBytes{0, 0, 12, 29, 2, 23} << fallback;
    QTest::newRow("29 Feb 2100") << TDateBytes{0, 0, 12, 29, 2, 100} << fallback;
    QTest::newRow("31 April") << TDateBytes{0, 0, 12, 31, 4, 24} << fallback;
    QTest::newRow("month 13") << TDateBytes{0, 0, 12, 1, 13, 24} << fallback;
    QTest::newRow("month 0") << TDateBytes{0, 0, 12, 1, 0, 24} << fallback;
    QTest::newRow("day 0") << TDateBytes{0, 0, 12, 0, 1, 24} << fallback;
    // Hour 24, minute 60 and second 60 are rejected, not carried into the next day.
    QTest::newRow("hour 24") << TDateBytes{0, 0, 24, 1, 1, 24} << fallback;
    QTest::newRow("minute 60") << TDateBytes{0, 60, 0, 1, 1, 24} << fallback;
    QTest::newRow("second 60") << TDateBytes{60, 0, 0, 1, 1, 24} << fallback;
    QTest::newRow("all 255") << TDateBytes{255, 255, 255, 255, 255, 255} << fallback;
}

// Checks the decoder on its own and again through a whole stress record, where the date sits at
// offset 4.
void TestResultRecords::dateTime()
{
    QFETCH(TDateBytes, bytes);
    QFETCH(double, expected);

    QCOMPARE(DecodeResultDateTime(bytes.data()), expected);
    TTNZResult tnz;
    ConvertTNZResult(MakeTNZ(600, 12, 30, 1100, 10, 1, bytes), tnz);
    QCOMPARE(tnz.DateTime, expected);
}

// Inputs are the raw record fields. The outputs are the converted MsrEffort, EffortError and
// DeltaLength, plus the frequency as the row stores it.
void TestResultRecords::stressRecord_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("diameter");
    QTest::addColumn<float>("frequency");
    QTest::addColumn<int>("projEffort");
    QTest::addColumn<int>("msrEffort");
    QTest::addColumn<float>("effortError");
    QTest::addColumn<float>("deltaLength");
    QTest::addColumn<float>("storedFrequency");

    const float missing = MissingFloat;
    // s = 18 - 0.25, G = 3.2 * 17.75^2 = 1008.2
    QTest::newRow("G0 1100") << 600 << 12 << 30.0f << 1100 << 1008 << float(-8.345454545454545)
                             << float(91.8 / 2880) << 30.0f;
    // With G0 = 1000 the error is +8.2 / 1000 * 100 = 0.82%. The length difference takes the
    // opposite sign of G - G0.
    QTest::newRow("G0 1000") << 600 << 12 << 30.0f << 1000 << 1008 << 0.82f << float(-8.2 / 2880)
                             << 30.0f;
    // A zero length leaves all three derived values missing, while the frequency is still stored.
    QTest::newRow("no length") << 0 << 12 << 30.0f << 1100 << MissingInt << missing << missing
                               << 30.0f;
    // When s falls below zero or equals zero, no figure is derived and the frequency is kept as
    // given.
    QTest::newRow("negative s") << 100 << 20 << 1.0f << 1100 << MissingInt << missing << missing
                                << 1.0f;
    QTest::newRow("s exactly zero")
        << 100 << 0 << 0.0f << 1100 << MissingInt << missing << missing << 0.0f;
    // A zero G0 still gives G, but the error and the length difference, which divide by G0, are
    // missing.
    QTest::newRow("no project stress")
        << 600 << 12 << 30.0f << 0 << 1008 << missing << missing << 30.0f;
    // NaN is never stored: the frequency itself becomes the missing marker along with every
    // derived value.
    QTest::newRow("frequency NaN")
        << 600 << 12 << NaN << 1100 << MissingInt << missing << missing << missing;
    // An infinite G has no integer part; inf/inf for the length difference.
    QTest::newRow("frequency +inf")
        << 600 << 12 << Inf << 1100 << MissingInt << Inf << missing << Inf;
    // Unlike +inf, a negative infinite frequency leaves the error missing, while the frequency is
    // still kept as -inf.
    QTest::newRow("frequency -inf")
        << 600 << 12 << -Inf << 1100 << MissingInt << missing << missing << -Inf;
}

void TestResultRecords::stressRecord()
{
    QFETCH(int, length);
    QFETCH(int, diameter);
    QFETCH(float, frequency);
    QFETCH(int, projEffort);
    QFETCH(int, msrEffort);
    QFETCH(float, effortError);
    QFETCH(float, deltaLength);
    QFETCH(float, storedFrequency);

    TTNZResult row;
    // The narrowing casts are exact for every row, since each table value fits the record's field
    // width.
    ConvertTNZResult(MakeTNZ(uint16_t(length), uint8_t(diameter), frequency, uint16_t(projEffort)),
                     row);
    QCOMPARE(row.MsrEffort, msrEffort);
    // Bit-exact: the markers must survive as the exact single values.
    QCOMPARE(Bits(row.EffortError), Bits(effortError));
    QCOMPARE(Bits(row.DeltaLength), Bits(deltaLength));
    QCOMPARE(Bits(row.Frequency), Bits(storedFrequency));
    QCOMPARE(row.Length, length);
    QCOMPARE(row.Diameter, diameter);
    QCOMPARE(row.ProjEffort, projEffort);
}

// Maximal raw values check that the unsigned fields arrive whole in the row's ints.
void TestResultRecords::stressRecordFields()
{
    TTNZResult row;
    TsrcTNZResult src = MakeTNZ(65535, 255, 30, 65535, 254, 65535);
    QCOMPARE(src.RecordIndex(), 7u);
    ConvertTNZResult(src, row);
    // Zero-extended, never sign-extended.
    QCOMPARE(row.Number, 65535);
    QCOMPARE(row.Length, 65535);
    QCOMPARE(row.Diameter, 255);
    QCOMPARE(row.ProjEffort, 65535);
    QCOMPARE(row.Noise, 254);

    // Noise byte 255 becomes MissingInt, while 254 above is kept.
    ConvertTNZResult(MakeTNZ(600, 12, 30, 1100, 255), row);
    QCOMPARE(row.Noise, MissingInt);

    // RecordIndex reads little-endian. The high byte 0x84 sets the top bit and still gives
    // 0x84030201, so the index is read unsigned.
    src.Bytes[0] = 0x01;
    src.Bytes[1] = 0x02;
    src.Bytes[2] = 0x03;
    src.Bytes[3] = 0x84;
    QCOMPARE(src.RecordIndex(), 0x84030201u);

    // The unrounded G feeds the error: 1008.2 against 1008 makes a difference.
    QCOMPARE(CalcEffort(600, 12, 30), 3.2 * (17.75 * 17.75));
    // The helpers themselves return NaN for a zero G0 or a NaN frequency. The conversion then
    // turns this into the markers checked in stressRecord.
    QVERIFY(std::isnan(CalcEffortError(1008.2, 0)));
    QVERIFY(std::isnan(CalcDeltaLength(1008.2, NaN, 1100)));
}

// Truncates toward zero. Anything that does not fit below the marker, any non-finite value and
// large negative values all become MissingInt.
void TestResultRecords::msrEffortValue_data()
{
    QTest::addColumn<double>("effort");
    QTest::addColumn<int>("expected");

    QTest::newRow("truncated, not rounded") << 1008.9 << 1008;
    QTest::newRow("below one") << 0.999 << 0;
    // 2147483646 is the largest value kept. Truncating 2147483647.5 gives 2147483647, which the
    // next row expects to be missing.
    QTest::newRow("largest below the marker") << 2147483646.9 << 2147483646;
    QTest::newRow("marker value") << 2147483647.5 << MissingInt;
    QTest::newRow("beyond 32 bits") << 1e12 << MissingInt;
    QTest::newRow("huge") << 1e300 << MissingInt;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << MissingInt;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << MissingInt;
    QTest::newRow("far negative") << -1e12 << MissingInt;
}

void TestResultRecords::msrEffortValue()
{
    QFETCH(double, effort);
    QFETCH(int, expected);
    QCOMPARE(MsrEffortValue(effort), expected);
}

// paramFlags bit value 4 selects the amplitude, which is half the displacement (0.3 gives 0.150),
// and 2 selects the velocity. markFlags bit value 1 appends "  !". NaN prints "?".
void TestResultRecords::vibrationRecord_data()
{
    QTest::addColumn<int>("paramFlags");
    QTest::addColumn<int>("markFlags");
    QTest::addColumn<float>("displacement");
    QTest::addColumn<float>("velocity");
    QTest::addColumn<QString>("comma");
    QTest::addColumn<QString>("point");

    QTest::newRow("amplitude mm") << 4 << 0 << 0.3f << NaN << "Sамп = 0,150 мм"
                                  << "Sамп = 0.150 мм";
    // A half displacement below 0.1 mm is shown in micrometres with one decimal: 0.1 / 2 = 0.05 mm
    // gives 50.0.
    QTest::newRow("amplitude below 0.1 in micrometres")
        << 4 << 0 << 0.1f << NaN << "Sамп = 50,0 мкм"
        << "Sамп = 50.0 мкм";
    // Half of the single 0.2 is the single nearest 0.1, which lies above 0.1.
    QTest::newRow("amplitude single 0.1 stays mm") << 4 << 0 << 0.2f << NaN << "Sамп = 0,100 мм"
                                                   << "Sамп = 0.100 мм";
    QTest::newRow("amplitude just below 0.1")
        << 4 << 0 << std::nextafter(0.2f, 0.0f) << NaN << "Sамп = 100,0 мкм"
        << "Sамп = 100.0 мкм";
    // With both flags set (6), only the amplitude is written.
    QTest::newRow("amplitude wins over velocity") << 6 << 0 << 0.3f << 12.34f << "Sамп = 0,150 мм"
                                                  << "Sамп = 0.150 мм";
    QTest::newRow("velocity with mark") << 2 << 1 << NaN << 12.34f << "Vскз = 12,3 мм/с  !"
                                        << "Vскз = 12.3 мм/с  !";
    QTest::newRow("amplitude NaN with mark") << 4 << 1 << NaN << 1.0f << "Sамп = ?  !"
                                             << "Sамп = ?  !";
    QTest::newRow("velocity NaN") << 2 << 0 << 1.0f << NaN << "Vскз = ?"
                                  << "Vскз = ?";
    QTest::newRow("mark alone") << 0 << 1 << 1.0f << 1.0f << "  !"
                                << "  !";
    QTest::newRow("nothing") << 0 << 0 << 1.0f << 1.0f << ""
                             << "";
    // 0xF9 has the 2 and 4 bits clear and 0xFE has the 1 bit clear, so no other bit adds anything.
    QTest::newRow("other bits ignored") << 0xF9 << 0xFE << 1.0f << 1.0f << ""
                                        << "";
    // The velocity rows show the decimals: three below 1 (negatives included), two below 10, one
    // below 100, none from 100 up.
    QTest::newRow("velocity below 1") << 2 << 0 << NaN << 0.5f << "Vскз = 0,500 мм/с"
                                      << "Vскз = 0.500 мм/с";
    // The single nearest 9.995 lies just below it, so it rounds down to 9.99.
    QTest::newRow("velocity single 9.995") << 2 << 0 << NaN << 9.995f << "Vскз = 9,99 мм/с"
                                           << "Vскз = 9.99 мм/с";
    QTest::newRow("velocity 100") << 2 << 0 << NaN << 100.0f << "Vскз = 100 мм/с"
                                  << "Vскз = 100 мм/с";
    // At 100 and above a half rounds up, giving 151, not to the even 150.
    QTest::newRow("velocity half at 100 and above") << 2 << 0 << NaN << 150.5f << "Vскз = 151 мм/с"
                                                    << "Vскз = 151 мм/с";
    QTest::newRow("velocity negative") << 2 << 0 << NaN << -5.0f << "Vскз = -5,000 мм/с"
                                       << "Vскз = -5.000 мм/с";
    QTest::newRow("velocity infinite") << 2 << 0 << NaN << Inf << "Vскз = INF мм/с"
                                       << "Vскз = INF мм/с";
}

// Each row is converted three times: with a comma, with a point, and with the default separator.
void TestResultRecords::vibrationRecord()
{
    QFETCH(int, paramFlags);
    QFETCH(int, markFlags);
    QFETCH(float, displacement);
    QFETCH(float, velocity);
    QFETCH(QString, comma);
    QFETCH(QString, point);

    const TsrcOSCIResult src =
        MakeOSCI(uint8_t(paramFlags), uint8_t(markFlags), displacement, velocity);
    TOSCIResult row;
    ConvertOSCIResult(src, row, QStringLiteral(","));
    // Param holds Windows-1251 bytes, so it is decoded before being compared with the QString.
    QCOMPARE(FromWin1251(row.Param), comma);
    ConvertOSCIResult(src, row, QStringLiteral("."));
    QCOMPARE(FromWin1251(row.Param), point);
    // Without a separator the regional one is used (Russian here, see below).
    ConvertOSCIResult(src, row);
    QCOMPARE(FromWin1251(row.Param), comma);
}

void TestResultRecords::vibrationRecordFields()
{
    TOSCIResult row;
    // Noise 255 again maps to MissingInt, and DateTime comes from SomeDate through the same
    // decoder as dateTime.
    TsrcOSCIResult src = MakeOSCI(4, 0, 0.3f, NaN, 0, 50, 255);
    QCOMPARE(src.RecordIndex(), 7u);
    ConvertOSCIResult(src, row, QStringLiteral(","));
    QCOMPARE(row.DateTime, Expected(2024, 1, 2, 3, 4, 5));
    // The number at offset 10 is copied unchanged into the row.
    QCOMPARE(row.Number, 0xBEEF);
    QCOMPARE(row.Frequency, 50.0f);
    QCOMPARE(row.Noise, MissingInt);
    // The stored bytes are Windows-1251.
    QCOMPARE(row.Mode, QByteArray::fromHex("EEE1F9E8E9")); // "общий"
    QCOMPARE(row.Param, QByteArray::fromHex("53E0ECEF203D20302C31353020ECEC"));

    // A NaN frequency is stored as the exact marker bits, and noise 254 is kept.
    ConvertOSCIResult(MakeOSCI(0, 0, 1, 1, 1, NaN, 254), row, QStringLiteral(","));
    QCOMPARE(FromWin1251(row.Mode), QStringLiteral("в.площ."));
    QCOMPARE(Bits(row.Frequency), MissingFloatBits);
    QCOMPARE(row.Noise, 254);

    // Among the modes tried, only 0 and 1 have names; 2, 7 and 255 all give "?".
    for (int mode : {2, 7, 255}) {
        ConvertOSCIResult(MakeOSCI(0, 0, 1, 1, uint8_t(mode)), row, QStringLiteral(","));
        QCOMPARE(row.Mode, QByteArray("?"));
    }
}

void TestResultRecords::textsAreCut()
{
    // The cut counts encoded bytes: 100 Latin letters come back at exactly ResultTextCapacity
    // bytes.
    QCOMPARE(ResultText(QString(100, QLatin1Char('x'))).size(), ResultTextCapacity);
    // Each Cyrillic letter encodes to one Windows-1251 byte, so 70 letters come back as 64 bytes.
    QCOMPARE(ResultText(QString(70, QChar(0x0416))), QByteArray(64, char(0xC6)));
    QCOMPARE(ResultText(QStringLiteral("общий")), QByteArray::fromHex("EEE1F9E8E9"));
}

// Whatever bytes arrive, the conversion stays defined (the sanitizers watch)
// and keeps its invariants.
void TestResultRecords::hostileRecordsConvert()
{
    // Floats that reach the conversion as raw bits: NaNs of both signs, a signalling NaN,
    // infinities, extremes, a denormal, negative zero and the marker.
    const float floats[] = {NaN,
                            -NaN,
                            std::bit_cast<float>(0x7F800001u), // signalling NaN
                            Inf,
                            -Inf,
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(),
                            -0.0f,
                            MissingFloat,
                            1e-30f};
    TTNZResult tnz;
    TOSCIResult osci;
    // Across every combination, MsrEffort never goes negative, and NaN never survives into the
    // stored floats.
    for (float f : floats) {
        for (uint16_t length : {uint16_t(0), uint16_t(1), uint16_t(65535)}) {
            for (uint16_t g0 : {uint16_t(0), uint16_t(1), uint16_t(65535)}) {
                for (uint8_t d : {uint8_t(0), uint8_t(255)}) {
                    ConvertTNZResult(MakeTNZ(length, d, f, g0), tnz);
                    QVERIFY(tnz.MsrEffort >= 0);
                    QVERIFY(!std::isnan(tnz.EffortError));
                    QVERIFY(!std::isnan(tnz.DeltaLength));
                    QVERIFY(!std::isnan(tnz.Frequency));
                }
            }
        }
        // The mark flag is always set, so the text still ends with "  !" even at its longest, and
        // it never exceeds ResultTextCapacity.
        for (float g : floats) {
            for (int flags : {2, 4}) {
                ConvertOSCIResult(MakeOSCI(uint8_t(flags), 1, f, g, 0, f), osci,
                                  QStringLiteral(","));
                QVERIFY(osci.Param.size() <= ResultTextCapacity);
                QVERIFY(osci.Param.endsWith("  !"));
                QVERIFY(!std::isnan(osci.Frequency));
            }
        }
    }
}

// Creates a QCoreApplication without GUI and runs the private slots. The moc include is needed
// because the QObject class is declared in this file.
QTEST_GUILESS_MAIN(TestResultRecords)
#include "tst_resultrecords.moc"
