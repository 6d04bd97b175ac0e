/*
 * Checks the text formatters for result columns against fixed tables and two sweeps: dates and
 * times from day counts since 30.12.1899, stress in two units, centimetre lengths, four float
 * columns with either decimal separator, and noise. Each table row pairs a value with its expected
 * text. A missing-value marker shows as ?, and a delta length outside the column shows as ***. The
 * sweeps compare every day from 2000 to 2255 and every second of one day with QDate and QTime. The
 * day sweep first runs each date through DecodeResultDateTime.
 */
#include "DisplayText.h"
#include "ResultRecords.h"

#include <QDate>
#include <QTest>
#include <QTime>

#include <cmath>
#include <limits>

namespace {

// Day 0 of the double date-time, so the whole part of a value equals DayZero.daysTo(date).
const QDate DayZero(1899, 12, 30);

// Gives the float with the given bit pattern, so a value that differs from the missing marker by
// one bit step can be built exactly.
float FloatFromBits(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

} // namespace

class TestDisplayText : public QObject
{
    Q_OBJECT

private slots:
    void dateTimeTexts_data();
    void dateTimeTexts();
    void everyDayOfTheRecordRange();
    void everySecondOfADay();
    void stress_data();
    void stress();
    void length_data();
    void length();
    void floatColumns_data();
    void floatColumns();
    void noise();
};

void TestDisplayText::dateTimeTexts_data()
{
    QTest::addColumn<double>("dateTime");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");

    QTest::newRow("day zero") << 0.0 << "30.12.1899"
                              << "00:00:00";
    // 45293 days after DayZero is 02.01.2024, and 3 h 4 min 5 s is added as a fraction of 86400
    // seconds.
    QTest::newRow("record example") << 45293 + (3 * 3600 + 4 * 60 + 5) / 86400.0 << "02.01.2024"
                                    << "03:04:05";
    QTest::newRow("fallback") << 36526 + 1 / 24.0 << "01.01.2000"
                              << "01:00:00";
    // -1.25 is day -1, which is 29.12.1899, plus 0.25 of a day, which is 06:00. The sign applies
    // to the day only.
    QTest::newRow("before day zero: day toward zero, time forward") << -1.25 << "29.12.1899"
                                                                    << "06:00:00";
    // 86399.9996 s is 0.4 ms short of midnight. Rounding to the second carries it into 00:00:00
    // and the date moves on with it.
    QTest::newRow("last millisecond rounds into next day")
        << 45292 + 86399.9996 / 86400 << "02.01.2024"
        << "00:00:00";
    // The two ends of the year range 1..9999. One day past the last one gives ? for both texts.
    QTest::newRow("first day") << -693593.0 << "01.01.0001"
                               << "00:00:00";
    QTest::newRow("last day") << 2958465.5 << "31.12.9999"
                              << "12:00:00";
    QTest::newRow("after the last day") << 2958466.0 << "?"
                                        << "?";
    QTest::newRow("huge") << 1e300 << "?"
                          << "?";
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "?"
                         << "?";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "?"
                                    << "?";
}

void TestDisplayText::dateTimeTexts()
{
    QFETCH(double, dateTime);
    QFETCH(QString, date);
    QFETCH(QString, time);
    QCOMPARE(DateText(dateTime), date);
    QCOMPARE(TimeText(dateTime), time);
}

// Every day a record can carry, held against Qt's calendar, through the
// record decoder and the text.
void TestDisplayText::everyDayOfTheRecordRange()
{
    // 2255 is the last year that a byte offset from 2000 can hold. The block carries the time
    // 23:59:59 followed by day, month and year minus 2000.
    for (QDate d(2000, 1, 1); d <= QDate(2255, 12, 31); d = d.addDays(1)) {
        const uint8_t block[6] = {
            59, 59, 23, uint8_t(d.day()), uint8_t(d.month()), uint8_t(d.year() - 2000)};
        const double dt = DecodeResultDateTime(block);
        // The whole part must be exactly the day count, so 23:59:59 never spills into the next
        // day.
        QCOMPARE(std::floor(dt), double(DayZero.daysTo(d)));
        if (DateText(dt) != d.toString(QStringLiteral("dd.MM.yyyy")) ||
            TimeText(dt) != QLatin1String("23:59:59"))
            QFAIL(qPrintable(d.toString(Qt::ISODate)));
    }
}

void TestDisplayText::everySecondOfADay()
{
    for (int s = 0; s < 86400; ++s) {
        // 45292 is 01.01.2024. Every second of that day must keep that date.
        const double dt = 45292 + s / 86400.0;
        const QString expected = QTime(0, 0).addSecs(s).toString(QStringLiteral("hh:mm:ss"));
        if (TimeText(dt) != expected || DateText(dt) != QLatin1String("01.01.2024"))
            QFAIL(qPrintable(expected));
    }
}

void TestDisplayText::stress_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("expected");

