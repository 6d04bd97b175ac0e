#include "ResultStatistics.h"

#include "Dataset.h"
#include "DisplayText.h"
#include "MainDataModule.h"
#include "NumberFormat.h"
#include "ResultRecords.h"
#include "Win1251.h"

#include <QHash>

#include <algorithm>
#include <cmath>

using DM = TMainDataModule;

// ---------------------------------------------------------------- figures

void TValueStatistics::Add(double value)
{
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
    if (Count == 0)
        return;
    Mean = FShift + FSum / Count;
    // Rounding can leave a hair below zero for equal values.
    const double squares = std::max(0.0, FSum2 - FSum * FSum / Count);
    StdDev =
        Count >= 2 ? std::sqrt(squares / (Count - 1)) : std::numeric_limits<double>::quiet_NaN();
    // The mean of values stays between them, whatever rounding did.
    Mean = std::clamp(Mean, Min, Max);
}

// ---------------------------------------------------------------- single rows

std::optional<double> ShownEffort(int32_t mpa, uint16_t unit)
{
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

TErrorKind ErrorKind(const TDataset& ds, int row, double& value)
{
    double v = 0;
    if (!ds.NumericValue(row, DM::TNZEffortError, v) || IsMissingFloat(float(v)))
        return TErrorKind::Missing;
    if (!std::isfinite(v))
        return TErrorKind::NotFinite;
    value = v;
    return TErrorKind::Value;
}

std::optional<double> EffortOf(const TDataset& ds, int row, int field, uint16_t unit)
{
    double v = 0;
    if (!ds.NumericValue(row, field, v))
        return std::nullopt;
    return ShownEffort(int32_t(v), unit);
}

QString UnitName(uint16_t unit)
{
    return unit == 0 ? QStringLiteral("МПа") : QStringLiteral("кг/см2");
}

} // namespace

std::optional<double> EffortErrorOf(const TDataset& dsetTNZ, int row)
{
    double e = 0;
    if (ErrorKind(dsetTNZ, row, e) != TErrorKind::Value)
        return std::nullopt;
    return e;
}

std::optional<QString> ToleranceToolTip(const TDataset& dsetTNZ, int row, uint16_t unit,
                                        double tolerance, const QString& decimalSeparator)
{
    const std::optional<double> e = EffortErrorOf(dsetTNZ, row);
    if (!e || !IsOutOfTolerance(*e, tolerance))
        return std::nullopt;
    QString tip = QStringLiteral("Вне допуска: e = %1 % (допуск ±%2 %)")
                      .arg(StatisticText(*e, 2, decimalSeparator),
                           StatisticText(tolerance, 1, decimalSeparator));
    const std::optional<double> g = EffortOf(dsetTNZ, row, DM::TNZMsrEffort, unit);
    const std::optional<double> g0 = EffortOf(dsetTNZ, row, DM::TNZProjEffort, unit);
    if (g && g0) {
        const double deviation = *g - *g0;
        tip += QStringLiteral("\nG − G0 = %1%2 %3")
                   .arg(deviation > 0 ? QStringLiteral("+") : QString(),
                        StatisticText(deviation, 0, decimalSeparator), UnitName(unit));
    }
    return tip;
}

// ---------------------------------------------------------------- whole datasets

TTNZResults ReadTNZResults(const TDataset& ds, uint16_t unit, double tolerance, bool withColumns)
{
    TTNZResults r;
    if (!ds.Active())
        return r;
    const int rows = ds.RecordCount();
    r.Rows = rows;
    if (withColumns) {
        r.Effort.resize(size_t(rows));
        r.ProjEffort.resize(size_t(rows));
        r.Error.resize(size_t(rows));
    }
    // The loop is the whole cost of a refresh at a million rows: one look-up
    // per value, no temporaries.
    const bool kgf = unit != 0;
    const auto shown = [kgf](double stored) {
        return stored == double(MissingInt) ? NaN
               : kgf                        ? std::trunc(EffortToKgfPerCm2(stored))
                                            : stored;
    };
    for (int row = 0; row < rows; ++row) {
        double g = NaN;
        if (ds.NumericValue(row, DM::TNZMsrEffort, g))
            g = shown(g);
        else
            g = NaN;
        if (std::isnan(g))
            r.EffortStats.AddMissing();
        else
            r.EffortStats.Add(g);

        double e = NaN;
        if (!ds.NumericValue(row, DM::TNZEffortError, e) || IsMissingFloat(float(e))) {
            e = NaN;
            r.ErrorStats.AddMissing();
        } else if (!std::isfinite(e)) {
            e = NaN;
            r.ErrorStats.AddMissing(true);
        } else {
            r.ErrorStats.Add(e);
            if (IsOutOfTolerance(e, tolerance))
                ++r.OutOfTolerance;
        }
        if (withColumns) {
            double g0 = NaN;
            g0 = ds.NumericValue(row, DM::TNZProjEffort, g0) ? shown(g0) : NaN;
            r.Effort[size_t(row)] = g;
            r.ProjEffort[size_t(row)] = g0;
            r.Error[size_t(row)] = e;
        }
    }
    r.EffortStats.Finish();
    r.ErrorStats.Finish();
    return r;
}

