/*
 * Turns stress and vibration rows into the numbers the grid shows and sums them up.
 * TValueStatistics collects values through Add and AddMissing, and Finish then derives the mean
 * and deviation; Finish must come after the last Add. ReadTNZ and ReadOSCI run one loop per
 * dataset through an accessor, so the whole table and a list of shown places share the same code.
 * ShownEffort, ParseVibrationParam and StatisticText supply the unit conversion, the parsing of
 * parameter texts and the panel's number format.
 */
#include "ResultStatistics.h"

#include "DisplayText.h"
#include "NumberFormat.h"
#include "ResultRecords.h"
#include "Win1251.h"

#include <QHash>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- figures

void TValueStatistics::Add(double value)
{
    // The first value becomes the shift and adds nothing to the sums, since its deviation is zero;
    // later values add their distance from it, which keeps the sums small when values are large
    // and close together.
    if (Count++ == 0) {
        FShift = Min = Max = value;
        return;
    }
    const double d = value - FShift;
    FSum += d;
    FSum2 += d * d;
    if (value < Min)
        Min = value;
    if (value > Max)
        Max = value;
}

void TValueStatistics::AddMissing(bool notFinite)
{
    ++Missing;
    if (notFinite)
        ++NotFinite;
}

void TValueStatistics::Finish()
{
    // With no values, Mean, Min, Max and StdDev keep their NaN defaults.
    if (Count == 0)
        return;
    // Example: 10, 12, 14 give shift 10, FSum 6, FSum2 20, so Mean is 10 + 6/3 = 12 and squares is
    // 20 − 36/3 = 8.
    Mean = FShift + FSum / Count;
    // Rounding can leave a hair below zero for equal values.
    const double squares = std::max(0.0, FSum2 - FSum * FSum / Count);
    // Continuing the example, StdDev is sqrt(8/2) = 2. A single value gives NaN.
    StdDev =
        Count >= 2 ? std::sqrt(squares / (Count - 1)) : std::numeric_limits<double>::quiet_NaN();
    // The mean of values stays between them, whatever rounding did.
    Mean = std::clamp(Mean, Min, Max);
}

// ---------------------------------------------------------------- single rows

std::optional<double> ShownEffort(int32_t mpa, uint16_t unit)
{
    // The marker is caught before conversion, so it never turns into a kgf/cm² figure.
    if (mpa == MissingInt)
        return std::nullopt;
    if (unit == 0)
        return double(mpa);
    // The grid's text: the converted value truncated toward zero.
    return std::trunc(EffortToKgfPerCm2(mpa));
}

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

enum class TErrorKind
{
    Value,
    Missing,
    NotFinite
};

// value is written only when the result is Value. NULL and the missing marker count as Missing;
// NaN and infinities count as NotFinite.
TErrorKind ErrorKind(const TStressRow& row, double& value)
{
    if (row.IsNull(scEffortError) || IsMissingFloat(row.EffortError))
        return TErrorKind::Missing;
    if (!std::isfinite(row.EffortError))
        return TErrorKind::NotFinite;
    value = row.EffortError;
    return TErrorKind::Value;
}

std::optional<double> EffortOf(const TStressRow& row, int column, uint16_t unit)
{
    if (row.IsNull(column))
        return std::nullopt;
    // Any column other than scMsrEffort reads ProjEffort.
    return ShownEffort(column == scMsrEffort ? row.MsrEffort : row.ProjEffort, unit);
}

QString UnitName(uint16_t unit)
{
    return unit == 0 ? QStringLiteral("МПа") : QStringLiteral("кг/см2");
}

} // namespace

std::optional<double> EffortErrorOf(const TStressRow& row)
{
    double e = 0;
    if (ErrorKind(row, e) != TErrorKind::Value)
        return std::nullopt;
    return e;
}

