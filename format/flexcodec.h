#pragma once
// The patch set's layout in bytes, with nothing of a file around it: what
// the container and the benchmark's floor both read and write.
#include <cstdint>

// The patch-set container: a 64-byte header, an index of 8-byte entries
// right behind it, and entry data anywhere after that. Little-endian in the
// file; the structs are the decoded form and never go to disk as they are.
struct FlexHeader {
    char magic[4];       // "FLIP"; only "FL" is tested
    int16_t version;     // 1
    int16_t indexSize;   // 0: the index is still to be made
    uint32_t dataOffset; // where entry data begin; written, never read
    char text[52];
};

struct FlexEntry {
    int32_t offset;  // 0: no data
    uint32_t size;   // 0: no data
};

constexpr uint32_t kFlexHeaderSize = 64;
constexpr uint32_t kFlexEntrySize = 8;
constexpr uint32_t kFlexTextSize = 52;

void FLEX_EncodeHeader(const FlexHeader& header, uint8_t* bytes);
FlexHeader FLEX_DecodeHeader(const uint8_t* bytes);
void FLEX_EncodeEntry(const FlexEntry& entry, uint8_t* bytes);
FlexEntry FLEX_DecodeEntry(const uint8_t* bytes);
// The header Open starts from before it reads the file's own.
FlexHeader FLEX_NewHeader(int16_t indexSize);
