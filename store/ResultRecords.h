#pragma once
// The instrument's raw result records and the rows they convert into.

#include <QByteArray>
#include <QString>

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

// Raw records exactly as the instrument sends them (little-endian, packed).
struct TsrcTNZResult
{
    static constexpr std::size_t Size = 22;
    std::array<uint8_t, Size> Bytes{};
    uint32_t RecordIndex() const; // bytes 0..3
};
struct TsrcOSCIResult
{
    static constexpr std::size_t Size = 28;
    std::array<uint8_t, Size> Bytes{};
    uint32_t RecordIndex() const;
};
using TArrayOfsrcTNZResult = std::vector<TsrcTNZResult>;
using TArrayOfsrcOSCIResult = std::vector<TsrcOSCIResult>;

// Missing-value markers, stored instead of NULL and shown as "?".
inline constexpr int32_t MissingInt = 2147483647;
inline constexpr uint32_t MissingFloatBits = 0x7F7FC99Eu;
inline constexpr float MissingFloat = std::bit_cast<float>(MissingFloatBits);
inline bool IsMissingFloat(float v)
{
    return std::bit_cast<uint32_t>(v) == MissingFloatBits;
}

// Date-times are days since 30 December 1899, the time of day as fraction.
struct TTNZResult
{
    double DateTime = 0;
    int32_t Number = 0;
    int32_t Length = 0;     // cm
    int32_t Diameter = 0;   // mm
    int32_t ProjEffort = 0; // MPa
    int32_t MsrEffort = 0;  // MPa or MissingInt
    float EffortError = 0;  // % or MissingFloat
    float DeltaLength = 0;  // or MissingFloat
    float Frequency = 0;    // Hz or MissingFloat
    int32_t Noise = 0;      // % or MissingInt
};

struct TOSCIResult
{
    double DateTime = 0;
    int32_t Number = 0;
    QByteArray Mode;     // Windows-1251, at most 64 bytes
    float Frequency = 0; // Hz or MissingFloat
    int32_t Noise = 0;   // % or MissingInt
    QByteArray Param;    // Windows-1251, at most 64 bytes
};

// Conversion steps. The decimal separator is the user's regional one
// (QLocale::system()); tests pass their own.
double DecodeResultDateTime(const uint8_t* block); // 6 bytes: s, min, h, d, mon, year-2000
void ConvertTNZResult(const TsrcTNZResult& src, TTNZResult& dst);
void ConvertOSCIResult(const TsrcOSCIResult& src, TOSCIResult& dst,
                       const QString& decimalSeparator);
void ConvertOSCIResult(const TsrcOSCIResult& src, TOSCIResult& dst);

// Capacity of the two text columns of a vibration row, in bytes.
inline constexpr qsizetype ResultTextCapacity = 64;

// The steps of the conversion, for tests and the fuzzer. A missing result is
// NaN here; the conversion stores the markers in its place.
double CalcEffort(uint16_t lengthCm, uint8_t diameterMm, float frequency); // MPa
double CalcEffortError(double effort, int32_t projEffort);                 // percent
double CalcDeltaLength(double effort, float frequency, int32_t projEffort);
int32_t MsrEffortValue(double effort); // integer part, or MissingInt
QString ModeName(uint8_t mode);
QString ParamText(uint8_t paramFlags, uint8_t markFlags, float displacement, float velocity,
                  const QString& decimalSeparator);
QByteArray ResultText(const QString& text); // Windows-1251, cut to ResultTextCapacity
