#pragma once
// The archive the simulated instrument serves: raw stress and vibration records
// in the instrument's byte layout and the four blocks of its screen picture,
// read from and written to a human-editable text file (see README.md), or
// generated.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t SimTnzRecordSize = 22;
inline constexpr std::size_t SimOsciRecordSize = 28;
inline constexpr std::size_t SimScreenBlockSize = 98;
inline constexpr std::size_t SimScreenBlockCount = 4;
inline constexpr int SimScreenWidth = 98;
inline constexpr int SimScreenHeight = 32;

using TSimTnzRecord = std::array<uint8_t, SimTnzRecordSize>;
using TSimOsciRecord = std::array<uint8_t, SimOsciRecordSize>;
// Block b, byte x, bit k is the dot in column x, row 8b + k (bit 0 on top).
using TSimScreen = std::array<uint8_t, SimScreenBlockSize * SimScreenBlockCount>;

// The date-time block as sent: plain binary bytes, not checked, so that
// invalid dates can be served too.
struct TSimDateTime
{
    uint8_t Second = 0;
    uint8_t Minute = 0;
    uint8_t Hour = 0;
    uint8_t Day = 1;
    uint8_t Month = 1;
    uint8_t Year = 0; // year - 2000
};

struct TSimTnzFields
{
    uint32_t RecordIndex = 0;
    TSimDateTime DateTime;
    uint16_t Number = 0;
    uint16_t LengthCm = 0;
    uint16_t ProjEffort = 0; // MPa
    uint8_t DiameterMm = 0;
    uint8_t Noise = 255; // percent; 255 = no value
    float Frequency = 0; // Hz; NaN = no value
};

struct TSimOsciFields
{
    uint32_t RecordIndex = 0;
    TSimDateTime DateTime;
    uint16_t Number = 0;
    float Displacement = 0; // mm; NaN = no value
    float Velocity = 0;     // mm/s; NaN = no value
    float Frequency = 0;    // Hz; NaN = no value
    uint8_t Mode = 0;
    uint8_t Noise = 255;
    uint8_t ParamFlags = 0;
    uint8_t MarkFlags = 0;
};

TSimTnzRecord EncodeTnz(const TSimTnzFields& fields);
TSimTnzFields DecodeTnz(const TSimTnzRecord& record);
TSimOsciRecord EncodeOsci(const TSimOsciFields& fields);
TSimOsciFields DecodeOsci(const TSimOsciRecord& record);

struct TSimArchive
{
    std::vector<TSimTnzRecord> Tnz;
    std::vector<TSimOsciRecord> Osci;
    TSimScreen Screen{};

    bool ScreenDot(int x, int y) const;
    void SetScreenDot(int x, int y, bool set);
    bool operator==(const TSimArchive&) const = default;
};

// The picture served when an archive brings none: an oscillogram in a frame.
TSimScreen GeneratedScreen();

// Text form of an archive. Parsing stops at the first bad line and says which.
bool ParseArchiveText(const std::string& text, TSimArchive& archive, std::string& error);
std::string ArchiveToText(const TSimArchive& archive);
// Far above the largest archive the instrument can hold (2 × 65535 results at
// under 200 characters a line), so that a wrong file is refused, not read
// without end.
inline constexpr std::size_t MaxArchiveFileSize = std::size_t(64) << 20;
// Reads a regular file of at most MaxArchiveFileSize bytes; anything else is
// refused with the reason in error.
bool LoadArchiveFile(const std::string& path, TSimArchive& archive, std::string& error);
bool SaveArchiveFile(const std::string& path, const TSimArchive& archive, std::string& error);

// tnzCount stress and osciCount vibration records, plausible and with the
// special values mixed in at fixed places: invalid dates, NaN values, noise
// 255, zero length, zero project stress, unknown mode, every flag combination.
// The same seed gives the same archive.
TSimArchive GenerateArchive(std::size_t tnzCount, std::size_t osciCount, uint64_t seed);

// A few dozen results of each kind, some with missing values, for the demo.
TSimArchive DemoArchive();
bool WriteDemoArchive(const std::string& path, std::string& error);
