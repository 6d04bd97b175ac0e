/*
 * Builds, converts and stores the archive the simulator serves: lists of stress (tnz) and
 * vibration (osci) records held as packed little-endian byte records, plus a bit-packed screen
 * picture. Encode and Decode map between the field structs and those bytes. The text form has one
 * line per record and a screen section; ArchiveToText writes it, ParseArchiveText reads it back,
 * and LoadArchiveFile and SaveArchiveFile add the file handling. GenerateArchive makes a
 * repeatable archive from a seed and places missing values, invalid dates and impossible inputs at
 * fixed record positions.
 */
#include "SimArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>

namespace {

// Multi-byte values go low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Floats travel as their raw bit pattern, so NaN and every other value survive the round trip
// through GetFloat unchanged.
void PutFloat(uint8_t* p, float v)
{
    PutU32(p, std::bit_cast<uint32_t>(v));
}

uint16_t GetU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

float GetFloat(const uint8_t* p)
{
    return std::bit_cast<float>(GetU32(p));
}

// Six bytes, seconds first and the year last as an offset from 2000; nothing is checked, so
// invalid dates pass through.
void PutDateTime(uint8_t* p, const TSimDateTime& dt)
{
    p[0] = dt.Second;
    p[1] = dt.Minute;
    p[2] = dt.Hour;
    p[3] = dt.Day;
    p[4] = dt.Month;
    p[5] = dt.Year;
}

TSimDateTime GetDateTime(const uint8_t* p)
{
    return TSimDateTime{p[0], p[1], p[2], p[3], p[4], p[5]};
}

// ---- text form ----

constexpr char SetDot = 'X';
constexpr char ClearDot = '.';

std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// Only decimal digits that fill the whole text are accepted: a sign, a blank, trailing text or an
// empty string fails, as does a value above max.
bool ParseUnsigned(const std::string& text, uint32_t max, uint32_t& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    return ec == std::errc() && ptr == end && value <= max;
}

// Apart from these three spellings, from_chars must consume the whole text; a value out of float
// range also fails.
bool ParseFloat(const std::string& text, float& value)
{
    if (text == "nan" || text == "NaN" || text == "NAN") {
        value = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// to_chars without a precision writes the shortest text that reads back to the same float, so
// every finite value round-trips through ParseFloat; every NaN is written as nan.
std::string FormatFloat(float v)
{
    if (std::isnan(v))
        return "nan";
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("nan");
}

// "Y-M-D" and "h:m:s", each number taken as the byte it becomes (year - 2000).
bool ParseDateTime(const std::string& date, const std::string& time, TSimDateTime& dt,
                   std::string& error)
{
    // Empty parts are kept, so "2024--5" yields three parts with an empty middle one, which
    // ParseUnsigned then rejects.
    auto split = [](const std::string& s, char sep) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            const std::size_t pos = s.find(sep, start);
            parts.push_back(s.substr(start, pos - start));
            if (pos == std::string::npos)
                return parts;
            start = pos + 1;
        }
    };
    const auto d = split(date, '-');
    const auto t = split(time, ':');
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (d.size() != 3 || !ParseUnsigned(d[0], 2255, year) || year < 2000 ||
        !ParseUnsigned(d[1], 255, month) || !ParseUnsigned(d[2], 255, day)) {
        error = "date must be YEAR-MONTH-DAY, year 2000..2255, month and day 0..255";
        return false;
    }
    if (t.size() != 3 || !ParseUnsigned(t[0], 255, hour) || !ParseUnsigned(t[1], 255, minute) ||
        !ParseUnsigned(t[2], 255, second)) {
        error = "time must be HOUR:MINUTE:SECOND, each 0..255";
        return false;
    }
    // Only ranges are checked, not the calendar: 2024-02-30 12:00:60 is accepted and stored as
    // bytes 60 0 12 30 2 24.
    dt = TSimDateTime{static_cast<uint8_t>(second), static_cast<uint8_t>(minute),
                      static_cast<uint8_t>(hour),   static_cast<uint8_t>(day),
                      static_cast<uint8_t>(month),  static_cast<uint8_t>(year - 2000)};
    return true;
}

std::string FormatDateTime(const TSimDateTime& dt)
{
    char buffer[48];
    // The year byte prints as 2000 + byte, the reverse of ParseDateTime, so byte 24 prints as
    // 2024.
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", 2000u + dt.Year,
                  unsigned{dt.Month}, unsigned{dt.Day}, unsigned{dt.Hour}, unsigned{dt.Minute},
                  unsigned{dt.Second});
    return buffer;
}

