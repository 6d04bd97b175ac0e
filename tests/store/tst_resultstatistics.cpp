// Figures of the result tables against an independent computation over the
// texts the grid shows, missing values, NaN and infinities, extremes, both
// stress units, and the vibration parameter texts.

#include "DisplayText.h"
#include "ResultStatistics.h"
#include "StoreTestSupport.h"

#include <QStringEncoder>
#include <QUndoStack>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

using namespace storetest;
namespace {

// Float inputs for the rows; the reference treats them as missing, and NaN and infinities also
// count as not finite.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float Inff = std::numeric_limits<float>::infinity();

// The figures computed by hand in long double, which the product's TValueStatistics is checked
// against.
struct TExpected
{
    int Count = 0, Missing = 0;
    long double Mean = 0, Min = 0, Max = 0, StdDev = 0;
};

// Two passes in long double over the values given.
TExpected Reference(const QList<double>& values, int missing)
{
    // Missing is passed through unchanged. With no values the figures stay zero and the caller
    // checks NaN instead.
    TExpected r;
    r.Count = int(values.size());
    r.Missing = missing;
    if (values.isEmpty())
        return r;
    long double sum = 0;
    r.Min = r.Max = values.first();
    for (double v : values) {
        sum += v;
        r.Min = std::min<long double>(r.Min, v);
        r.Max = std::max<long double>(r.Max, v);
    }
    r.Mean = sum / values.size();
    long double squares = 0;
    for (double v : values)
        squares += (v - r.Mean) * (v - r.Mean);
    // Sample deviation with n - 1. A single value gives 0 here, while the product gives NaN, so
    // CheckFigures treats that case apart.
    r.StdDev = values.size() > 1 ? std::sqrt(squares / (values.size() - 1)) : 0;
    return r;
}

// Relative tolerance of 1e-9 for magnitudes above 1, absolute below. For example b = 1008 allows a
// difference up to about 1.008e-6.
bool Close(double a, long double b)
{
    const long double scale = std::max<long double>(1, std::fabs(b));
    return std::fabs(a - b) <= 1e-9L * scale;
}

// With no values the product has to report NaN for mean, minimum and deviation rather than zeros.
void CheckFigures(const TValueStatistics& s, const TExpected& e, const char* what)
{
    QVERIFY2(s.Count == e.Count, what);
    QVERIFY2(s.Missing == e.Missing, what);
    if (e.Count == 0) {
        QVERIFY2(std::isnan(s.Mean) && std::isnan(s.Min) && std::isnan(s.StdDev), what);
        return;
    }
    QVERIFY2(Close(s.Mean, e.Mean), qPrintable(QString("%1 mean %2 vs %3")
                                                   .arg(what)
                                                   .arg(s.Mean, 0, 'g', 17)
                                                   .arg(double(e.Mean), 0, 'g', 17)));
    QVERIFY2(Close(s.Min, e.Min) && Close(s.Max, e.Max), what);
    if (e.Count == 1)
        QVERIFY2(std::isnan(s.StdDev), what);
    else
        QVERIFY2(Close(s.StdDev, e.StdDev), qPrintable(QString("%1 sd %2 vs %3")
                                                           .arg(what)
                                                           .arg(s.StdDev, 0, 'g', 17)
                                                           .arg(double(e.StdDev), 0, 'g', 17)));
}

// A stress row as an import makes it, with the given G and e.
TStressRow StressRow(int32_t effort, float error)
{
    // Every row shares the same date, number 1 and G0 1100, and keeps the default Nulls, so only G
    // and e differ between rows.
    TStressRow row;
    row.Date = row.Time = DateTime(2024, 3, 1);
    row.Number = 1;
    row.ProjEffort = 1100;
    row.MsrEffort = effort;
    row.EffortError = error;
    return row;
}

} // namespace

class TestResultStatistics : public QObject
{
    Q_OBJECT

private slots:
    void stressFigures_data();
    void stressFigures();
    void nullValuesAreMissing();
    void toleranceToolTip_data();
    void toleranceToolTip();
    void vibrationFigures();
    void projectRowsGiveTheSameFigures();
    void parameterTexts_data();
    void parameterTexts();
    void figureTexts();
};

