/*
 * Builds and splits numbers byte by byte with shifts, so neither the host's byte order nor the
 * pointer's alignment matters.
 */
#pragma once
#include <cstdint>

// Every number in the container files is little-endian, whatever the host.
inline uint16_t LE_Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t LE_Get32(const uint8_t* p)
{
    // Widened before the shift, since a high p[3] would reach an int's sign bit. 78 56 34 12 gives
    // 0x12345678.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void LE_Put16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void LE_Put32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}