std::optional<QString> ToleranceToolTip(const TStressRow& row, uint16_t unit, double tolerance,
                                        const QString& decimalSeparator)
{
    const std::optional<double> e = EffortErrorOf(row);
    // A tip exists only when e is present and lies strictly outside ±tolerance.
    if (!e || !IsOutOfTolerance(*e, tolerance))
        return std::nullopt;
    QString tip = QStringLiteral("Вне допуска: e = %1 % (допуск ±%2 %)")
                      .arg(StatisticText(*e, 2, decimalSeparator),
                           StatisticText(tolerance, 1, decimalSeparator));
    const std::optional<double> g = EffortOf(row, scMsrEffort, unit);
    const std::optional<double> g0 = EffortOf(row, scProjEffort, unit);
    // The deviation line needs both G and G0. StatisticText writes only a minus sign, so a "+" is
    // added for positive deviations; zero gets no sign.
    if (g && g0) {
        const double deviation = *g - *g0;
        tip += QStringLiteral("\nG − G0 = %1%2 %3")
                   .arg(deviation > 0 ? QStringLiteral("+") : QString(),
                        StatisticText(deviation, 0, decimalSeparator), UnitName(unit));
    }
    return tip;
}

// ---------------------------------------------------------------- whole datasets

namespace {

// Over the rows a grid shows: `at(i)` is the i-th of `count`.
template <typename At>
TTNZResults ReadTNZ(size_t count, const At& at, uint16_t unit, double tolerance, bool withColumns)
{
    TTNZResults r;
    r.Rows = int(count);
    if (withColumns) {
        r.Effort.resize(count);
        r.ProjEffort.resize(count);
        r.Error.resize(count);
    }
    // The loop is the whole cost of a refresh at a million rows: plain reads
    // of each row, no temporaries.
    const bool kgf = unit != 0;
    // The same rule as ShownEffort, but it gives NaN instead of an empty optional, so the loop
    // builds no optional for each row.
    const auto shown = [kgf](int32_t stored) {
        return stored == MissingInt ? NaN
               : kgf                ? std::trunc(EffortToKgfPerCm2(double(stored)))
                                    : double(stored);
    };
    for (size_t i = 0; i < count; ++i) {
        const TStressRow& row = at(i);
        // NULL and the missing marker both become NaN here, and both are counted as missing.
        const double g = row.IsNull(scMsrEffort) ? NaN : shown(row.MsrEffort);
        if (std::isnan(g))
            r.EffortStats.AddMissing();
        else
            r.EffortStats.Add(g);

        // e stays NaN in the column for missing and non-finite errors. OutOfTolerance counts only
        // finite values.
        double e = NaN;
        if (row.IsNull(scEffortError) || IsMissingFloat(row.EffortError)) {
            r.ErrorStats.AddMissing();
        } else if (!std::isfinite(row.EffortError)) {
            r.ErrorStats.AddMissing(true);
        } else {
            e = row.EffortError;
            r.ErrorStats.Add(e);
            if (IsOutOfTolerance(e, tolerance))
                ++r.OutOfTolerance;
        }
        // Index i keeps each column aligned with the grid's order.
        if (withColumns) {
            r.Effort[i] = g;
            r.ProjEffort[i] = row.IsNull(scProjEffort) ? NaN : shown(row.ProjEffort);
            r.Error[i] = e;
        }
    }
    r.EffortStats.Finish();
    r.ErrorStats.Finish();
    return r;
}

template <typename At> TOSCIResults ReadOSCI(size_t count, const At& at, bool withColumns)
{
    TOSCIResults r;
    r.Rows = int(count);
    if (withColumns) {
        r.Time.resize(count);
        r.Frequency.resize(count);
        r.Amplitude.resize(count);
        r.Velocity.resize(count);
    }
    // Parameter texts repeat: each distinct one is parsed once.
    QHash<QByteArray, TVibrationParam> params;
    QByteArray lastText;
    TVibrationParam lastParam;
    bool haveLast = false;
    for (size_t i = 0; i < count; ++i) {
        const TVibrationRow& row = at(i);
        double f = NaN;
        if (row.IsNull(vcFrequency) || IsMissingFloat(row.Frequency)) {
            r.FrequencyStats.AddMissing();
        } else if (!std::isfinite(row.Frequency)) {
            r.FrequencyStats.AddMissing(true);
        } else {
            f = row.Frequency;
            r.FrequencyStats.Add(f);
        }
        // Without columns the loop only counts frequencies; Time is not computed and parameter
        // texts are never parsed.
        if (!withColumns)
            continue;
        r.Frequency[i] = f;

        // Years 1..9999, as the grid can show them.
        const double v = row.Date;
        // NULL dates, NaN, infinities and values outside the range all become NaN.
        r.Time[i] =
            !row.IsNull(vcDate) && std::isfinite(v) && v >= -693593.0 && v < 2958466.0 ? v : NaN;

        const QByteArray& text = row.Param; // NULL reads as empty
        // A run of equal texts skips even the hash lookup, and each new distinct text is parsed
        // only once.
        if (!haveLast || text != lastText) {
            auto it = params.constFind(text);
            if (it == params.constEnd())
                it = params.insert(text, ParseVibrationParam(FromWin1251(text)));
            lastText = text;
            lastParam = *it;
            haveLast = true;
        }
        // A text naming neither value gives NaN in both columns. A parsed text sets at most one of
        // them.
        r.Amplitude[i] = lastParam.Amplitude.value_or(NaN);
        r.Velocity[i] = lastParam.Velocity.value_or(NaN);
    }
    r.FrequencyStats.Finish();
    return r;
}

} // namespace

