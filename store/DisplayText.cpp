#include "DisplayText.h"

#include "NumberFormat.h"
#include "ResultRecords.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int64_t MSecsPerDay = 86400000;
// Day numbers of 01.01.0001 and 31.12.9999; the times of a negative day lie
// below its number, so both bounds are one day out and exclusive.
constexpr double MinDateTime = -693594.0;
constexpr double MaxDateTime = 2958466.0;
constexpr int64_t UnixEpochDay = 25569; // 01.01.1970

struct TCalendarDay
{
    int Year;
    int Month;
    int Day;
};

// Proleptic Gregorian date of a day count from 01.01.1970.
TCalendarDay CivilFromDays(int64_t z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    return {int(yoe + era * 400 + (month <= 2)), month, day};
}

// Splits a date-time into its day and its millisecond of the day; false when
// it lies outside the calendar.
bool SplitDateTime(double dateTime, int64_t& day, int64_t& msec)
{
    if (!(dateTime > MinDateTime && dateTime < MaxDateTime))
        return false;
    const double whole = std::trunc(dateTime);
    day = int64_t(whole);
    msec = std::llround(std::fabs(dateTime - whole) * double(MSecsPerDay));
    if (msec >= MSecsPerDay) { // rounded up to midnight
        msec -= MSecsPerDay;
        ++day;
    }
    return true;
}

void PutTwoDigits(char16_t*& p, int v)
{
    *p++ = char16_t(u'0' + v / 10);
    *p++ = char16_t(u'0' + v % 10);
}

QString Question()
{
    return QStringLiteral("?");
}

} // namespace

QString DateText(double dateTime)
{
    int64_t day = 0;
    int64_t msec = 0;
    if (!SplitDateTime(dateTime, day, msec))
        return Question();
    const TCalendarDay d = CivilFromDays(day - UnixEpochDay);
    if (d.Year > 9999) // the last millisecond of 31.12.9999 rounded up
        return Question();
    char16_t buf[10];
    char16_t* p = buf;
    PutTwoDigits(p, d.Day);
    *p++ = u'.';
    PutTwoDigits(p, d.Month);
    *p++ = u'.';
    PutTwoDigits(p, d.Year / 100);
    PutTwoDigits(p, d.Year % 100);
    return QString(reinterpret_cast<const QChar*>(buf), 10);
}

QString TimeText(double dateTime)
{
    int64_t day = 0;
    int64_t msec = 0;
    if (!SplitDateTime(dateTime, day, msec))
        return Question();
    const int seconds = int(msec / 1000);
    char16_t buf[8];
    char16_t* p = buf;
    PutTwoDigits(p, seconds / 3600);
    *p++ = u':';
    PutTwoDigits(p, seconds / 60 % 60);
    *p++ = u':';
    PutTwoDigits(p, seconds % 60);
    return QString(reinterpret_cast<const QChar*>(buf), 8);
}

double EffortToKgfPerCm2(double mpa)
{
    static constexpr long double KgfPerCm2PerMPa = 100.0L / 9.80665L;
    return double(mpa * KgfPerCm2PerMPa);
}

QString StressText(int32_t value, uint16_t unit)
{
    if (value == MissingInt)
        return Question();
    if (unit == 0)
        return QString::number(value);
    // |value| * 10.2 stays far inside int64 and exact in double.
    return QString::number(int64_t(std::trunc(EffortToKgfPerCm2(value))));
}

QString LengthText(int32_t centimetres)
{
    // Stored lengths are never negative; a negative one is written like its
    // magnitude with a minus rather than with scattered signs.
    const int64_t v = centimetres;
    const int64_t magnitude = v < 0 ? -v : v;
    QString text = QString::number(magnitude / 100);
    const int rest = int(magnitude % 100);
    text.append(QLatin1Char(','));
    text.append(QChar(u'0' + rest / 10));
    text.append(QChar(u'0' + rest % 10));
    if (v < 0)
        text.prepend(QLatin1Char('-'));
    return text;
}

QString EffortErrorText(float value, const QString& decimalSeparator)
{
    if (IsMissingFloat(value))
        return Question();
    return FormatFixed(value, std::fabs(value) < 10 ? 1 : 0, decimalSeparator);
}

QString DeltaLengthText(float value, const QString& decimalSeparator)
{
    if (IsMissingFloat(value))
        return Question();
    if (std::fabs(value) < 10)
        return FormatFixed(value, 0, decimalSeparator);
    return QStringLiteral("***");
}

QString TNZFrequencyText(float value, const QString& decimalSeparator)
{
    if (IsMissingFloat(value))
        return Question();
    if (value < 10)
        return FormatFixed(value, 3, decimalSeparator);
    if (value < 100)
        return FormatFixed(value, 2, decimalSeparator);
    // 100 Hz and above: one decimal, continuing the progression.
    return FormatFixed(value, 1, decimalSeparator);
}

QString OSCIFrequencyText(float value, const QString& decimalSeparator)
{
    if (IsMissingFloat(value))
        return Question();
    if (value < 10)
        return FormatFixed(value, 2, decimalSeparator);
    if (value < 100)
        return FormatFixed(value, 1, decimalSeparator);
    return FormatFixed(value, 0, decimalSeparator);
}

QString NoiseText(int32_t value)
{
    if (value == MissingInt)
        return Question();
    return QString::number(value);
}
