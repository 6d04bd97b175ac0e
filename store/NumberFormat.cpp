#include "NumberFormat.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int MaxDecimals = 18;
constexpr int SignificantDigits = 18;

constexpr double Pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Enough for the largest double written in full plus 18 decimals.
struct TTextBuffer
{
    char16_t Data[400];
    int Length = 0;

    void Put(char16_t c) { Data[Length++] = c; }
    void Put(const char* s, int n)
    {
        for (int i = 0; i < n; ++i)
            Data[Length++] = char16_t(s[i]);
    }
    void Put(const QString& s)
    {
        const int n = int(std::min<qsizetype>(s.size(), 8)); // a separator, never long
        std::memcpy(Data + Length, s.utf16(), std::size_t(n) * sizeof(char16_t));
        Length += n;
    }
    QString ToString() const { return QString(reinterpret_cast<const QChar*>(Data), Length); }
};

QString NonFinitePattern(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Writes the digits of N = |value| * 10^decimals, rounded as described in the
// header, into out without leading zeros ("0" for zero). Returns the count.
int RoundedDigitsByString(double absValue, int decimals, char* out)
{
    if (absValue == 0) {
        out[0] = '0';
        return 1;
    }
    // to_chars gives the correctly rounded "d.ddddddddddddddddde±x".
    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci, absValue, std::chars_format::scientific,
                                   SignificantDigits - 1);
    char digits[SignificantDigits];
    digits[0] = sci[0];
    std::memcpy(digits + 1, sci + 2, SignificantDigits - 1);
    const char* e = sci + 2 + (SignificantDigits - 1); // at 'e'
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), res.ptr, exponent);

    // Digits left of the rounding point.
    const int keep = exponent + 1 + decimals;
    if (keep < 0) {
        out[0] = '0';
        return 1;
    }
    if (keep == 0) {
        out[0] = digits[0] >= '5' ? '1' : '0';
        return 1;
    }
    if (keep >= SignificantDigits) {
        std::memcpy(out, digits, SignificantDigits);
        std::memset(out + SignificantDigits, '0', std::size_t(keep - SignificantDigits));
        return keep;
    }
    // Room for a carry out of the first digit.
    out[0] = '0';
    std::memcpy(out + 1, digits, std::size_t(keep));
    if (digits[keep] >= '5') {
        int i = keep;
        while (out[i] == '9')
            out[i--] = '0';
        ++out[i];
    }
    if (out[0] == '0') {
        std::memmove(out, out + 1, std::size_t(keep));
        return keep;
    }
    return keep + 1;
}

// Same as RoundedDigitsByString for |value| * 10^decimals below 10^15, without
// any decimal conversion, except close to a half where it gives up (-1).
int RoundedDigitsFast(double absValue, int decimals, char* out)
{
    if (decimals >= int(std::size(Pow10)) || !(absValue < 1e6))
        return -1;
    const double t = absValue * Pow10[decimals];
    const double whole = std::floor(t);
    const double frac = t - whole; // exact below 2^52
    // t carries a relative error of 2^-53 and the 18-digit step moves the value
    // by at most 5e-18 relative: only within that of a half can the way differ.
    if (std::fabs(frac - 0.5) <= t * 1e-15)
        return -1;
    const uint64_t n = uint64_t(whole) + (frac > 0.5 ? 1 : 0);
    const auto res = std::to_chars(out, out + 24, n);
    return int(res.ptr - out);
}

QString Compose(bool negative, const char* digits, int count, int decimals,
                const QString& separator)
{
    TTextBuffer buf;
    const bool zero = count == 1 && digits[0] == '0';
    if (negative && !zero)
        buf.Put(u'-');
    const int intDigits = count - decimals;
    if (intDigits > 0) {
        buf.Put(digits, intDigits);
    } else {
        buf.Put(u'0');
    }
    if (decimals > 0) {
        buf.Put(separator);
        for (int i = intDigits; i < 0; ++i)
            buf.Put(u'0');
        const int from = std::max(intDigits, 0);
        buf.Put(digits + from, count - from);
    }
    return buf.ToString();
}

int ClampDecimals(int decimals)
{
    return std::clamp(decimals, 0, MaxDecimals);
}

} // namespace

QString FormatFixed(double value, int decimals, const QString& decimalSeparator)
{
    if (!std::isfinite(value))
        return NonFinitePattern(value);
    decimals = ClampDecimals(decimals);
    char digits[400];
    int count = RoundedDigitsFast(std::fabs(value), decimals, digits);
    if (count < 0)
        count = RoundedDigitsByString(std::fabs(value), decimals, digits);
    return Compose(std::signbit(value), digits, count, decimals, decimalSeparator);
}

QString FormatFourRange(double value, const QString& decimalSeparator)
{
    int decimals = 0;
    if (value < 1)
        decimals = 3;
    else if (value < 10)
        decimals = 2;
    else if (value < 100)
        decimals = 1;
    return FormatFixed(value, decimals, decimalSeparator);
}

QLocale DisplayLocale()
{
    QLocale locale(QLocale::Russian, QLocale::Russia);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString RegionalDecimalSeparator()
{
    return DisplayLocale().decimalPoint();
}

QString WithDecimalSeparator(const QString& text, const QString& decimalSeparator)
{
    if (decimalSeparator.size() != 1)
        return text;
    QString result = text;
    for (qsizetype i = 1; i + 1 < result.size(); ++i) {
        const QChar c = result[i];
        if ((c == QLatin1Char('.') || c == QLatin1Char(',')) && result[i - 1].isDigit() &&
            result[i + 1].isDigit())
            result[i] = decimalSeparator.front();
    }
    return result;
}

QString NumberFormatDetail::FormatFixedByDigits(double value, int decimals,
                                                const QString& decimalSeparator)
{
    if (!std::isfinite(value))
        return NonFinitePattern(value);
    decimals = ClampDecimals(decimals);
    char digits[400];
    const int count = RoundedDigitsByString(std::fabs(value), decimals, digits);
    return Compose(std::signbit(value), digits, count, decimals, decimalSeparator);
}
