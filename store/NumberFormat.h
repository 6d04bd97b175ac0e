#pragma once
// Fixed number patterns "0", "0.0", "0.00", "0.000" as the result grids,
// reports and parameter texts write them.

#include <QLocale>
#include <QString>

// Writes value with at least one integer digit and exactly `decimals` decimals
// (clamped to 0..18). The value is first taken to 18 significant decimal
// digits, then rounded to the decimals with halves away from zero, so 2.5
// gives "3" and the double nearest 9.995 (9.99499999999999922...) gives
// "9,99". Negative values get a leading minus unless they round to zero:
// -0.04 with one decimal gives "0,0", never "-0,0". NaN gives "NAN" and the
// infinities "INF" / "-INF". The separator is written as given (its first
// eight characters; regional separators are one).
QString FormatFixed(double value, int decimals, const QString& decimalSeparator);

// The four-range format: "0.000" below 1, "0.00" below 10, "0.0" below 100,
// "0" from 100 on. The ranges are chosen by the signed value, so every
// negative value gets three decimals.
QString FormatFourRange(double value, const QString& decimalSeparator);

// The program shows numbers and dates the Russian way whatever the system
// locale is, as its interface is Russian: a decimal comma, no digit grouping,
// dates as dd.MM.yyyy. One rule for every window and report, so that a row
// never shows "2,30" beside "-8.6".
QLocale DisplayLocale();

// The decimal separator the program shows (DisplayLocale's: a comma).
QString RegionalDecimalSeparator();

// A text stored with the decimal separator of the locale it was made under
// (the vibration parameter of older imports): every '.' or ',' between two
// digits becomes `decimalSeparator`.
QString WithDecimalSeparator(const QString& text, const QString& decimalSeparator);

namespace NumberFormatDetail {
// The digit-string rounding FormatFixed falls back to near halves; exposed so
// tests and the fuzzer can hold the fast path against it.
QString FormatFixedByDigits(double value, int decimals, const QString& decimalSeparator);
} // namespace NumberFormatDetail
