#include "journal/crc32.h"

#include <array>
#include <libdeflate.h>

namespace {
constexpr uint32_t kPolynomial = 0xEDB88320u;

// b times x modulo the polynomial, reflected as the CRC keeps it (x^0 in
// the top bit).
constexpr uint32_t TimesX(uint32_t b)
{
    return (b >> 1) ^ (kPolynomial & (0u - (b & 1)));
}

// a times b, one bit of a at a time: for the tables below, made once.
constexpr uint32_t MultiplyModByBits(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) {
            product ^= b;
        }
        b = TimesX(b);
    }
    return product;
}

// Entry i: i times x^4, as the four bits shifted out of a product come back.
constexpr std::array<uint32_t, 16> MakeShiftOut()
{
    std::array<uint32_t, 16> out{};
    for (uint32_t i = 0; i < 16; ++i) {
        out[i] = TimesX(TimesX(TimesX(TimesX(i))));
    }
    return out;
}
constexpr std::array<uint32_t, 16> kShiftOut = MakeShiftOut();

// a times b, four bits of a at a time, the highest powers first: about a
// third of the bit-by-bit product's time, and the combine's whole cost.
uint32_t MultiplyMod(uint32_t a, uint32_t b)
{
    // The top bit of a group of four is its x^0.
    uint32_t times[16];
    times[0] = 0;
    times[8] = b;
    times[4] = TimesX(b);
    times[2] = TimesX(times[4]);
    times[1] = TimesX(times[2]);
    for (uint32_t i = 3; i < 16; ++i) {
        if ((i & (i - 1)) != 0) {
            times[i] = times[i & (0u - i)] ^ times[i & (i - 1)];
        }
    }
    uint32_t product = 0;
    for (int shift = 0; shift < 32; shift += 4) {
        product = (product >> 4) ^ kShiftOut[product & 15] ^ times[(a >> shift) & 15];
    }
    return product;
}

// Entry [k][d]: x to the power 8 * d * 16^k modulo the polynomial, the shift
// that d * 16^k zero bytes give a CRC; a length takes one product per
// hexadecimal digit that is not 0.
using ZeroPowers = std::array<std::array<uint32_t, 16>, 16>;
constexpr ZeroPowers MakeZeroPowers()
{
    ZeroPowers powers{};
    uint32_t step = 0x00800000u; // x^8
    for (auto& digit : powers) {
        digit[0] = 0x80000000u; // 1
        for (size_t d = 1; d < digit.size(); ++d) {
            digit[d] = MultiplyModByBits(digit[d - 1], step);
        }
        step = MultiplyModByBits(digit[15], step);
    }
    return powers;
}
constexpr ZeroPowers kZeroPowers = MakeZeroPowers();
} // namespace

uint32_t JRN_Crc32(uint32_t crc, const void* data, size_t size)
{
    return libdeflate_crc32(crc, data, size);
}

uint32_t JRN_Crc32Combine(uint32_t first, uint32_t second, uint64_t secondSize)
{
    // first shifted past secondSize zero bytes, then the second laid over.
    for (size_t k = 0; secondSize != 0; secondSize >>= 4, ++k) {
        if (const auto digit = static_cast<size_t>(secondSize & 15); digit != 0) {
            first = MultiplyMod(kZeroPowers[k][digit], first);
        }
    }
    return first ^ second;
}
