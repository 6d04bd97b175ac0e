/*
 * Converts raw result records, fixed byte layouts read at the offsets below, into stored rows,
 * computing what the records do not hold. For stress, the effort follows from length, diameter and
 * frequency. Both its error and the length change come from that unrounded effort. For vibration,
 * mode and parameter become Win1251 texts cut to the stored width. NaN floats and a noise byte of
 * 255 become the stored missing markers.
 */
#include "ResultRecords.h"

#include "NumberFormat.h"
#include "Win1251.h"

#include <cmath>
#include <cstring>
#include <limits>

// Single-precision rounding of the stored values relies on IEEE behaviour
// (out-of-range doubles become infinities).
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

namespace {

constexpr double Missing = std::numeric_limits<double>::quiet_NaN();

// Little-endian: the low byte comes first.
uint16_t ReadU16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The four bytes are taken as the bit pattern of an IEEE single, so a NaN pattern stays NaN.
float ReadFloat(const uint8_t* p)
{
    return std::bit_cast<float>(ReadU32(p));
}

// Offsets of the stress record.
namespace TNZ {
// Bytes 0–3 of both records hold the record index that RecordIndex reads.
constexpr std::size_t DateTime = 4, Number = 10, Length = 12, ProjEffort = 14, Diameter = 16,
                      Noise = 17, Frequency = 18;
}
// Offsets of the vibration record.
namespace OSCI {
constexpr std::size_t DateTime = 4, Number = 10, Displacement = 12, Velocity = 16, Frequency = 20,
                      Mode = 24, Noise = 25, ParamFlags = 26, MarkFlags = 27;
}

// ParamFlags choose amplitude or velocity for the parameter text; MarkExclamation in MarkFlags
// appends "  !".
constexpr uint8_t NoNoise = 255;
constexpr uint8_t ParamAmplitude = 4;
constexpr uint8_t ParamVelocity = 2;
constexpr uint8_t MarkExclamation = 1;

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

// Days from 30.12.1899 to the given (valid) date.
int64_t DaysSince1899(int year, int month, int day)
{
    // Shift the year to start in March so the leap day is the last one.
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400; // years here are never negative
    const int yoe = y - era * 400;
    // mp counts months from March: March is 0, February 11.
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1 March 2000: y 2000, era 5, yoe 0, mp 0, doy 0, doe 0, so 5 × 146097 − 719468 = 11017
    // days since 1970, and adding 25569 gives 36586.
    const int64_t daysSince1970 = int64_t(era) * 146097 + doe - 719468;
    return daysSince1970 + 25569;
}

double MakeDateTime(int year, int month, int day, int hour, int minute, int second)
{
    // The time becomes a fraction of the day: 18:00 adds 0.75.
    return double(DaysSince1899(year, month, day)) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

float RawFloatOrMissing(float v)
{
    return std::isnan(v) ? MissingFloat : v;
}
int32_t NoiseOrMissing(uint8_t v)
{
    return v == NoNoise ? MissingInt : int32_t(v);
}
float StoredFloat(double v)
{
    return std::isnan(v) ? MissingFloat : float(v);
}

} // namespace

uint32_t TsrcTNZResult::RecordIndex() const
{
    return ReadU32(Bytes.data());
}
uint32_t TsrcOSCIResult::RecordIndex() const
{
    return ReadU32(Bytes.data());
}

double DecodeResultDateTime(const uint8_t* block)
{
    // The bytes hold seconds, minutes, hours, day, month, and the year after 2000, so years span
    // 2000 to 2255. An impossible field, such as month 13 or 31 April, gives the fixed 1 January
    // 2000, 01:00, instead of a NaN date.
    const int second = block[0], minute = block[1], hour = block[2];
    const int day = block[3], month = block[4], year = 2000 + block[5];
    const bool valid = month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
                       hour <= 23 && minute <= 59 && second <= 59;
    if (!valid)
        return MakeDateTime(2000, 1, 1, 1, 0, 0);
    return MakeDateTime(year, month, day, hour, minute, second);
}

double CalcEffort(uint16_t lengthCm, uint8_t diameterMm, float frequency)
{
    const double f = frequency;
    const double length = lengthCm;
    if (std::isnan(f) || length <= 0)
        return Missing;
    const double s = 0.001 * length * f - 12.5 * diameterMm / length;
    if (!(s > 0))
        return Missing;
    const double square = s * s;
    return 3.2 * square;
}

// That effort against a design effort of 30000 gives (31920.05 / 30000 − 1) × 100 ≈ 6.4; without a
// positive design effort there is no error.
double CalcEffortError(double effort, int32_t projEffort)
{
    if (std::isnan(effort) || projEffort <= 0)
        return Missing;
    return (effort / projEffort - 1) * 100;
}

double CalcDeltaLength(double effort, float frequency, int32_t projEffort)
{
    const double f = frequency;
    if (std::isnan(effort) || std::isnan(f) || projEffort <= 0)
        return Missing;
    // An infinite frequency gives inf/inf: NaN, so missing as well.
    return (projEffort - effort) / (3.2 * f * f);
}

// NaN fails both comparisons and also becomes MissingInt; other values are truncated toward zero,
// so 31920.05 becomes 31920.
int32_t MsrEffortValue(double effort)
{
    // Beyond the 32-bit range there is no integer part to store; the largest
    // value is the marker itself anyway.
    if (!(effort > -2147483649.0 && effort < 2147483648.0))
        return MissingInt;
    return int32_t(effort);
}

QString ModeName(uint8_t mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("общий");
    case 1:
        return QStringLiteral("в.площ.");
    default:
        return QStringLiteral("?");
    }
}