// The effort and error lists run in parallel, one row per index. notFinite counts the NaN and
// infinite errors the product has to report.
void TestResultStatistics::stressFigures_data()
{
    QTest::addColumn<QList<int>>("effort");  // MSR_EFFORT, MPa
    QTest::addColumn<QList<float>>("error"); // EFFORT_ERROR, %
    QTest::addColumn<int>("notFinite");

    const int MI = MissingInt;
    const float MF = MissingFloat;
    QTest::newRow("empty") << QList<int>{} << QList<float>{} << 0;
    QTest::newRow("one row") << QList<int>{1008} << QList<float>{-8.3454545f} << 0;
    QTest::newRow("typical") << QList<int>{1008, 1100, 950, 1213}
                             << QList<float>{-8.35f, 0.0f, 12.5f, -10.0f} << 0;
    QTest::newRow("equal values") << QList<int>{1000, 1000, 1000} << QList<float>{2, 2, 2} << 0;
    QTest::newRow("missing values")
        << QList<int>{1008, MI, 990, MI} << QList<float>{MF, 5.0f, -20.0f, MF} << 0;
    QTest::newRow("all missing") << QList<int>{MI, MI} << QList<float>{MF, MF} << 0;
    QTest::newRow("nan and infinities")
        << QList<int>{1, 2, 3, 4} << QList<float>{NaNf, Inff, -Inff, 4.0f} << 3;
    // INT_MAX - 1 is used because it stays below the marker; INT_MIN and opposing float extremes
    // test the sums for overflow.
    QTest::newRow("extremes") << QList<int>{INT_MAX - 1, INT_MIN, 0, -1}
                              << QList<float>{FLT_MAX, -3.4e38f, -FLT_MAX, 1e-30f} << 0;
    // Errors of exactly ±10% at tolerance 10 do not count as out, since only a larger magnitude
    // does.
    QTest::newRow("on the limit") << QList<int>{0, 0} << QList<float>{10.0f, -10.0f} << 0;
}

void TestResultStatistics::stressFigures()
{
    QFETCH(QList<int>, effort);
    QFETCH(QList<float>, error);
    QFETCH(int, notFinite);

    std::vector<TStressRow> rows;
    for (int i = 0; i < effort.size(); ++i)
        rows.push_back(StressRow(effort[i], error[i]));
    const double tolerance = 10;

    // Unit 0 and unit 1 are the two stress units; the figures have to follow the unit-converted
    // texts.
    for (uint16_t unit : {uint16_t(0), uint16_t(1)}) {
        // The stress figures must agree with the texts the grid shows.
        QList<double> shown;
        int missingG = 0;
        for (const TStressRow& row : rows) {
            const QString text = StressText(row.MsrEffort, unit);
            // The grid shows "?" for a missing G, so such rows count as missing rather than
            // entering the figures.
            if (text == "?") {
                ++missingG;
                continue;
            }
            bool ok = false;
            shown.append(text.toDouble(&ok));
            QVERIFY2(ok, qPrintable(text));
        }
        QList<double> errors;
        int missingE = 0, out = 0;
        for (float e : error) {
            // An error is missing when it has the marker's bits or is not finite. Otherwise it
            // enters the figures and is checked against the tolerance.
            if (std::bit_cast<uint32_t>(e) == MissingFloatBits || !std::isfinite(e)) {
                ++missingE;
                continue;
            }
            errors.append(e);
            if (std::fabs(double(e)) > tolerance)
                ++out;
        }

        const TTNZResults r = ReadTNZResults(rows, unit, tolerance);
        QCOMPARE(r.Rows, int(effort.size()));
        CheckFigures(r.EffortStats, Reference(shown, missingG), "G");
        CheckFigures(r.ErrorStats, Reference(errors, missingE), "e");
        QCOMPARE(r.ErrorStats.NotFinite, notFinite);
        QCOMPARE(r.OutOfTolerance, out);

        // The chart's columns are the grid's rows, in the grid's order.
        QCOMPARE(r.Effort.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const QString g = StressText(rows[i].MsrEffort, unit);
            const QString g0 = StressText(rows[i].ProjEffort, unit);
            if (g == "?")
                QVERIFY(std::isnan(r.Effort[i]));
            else
                QCOMPARE(r.Effort[i], g.toDouble());
            QCOMPARE(r.ProjEffort[i], g0.toDouble());
            const std::optional<double> e = EffortErrorOf(rows[i]);
            if (e)
                QCOMPARE(r.Error[i], *e);
            else
                QVERIFY(std::isnan(r.Error[i]));
        }
        // The figures alone are the same figures.
        const TTNZResults alone = ReadTNZResults(rows, unit, tolerance, false);
        QVERIFY(alone.Effort.empty());
        QCOMPARE(alone.EffortStats.Count, r.EffortStats.Count);
        QCOMPARE(alone.OutOfTolerance, r.OutOfTolerance);
    }
}

