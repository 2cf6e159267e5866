#pragma once
// The patch set's frame index in bytes, with nothing of a file around it:
// what make mode writes, the install checks and the benchmark's floor
// writes and checks alike.
#include <cstddef>
#include <cstdint>
#include <vector>

// The frame index: the last entry of a patch set that make mode writes,
// behind the frames and the frame table, so that an install can tell a set
// made from another WAD, or damaged, before it writes. Little-endian:
//   0  "VFI1"
//   4  CRC-32 of every byte from 8 on
//   8  the source WAD's record count
//  12  the first entry described (1)
//  16  number of entries described
//  20  per entry, 16 bytes: the 8-byte name field of the record it was
//      taken from, its size, the CRC-32 of its bytes
// A reader that walks the frame table alone never looks at it.
constexpr char kFrameIndexMagic[4] = {'V', 'F', 'I', '1'};
constexpr uint32_t kFrameIndexFixedSize = 20;
constexpr uint32_t kFrameIndexEntrySize = 16;

struct IndexedFrame {
    char name[8] = {};
    uint32_t size = 0;
    uint32_t crc = 0;
};

struct FrameIndex {
    uint32_t sourceRecords = 0;
    int32_t firstEntry = 1;
    std::vector<IndexedFrame> frames;
    // The frame that entry describes, or null.
    const IndexedFrame* Describe(int32_t entry) const
    {
        const int64_t at = int64_t{entry} - firstEntry;
        return at >= 0 && at < static_cast<int64_t>(frames.size()) ? &frames[static_cast<size_t>(at)] : nullptr;
    }
};