bool ParseTnz(const std::vector<std::string>& w, TSimTnzFields& f, std::string& error)
{
    if (w.size() != 9) {
        error = "tnz needs 8 values: date time number length_cm proj_effort diameter_mm noise "
                "frequency";
        return false;
    }
    if (!ParseDateTime(w[1], w[2], f.DateTime, error))
        return false;
    uint32_t number = 0, length = 0, effort = 0, diameter = 0, noise = 0;
    if (!ParseUnsigned(w[3], 65535, number))
        return error = "number must be 0..65535", false;
    if (!ParseUnsigned(w[4], 65535, length))
        return error = "length_cm must be 0..65535", false;
    if (!ParseUnsigned(w[5], 65535, effort))
        return error = "proj_effort must be 0..65535", false;
    if (!ParseUnsigned(w[6], 255, diameter))
        return error = "diameter_mm must be 0..255", false;
    if (!ParseUnsigned(w[7], 255, noise))
        return error = "noise must be 0..255 (255: no value)", false;
    if (!ParseFloat(w[8], f.Frequency))
        return error = "frequency must be a number or nan", false;
    f.Number = static_cast<uint16_t>(number);
    f.LengthCm = static_cast<uint16_t>(length);
    f.ProjEffort = static_cast<uint16_t>(effort);
    f.DiameterMm = static_cast<uint8_t>(diameter);
    f.Noise = static_cast<uint8_t>(noise);
    return true;
}

bool ParseOsci(const std::vector<std::string>& w, TSimOsciFields& f, std::string& error)
{
    if (w.size() != 11) {
        error = "osci needs 10 values: date time number displacement velocity frequency mode "
                "noise paramflags markflags";
        return false;
    }
    if (!ParseDateTime(w[1], w[2], f.DateTime, error))
        return false;
    uint32_t number = 0, mode = 0, noise = 0, param = 0, mark = 0;
    if (!ParseUnsigned(w[3], 65535, number))
        return error = "number must be 0..65535", false;
    if (!ParseFloat(w[4], f.Displacement))
        return error = "displacement must be a number or nan", false;
    if (!ParseFloat(w[5], f.Velocity))
        return error = "velocity must be a number or nan", false;
    if (!ParseFloat(w[6], f.Frequency))
        return error = "frequency must be a number or nan", false;
    if (!ParseUnsigned(w[7], 255, mode))
        return error = "mode must be 0..255", false;
    if (!ParseUnsigned(w[8], 255, noise))
        return error = "noise must be 0..255 (255: no value)", false;
    if (!ParseUnsigned(w[9], 255, param))
        return error = "paramflags must be 0..255", false;
    if (!ParseUnsigned(w[10], 255, mark))
        return error = "markflags must be 0..255", false;
    f.Number = static_cast<uint16_t>(number);
    f.Mode = static_cast<uint8_t>(mode);
    f.Noise = static_cast<uint8_t>(noise);
    f.ParamFlags = static_cast<uint8_t>(param);
    f.MarkFlags = static_cast<uint8_t>(mark);
    return true;
}

