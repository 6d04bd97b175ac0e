/*
 * Converts between QString and Windows-1251 bytes, one byte per UTF-16 unit. ASCII passes through
 * unchanged, 0xC0..0xFF map by arithmetic to one contiguous Cyrillic run, and the 64 bytes
 * 0x80..0xBF go through UpperTable in both directions. Decoding never fails; encoding writes '?'
 * for characters the page lacks.
 */
#include "Win1251.h"

#include <array>
#include <cstdint>

namespace {

// Upper half of the code page. 0xC0..0xFF are the contiguous А..я.
constexpr std::array<char16_t, 64> UpperTable = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

// For example, 0xC5 gives 0x0410 + 5 = 0x0415, while 0x85 reads UpperTable[5].
constexpr char16_t Decode(uint8_t b)
{
    if (b < 0x80)
        return b;
    if (b >= 0xC0)
        return char16_t(0x0410 + (b - 0xC0));
    return UpperTable[b - 0x80];
}

// Returns the byte for c, or -1 when the code page lacks it.
int Encode(char16_t c)
{
    if (c < 0x80)
        return c;
    // The Cyrillic run is a range check; anything else is a linear search of the 64 entries, where
    // a hit's byte is its index plus 0x80.
    if (c >= 0x0410 && c <= 0x044F)
        return 0xC0 + (c - 0x0410);
    for (std::size_t i = 0; i < UpperTable.size(); ++i) {
        if (UpperTable[i] == c)
            return int(0x80 + i);
    }
    return -1;
}

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

QByteArray ToWin1251(const QString& text, bool* lossy)
{
    bool lost = false;
    QByteArray out;
    // At most one byte per UTF-16 unit, so one reservation covers the whole output.
    out.reserve(text.size());
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const int b = Encode(p[i]);
        if (b >= 0) {
            out.append(char(b));
            continue;
        }
        lost = true;
        // A lone surrogate also becomes one '?'; a valid pair skips its second half.
        out.append('?');
        // A character beyond the BMP is one character, so one '?'.
        if (IsHighSurrogate(p[i]) && i + 1 < n && IsLowSurrogate(p[i + 1]))
            ++i;
    }
    if (lossy)
        *lossy = lost;
    return out;
}

QString FromWin1251(const QByteArray& bytes)
{
    // Same length as the input, and the loop writes every position, so no uninitialised character
    // is left.
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* q = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        q[i] = Decode(uint8_t(bytes[i]));
    return out;
}
