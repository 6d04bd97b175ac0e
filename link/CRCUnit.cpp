/*
 * Folds each byte into the running CRC by one table lookup, starting from 0; zero bytes give 0.
 */
#include "CRCUnit.h"

uint8_t CalcCRC8(const void* data, std::size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint8_t c = 0;
    for (std::size_t i = 0; i < count; ++i)
        c = CRC8Table[c ^ bytes[i]];
    return c;
}
