#include "ChartAxes.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The round multipliers of a power of ten, and the next one after the last.
constexpr std::array<double, 5> NiceMultipliers = {1, 2, 2.5, 5, 10};

// The next round step above `step` (which is round itself).
double NextNiceStep(double step)
{
    const double magnitude = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    for (double m : NiceMultipliers)
        if (m * magnitude > step * (1 + 1e-9))
            return m * magnitude;
    return 10 * magnitude;
}

constexpr double Minute = 60000.0;
constexpr double Hour = 60 * Minute;
constexpr double Day = 24 * Hour;

// The units a tick of a time of day falls on.
constexpr std::array<double, 4> ClockUnits = {Minute, 5 * Minute, 15 * Minute, Hour};

// Milliseconds east of UTC of local time at `msecs`.
double LocalOffset(double msecs)
{
    if (!(std::fabs(msecs) < 8.64e15))
        return 0;
    return 1000.0 * QDateTime::fromMSecsSinceEpoch(qint64(msecs)).offsetFromUtc();
}

QString LocalText(double msecs, const QString& format)
{
    if (!(std::fabs(msecs) < 8.64e15))
        return {};
    return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(qint64(msecs)), format);
}

// The widest line of a label, as the axis draws it.
double LabelWidth(double msecs, const QString& format,
                  const std::function<double(const QString&)>& textWidth)
{
    double widest = 0;
    for (const QString& line : LocalText(msecs, format).split(QStringLiteral("<br>")))
        widest = std::max(widest, textWidth(line));
    return widest;
}

struct TLabelChoice
{
    QString Format;
    bool Clock; // ticks less than a day apart: the label needs the time
};

} // namespace

double NiceStep(double span, int maxIntervals, double minimumStep)
{
    if (!(span > 0) || !std::isfinite(span) || maxIntervals < 1)
        return 0;
    const double raw = span / maxIntervals;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    if (!(magnitude > 0) || !std::isfinite(magnitude))
        return 0;
    double step = 10 * magnitude;
    for (double m : NiceMultipliers)
        if (m * magnitude >= raw * (1 - 1e-12)) {
            step = m * magnitude;
            break;
        }
    return std::max(step, minimumStep);
}

TAxisRange NiceRange(double lo, double hi, int maxIntervals, double minimumHalfSpan,
                     double minimumStep)
{
    if (!(lo <= hi)) {
        // Nothing to show: an axis from 0 to 1.
        lo = 0;
        hi = 1;
    } else {
        lo = std::clamp(lo, -HugeAxisValue, HugeAxisValue);
        hi = std::clamp(hi, -HugeAxisValue, HugeAxisValue);
        const double span = hi - lo;
        const double margin =
            span == 0 ? std::max(minimumHalfSpan, std::fabs(lo) * 0.05) : span * 0.05;
        double a = lo - margin;
        double b = hi + margin;
        // A margin is for the eye; it must not suggest values that cannot be.
        if (lo >= 0 && a < 0)
            a = 0;
        else if (hi <= 0 && b > 0)
            b = 0;
        lo = std::max(a, -HugeAxisValue);
        hi = std::min(b, HugeAxisValue);
    }
    TAxisRange range{lo, hi, 0};
    double step = NiceStep(hi - lo, maxIntervals, minimumStep);
    for (int attempt = 0; attempt < 8 && step > 0 && std::isfinite(step); ++attempt) {
        const double min = std::floor(lo / step) * step;
        const double max = std::ceil(hi / step) * step;
        // Ticks a step apart must still be different numbers near the ends.
        const bool distinct = step > 1e-12 * std::max(std::fabs(min), std::fabs(max));
        if (!std::isfinite(min) || !std::isfinite(max) || !(min < max) || !distinct ||
            std::fabs(min) > HugeAxisValue || std::fabs(max) > HugeAxisValue)
            break;
        if ((max - min) / step <= maxIntervals + 1e-9) {
            range = {min == 0 ? 0.0 : min, max == 0 ? 0.0 : max, step}; // no −0 label
            break;
        }
        step = NextNiceStep(step);
    }
    return range;
}

int IntervalsThatFit(double pixels, double labelPixels)
{
    if (!(labelPixels > 0) || !(pixels > 0))
        return 1;
    return std::clamp(int(std::floor(pixels / labelPixels)) - 1, 1, 10);
}

TTimeTicks TimeTicks(double lo, double hi, double pixels,
                     const std::function<double(const QString&)>& textWidth, bool align)
{
    if (!(lo < hi)) {
        lo = std::isfinite(lo) ? lo : 0;
        hi = lo + Hour;
    }
    // Room a label needs beyond its text: Qt Charts gives every label the
    // axis' length divided by the number of ticks, less a padding on each
    // side, and cuts the text to that with "...".
    constexpr double LabelRoom = 2 * 5 + 12;
    constexpr int MaxTicks = 8;
    const double span = hi - lo;
    const std::array<TLabelChoice, 5> choices = {{
        {QStringLiteral("dd.MM.yyyy hh:mm"), true},
        {QStringLiteral("dd.MM.yyyy'<br>'hh:mm"), true},
        {QStringLiteral("dd.MM.yyyy"), false},
        {QStringLiteral("dd.MM'<br>'yyyy"), false},
        // The narrowest, for an axis that holds only two labels of any kind.
        {QStringLiteral("dd.MM'<br>'yyyy'<br>'hh:mm"), true},
    }};

    TTimeTicks best;
    bool found = false;
    for (const TLabelChoice& choice : choices) {
        const double width = std::max(LabelWidth(lo, choice.Format, textWidth),
                                      LabelWidth(hi, choice.Format, textWidth)) +
                             LabelRoom;
        const int fit = std::min(MaxTicks, int(std::floor(pixels / width)));
        TTimeTicks ticks;
        ticks.Format = choice.Format;
        if (!align) {
            // The range stays as panned: the labels only need to say what
            // they must (the time when ticks fall within a day or so).
            if (choice.Clock != (span <= 3 * Day) || fit < 2)
                continue;
            ticks.Min = lo;
            ticks.Max = hi;
            ticks.TickCount = fit;
        } else {
            if (fit < 2)
                continue;
            // Ticks on whole minutes, quarters, hours (or days for labels
            // without the time), evenly spaced, the ends on ticks: as close
            // to the values as whole units allow.
            double unit = choice.Clock ? ClockUnits.front() : Day;
            if (choice.Clock)
                for (double u : ClockUnits)
                    if (span / (fit - 1) >= u)
                        unit = u;
            const double offset = LocalOffset(lo);
            const double min = std::floor((lo + offset) / unit) * unit - offset;
            const double units =
                std::max(1.0, std::ceil((hi + offset) / unit) - (min + offset) / unit);
            const int count = int(std::min<double>(fit, units + 1));
            const double step = std::ceil(units / (count - 1)) * unit;
            if (choice.Clock && step >= Day)
                continue; // ticks a day or more apart are dates
            ticks.Min = min;
            ticks.Max = min + step * (count - 1);
            ticks.TickCount = count;
        }
        if (ticks.TickCount >= 3) {
            best = ticks;
            found = true;
            break;
        }
        if (!found) {
            best = ticks;
            found = true;
        }
    }
    if (!found) {
        // Too narrow for any two labels: the narrowest, as few as can be.
        best.Min = lo;
        best.Max = hi;
        best.TickCount = 2;
        best.Format = choices.back().Format;
    }
    return best;
}
