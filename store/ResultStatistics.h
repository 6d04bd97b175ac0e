#pragma once
// Results at a glance: the values of the result rows as numbers, in the grid's
// order and in the unit the grid shows, with summary figures and the stress
// error tolerance, read in one pass over the rows shown.

#include "ResultRows.h"

#include <QString>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

// Count, mean, extremes and sample standard deviation of one column. Values
// the grid shows as "?" or as nothing are left out and counted as missing;
// NaN and infinities stored in the file are missing too, and counted apart.
struct TValueStatistics
{
    int Count = 0;     // values in the figures
    int Missing = 0;   // rows left out (NotFinite included)
    int NotFinite = 0; // of those: NaN or an infinity stored
    double Mean = std::numeric_limits<double>::quiet_NaN();
    double Min = std::numeric_limits<double>::quiet_NaN();
    double Max = std::numeric_limits<double>::quiet_NaN();
    // With n − 1 in the denominator, as spreadsheets' STDEV; NaN below two values.
    double StdDev = std::numeric_limits<double>::quiet_NaN();

    void Add(double value);
    void AddMissing(bool notFinite = false);
    void Finish();

private:
    // Sums of deviations from the first value (no division per value). At
    // the ±3.4e38 of single precision the squares stay far inside double.
    double FShift = 0, FSum = 0, FSum2 = 0;
};

// Stress results. Effort and ProjEffort are G and G0 as the grid shows them:
// MPa, or kgf/cm² truncated toward zero; NaN where the grid shows "?" or
// nothing. Error is e in per cent, NaN where missing, NaN or infinite.
struct TTNZResults
{
    std::vector<double> Effort;
    std::vector<double> ProjEffort;
    std::vector<double> Error;
    TValueStatistics EffortStats;
    TValueStatistics ErrorStats;
    int Rows = 0;
    int OutOfTolerance = 0;
};

// Vibration results. Time is the measurement's date-time (days since
// 30.12.1899), NaN when unusable; Frequency in Hz; Amplitude (mm) and
// Velocity (mm/s) where the parameter text names one, NaN elsewhere.
struct TOSCIResults
{
    std::vector<double> Time;
    std::vector<double> Frequency;
    std::vector<double> Amplitude;
    std::vector<double> Velocity;
    TValueStatistics FrequencyStats;
    int Rows = 0;
};

// The stress as the grid shows it in the unit (0 MPa, else kgf/cm²); empty
// for the missing marker.
std::optional<double> ShownEffort(int32_t mpa, uint16_t unit);

// e of a row as a number; empty when the row has none (NULL, the missing
// marker, NaN or an infinity).
std::optional<double> EffortErrorOf(const TStressRow& row);

// Whether e lies outside ±tolerance. Exactly on the limit is inside.
inline bool IsOutOfTolerance(double error, double tolerance)
{
    return error > tolerance || error < -tolerance;
}

// The deviation of a row whose e exceeds the tolerance, as its tool tip says
// it; empty for rows within tolerance or without e.
std::optional<QString> ToleranceToolTip(const TStressRow& row, uint16_t unit, double tolerance,
                                        const QString& decimalSeparator);

// Reads every row given once, in their order. `withColumns` false gives the
// figures alone.
TTNZResults ReadTNZResults(std::span<const TStressRow> rows, uint16_t unit, double tolerance,
                           bool withColumns = true);
TOSCIResults ReadOSCIResults(std::span<const TVibrationRow> rows, bool withColumns = true);
// The same over the rows a grid shows: `shown` are places in `rows`, in the
// grid's order.
TTNZResults ReadTNZResults(std::span<const TStressRow> rows, std::span<const int32_t> shown,
                           uint16_t unit, double tolerance, bool withColumns = true);
TOSCIResults ReadOSCIResults(std::span<const TVibrationRow> rows, std::span<const int32_t> shown,
                             bool withColumns = true);

// The value of a vibration parameter text ("Sамп = 0,150 мм", "Sамп = 50,0 мкм",
// "Vскз = 12,3 мм/с", with or without the mark "  !"): amplitude in mm or
// velocity in mm/s; both empty for "?" or any other text.
struct TVibrationParam
{
    std::optional<double> Amplitude;
    std::optional<double> Velocity;
};
TVibrationParam ParseVibrationParam(const QString& text);

// A figure for the statistics panel: fixed decimals with the separator given;
// very large or small magnitudes in exponent form; "—" for NaN.
QString StatisticText(double value, int decimals, const QString& decimalSeparator);
