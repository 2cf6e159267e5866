/*
 * Turns a RestoreInfo into the byte record kept in the backup and back again, in memory alone.
 * Encoding appends the fields in order and fills in the checksum last. Decoding proves the magic,
 * checksum, state and exact size before it touches the caller's info, so a refused record leaves
 * info as it was and only sets why. Both directions walk the same layout by hand, so a field
 * changed in one must change in the other.
 */
#include "journal/restoreinfo.h"

#include "format/byteorder.h"
#include "journal/crc32.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr char kMagic[4] = {'V', 'R', 'J', '1'};
void Put32(std::string& out, uint32_t value)
{
    uint8_t bytes[4];
    LE_Put32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}
} // namespace

const char* JRN_InfoProblemText(InfoProblem problem)
{
    switch (problem) {
    case InfoProblem::none:
        break;
    case InfoProblem::missing:
        return "no restore information";
    case InfoProblem::damaged:
        return "the restore information is damaged";
    case InfoProblem::callFailed:
        return "a file call failed";
    }
    return "";
}

std::string JRN_EncodeInfo(const RestoreInfo& info)
{
    std::string out(kMagic, 4);
    Put32(out, static_cast<uint32_t>(info.state));
    // Holds the checksum's place until the whole record has been built.
    Put32(out, 0);
    Put32(out, info.originalLength);
    out.append(reinterpret_cast<const char*>(info.originalHeader), 12);
    Put32(out, info.finalLength);
    Put32(out, info.fingerprint);
    Put32(out, static_cast<uint32_t>(info.frames.size()));
    // A path over 65535 bytes is cut; the count and the bytes appended use the same length, so the
    // frames still start where the decoder looks.
    const auto pathLength = static_cast<uint16_t>(std::min<size_t>(info.wadPath.size(), UINT16_MAX));
    // Low byte first, as LE_Get16 reads it: 300 goes out as 2C 01.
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
        // With no frames this part would add no bytes, so the decoder, which tells the forms apart
        // by size, could not see it.
        if (!info.frames.empty() && info.originalCrcs.size() == info.frames.size()) {
            for (uint32_t crc : info.originalCrcs) {
                Put32(out, crc);
            }
        }
    }
    // The sum starts behind the state and itself, so the state can be rewritten in place without a
    // new checksum.
    const uint32_t crc = JRN_Crc32(0, out.data() + 12, out.size() - 12);
    LE_Put32(reinterpret_cast<uint8_t*>(out.data()) + 8, crc);
    return out;
}

bool JRN_DecodeInfo(const uint8_t* bytes, size_t size, RestoreInfo& info, InfoProblem& why)
{
    // The size is tested first: the subtraction and the fixed reads below rely on it.
    if (size < kJournalFixedSize || std::memcmp(bytes, kMagic, 4) != 0) {
        why = InfoProblem::missing;
        return false;
    }
    if (JRN_Crc32(0, bytes + 12, size - 12) != LE_Get32(bytes + 8)) {
        why = InfoProblem::damaged;
        return false;
    }
    const uint32_t state = LE_Get32(bytes + 4);
    // The checksum does not cover the state, so its range is checked here.
    if (state < 1 || state > static_cast<uint32_t>(JournalState::restoring)) {
        why = InfoProblem::damaged;
        return false;
    }
    const uint32_t count = LE_Get32(bytes + 36);
    const uint16_t pathLength = LE_Get16(bytes + 40);
    // Summed in 64 bits so that a huge count cannot wrap and match. With 2 frames and a 10-byte
    // path, plain is 42 + 10 + 56 = 108, with detail 120, with the originals' CRCs 128.
    const uint64_t plain = kJournalFixedSize + pathLength + uint64_t{count} * kJournalFrameSize;
    const bool originals = count > 0 && size == plain + 4 + uint64_t{count} * 8;
    const bool detail = originals || size == plain + 4 + uint64_t{count} * 4;
    if (size != plain && !detail) {
        why = InfoProblem::damaged;
        return false;
    }
    info = RestoreInfo{};
    why = InfoProblem::none;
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
            // Steps before reading, since at still points to the CRC read last; the next loop goes
            // on the same way.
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