    // Unit 0 shows MPa unchanged. Any other unit converts to kgf/cm² and truncates, so 1100 gives
    // 11216 and 1 gives 10.
    QTest::newRow("1100 MPa") << 1100 << 0 << "1100";
    QTest::newRow("1008 MPa") << 1008 << 0 << "1008";
    QTest::newRow("1100 in kgf/cm2, truncated") << 1100 << 1 << "11216";
    QTest::newRow("1008 in kgf/cm2, truncated") << 1008 << 1 << "10278";
    QTest::newRow("1 in kgf/cm2") << 1 << 1 << "10";
    QTest::newRow("0 MPa") << 0 << 0 << "0";
    QTest::newRow("0 kgf/cm2") << 0 << 1 << "0";
    QTest::newRow("any nonzero unit is kgf/cm2") << 1100 << 5 << "11216";
    // 196133 MPa is 2000000 kgf/cm² exactly; the product must be rounded to
    // double before it is truncated.
    QTest::newRow("exact product") << 196133 << 1 << "2000000";
    QTest::newRow("negative truncates toward zero") << -1 << 1 << "-10";
    // The converted value is larger than an int can hold, yet all its digits are printed.
    QTest::newRow("largest value") << 2147483646 << 1 << "21898238909";
    // MissingInt marks an absent value and shows ? in either unit.
    QTest::newRow("marker MPa") << MissingInt << 0 << "?";
    QTest::newRow("marker kgf/cm2") << MissingInt << 1 << "?";
}

void TestDisplayText::stress()
{
    QFETCH(int, value);
    QFETCH(int, unit);
    QFETCH(QString, expected);
    QCOMPARE(StressText(value, uint16_t(unit)), expected);
}

void TestDisplayText::length_data()
{
    QTest::addColumn<int>("centimetres");
    QTest::addColumn<QString>("expected");

    // Centimetres print as metres with a comma and always two decimals, keeping the sign, so -5
    // prints as -0,05.
    QTest::newRow("1234") << 1234 << "12,34";
    QTest::newRow("5") << 5 << "0,05";
    QTest::newRow("600") << 600 << "6,00";
    QTest::newRow("65535") << 65535 << "655,35";
    QTest::newRow("0") << 0 << "0,00";
    QTest::newRow("negative") << -5 << "-0,05";
    // Even the int32 minimum prints all its digits as metres.
    QTest::newRow("smallest") << std::numeric_limits<int32_t>::min() << "-21474836,48";
}

void TestDisplayText::length()
{
    QFETCH(int, centimetres);
    QFETCH(QString, expected);
    QCOMPARE(LengthText(centimetres), expected);
}

// Picks which float formatter floatColumns calls for a table row.
enum class TColumn
{
    EffortError,
    DeltaLength,
    TNZFrequency,
    OSCIFrequency
};

