#pragma once
// Ranges and ticks of the chart axes: a range that stays inside the values'
// possible range (no negative row, stress or frequency unless a value is
// negative), ticks at round numbers, and date labels that carry the year and
// fit the axis' width without being cut.

#include <QString>

#include <functional>

// A value axis' range and the distance between its ticks; Step 0 when the
// range is too wide or too fine for round ticks (then the ends are kept as
// they are and a fixed number of ticks is drawn).
struct TAxisRange
{
    double Min = 0;
    double Max = 1;
    double Step = 0;
};

// Past this a range is no longer one Qt Charts can map to pixels with any
// precision left; data beyond it is drawn at the edge.
constexpr double HugeAxisValue = 1e300;

// The distance between round ticks (1, 2, 2.5 or 5 times a power of ten, and
// at least `minimumStep`) so that `span` holds at most `maxIntervals` of them;
// 0 when there is none.
double NiceStep(double span, int maxIntervals, double minimumStep = 0);

// The range shown for values in [lo, hi] (lo > hi: no values): 5 % margins,
// widened to round ticks; a single value gets `minimumHalfSpan` (or 5 % of
// itself) on each side. The margins never cross zero: values that are all
// ≥ 0 give an axis from 0 at the lowest, values ≤ 0 one up to 0.
TAxisRange NiceRange(double lo, double hi, int maxIntervals, double minimumHalfSpan = 1,
                     double minimumStep = 0);

// How many intervals between ticks an axis of `pixels` can hold when each
// label needs `labelPixels` (width on a horizontal axis, height on a
// vertical one), between 1 and 10.
int IntervalsThatFit(double pixels, double labelPixels);

// The labels of a time axis (milliseconds since the epoch, shown in local
// time): a QDateTimeAxis format, always with the full year, with the time when
// the span is short (on a second line when one line would leave too few
// labels), and how many ticks fit.
struct TTimeTicks
{
    double Min = 0;
    double Max = 1;
    int TickCount = 2;
    QString Format;
};

// `textWidth` measures a label in the axis' font (a line; "<br>" separates
// lines); `pixels` is the axis' length. With `align`, the ends move out to
// round times (whole minutes, hours or days) so that every tick is a round
// time; otherwise the range is kept and only the labels are chosen.
TTimeTicks TimeTicks(double lo, double hi, double pixels,
                     const std::function<double(const QString&)>& textWidth, bool align);