// Also drops the carriage return of CRLF line endings, so such files parse like plain ones.
std::string TrimRight(std::string s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// ---- generation ----

// splitmix64: small, and the same numbers on every platform.
struct TRandom
{
    // The seed goes straight into State; each Next adds the fixed increment and mixes the sum, so
    // one seed always yields the same sequence.
    uint64_t State;
    uint64_t Next()
    {
        uint64_t z = (State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // An inclusive range by modulo: Range(1, 180) yields 1 to 180. Widening to 64 bits keeps hi -
    // lo + 1 from wrapping when the range spans all of uint32_t.
    uint32_t Range(uint32_t lo, uint32_t hi) // inclusive
    {
        return lo + static_cast<uint32_t>(Next() % (uint64_t{hi} - lo + 1));
    }
    // The top 53 bits divided by 2 to the 53rd give a double in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

bool IsLeap(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysIn(unsigned month, unsigned year)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month is 1-based and must be 1 to 12; TClock only passes such months.
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// A clock that only moves forward, so generated results keep distinct dates.
struct TClock
{
    unsigned Year = 2024, Month = 1, Day = 1, Hour = 8, Minute = 0, Second = 0;

    // Carries seconds into minutes, minutes into hours and whole days into the calendar. Example:
    // 23:50:30 plus 15 min 40 s gives Second 70, then Minute 66, then Hour 24, which ends as
    // 00:06:10 on the next day, with month and year rolling over by DaysIn.
    void AddMinutes(unsigned minutes, unsigned seconds)
    {
        Second += seconds;
        Minute += minutes + Second / 60;
        Second %= 60;
        Hour += Minute / 60;
        Minute %= 60;
        while (Hour >= 24) {
            Hour -= 24;
            if (++Day > DaysIn(Month, Year)) {
                Day = 1;
                if (++Month > 12) {
                    Month = 1;
                    ++Year;
                }
            }
        }
    }
    TSimDateTime Now() const
    {
        return TSimDateTime{static_cast<uint8_t>(Second), static_cast<uint8_t>(Minute),
                            static_cast<uint8_t>(Hour),   static_cast<uint8_t>(Day),
                            static_cast<uint8_t>(Month),  static_cast<uint8_t>(Year - 2000)};
    }
};

// Two draws in a fixed order: the order of evaluation of function arguments
// differs between compilers, and the archive must not.
void StepClock(TClock& clock, TRandom& rnd)
{
    const unsigned minutes = rnd.Range(1, 180);
    const unsigned seconds = rnd.Range(0, 59);
    clock.AddMinutes(minutes, seconds);
}

// Dates the instrument can hold but the calendar cannot.
TSimDateTime InvalidDate(std::size_t which, const TSimDateTime& valid)
{
    // Each case breaks one field of an otherwise valid date, except case 3, which replaces the
    // whole date; which cycles through the six kinds.
    TSimDateTime dt = valid;
    switch (which % 6) {
    case 0:
        dt.Month = 13;
        break;
    case 1:
        dt.Day = 0;
        break;
    case 2:
        dt.Hour = 24;
        break;
    case 3:
        dt = TSimDateTime{0, 30, 12, 29, 2, 23};
        break; // 29 February 2023
    case 4:
        dt.Minute = 60;
        break;
    default:
        dt.Second = 60;
        break;
    }
    return dt;
}

float RoundTo(double v, double step)
{
    // Rounds in double before narrowing: RoundTo(36.364, 0.01) gives 36.36, as near as a float can
    // hold it.
    return static_cast<float>(std::round(v / step) * step);
}

TSimTnzFields GenerateTnz(std::size_t i, TRandom& rnd, TClock& clock)
{
    // All random draws come before the switch below and none depend on it, so the special cases
    // never shift the random values of later records.
    StepClock(clock, rnd);
    TSimTnzFields f;
    f.RecordIndex = static_cast<uint32_t>(i);
    f.DateTime = clock.Now();
    f.Number = static_cast<uint16_t>(i + 1);
    // Lengths run 100 to 1200 cm in steps of 5, diameters 8 to 40 mm in steps of 2, project
    // efforts 500 to 1500 in steps of 10.
    f.LengthCm = static_cast<uint16_t>(rnd.Range(20, 240) * 5);
    f.DiameterMm = static_cast<uint8_t>(rnd.Range(4, 20) * 2);
    f.ProjEffort = static_cast<uint16_t>(rnd.Range(50, 150) * 10);
    f.Noise = static_cast<uint8_t>(rnd.Range(0, 30));
    // A frequency that gives a stress within 15 % of the project stress:
    // G = 3.2 s², s = 0.001 L f - 12.5 d / L.
    const double stress = f.ProjEffort * (0.85 + 0.3 * rnd.Unit());
    // Solving s = 0.001 L f - 12.5 d / L for f. Example: ProjEffort 1000 and Unit 0.5 give stress
    // 1000 and s = sqrt(312.5) ≈ 17.68; with L = 500 and d = 20 the frequency is (17.68 + 0.5) /
    // 0.5 ≈ 36.36.
    const double s = std::sqrt(stress / 3.2);
    const double frequency = (s + 12.5 * f.DiameterMm / f.LengthCm) / (0.001 * f.LengthCm);
    f.Frequency = RoundTo(frequency, 0.01);

    // By i mod 12: 3 has no noise value, 5 a NaN frequency, 7 an invalid date, 9 a zero length, 11
    // a zero project effort, 1 sometimes a negative s; even remainders keep their generated
    // values.
    switch (i % 12) {
    case 1:
        if ((i / 12) % 2 == 1) { // s below zero: no stress can be derived
            // These give s = 0.1 - 2.5 = -2.4. Only i = 13, 37, 61 and so on take this branch; i =
            // 1, 25, 49 keep their normal values.
            f.LengthCm = 100;
            f.DiameterMm = 20;
            f.Frequency = 1.0f;
        }
        break;
    case 3:
        f.Noise = 255;
        break;
    case 5:
        f.Frequency = std::numeric_limits<float>::quiet_NaN();
        break;
    case 7:
        // i / 12 counts the invalid dates so far, so i = 7 gets month 13 and i = 19 gets day 0.
        f.DateTime = InvalidDate(i / 12, f.DateTime);
        break;
    case 9:
        f.LengthCm = 0;
        break;
    case 11:
        f.ProjEffort = 0;
        break;
    default:
        break;
    }
    return f;
}

TSimOsciFields GenerateOsci(std::size_t i, TRandom& rnd, TClock& clock)
{
    StepClock(clock, rnd);
    TSimOsciFields f;
    f.RecordIndex = static_cast<uint32_t>(i);
    f.DateTime = clock.Now();
    f.Number = static_cast<uint16_t>(i + 1);
    // Frequency is drawn evenly over 0.5 to 200 Hz and kept to 0.1. Displacement and velocity use
    // log scales: 10^-1.7 to 10^0.5 (about 0.02 to 3.16), kept to 0.0001, and 0.1 to 100, kept to
    // 0.01.
    f.Frequency = RoundTo(0.5 + 199.5 * rnd.Unit(), 0.1);
    // From tens of micrometres to a few millimetres, so both units show.
    f.Displacement = RoundTo(std::pow(10.0, -1.7 + 2.2 * rnd.Unit()), 0.0001);
    f.Velocity = RoundTo(std::pow(10.0, -1.0 + 3.0 * rnd.Unit()), 0.01);
    // Mode alternates 0 and 1 by index; case 7 below sets 7, outside that pair.
    f.Mode = static_cast<uint8_t>(i % 2);
    f.Noise = static_cast<uint8_t>(rnd.Range(0, 40));
    static constexpr uint8_t paramFlags[] = {4, 2, 6, 0, 4, 2, 12, 2};
    f.ParamFlags = paramFlags[i % 8];
    // Mark flag 1 falls on every third record, starting at index 0; the parameter flags repeat
    // every eight records.
    f.MarkFlags = i % 3 == 0 ? 1 : 0;

    switch (i % 10) {
    case 2:
        f.Displacement = std::numeric_limits<float>::quiet_NaN();
        break;
    case 3:
        f.Velocity = std::numeric_limits<float>::quiet_NaN();
        break;
    case 5:
        f.Frequency = std::numeric_limits<float>::quiet_NaN();
        break;
    case 6:
        f.Noise = 255;
        break;
    case 7:
        f.Mode = 7;
        break;
    case 8:
        // i = 8 takes month 13, i = 18 day 0, and so on through the six kinds.
        f.DateTime = InvalidDate(i / 10, f.DateTime);
        break;
    default:
        break;
    }
    return f;
}

} // namespace

TSimTnzRecord EncodeTnz(const TSimTnzFields& f)
{
    // Offsets: index 0, date 4, number 10, length 12, project effort 14, diameter 16, noise 17,
    // frequency 18. DecodeTnz reads the same offsets, so the two must change together.
    TSimTnzRecord r{};
    PutU32(&r[0], f.RecordIndex);
    PutDateTime(&r[4], f.DateTime);
    PutU16(&r[10], f.Number);
    PutU16(&r[12], f.LengthCm);
    PutU16(&r[14], f.ProjEffort);
    r[16] = f.DiameterMm;
    r[17] = f.Noise;
    PutFloat(&r[18], f.Frequency);
    return r;
}

TSimTnzFields DecodeTnz(const TSimTnzRecord& r)
{
    TSimTnzFields f;
    f.RecordIndex = GetU32(&r[0]);
    f.DateTime = GetDateTime(&r[4]);
    f.Number = GetU16(&r[10]);
    f.LengthCm = GetU16(&r[12]);
    f.ProjEffort = GetU16(&r[14]);
    f.DiameterMm = r[16];
    f.Noise = r[17];
    f.Frequency = GetFloat(&r[18]);
    return f;
}

TSimOsciRecord EncodeOsci(const TSimOsciFields& f)
{
    // The same index, date and number as a tnz record, then displacement, velocity and frequency
    // floats at 12, 16 and 20 and single bytes at 24 to 27; DecodeOsci mirrors it.
    TSimOsciRecord r{};
    PutU32(&r[0], f.RecordIndex);
    PutDateTime(&r[4], f.DateTime);
    PutU16(&r[10], f.Number);
    PutFloat(&r[12], f.Displacement);
    PutFloat(&r[16], f.Velocity);
    PutFloat(&r[20], f.Frequency);
    r[24] = f.Mode;
    r[25] = f.Noise;
    r[26] = f.ParamFlags;
    r[27] = f.MarkFlags;
    return r;
}

TSimOsciFields DecodeOsci(const TSimOsciRecord& r)
{
    TSimOsciFields f;
    f.RecordIndex = GetU32(&r[0]);
    f.DateTime = GetDateTime(&r[4]);
    f.Number = GetU16(&r[10]);
    f.Displacement = GetFloat(&r[12]);
    f.Velocity = GetFloat(&r[16]);
    f.Frequency = GetFloat(&r[20]);
    f.Mode = r[24];
    f.Noise = r[25];
    f.ParamFlags = r[26];
    f.MarkFlags = r[27];
    return f;
}

bool TSimArchive::ScreenDot(int x, int y) const
{
    // Dots are packed in vertical bytes: bit y % 8 of byte (y / 8) * SimScreenBlockSize + x, so x
    // = 5, y = 10 is bit 2 of byte SimScreenBlockSize + 5. x and y must lie on the screen; nothing
    // here checks them.
    const std::size_t byte = static_cast<std::size_t>(y / 8) * SimScreenBlockSize + x;
    return (Screen[byte] >> (y % 8)) & 1;
}

void TSimArchive::SetScreenDot(int x, int y, bool set)
{
    const std::size_t byte = static_cast<std::size_t>(y / 8) * SimScreenBlockSize + x;
    const auto bit = static_cast<uint8_t>(1u << (y % 8));
    // Only the one bit changes; the other seven dots in the byte keep their state.
    Screen[byte] =
        set ? static_cast<uint8_t>(Screen[byte] | bit) : static_cast<uint8_t>(Screen[byte] & ~bit);
}

TSimScreen GeneratedScreen()
{
    // A scratch archive gives access to the dot helpers; only its screen is returned.
    TSimArchive a;
    for (int x = 0; x < SimScreenWidth; ++x) {
        a.SetScreenDot(x, 0, true);
        a.SetScreenDot(x, SimScreenHeight - 1, true);
        if (x % 2 == 0)
            a.SetScreenDot(x, SimScreenHeight / 2, true); // dotted zero line
    }
    for (int y = 0; y < SimScreenHeight; ++y) {
        a.SetScreenDot(0, y, true);
        a.SetScreenDot(SimScreenWidth - 1, y, true);
    }
    // Two periods of a damped oscillation, joined column to column.
    int previous = -1;
    for (int x = 2; x < SimScreenWidth - 2; ++x) {
        // On a 98-dot screen t runs from 0 at x = 2 to 1 at x = 95, so the sine covers two periods
        // while the exponential damps them. Rounding 15.5 - 12v keeps every dot between rows 4 and
        // 28.
        const double t = (x - 2) / 93.0;
        const double v = std::exp(-1.2 * t) * std::sin(4.0 * std::numbers::pi * t);
        const int y = static_cast<int>(std::lround(15.5 - 12.0 * v));
        // Filling from the previous column's row to this one leaves no gaps where the curve is
        // steep; the first column gets a single dot.
        const int from = previous < 0 ? y : std::min(previous, y);
        const int to = previous < 0 ? y : std::max(previous, y);
        for (int yy = from; yy <= to; ++yy)
            a.SetScreenDot(x, yy, true);
        previous = y;
    }
    return a.Screen;
}

bool ParseArchiveText(const std::string& text, TSimArchive& archive, std::string& error)
{
    // Parsing goes into a local archive that is moved out only on success, so a failed parse
    // leaves the caller's archive untouched.
    TSimArchive result;
    bool haveScreen = false;
    int screenRow = -1; // >= 0 while reading the rows of a screen section
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        line = TrimRight(line);
        const std::size_t first = line.find_first_not_of(" \t");
        // Blank and # lines are skipped before the screen test, so comments may sit between screen
        // rows.
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (screenRow >= 0) {
            const std::string row = line.substr(first);
            if (row.size() != static_cast<std::size_t>(SimScreenWidth) ||
                row.find_first_not_of(std::string{SetDot, ClearDot}) != std::string::npos)
                return fail("a screen row has 98 characters, X for a set dot and . for a clear "
                            "one");
            for (int x = 0; x < SimScreenWidth; ++x)
                result.SetScreenDot(x, screenRow, row[x] == SetDot);
            if (++screenRow == SimScreenHeight)
                screenRow = -1;
            continue;
        }
        const auto words = SplitWords(line);
        if (words.empty())
            continue; // blanks the test above does not know, such as a form feed
        std::string what;
        if (words[0] == "tnz") {
            TSimTnzFields f;
            if (!ParseTnz(words, f, what))
                return fail(what);
            // The record index comes from the position in the file, not from the text, so indexes
            // run 0, 1, 2 and so on in file order.
            f.RecordIndex = static_cast<uint32_t>(result.Tnz.size());
            result.Tnz.push_back(EncodeTnz(f));
        } else if (words[0] == "osci") {
            TSimOsciFields f;
            if (!ParseOsci(words, f, what))
                return fail(what);
            f.RecordIndex = static_cast<uint32_t>(result.Osci.size());
            result.Osci.push_back(EncodeOsci(f));
        } else if (words[0] == "screen" && words.size() == 1) {
            if (haveScreen)
                return fail("a second screen section");
            haveScreen = true;
            screenRow = 0;
        } else {
            return fail("expected tnz, osci or screen, found \"" + words[0] + "\"");
        }
        // Checked after every line, so the error names the line of the 65536th record of a kind.
        if (result.Tnz.size() > 65535 || result.Osci.size() > 65535)
            return fail("the instrument counts at most 65535 results of a kind");
    }
    if (screenRow >= 0)
        return fail("the screen section needs 32 rows, found " + std::to_string(screenRow));
    if (!haveScreen)
        result.Screen = GeneratedScreen();
    archive = std::move(result);
    return true;
}

std::string ArchiveToText(const TSimArchive& archive)
{
    std::ostringstream out;
    out << "# Archive of the simulated TNZ-OSCI-2.4 instrument.\n"
           "# Dates and times are the bytes the instrument sends (year 2000..2255, the\n"
           "# rest 0..255), so invalid dates can be written. nan: no value; noise 255: no "
           "value.\n"
           "# tnz  date time number length_cm proj_effort_MPa diameter_mm noise frequency_Hz\n"
           "# osci date time number displacement_mm velocity_mm_s frequency_Hz mode noise "
           "paramflags markflags\n";
    // Writes all tnz lines, then all osci lines, then the screen. Indexes are renumbered in order
    // on reading and floats use the round-trip form, so ParseArchiveText restores the same
    // records.
    for (const auto& r : archive.Tnz) {
        const TSimTnzFields f = DecodeTnz(r);
        // The one-byte fields are widened to unsigned so the stream prints numbers rather than
        // characters.
        out << "tnz " << FormatDateTime(f.DateTime) << ' ' << f.Number << ' ' << f.LengthCm << ' '
            << f.ProjEffort << ' ' << unsigned{f.DiameterMm} << ' ' << unsigned{f.Noise} << ' '
            << FormatFloat(f.Frequency) << '\n';
    }
    for (const auto& r : archive.Osci) {
        const TSimOsciFields f = DecodeOsci(r);
        out << "osci " << FormatDateTime(f.DateTime) << ' ' << f.Number << ' '
            << FormatFloat(f.Displacement) << ' ' << FormatFloat(f.Velocity) << ' '
            << FormatFloat(f.Frequency) << ' ' << unsigned{f.Mode} << ' ' << unsigned{f.Noise}
            << ' ' << unsigned{f.ParamFlags} << ' ' << unsigned{f.MarkFlags} << '\n';
    }
    out << "# The screen picture, 32 rows of 98 dots: X set, . clear.\nscreen\n";
    for (int y = 0; y < SimScreenHeight; ++y) {
        std::string row(SimScreenWidth, ClearDot);
        for (int x = 0; x < SimScreenWidth; ++x)
            if (archive.ScreenDot(x, y))
                row[x] = SetDot;
        out << row << '\n';
    }
    return out.str();
}

bool LoadArchiveFile(const std::string& path, TSimArchive& archive, std::string& error)
{
    // Only a regular file: a device such as /dev/zero never ends and a folder
    // would read as an empty archive. O_NONBLOCK keeps a FIFO from blocking
    // the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info
    {
    };
    std::string text;
    bool ok = false;
    if (::fstat(fd, &info) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
    } else if (uint64_t(info.st_size) > MaxArchiveFileSize) {
        error = path + ": larger than " + std::to_string(MaxArchiveFileSize >> 20) + " MiB";
    } else {
        // Read to the end, but never past the limit: the file may grow meanwhile.
        text.resize(std::size_t(info.st_size) + 1);
        std::size_t size = 0;
        // The buffer starts one byte above the stat size, so an unchanged file leaves it short and
        // the next read returns 0 without a resize: 10 bytes on disk give an 11-byte buffer, a
        // read of 10, then 0. Growth doubles the buffer up to MaxArchiveFileSize + 1, and filling
        // that much means the file is over the limit.
        for (;;) {
            if (size == text.size()) {
                if (size > MaxArchiveFileSize)
                    break;
                text.resize(std::min(size * 2, MaxArchiveFileSize + 1));
            }
            const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = "cannot read " + path + ": " + std::strerror(errno);
                break;
            }
            if (got == 0) {
                ok = true;
                break;
            }
            size += std::size_t(got);
        }
        text.resize(size);
        // ok stays false on a read error, whose message is already set, and on an oversize file,
        // which gets its message here.
        if (!ok && size > MaxArchiveFileSize)
            error = path + ": larger than " + std::to_string(MaxArchiveFileSize >> 20) + " MiB";
    }
    ::close(fd);
    if (!ok)
        return false;
    if (!ParseArchiveText(text, archive, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool SaveArchiveFile(const std::string& path, const TSimArchive& archive, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out << ArchiveToText(archive);
    out.close();
    // The stream's state after close covers open, write and flush failures alike.
    if (!out) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

TSimArchive GenerateArchive(std::size_t tnzCount, std::size_t osciCount, uint64_t seed)
{
    TSimArchive archive;
    // Tnz and osci records share one generator and one clock, so osci dates follow the last tnz
    // date and a change of tnzCount changes every osci record. The same counts and seed give the
    // same archive.
    TRandom rnd{seed};
    TClock clock;
    archive.Tnz.reserve(tnzCount);
    for (std::size_t i = 0; i < tnzCount; ++i)
        archive.Tnz.push_back(EncodeTnz(GenerateTnz(i, rnd, clock)));
    archive.Osci.reserve(osciCount);
    for (std::size_t i = 0; i < osciCount; ++i)
        archive.Osci.push_back(EncodeOsci(GenerateOsci(i, rnd, clock)));
    archive.Screen = GeneratedScreen();
    return archive;
}

TSimArchive DemoArchive()
{
    // 36 tnz records hit each remainder mod 12 three times, and 24 osci records hit each remainder
    // mod 10 at least twice.
    return GenerateArchive(36, 24, 2024);
}

bool WriteDemoArchive(const std::string& path, std::string& error)
{
    return SaveArchiveFile(path, DemoArchive(), error);
}