// Values NULL in the file show nothing in the grid: they are missing in the
// figures as the markers are, and NaN in the chart's columns.
void TestResultStatistics::nullValuesAreMissing()
{
    std::vector<TStressRow> rows{StressRow(1000, 5.0f), StressRow(2000, 15.0f),
                                 StressRow(3000, -30.0f)};
    // Nulls is a bit mask indexed by column, here marking G and e of the second row.
    rows[1].Nulls = uint16_t(1u << scMsrEffort | 1u << scEffortError);
    rows[2].Nulls = uint16_t(1u << scProjEffort);
    // Only 1000 and 3000 remain, so the mean is 2000. Of the errors, 5% is within tolerance and
    // -30% is out.
    const TTNZResults r = ReadTNZResults(rows, 0, 10);
    QCOMPARE(r.EffortStats.Count, 2);
    QCOMPARE(r.EffortStats.Missing, 1);
    QCOMPARE(r.EffortStats.Mean, 2000.0);
    QCOMPARE(r.ErrorStats.Count, 2);
    QCOMPARE(r.ErrorStats.Missing, 1);
    QCOMPARE(r.ErrorStats.NotFinite, 0);
    QCOMPARE(r.OutOfTolerance, 1); // the NULL 15 % does not count
    QVERIFY(std::isnan(r.Effort[1]) && std::isnan(r.Error[1]));
    QCOMPARE(r.ProjEffort[1], 1100.0);
    // A NULL G0 gives NaN only in its own column; G and e of the same row stay present.
    QVERIFY(std::isnan(r.ProjEffort[2]));
    QVERIFY(!EffortErrorOf(rows[1]));
    QVERIFY(!ToleranceToolTip(rows[1], 0, 10, ","));

    std::vector<TVibrationRow> vibration(2);
    vibration[0].Frequency = 25;
    vibration[1].Frequency = 50;
    // A NULL date gives a NaN time, while the default date of row 0 gives time 0.
    vibration[1].Nulls = uint16_t(1u << vcFrequency | 1u << vcDate);
    const TOSCIResults v = ReadOSCIResults(vibration);
    QCOMPARE(v.FrequencyStats.Count, 1);
    QCOMPARE(v.FrequencyStats.Missing, 1);
    QCOMPARE(v.Time[0], 0.0);
    QVERIFY(std::isnan(v.Time[1]) && std::isnan(v.Frequency[1]));
}

// The tip shows e with two decimals and the tolerance with one, then G − G0 with its sign in the
// chosen unit. For example 1250 - 1100 gives +150 MPa.
void TestResultStatistics::toleranceToolTip_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("effort"); // MSR_EFFORT, MPa; PROJ_EFFORT is 1100
    QTest::addColumn<float>("error");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<QString>("tip"); // empty: none
    QTest::newRow("within") << 0 << 1150 << 4.5f << 10.0 << "";
    // 10% at tolerance 10 is not beyond it, so no tip.
    QTest::newRow("exactly on the limit") << 0 << 1210 << 10.0f << 10.0 << "";
    QTest::newRow("above, MPa") << 0 << 1250 << 13.64f << 10.0
                                << "Вне допуска: e = 13,64 % (допуск ±10,0 %)\nG − G0 = +150 МПа";
    // The same -150 MPa difference shows as -1529 in kgf/cm².
    QTest::newRow("below, kgf/cm²") << 1 << 950 << -13.64f << 10.0
                                    << "Вне допуска: e = -13,64 % (допуск ±10,0 %)\nG − G0 = "
                                       "-1529 кг/см2";
    QTest::newRow("narrow tolerance")
        << 0 << 1111 << 1.0f << 0.5 << "Вне допуска: e = 1,00 % (допуск ±0,5 %)\nG − G0 = +11 МПа";
    // Without G the difference line is left out, but e alone still gives the tip.
    QTest::newRow("no G") << 0 << int(MissingInt) << 20.0f << 10.0
                          << "Вне допуска: e = 20,00 % (допуск ±10,0 %)";
    // A missing or infinite e gives no tip at all.
    QTest::newRow("missing e") << 0 << 2000 << MissingFloat << 10.0 << "";
    QTest::newRow("infinite e") << 0 << 2000 << Inff << 10.0 << "";
}