void TestDisplayText::floatColumns_data()
{
    QTest::addColumn<TColumn>("column");
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("comma");
    QTest::addColumn<QString>("point");

    // nearMissing has a bit pattern one below the marker's. It must print as a number, not as ?.
    const float missing = MissingFloat;
    const float nearMissing = FloatFromBits(MissingFloatBits - 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using C = TColumn;

    // Effort error prints one decimal below 10 in magnitude and none from 10 up. The branch is
    // chosen before rounding, so 9.96 gives 10,0 and 169.62 gives 170.
    QTest::newRow("e -8.345") << C::EffortError << -8.3454545f << "-8,3"
                              << "-8.3";
    QTest::newRow("e 169.62") << C::EffortError << 169.62f << "170"
                              << "170";
    QTest::newRow("e 9.96 branch before rounding") << C::EffortError << 9.96f << "10,0"
                                                   << "10.0";
    QTest::newRow("e -10") << C::EffortError << -10.0f << "-10"
                           << "-10";
    QTest::newRow("e single 9.95 lies below") << C::EffortError << 9.95f << "9,9"
                                              << "9.9";
    // -0.04 rounds to zero and prints with no minus sign.
    QTest::newRow("e small negative") << C::EffortError << -0.04f << "0,0"
                                      << "0.0";
    QTest::newRow("e marker") << C::EffortError << missing << "?"
                              << "?";
    // NaN is not the marker, so it prints as NAN and not as ?.
    QTest::newRow("e NaN") << C::EffortError << nan << "NAN"
                           << "NAN";

    // Delta length rounds half away from zero to a whole number, so 0.5 gives 1 and -0.9 gives -1.
    // A magnitude of 10 or more, and NaN, print ***.
    QTest::newRow("dL 0.031875") << C::DeltaLength << 0.031875f << "0"
                                 << "0";
    QTest::newRow("dL -0.9") << C::DeltaLength << -0.9f << "-1"
                             << "-1";
    QTest::newRow("dL 9.7") << C::DeltaLength << 9.7f << "10"
                            << "10";
    QTest::newRow("dL 10") << C::DeltaLength << 10.0f << "***"
                           << "***";
    QTest::newRow("dL -10") << C::DeltaLength << -10.0f << "***"
                            << "***";
    QTest::newRow("dL 0.5") << C::DeltaLength << 0.5f << "1"
                            << "1";
    QTest::newRow("dL -0.3") << C::DeltaLength << -0.3f << "0"
                             << "0";
    QTest::newRow("dL marker") << C::DeltaLength << missing << "?"
                               << "?";
    QTest::newRow("dL NaN") << C::DeltaLength << nan << "***"
                            << "***";

    // TNZ frequency prints three decimals below 10, two below 100 and one from 100 up. 99.999
    // chooses the two-decimal branch before rounding, so it prints 100,00.
    QTest::newRow("TNZ f 9.5") << C::TNZFrequency << 9.5f << "9,500"
                               << "9.500";
    QTest::newRow("TNZ f 25.5") << C::TNZFrequency << 25.5f << "25,50"
                                << "25.50";
    QTest::newRow("TNZ f 99.999") << C::TNZFrequency << 99.999f << "100,00"
                                  << "100.00";
    QTest::newRow("TNZ f 150") << C::TNZFrequency << 150.0f << "150,0"
                               << "150.0";
    QTest::newRow("TNZ f marker") << C::TNZFrequency << missing << "?"
                                  << "?";
    QTest::newRow("TNZ f next to marker")
        << C::TNZFrequency << nearMissing << "339999974932026821000000000000000000000,0"
        << "339999974932026821000000000000000000000.0";

    // OSCI frequency prints two decimals below 10, one below 100 and none from 100 up. 0.125
    // rounds up to 0,13.
    QTest::newRow("OSCI f 9.5") << C::OSCIFrequency << 9.5f << "9,50"
                                << "9.50";
    QTest::newRow("OSCI f 25.5") << C::OSCIFrequency << 25.5f << "25,5"
                                 << "25.5";
    QTest::newRow("OSCI f 150") << C::OSCIFrequency << 150.0f << "150"
                                << "150";
    QTest::newRow("OSCI f 0.125") << C::OSCIFrequency << 0.125f << "0,13"
                                  << "0.13";
    // Infinity prints as INF.
    QTest::newRow("OSCI f infinity")
        << C::OSCIFrequency << std::numeric_limits<float>::infinity() << "INF"
        << "INF";
    QTest::newRow("OSCI f marker") << C::OSCIFrequency << missing << "?"
                                   << "?";
}

void TestDisplayText::floatColumns()
{
    QFETCH(TColumn, column);
    QFETCH(float, value);
    QFETCH(QString, comma);
    QFETCH(QString, point);

    auto text = [&](const QString& sep) {
        switch (column) {
        case TColumn::EffortError:
            return EffortErrorText(value, sep);
        case TColumn::DeltaLength:
            return DeltaLengthText(value, sep);
        case TColumn::TNZFrequency:
            return TNZFrequencyText(value, sep);
        case TColumn::OSCIFrequency:
            return OSCIFrequencyText(value, sep);
        }
        return QString();
    };
    // Every value is formatted with both separators, and only the separator differs between the
    // two expected texts.
    QCOMPARE(text(QStringLiteral(",")), comma);
    QCOMPARE(text(QStringLiteral(".")), point);
}

void TestDisplayText::noise()
{
    // Noise prints as a plain integer. Only MissingInt itself gives ?; the value just below it
    // prints in full.
    QCOMPARE(NoiseText(254), QStringLiteral("254"));
    QCOMPARE(NoiseText(0), QStringLiteral("0"));
    QCOMPARE(NoiseText(MissingInt), QStringLiteral("?"));
    QCOMPARE(NoiseText(MissingInt - 1), QStringLiteral("2147483646"));
}

QTEST_GUILESS_MAIN(TestDisplayText)
#include "tst_displaytext.moc"
