#include "journal/restoreinfo.h"

#include "format/byteorder.h"

#include <array>
#include <cstring>
#include <libdeflate.h>

namespace {
constexpr char kMagic[4] = {'V', 'R', 'J', '1'};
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

void Put32(std::string& out, uint32_t value)
{
    uint8_t bytes[4];
    LE_Put32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}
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

std::string JRN_EncodeInfo(const RestoreInfo& info)
{
    std::string out(kMagic, 4);
    Put32(out, static_cast<uint32_t>(info.state));
    Put32(out, 0);
    Put32(out, info.originalLength);
    out.append(reinterpret_cast<const char*>(info.originalHeader), 12);
    Put32(out, info.finalLength);
    Put32(out, info.fingerprint);
    Put32(out, static_cast<uint32_t>(info.frames.size()));
    const auto pathLength = static_cast<uint16_t>(std::min<size_t>(info.wadPath.size(), UINT16_MAX));
    out += static_cast<char>(pathLength & 0xFF);
    out += static_cast<char>(pathLength >> 8);
    out.append(info.wadPath, 0, pathLength);
    for (const JournalFrame& frame : info.frames) {
        Put32(out, static_cast<uint32_t>(static_cast<int32_t>(frame.record)));
        Put32(out, static_cast<uint32_t>(frame.offset));
        Put32(out, frame.size);
        Put32(out, static_cast<uint32_t>(frame.backupOffset));
        Put32(out, frame.replacementSize);
        Put32(out, static_cast<uint32_t>(frame.newOffset));
        Put32(out, frame.newSize);
    }
    if (info.hasDetail && info.dataCrcs.size() == info.frames.size()) {
        Put32(out, info.directoryCrc);
        for (uint32_t crc : info.dataCrcs) {
            Put32(out, crc);
        }
        if (!info.frames.empty() && info.originalCrcs.size() == info.frames.size()) {
            for (uint32_t crc : info.originalCrcs) {
                Put32(out, crc);
            }
        }
    }
    const uint32_t crc = JRN_Crc32(0, out.data() + 12, out.size() - 12);
    LE_Put32(reinterpret_cast<uint8_t*>(out.data()) + 8, crc);
    return out;
}

bool JRN_DecodeInfo(const uint8_t* bytes, size_t size, RestoreInfo& info, std::string& why)
{
    if (size < kJournalFixedSize || std::memcmp(bytes, kMagic, 4) != 0) {
        why = "no restore information";
        return false;
    }
    if (JRN_Crc32(0, bytes + 12, size - 12) != LE_Get32(bytes + 8)) {
        why = "the restore information is damaged";
        return false;
    }
    const uint32_t state = LE_Get32(bytes + 4);
    if (state < 1 || state > static_cast<uint32_t>(JournalState::restoring)) {
        why = "the restore information is damaged";
        return false;
    }
    const uint32_t count = LE_Get32(bytes + 36);
    const uint16_t pathLength = LE_Get16(bytes + 40);
    const uint64_t plain = kJournalFixedSize + pathLength + uint64_t{count} * kJournalFrameSize;
    const bool originals = count > 0 && size == plain + 4 + uint64_t{count} * 8;
    const bool detail = originals || size == plain + 4 + uint64_t{count} * 4;
    if (size != plain && !detail) {
        why = "the restore information is damaged";
        return false;
    }
    info = RestoreInfo{};
    info.state = static_cast<JournalState>(state);
    info.originalLength = LE_Get32(bytes + 12);
    std::memcpy(info.originalHeader, bytes + 16, 12);
    info.finalLength = LE_Get32(bytes + 28);
    info.fingerprint = LE_Get32(bytes + 32);
    info.wadPath.assign(reinterpret_cast<const char*>(bytes + kJournalFixedSize), pathLength);
    const uint8_t* at = bytes + kJournalFixedSize + pathLength;
    info.frames.resize(count);
    for (JournalFrame& frame : info.frames) {
        frame.record = static_cast<int16_t>(LE_Get32(at));
        frame.offset = static_cast<int32_t>(LE_Get32(at + 4));
        frame.size = LE_Get32(at + 8);
        frame.backupOffset = static_cast<int32_t>(LE_Get32(at + 12));
        frame.replacementSize = LE_Get32(at + 16);
        frame.newOffset = static_cast<int32_t>(LE_Get32(at + 20));
        frame.newSize = LE_Get32(at + 24);
        at += kJournalFrameSize;
    }
    if (detail) {
        info.hasDetail = true;
        info.directoryCrc = LE_Get32(at);
        info.dataCrcs.resize(count);
        for (uint32_t& crc : info.dataCrcs) {
            at += 4;
            crc = LE_Get32(at);
        }
    }
    if (originals) {
        info.originalCrcs.resize(count);
        for (uint32_t& crc : info.originalCrcs) {
            at += 4;
            crc = LE_Get32(at);
        }
    }
    return true;
}
