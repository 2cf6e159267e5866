/*
 * Reads and writes the frame table's fields at fixed byte offsets, so the block can go to a file
 * as it stands, whatever the processor's byte order or struct padding. FrameRecord is only the
 * decoded copy; a change to it reaches the table through WriteFrameRecord.
 */
#include "app/frametable.h"

#include "app/memory.h"

#include <cstring>

namespace {
// The name fills bytes 0 to 8, the frame count 9 and 10, the first entry 11 and 12.
constexpr int kFrameCountOffset = 9;
constexpr int kFirstEntryOffset = 11;

int16_t ReadInt16(const uint8_t* bytes)
{
    // The bytes are joined unsigned and then made signed, so FF FF reads as -1, the first entry
    // given to a name that was not found.
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

void WriteInt16(uint8_t* bytes, int16_t value)
{
    const auto bits = static_cast<uint16_t>(value);
    bytes[0] = static_cast<uint8_t>(bits & 0xFF);
    bytes[1] = static_cast<uint8_t>(bits >> 8);
}
} // namespace

uint16_t FrameTableSize(int16_t count)
{
    return static_cast<uint16_t>(kFrameTableHeaderSize + kFrameRecordSize * static_cast<uint16_t>(count));
}

int16_t FrameTableCount(const uint8_t* table)
{
    return ReadInt16(table);
}

void SetFrameTableCount(uint8_t* table, int16_t count)
{
    WriteInt16(table, count);
}

uint8_t* FrameRecordAt(uint8_t* table, int32_t index)
{
    // Record 2 starts at 2 + 13 * 2 = 28.
    return table + kFrameTableHeaderSize + kFrameRecordSize * index;
}

const uint8_t* FrameRecordAt(const uint8_t* table, int32_t index)
{
    return table + kFrameTableHeaderSize + kFrameRecordSize * index;
}

FrameRecord ReadFrameRecord(const uint8_t* record)
{
    FrameRecord value;
    std::memcpy(value.name, record, kFrameNameSize - 1);
    value.name[kFrameNameSize - 1] = '\0';
    value.frameCount = ReadInt16(record + kFrameCountOffset);
    value.firstEntry = ReadInt16(record + kFirstEntryOffset);
    return value;
}

void WriteFrameRecord(uint8_t* record, const FrameRecord& value)
{
    std::memcpy(record, value.name, kFrameNameSize - 1);
    record[kFrameNameSize - 1] = 0;
    WriteInt16(record + kFrameCountOffset, value.frameCount);
    WriteInt16(record + kFirstEntryOffset, value.firstEntry);
}

void SetFrameCount(uint8_t* record, int16_t frameCount)
{
    WriteInt16(record + kFrameCountOffset, frameCount);
}

void SetFirstEntry(uint8_t* record, int16_t firstEntry)
{
    WriteInt16(record + kFirstEntryOffset, firstEntry);
}

void StoreFrameName(char (&name)[kFrameNameSize], const char* word)
{
    // Clearing all nine bytes first ends even a cut name with NUL and leaves no stray bytes after
    // a short one.
    std::memset(name, 0, sizeof name);
    for (int i = 0; i < kFrameNameSize - 1 && word[i] != '\0'; ++i) {
        name[i] = word[i];
    }
}

bool FrameTable::Allocate(size_t bytes)
{
    // The old block goes first, so after a failed allocation the table is empty.
    Release();
    data_ = APP_Allocate(bytes);
    size_ = data_ ? bytes : 0;
    return data_ != nullptr;
}

void FrameTable::Release()
{
    APP_Release(data_);
    data_ = nullptr;
    size_ = 0;
}
