/*
 * Checks the number texts of NumberFormat against fixed expectations and against each other.
 * formatFixed runs every row through both FormatFixed and NumberFormatDetail::FormatFixedByDigits,
 * which rounds half away from zero on 18 significant digits, so both must agree on halves, signs,
 * zeros and non-finite values. fourRange checks FormatFourRange, whose count of decimals depends
 * on the size of the unrounded value. fastPathAgreesWithDigitRounding compares the two fixed
 * formatters on the doubles nearest to decimal halves and on random values.
 */
#include "NumberFormat.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

class TestNumberFormat : public QObject
{
    Q_OBJECT

private slots:
    void formatFixed_data();
    void formatFixed();
    void fourRange_data();
    void fourRange();
    void fastPathAgreesWithDigitRounding();
};

void TestNumberFormat::formatFixed_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");

    const QString comma = QStringLiteral(",");
    const QString point = QStringLiteral(".");
    QTest::newRow("single 0.15") << double(0.15f) << 3 << comma << "0,150";
    QTest::newRow("point separator") << double(0.15f) << 3 << point << "0.150";
    // Halves round away from zero on both sides: 2.5 gives "3" and -2.5 gives "-3".
    QTest::newRow("half up") << 2.5 << 0 << comma << "3";
    QTest::newRow("half away from zero") << -2.5 << 0 << comma << "-3";
    QTest::newRow("half below one") << 0.5 << 0 << comma << "1";
    QTest::newRow("exact half in decimals") << 0.125 << 2 << comma << "0,13";
    // 9.995 and 1.005 lie just below the half as doubles and stay below it even at 18 significant
    // digits, so they round down.
    QTest::newRow("binary below half: 9.995") << 9.995 << 2 << comma << "9,99";
    QTest::newRow("binary below half: 1.005") << 1.005 << 2 << comma << "1,00";
    // Below the half in binary, but a half at 18 significant digits.
    QTest::newRow("18 digits: 0.0195") << 0.0195 << 3 << comma << "0,020";
    QTest::newRow("18 digits: 0.1245") << 0.1245 << 3 << comma << "0,125";
    QTest::newRow("18 digits: 1000.005") << 1000.005 << 2 << comma << "1000,01";
    QTest::newRow("zero") << 0.0 << 3 << comma << "0,000";
    // Negative zero, and negatives that round to zero, print without a minus sign. -0.05 reaches
    // -0.1 and keeps its sign.
    QTest::newRow("negative zero") << -0.0 << 1 << comma << "0,0";
    QTest::newRow("negative rounding to zero") << -0.04 << 1 << comma << "0,0";
    QTest::newRow("negative rounding away") << -0.05 << 1 << comma << "-0,1";
    QTest::newRow("carry into new digit") << 999.96 << 1 << comma << "1000,0";
    QTest::newRow("leading zeros of decimals") << 0.00042 << 3 << comma << "0,000";
    QTest::newRow("small rounds up") << 0.0005 << 3 << comma << "0,001";
    QTest::newRow("tiny") << 1e-300 << 3 << comma << "0,000";
    QTest::newRow("large") << 1234567.891 << 2 << comma << "1234567,89";
    // The double nearest 123456789012345678901 is 123456789012345683968. Kept to 18 significant
    // digits it reads 123456789012345684, and the last three places become zeros.
    QTest::newRow("beyond 18 digits are zeros")
        << 123456789012345678901.0 << 1 << comma << "123456789012345684000,0";
    QTest::newRow("largest double")
        << std::numeric_limits<double>::max() << 0 << comma
        << QStringLiteral("179769313486231571") + QString(291, QLatin1Char('0'));
    QTest::newRow("largest float") << double(std::numeric_limits<float>::max()) << 0 << comma
                                   << "340282346638528860000000000000000000000";
    // Non-finite values give upper-case NAN, INF and -INF, with no decimals and no separator.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 2 << comma << "NAN";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 2 << comma << "INF";
    QTest::newRow("minus infinity")
        << -std::numeric_limits<double>::infinity() << 2 << comma << "-INF";
    // A negative count of decimals is treated as 0, so 1.5 rounds to "2".
    QTest::newRow("decimals clamped") << 1.5 << -4 << comma << "2";
}

void TestNumberFormat::formatFixed()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, separator);
    QFETCH(QString, expected);

    QCOMPARE(FormatFixed(value, decimals, separator), expected);
    // Both formatters must give the expected text, which holds the fast path and the digit
    // rounding to one answer.
    QCOMPARE(NumberFormatDetail::FormatFixedByDigits(value, decimals, separator), expected);
}

void TestNumberFormat::fourRange_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    // The range is chosen before rounding.
    QTest::newRow("below 1") << 0.999 << "0,999";
    // 0.9999 is below 1, so it keeps three decimals and prints "1,000". The same happens one range
    // up at 9.999 and at 99.96.
    QTest::newRow("rounds to 1 below 1") << 0.9999 << "1,000";
    QTest::newRow("1") << 1.0 << "1,00";
    QTest::newRow("rounds to 10 below 10") << 9.999 << "10,00";
    QTest::newRow("10") << 10.0 << "10,0";
    QTest::newRow("rounds to 100 below 100") << 99.96 << "100,0";
    QTest::newRow("100") << 100.0 << "100";
    QTest::newRow("half at 100 and above") << 150.5 << "151";
    // A negative value of any size gets three decimals.
    QTest::newRow("negative has three decimals") << -150.0 << "-150,000";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "INF";
}

void TestNumberFormat::fourRange()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(FormatFourRange(value, QStringLiteral(",")), expected);
}

// The fast path must never pick the other way than the 18-digit rounding,
// least of all right at the halves.
void TestNumberFormat::fastPathAgreesWithDigitRounding()
{
    // A fixed seed, so a failing random value comes back on the next run.
    QRandomGenerator rng(20240102);
    const QString sep = QStringLiteral(",");
    auto check = [&](double v, int decimals) {
        const QString fast = FormatFixed(v, decimals, sep);
        const QString exact = NumberFormatDetail::FormatFixedByDigits(v, decimals, sep);
        if (fast != exact)
            QFAIL(qPrintable(QStringLiteral("%1 with %2 decimals: %3 vs %4")
                                 .arg(v, 0, 'g', 17)
                                 .arg(decimals)
                                 .arg(fast, exact)));
    };
    for (int decimals = 0; decimals <= 9; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        for (int k = 0; k < 20000; ++k) {
            // The doubles nearest the halves and their neighbours.
            const double half = (k + 0.5) / scale;
            // For 2 decimals and k = 3 the half is 0.035. Each half is also checked with the
            // adjacent double below and above it, its negation, and its nearest float widened back
            // to double.
            check(half, decimals);
            check(std::nextafter(half, 0.0), decimals);
            check(std::nextafter(half, 1e9), decimals);
            check(-half, decimals);
            check(double(float(half)), decimals);
        }
        for (int i = 0; i < 20000; ++i) {
            // A uniform value in [-0.5, 0.5) times 2 to a power from -30 to 29. Magnitudes
            // therefore run from far below the smallest decimal place up to about 2.7e8.
            const double v = std::ldexp(rng.generateDouble() - 0.5, int(rng.bounded(60)) - 30);
            check(v, decimals);
            check(double(float(v)), decimals);
        }
    }
}

QTEST_GUILESS_MAIN(TestNumberFormat)
#include "tst_numberformat.moc"