QString ParamText(uint8_t paramFlags, uint8_t markFlags, float displacement, float velocity,
                  const QString& decimalSeparator)
{
    QString text;
    // Amplitude wins when both flags are set; with neither, only the mark is written, if there is
    // one.
    if (paramFlags & ParamAmplitude) {
        text += QStringLiteral("Sамп = ");
        if (std::isnan(displacement)) {
            text += QLatin1Char('?');
        } else {
            // Shown as half the displacement, in micrometres when below 0.1: displacement 0.08
            // gives 0.04, shown as 40 мкм.
            float amplitude = displacement * 0.5f;
            // No float lies between 0.1 and the double nearest it, so this is
            // the comparison with the exact decimal.
            const bool micrometres = amplitude < 0.1;
            if (micrometres)
                amplitude = amplitude * 1000.0f;
            text += FormatFourRange(amplitude, decimalSeparator);
            text += micrometres ? QStringLiteral(" мкм") : QStringLiteral(" мм");
        }
    } else if (paramFlags & ParamVelocity) {
        text += QStringLiteral("Vскз = ");
        if (std::isnan(velocity)) {
            text += QLatin1Char('?');
        } else {
            text += FormatFourRange(velocity, decimalSeparator);
            text += QStringLiteral(" мм/с");
        }
    }
    if (markFlags & MarkExclamation)
        text += QStringLiteral("  !");
    return text;
}

QByteArray ResultText(const QString& text)
{
    // Win1251 uses one byte per character, so the cut keeps at most ResultTextCapacity characters
    // and never splits one.
    QByteArray bytes = ToWin1251(text);
    bytes.truncate(ResultTextCapacity);
    return bytes;
}

void ConvertTNZResult(const TsrcTNZResult& src, TTNZResult& dst)
{
    const uint8_t* p = src.Bytes.data();
    const uint16_t length = ReadU16(p + TNZ::Length);
    const uint16_t projEffort = ReadU16(p + TNZ::ProjEffort);
    const uint8_t diameter = p[TNZ::Diameter];
    const float frequency = ReadFloat(p + TNZ::Frequency);

    dst.DateTime = DecodeResultDateTime(p + TNZ::DateTime);
    dst.Number = ReadU16(p + TNZ::Number);
    dst.Length = length;
    dst.Diameter = diameter;
    dst.ProjEffort = projEffort;
    // Error and length change use the effort before MsrEffortValue truncates it.
    const double effort = CalcEffort(length, diameter, frequency);
    dst.MsrEffort = MsrEffortValue(effort);
    dst.EffortError = StoredFloat(CalcEffortError(effort, projEffort));
    dst.DeltaLength = StoredFloat(CalcDeltaLength(effort, frequency, projEffort));
    dst.Frequency = RawFloatOrMissing(frequency);
    dst.Noise = NoiseOrMissing(p[TNZ::Noise]);
}

void ConvertOSCIResult(const TsrcOSCIResult& src, TOSCIResult& dst, const QString& decimalSeparator)
{
    const uint8_t* p = src.Bytes.data();
    dst.DateTime = DecodeResultDateTime(p + OSCI::DateTime);
    dst.Number = ReadU16(p + OSCI::Number);
    dst.Mode = ResultText(ModeName(p[OSCI::Mode]));
    dst.Frequency = RawFloatOrMissing(ReadFloat(p + OSCI::Frequency));
    dst.Noise = NoiseOrMissing(p[OSCI::Noise]);
    // The decimal separator is fixed into the stored parameter text at conversion.
    dst.Param = ResultText(ParamText(p[OSCI::ParamFlags], p[OSCI::MarkFlags],
                                     ReadFloat(p + OSCI::Displacement),
                                     ReadFloat(p + OSCI::Velocity), decimalSeparator));
}

void ConvertOSCIResult(const TsrcOSCIResult& src, TOSCIResult& dst)
{
    // Without a given separator, the regional one is used.
    ConvertOSCIResult(src, dst, RegionalDecimalSeparator());
}
