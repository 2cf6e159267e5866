#include "journal/restoreinfo.h"

#include "format/byteorder.h"
#include "journal/crc32_host.h"

#include <array>
#include <cstring>

namespace {
constexpr char kMagic[4] = {'V', 'R', 'J', '1'};
constexpr uint32_t kPolynomial = 0xEDB88320u;

// Slice-by-16: table k gives the CRC of a byte followed by k zero bytes, so
// sixteen bytes are taken in one step.
using CrcTables = std::array<std::array<uint32_t, 256>, 16>;
constexpr CrcTables MakeTables()
{
    CrcTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
        }
        tables[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
        for (size_t k = 1; k < 16; ++k) {
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
        }
    }
    return tables;
}
constexpr CrcTables kTables = MakeTables();

// a times b modulo the polynomial, both reflected as the CRC keeps them.
constexpr uint32_t MultiplyMod(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) {
            product ^= b;
        }
        b = (b & 1) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// Entry k: x to the power 8 * 2^k modulo the polynomial, the shift that
// 2^k zero bytes give a CRC.
constexpr std::array<uint32_t, 64> MakeZeroPowers()
{
    std::array<uint32_t, 64> powers{};
    powers[0] = 0x00800000u; // x^8
    for (size_t k = 1; k < powers.size(); ++k) {
        powers[k] = MultiplyMod(powers[k - 1], powers[k - 1]);
    }
    return powers;
}
constexpr std::array<uint32_t, 64> kZeroPowers = MakeZeroPowers();

bool HostCrc()
{
    static const bool available = JRN_HostCrcAvailable();
    return available;
}

uint32_t TableCrc(uint32_t crc, const uint8_t* bytes, size_t size)
{
    for (; size >= 16; size -= 16, bytes += 16) {
        // The byte order is the file's, whatever the host's.
        const uint32_t first = crc ^ LE_Get32(bytes);
        const uint32_t second = LE_Get32(bytes + 4);
        const uint32_t third = LE_Get32(bytes + 8);
        const uint32_t fourth = LE_Get32(bytes + 12);
        crc = kTables[15][first & 0xFF] ^ kTables[14][(first >> 8) & 0xFF] ^ kTables[13][(first >> 16) & 0xFF] ^
              kTables[12][first >> 24] ^ kTables[11][second & 0xFF] ^ kTables[10][(second >> 8) & 0xFF] ^
              kTables[9][(second >> 16) & 0xFF] ^ kTables[8][second >> 24] ^ kTables[7][third & 0xFF] ^
              kTables[6][(third >> 8) & 0xFF] ^ kTables[5][(third >> 16) & 0xFF] ^ kTables[4][third >> 24] ^
              kTables[3][fourth & 0xFF] ^ kTables[2][(fourth >> 8) & 0xFF] ^ kTables[1][(fourth >> 16) & 0xFF] ^
              kTables[0][fourth >> 24];
    }
    for (; size > 0; --size, ++bytes) {
        crc = kTables[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

// MultiplyMod with the carry-less multiply: the product's low half holds
// its highest powers, which four zero bytes through the table reduce.
uint32_t HostMultiplyMod(uint32_t a, uint32_t b)
{
    const uint64_t product = JRN_HostCarrylessProduct(a, b) << 1;
    auto high = static_cast<uint32_t>(product);
    for (int k = 0; k < 4; ++k) {
        high = kTables[0][high & 0xFF] ^ (high >> 8);
    }
    return high ^ static_cast<uint32_t>(product >> 32);
}

void Put32(std::string& out, uint32_t value)
{
    uint8_t bytes[4];
    LE_Put32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}
} // namespace

uint32_t JRN_Crc32Portable(uint32_t crc, const void* data, size_t size)
{
    return ~TableCrc(~crc, static_cast<const uint8_t*>(data), size);
}

uint32_t JRN_Crc32(uint32_t crc, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    crc = ~crc;
    if (size >= 64 && HostCrc()) {
        const size_t folded = size & ~size_t{15};
        crc = JRN_HostCrcFold(crc, bytes, folded);
        bytes += folded;
        size -= folded;
    }
    return ~TableCrc(crc, bytes, size);
}

namespace {
uint32_t Combine(uint32_t first, uint32_t second, uint64_t secondSize, bool host)
{
    // first shifted past secondSize zero bytes, then the second laid over.
    for (size_t k = 0; secondSize != 0; secondSize >>= 1, ++k) {
        if ((secondSize & 1) != 0) {
            first = host ? HostMultiplyMod(kZeroPowers[k], first) : MultiplyMod(kZeroPowers[k], first);
        }
    }
    return first ^ second;
}
} // namespace

uint32_t JRN_Crc32Combine(uint32_t first, uint32_t second, uint64_t secondSize)
{
    return Combine(first, second, secondSize, HostCrc());
}

uint32_t JRN_Crc32CombinePortable(uint32_t first, uint32_t second, uint64_t secondSize)
{
    return Combine(first, second, secondSize, false);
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