void TestResultStatistics::toleranceToolTip()
{
    QFETCH(int, unit);
    QFETCH(int, effort);
    QFETCH(float, error);
    QFETCH(double, tolerance);
    QFETCH(QString, tip);
    const std::optional<QString> got =
        ToleranceToolTip(StressRow(effort, error), uint16_t(unit), tolerance, ",");
    QCOMPARE(got.value_or(QString()), tip);
    // The count of rows out of tolerance has to agree with the tooltip: 1 exactly when a tip
    // exists.
    QCOMPARE(ReadTNZResults(std::vector{StressRow(effort, error)}, uint16_t(unit), tolerance)
                 .OutOfTolerance,
             tip.isEmpty() ? 0 : 1);
}

void TestResultStatistics::vibrationFigures()
{
    struct TCase
    {
        float Frequency;
        const char* Param; // UTF-8
        double Amplitude, Velocity;
    };
    const double N = std::nan("");
    // The mark suffix does not affect parsing, micrometres become millimetres, and "?" or an empty
    // text gives neither value.
    const TCase cases[] = {
        {25.5f, "Sамп = 0,150 мм", 0.150, N},
        {MissingFloat, "Sамп = 50,0 мкм  !", 0.050, N},
        {NaNf, "Vскз = 12,3 мм/с", N, 12.3},
        {150.0f, "Sамп = ?  !", N, N},
        {9.5f, "", N, N},
        {9.5f, "Sамп = 0,150 мм", 0.150, N}, // a text met before, not next to it
    };
    std::vector<TVibrationRow> rows;
    for (int i = 0; i < 6; ++i) {
        TVibrationRow& row = rows.emplace_back();
        row.Date = DateTime(2024, 5, 1, 10, i);
        row.Number = i + 1;
        row.Frequency = cases[i].Frequency;
        // Rows hold Param as Windows-1251 bytes, as the record conversion stores it.
        row.Param = QStringEncoder("windows-1251").encode(QString::fromUtf8(cases[i].Param));
    }
    const TOSCIResults r = ReadOSCIResults(rows);
    QCOMPARE(r.Rows, 6);
    // The marker and the NaN frequency are both missing, leaving four values; the NaN alone is
    // also counted as not finite.
    CheckFigures(r.FrequencyStats, Reference({25.5, 150.0, 9.5, 9.5}, 2), "f");
    QCOMPARE(r.FrequencyStats.NotFinite, 1);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(r.Time[size_t(i)], rows[size_t(i)].Date);
        const auto same = [](double a, double b) {
            return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) < 1e-12;
        };
        QVERIFY2(same(r.Amplitude[size_t(i)], cases[i].Amplitude), cases[i].Param);
        QVERIFY2(same(r.Velocity[size_t(i)], cases[i].Velocity), cases[i].Param);
    }
    // The figures alone are the same figures.
    const TOSCIResults alone = ReadOSCIResults(rows, false);
    QVERIFY(alone.Time.empty() && alone.Amplitude.empty());
    QCOMPARE(alone.FrequencyStats.Count, r.FrequencyStats.Count);
    QCOMPARE(alone.FrequencyStats.Mean, r.FrequencyStats.Mean);

    // No rows, no figures.
    QCOMPARE(ReadOSCIResults({}).Rows, 0);
    QVERIFY(std::isnan(ReadOSCIResults({}).FrequencyStats.Mean));
    QCOMPARE(ReadTNZResults({}, 0, 10).EffortStats.Count, 0);
}

