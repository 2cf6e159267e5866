#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 with the host's carry-less multiply, where the processor has
// it. Both take and give the CRC's running state (not inverted).
bool JRN_HostCrcAvailable();
// size is a multiple of 16, at least 64.
uint32_t JRN_HostCrcFold(uint32_t state, const uint8_t* bytes, size_t size);
// The 64-bit carry-less product of a and b.
uint64_t JRN_HostCarrylessProduct(uint32_t a, uint32_t b);

// The table-driven CRC-32, the same function on every host (for the tests,
// which check both ways against each other).
uint32_t JRN_Crc32Portable(uint32_t crc, const void* data, size_t size);
uint32_t JRN_Crc32CombinePortable(uint32_t first, uint32_t second, uint64_t secondSize);