TTNZResults ReadTNZResults(std::span<const TStressRow> rows, uint16_t unit, double tolerance,
                           bool withColumns)
{
    return ReadTNZ(
        rows.size(), [&](size_t i) -> const TStressRow& { return rows[i]; }, unit, tolerance,
        withColumns);
}

TTNZResults ReadTNZResults(std::span<const TStressRow> rows, std::span<const int32_t> shown,
                           uint16_t unit, double tolerance, bool withColumns)
{
    // The order of shown decides the order of the columns and the loop; each entry is used as an
    // index into rows.
    return ReadTNZ(
        shown.size(), [&](size_t i) -> const TStressRow& { return rows[size_t(shown[i])]; }, unit,
        tolerance, withColumns);
}

TOSCIResults ReadOSCIResults(std::span<const TVibrationRow> rows, bool withColumns)
{
    return ReadOSCI(
        rows.size(), [&](size_t i) -> const TVibrationRow& { return rows[i]; }, withColumns);
}

TOSCIResults ReadOSCIResults(std::span<const TVibrationRow> rows, std::span<const int32_t> shown,
                             bool withColumns)
{
    return ReadOSCI(
        shown.size(), [&](size_t i) -> const TVibrationRow& { return rows[size_t(shown[i])]; },
        withColumns);
}

// ---------------------------------------------------------------- texts

TVibrationParam ParseVibrationParam(const QString& text)
{
    TVibrationParam p;
    QString t = text.trimmed();
    // The trailing mark is removed along with the spaces before it: "Sамп = 0,150 мм  !" becomes
    // "Sамп = 0,150 мм".
    if (t.endsWith(QLatin1Char('!')))
        t = t.chopped(1).trimmed();
    const QString amplitude = QStringLiteral("Sамп = ");
    const QString velocity = QStringLiteral("Vскз = ");
    const bool isAmplitude = t.startsWith(amplitude);
    if (!isAmplitude && !t.startsWith(velocity))
        return p;
    t = t.mid(isAmplitude ? amplitude.size() : velocity.size());
    const int space = t.indexOf(QLatin1Char(' '));
    // No space, or a space at the start of what follows the prefix, means there is no number, so
    // both stay empty.
    if (space <= 0)
        return p;
    QString number = t.left(space);
    const QString unit = t.mid(space + 1);
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = number.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return p;
    // A unit other than the ones listed leaves both values empty, even when the number parsed.
    if (isAmplitude) {
        if (unit == QStringLiteral("мм"))
            p.Amplitude = v;
        else if (unit == QStringLiteral("мкм"))
            p.Amplitude = v / 1000;
    } else if (unit == QStringLiteral("мм/с")) {
        p.Velocity = v;
    }
    return p;
}

QString StatisticText(double value, int decimals, const QString& decimalSeparator)
{
    if (std::isnan(value))
        return QStringLiteral("—");
    const double magnitude = std::fabs(value);
    // Infinities, magnitudes from 1e12 up, and nonzero magnitudes below 1e-6 get four significant
    // digits in exponent form, with the given separator in place of the dot. Zero and all other
    // values use fixed decimals.
    if (std::isinf(value) || magnitude >= 1e12 || (magnitude != 0 && magnitude < 1e-6)) {
        QString text = QString::number(value, 'g', 4);
        text.replace(QLatin1Char('.'), decimalSeparator);
        return text;
    }
    return FormatFixed(value, decimals, decimalSeparator);
}
