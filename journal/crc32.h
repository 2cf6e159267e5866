#pragma once
// The CRC-32 the journal's files keep (the IEEE polynomial, as zip uses).
#include <cstddef>
#include <cstdint>

// Carried on from crc.
uint32_t JRN_Crc32(uint32_t crc, const void* data, size_t size);
// The CRC-32 of two stretches one after the other, from the CRC-32 of each
// and the second's size: each byte need be read only once.
uint32_t JRN_Crc32Combine(uint32_t first, uint32_t second, uint64_t secondSize);