TOSCIResults ReadOSCIResults(const TDataset& ds, bool withColumns)
{
    TOSCIResults r;
    if (!ds.Active())
        return r;
    const int rows = ds.RecordCount();
    r.Rows = rows;
    if (withColumns) {
        r.Time.resize(size_t(rows));
        r.Frequency.resize(size_t(rows));
        r.Amplitude.resize(size_t(rows));
        r.Velocity.resize(size_t(rows));
    }
    // Parameter texts repeat: each distinct one is parsed once.
    QHash<QByteArray, TVibrationParam> params;
    QByteArray lastText;
    TVibrationParam lastParam;
    bool haveLast = false;
    for (int row = 0; row < rows; ++row) {
        double f = NaN;
        double stored = 0;
        if (!ds.NumericValue(row, DM::OSCIFrequency, stored)) {
            r.FrequencyStats.AddMissing();
        } else {
            const float v = float(stored);
            if (IsMissingFloat(v)) {
                r.FrequencyStats.AddMissing();
            } else if (!std::isfinite(v)) {
                r.FrequencyStats.AddMissing(true);
            } else {
                f = v;
                r.FrequencyStats.Add(f);
            }
        }
        if (!withColumns)
            continue;
        r.Frequency[size_t(row)] = f;

        double t = NaN;
        double v = 0;
        // Years 1..9999, as the grid can show them.
        if (ds.NumericValue(row, DM::OSCIMsrDate, v) && std::isfinite(v) && v >= -693593.0 &&
            v < 2958466.0)
            t = v;
        r.Time[size_t(row)] = t;

        const QByteArray text = ds.AsBytes(row, DM::OSCIMsrParam);
        if (!haveLast || text != lastText) {
            auto it = params.constFind(text);
            if (it == params.constEnd())
                it = params.insert(text, ParseVibrationParam(FromWin1251(text)));
            lastText = text;
            lastParam = *it;
            haveLast = true;
        }
        r.Amplitude[size_t(row)] = lastParam.Amplitude.value_or(NaN);
        r.Velocity[size_t(row)] = lastParam.Velocity.value_or(NaN);
    }
    r.FrequencyStats.Finish();
    return r;
}

// ---------------------------------------------------------------- texts

TVibrationParam ParseVibrationParam(const QString& text)
{
    TVibrationParam p;
    QString t = text.trimmed();
    if (t.endsWith(QLatin1Char('!')))
        t = t.chopped(1).trimmed();
    const QString amplitude = QStringLiteral("Sамп = ");
    const QString velocity = QStringLiteral("Vскз = ");
    const bool isAmplitude = t.startsWith(amplitude);
    if (!isAmplitude && !t.startsWith(velocity))
        return p;
    t = t.mid(isAmplitude ? amplitude.size() : velocity.size());
    const int space = t.indexOf(QLatin1Char(' '));
    if (space <= 0)
        return p;
    QString number = t.left(space);
    const QString unit = t.mid(space + 1);
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = number.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return p;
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
    if (std::isinf(value) || magnitude >= 1e12 || (magnitude != 0 && magnitude < 1e-6)) {
        QString text = QString::number(value, 'g', 4);
        text.replace(QLatin1Char('.'), decimalSeparator);
        return text;
    }
    return FormatFixed(value, decimals, decimalSeparator);
}