// The figures of a project's rows are those of the same rows made in memory:
// the rows a project holds after an import, a deletion and its undo.
void TestResultStatistics::projectRowsGiveTheSameFigures()
{
    // The rows go through an import, a deletion of two rows and its undo. The restored five rows
    // must give the same columns and figures as the in-memory rows.
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    std::vector<TTNZResult> tnz;
    std::vector<TStressRow> expected;
    for (int i = 0; i < 5; ++i) {
        TTNZResult r = TNZRow(DateTime(2024, 3, 1, i), i + 1);
        r.MsrEffort = 1000 + 50 * i;
        // The errors are -10, -4.5, 1, 6.5 and 12%, so only 12% is beyond tolerance 10.
        r.EffortError = -10.0f + 5.5f * float(i);
        tnz.push_back(r);
        expected.push_back(StressRow(r.MsrEffort, r.EffortError));
    }
    dm->ImportResults(tnz, {});
    dm->DeleteRows(TResultKind::TNZ, {1, 3});
    // After deleting two of the five rows, three remain counted.
    QCOMPARE(ReadTNZResults(dm->Stress().Rows(), 0, 10).EffortStats.Count, 3);
    dm->UndoStack()->undo();
    // Unit 1 is used here so that the comparison also covers the unit conversion.
    const TTNZResults fromProject = ReadTNZResults(dm->Stress().Rows(), 1, 10);
    const TTNZResults inMemory = ReadTNZResults(expected, 1, 10);
    QCOMPARE(fromProject.Effort, inMemory.Effort);
    QCOMPARE(fromProject.Error, inMemory.Error);
    QCOMPARE(fromProject.EffortStats.Mean, inMemory.EffortStats.Mean);
    QCOMPARE(fromProject.OutOfTolerance, inMemory.OutOfTolerance);
    QCOMPARE(fromProject.OutOfTolerance, 1); // 12 %; -10 % lies on the limit
}

// The parser accepts either a comma or a point, converts micrometres to millimetres and ignores
// the "  !" suffix. An unknown unit, an overflowing number, "?" or an empty text gives no value.
void TestResultStatistics::parameterTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("amplitude"); // NaN: none
    QTest::addColumn<double>("velocity");
    const double N = std::nan("");
    QTest::newRow("mm") << "Sамп = 0,150 мм" << 0.150 << N;
    QTest::newRow("point") << "Sамп = 1.25 мм" << 1.25 << N;
    QTest::newRow("micrometres") << "Sамп = 50,0 мкм" << 0.05 << N;
    QTest::newRow("mark") << "Vскз = 12,3 мм/с  !" << N << 12.3;
    QTest::newRow("negative") << "Vскз = -0,500 мм/с" << N << -0.5;
    QTest::newRow("unknown") << "Sамп = ?" << N << N;
    QTest::newRow("mark alone") << "  !" << N << N;
    QTest::newRow("other unit") << "Sамп = 3 м" << N << N;
    QTest::newRow("garbage") << "Sамп = 1e999 мм" << N << N;
    QTest::newRow("empty") << "" << N << N;
}

void TestResultStatistics::parameterTexts()
{
    QFETCH(QString, text);
    QFETCH(double, amplitude);
    QFETCH(double, velocity);
    const TVibrationParam p = ParseVibrationParam(text);
    // Each value has to be present exactly when the row expects a number, and then match within
    // 1e-12.
    QCOMPARE(p.Amplitude.has_value(), !std::isnan(amplitude));
    QCOMPARE(p.Velocity.has_value(), !std::isnan(velocity));
    if (p.Amplitude)
        QVERIFY(std::fabs(*p.Amplitude - amplitude) < 1e-12);
    if (p.Velocity)
        QVERIFY(std::fabs(*p.Velocity - velocity) < 1e-12);
}

// NaN prints a dash. Finite values print with fixed decimals and the given separator unless very
// large or very small, when exponent form is used. Infinity prints as "inf".
void TestResultStatistics::figureTexts()
{
    QCOMPARE(StatisticText(std::nan(""), 1, ","), QString("—"));
    QCOMPARE(StatisticText(-8.345, 2, ","), QString("-8,35"));
    QCOMPARE(StatisticText(1100, 0, ","), QString("1100"));
    QCOMPARE(StatisticText(3.4e38, 1, ","), QString("3,4e+38"));
    QCOMPARE(StatisticText(-std::numeric_limits<double>::infinity(), 1, ","), QString("-inf"));
    QCOMPARE(StatisticText(1e-30, 2, "."), QString("1e-30"));
    QCOMPARE(StatisticText(0, 2, ","), QString("0,00"));
}

QTEST_GUILESS_MAIN(TestResultStatistics)
#include "tst_resultstatistics.moc"
