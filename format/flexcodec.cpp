/*
 * Turns the patch set's header and entries into file bytes and back, field by field at fixed
 * offsets, so struct padding and host byte order never reach the file. Callers supply the full 64
 * bytes for a header and 8 for an entry; nothing here checks lengths or values.
 */
#include "format/flexcodec.h"

#include "format/byteorder.h"

#include <cstring>

void FLEX_EncodeHeader(const FlexHeader& header, uint8_t* bytes)
{
    std::memcpy(bytes, header.magic, 4);
    LE_Put16(bytes + 4, static_cast<uint16_t>(header.version));
    LE_Put16(bytes + 6, static_cast<uint16_t>(header.indexSize));
    LE_Put32(bytes + 8, header.dataOffset);
    std::memcpy(bytes + 12, header.text, kFlexTextSize);
}

FlexHeader FLEX_DecodeHeader(const uint8_t* bytes)
{
    FlexHeader header{};
    std::memcpy(header.magic, bytes, 4);
    header.version = static_cast<int16_t>(LE_Get16(bytes + 4));
    header.indexSize = static_cast<int16_t>(LE_Get16(bytes + 6));
    header.dataOffset = LE_Get32(bytes + 8);
    std::memcpy(header.text, bytes + 12, kFlexTextSize);
    return header;
}

void FLEX_EncodeEntry(const FlexEntry& entry, uint8_t* bytes)
{
    LE_Put32(bytes, static_cast<uint32_t>(entry.offset));
    LE_Put32(bytes + 4, entry.size);
}

FlexEntry FLEX_DecodeEntry(const uint8_t* bytes)
{
    // The sign survives the round trip: FF FF FF FF decodes to offset -1, which callers must test
    // for.
    return FlexEntry{static_cast<int32_t>(LE_Get32(bytes)), LE_Get32(bytes + 4)};
}

FlexHeader FLEX_NewHeader(int16_t indexSize)
{
    FlexHeader header{};
    std::memcpy(header.magic, "FLIP", 4);
    header.version = 1;
    // Stays 0 to mark a new file; the argument only places the data, so 100 entries give 64 + 8 *
    // 100 = 864.
    header.indexSize = 0;
    // Sixteen bits held this sum for the old platform's few thousand
    // entries; 32767 entries need all 32.
    header.dataOffset = static_cast<uint32_t>(static_cast<int32_t>(kFlexHeaderSize) +
                                              static_cast<int32_t>(kFlexEntrySize) * indexSize);
    return header;
}
