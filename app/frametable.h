#pragma once
// The frame table: a 16-bit record count and 13-byte FrameRecords, the same
// bytes in memory and as entry 0 of a patch set. The block is kept as bytes
// and every field is read and written little-endian, byte by byte.
#include <cstddef>
#include <cstdint>

constexpr int kFrameNameSize = 9;
constexpr int kFrameRecordSize = 13;
constexpr int kFrameTableHeaderSize = 2;
// 2 + 13 x 5041 = 65535, the largest size that 16 bits hold.
constexpr int16_t kMaxFrameRecords = 5041;

struct FrameRecord {
    // Up to 8 characters; byte 8 is always NUL once decoded, whatever the
    // bytes held, so the name can be used as text.
    char name[kFrameNameSize] = {};
    int16_t frameCount = 0;
    int16_t firstEntry = 0;
};

// 2 + 13 x count in 16-bit unsigned arithmetic, as the block is allocated.
uint16_t FrameTableSize(int16_t count);

int16_t FrameTableCount(const uint8_t* table);
void SetFrameTableCount(uint8_t* table, int16_t count);
// The record at index in the table (no bound is tested).
uint8_t* FrameRecordAt(uint8_t* table, int32_t index);
const uint8_t* FrameRecordAt(const uint8_t* table, int32_t index);

FrameRecord ReadFrameRecord(const uint8_t* record);
void WriteFrameRecord(uint8_t* record, const FrameRecord& value);
void SetFrameCount(uint8_t* record, int16_t frameCount);
void SetFirstEntry(uint8_t* record, int16_t firstEntry);

// Fills name with the first 8 characters of word (fewer when shorter) and
// NUL bytes up to its 9th byte.
void StoreFrameName(char (&name)[kFrameNameSize], const char* word);

// Owns one frame table block, allocated as the installer's checked
// allocations are (app/memory.h) and released with its owner.
class FrameTable {
public:
    FrameTable() = default;
    ~FrameTable() { Release(); }
    FrameTable(const FrameTable&) = delete;
    FrameTable& operator=(const FrameTable&) = delete;

    // A new block of bytes in place of the old one; false when the memory
    // cannot be had.
    bool Allocate(size_t bytes);
    void Release();

    bool Empty() const { return data_ == nullptr; }
    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    int16_t Count() const { return FrameTableCount(data_); }
    uint8_t* Record(int32_t index) { return FrameRecordAt(data_, index); }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
