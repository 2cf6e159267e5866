/*
 * Turns the header and directory records into their file bytes and back, each decoder reading the
 * offsets its encoder wrote; the caller's buffer must hold the full 12 or 16 bytes.
 */
#include "format/wadcodec.h"

#include "format/byteorder.h"

#include <cstring>

void WAD_EncodeHeader(const WadHeader& header, uint8_t* bytes)
{
    std::memcpy(bytes, header.magic, 4);
    LE_Put32(bytes + 4, header.recordCount);
    LE_Put32(bytes + 8, static_cast<uint32_t>(header.directoryOffset));
}

WadHeader WAD_DecodeHeader(const uint8_t* bytes)
{
    WadHeader header{};
    std::memcpy(header.magic, bytes, 4);
    header.recordCount = LE_Get32(bytes + 4);
    // Bytes FF FF FF FF come back as -1, which WAD_DirectoryInside refuses.
    header.directoryOffset = static_cast<int32_t>(LE_Get32(bytes + 8));
    return header;
}

void WAD_EncodeRecord(const WadRecord& record, uint8_t* bytes)
{
    LE_Put32(bytes, static_cast<uint32_t>(record.offset));
    LE_Put32(bytes + 4, record.size);
    std::memcpy(bytes + 8, record.name, 8);
}

WadRecord WAD_DecodeRecord(const uint8_t* bytes)
{
    WadRecord record{};
    record.offset = static_cast<int32_t>(LE_Get32(bytes));
    record.size = LE_Get32(bytes + 4);
    std::memcpy(record.name, bytes + 8, 8);
    return record;
}

bool WAD_DirectoryInside(const WadHeader& header, int64_t length)
{
    // Summed in 64 bits, since an offset near INT32_MAX would overflow 32. Two records at 12 end
    // at 44: length 44 passes, 43 fails.
    return header.recordCount <= kWadMaxRecords && header.directoryOffset >= 0 &&
           int64_t{header.directoryOffset} + int64_t{header.recordCount} * kWadRecordSize <= length;
}
