#pragma once
// Texts of the result fields as the grids and reports show them. The caller
// handles NULL (empty text); these see values only and write "?" for the
// missing-value markers.

#include <QString>

#include <cstdint>

// Date-times are days since 30.12.1899 with the time of day as fraction; a
// negative value counts its day toward zero and its time forward. Values
// outside the years 1..9999 (and NaN) give "?".
QString DateText(double dateTime); // "dd.mm.yyyy"
QString TimeText(double dateTime); // "hh:mm:ss", rounded to the millisecond first

// MPa to kgf/cm²: times 100 / 9.80665 in extended precision, rounded to double.
double EffortToKgfPerCm2(double mpa);

// Stress in MPa (unit 0) or kgf/cm² (any other unit, truncated toward zero).
QString StressText(int32_t value, uint16_t unit);

// Centimetres as metres with two decimals and always a comma ("6,00").
QString LengthText(int32_t centimetres);

QString EffortErrorText(float value, const QString& decimalSeparator);
QString DeltaLengthText(float value, const QString& decimalSeparator);
QString TNZFrequencyText(float value, const QString& decimalSeparator);
QString OSCIFrequencyText(float value, const QString& decimalSeparator);
QString NoiseText(int32_t value);
