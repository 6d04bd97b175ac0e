#pragma once
// CRC-8/MAXIM (Dallas 1-Wire): polynomial 0x31 taken least significant bit first
// (0x8C), initial value 0, no final XOR. Running it over a block followed by its
// own checksum gives 0, which is how replies are checked.

#include <array>
#include <cstddef>
#include <cstdint>

namespace crc8_detail {
constexpr std::array<uint8_t, 256> MakeTable()
{
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ 0x8Cu : c >> 1;
        table[i] = static_cast<uint8_t>(c);
    }
    return table;
}
} // namespace crc8_detail

// Entry i is the CRC of the single byte i.
inline constexpr std::array<uint8_t, 256> CRC8Table = crc8_detail::MakeTable();

uint8_t CalcCRC8(const void* data, std::size_t count);
