#pragma once
// The IWAD's layout in bytes, with nothing of a file around it: what the
// containers, the journal and the benchmark's floor all read and write.
#include <cstdint>

// The IWAD: a 12-byte header, record data anywhere, and a directory of
// 16-byte records. Every number is little-endian in the file; the structs
// below are the decoded form and never go to disk as they are.
struct WadHeader {
    char magic[4];            // "IWAD", no terminator
    uint32_t recordCount;
    int32_t directoryOffset;  // 0 while a new directory has no place yet
};

struct WadRecord {
    int32_t offset;  // 0: no data placed yet
    uint32_t size;
    char name[8];    // NUL-padded; no terminator when 8 characters long
};

constexpr uint32_t kWadHeaderSize = 12;
constexpr uint32_t kWadRecordSize = 16;
// Record indexes are 16-bit signed, so this many records can be addressed.
constexpr uint32_t kWadMaxRecords = 32767;

void WAD_EncodeHeader(const WadHeader& header, uint8_t* bytes);
WadHeader WAD_DecodeHeader(const uint8_t* bytes);
void WAD_EncodeRecord(const WadRecord& record, uint8_t* bytes);
WadRecord WAD_DecodeRecord(const uint8_t* bytes);

// Where a directory lies against a file of any length: only the count and
// the start are checked.
constexpr int64_t kWadAnyLength = INT64_MAX;
// Whether the directory header names lies inside a file of length bytes:
// no more records than a WAD may hold, from no place before the file's
// start to no place past its end.
bool WAD_DirectoryInside(const WadHeader& header, int64_t length);
