/*
 * Checks a patch set against itself and against the WAD by layout alone, and encodes and decodes
 * the index of its frames. The checks build on each other: CheckTableEntry proves entry 0 can be
 * loaded, CheckFrameTable then proves the loaded table and its runs fit the index, and
 * CheckInstallPlan and FrameIndexEntry use the table without repeating that. FrameIndexEntry only
 * finds where a frame index could be; DecodeFrameIndex judges its bytes. A failed check leaves its
 * reason in error.
 */
#include "app/patchcheck.h"

#include "app/configparse.h"
#include "app/frametable.h"
#include "format/byteorder.h"
#include "journal/crc32.h"

#include <algorithm>
#include <cstring>

namespace {
bool Inside(const FileSpan& span, uint32_t fileSize)
{
    // Nothing is read or written for an empty span, wherever it points.
    return span.size == 0 || uint64_t{span.offset} + span.size <= fileSize;
}

std::string Shown(const char* name)
{
    // Appended, not "'" + word: g++ 12 at -O3 takes that insert at the front
    // for an overlapping copy (a false -Wrestrict).
    std::string shown(1, '\'');
    shown += ShownWord(name);
    shown += '\'';
    return shown;
}
} // namespace

// Cuts a run at the end of the directory: 5 frames found at 97 of 100 records give 3. A negative
// found, or one past the end, gives 0, so the run is skipped and is no error.
int32_t RunLength(int32_t frameCount, int32_t found, int32_t recordCount)
{
    if (frameCount <= 0 || found < 0 || found >= recordCount) {
        return 0;
    }
    return std::min(frameCount, recordCount - found);
}

bool CheckTableEntry(const PatchSetLayout& patchSet, std::string& error)
{
    if (patchSet.index.empty()) {
        error = "the patch set has no entry 0 for its frame table.";
        return false;
    }
    const FileSpan& entry = patchSet.index[0];
    // Holding at least the header lets CheckFrameTable read the count from the loaded bytes.
    if (entry.offset == 0 || entry.size < kFrameTableHeaderSize || entry.size > UINT16_MAX) {
        error = "entry 0 holds no frame table.";
        return false;
    }
    if (!Inside(entry, patchSet.fileSize)) {
        error = "entry 0 lies outside the file.";
        return false;
    }
    return true;
}

bool CheckFrameTable(const PatchSetLayout& patchSet, const uint8_t* table, std::string& error)
{
    const uint32_t available = patchSet.index[0].size;
    const int16_t count = FrameTableCount(table);
    // The sign is tested first, so FrameTableSize never gets a negative count. Records are read
    // only after the whole table is known to fit the entry.
    if (count < 0 || uint32_t{FrameTableSize(count)} > available || count > kMaxFrameRecords) {
        error = "entry 0 holds no whole frame table.";
        return false;
    }
    const auto indexSize = static_cast<int32_t>(patchSet.index.size());
    for (int32_t i = 0; i < count; ++i) {
        const FrameRecord record = ReadFrameRecord(FrameRecordAt(table, i));
        if (record.firstEntry < 0 || record.frameCount <= 0) {
            continue;
        }
        // With 10 entries, a run of 2 from entry 8 ends at 10 and passes; a run of 3 does not.
        // CheckInstallPlan indexes the patch set without a test of its own because of this.
        if (int32_t{record.firstEntry} + record.frameCount > indexSize) {
            error = "the run of " + Shown(record.name) + " uses entries outside the index.";
            return false;
        }
    }
    return true;
}

// Walks the runs as an install would pair them, directory record with patch entry, and counts the
// frames. inDoom tells the caller which file error is about: true for a WAD record, false for the
// patch set or the slots. When a span fails, frames holds only the runs before it.
bool CheckInstallPlan(const PatchSetLayout& patchSet, const uint8_t* table, const DoomLayout& doom,
                      int32_t backupSlots, int32_t& frames, std::string& error, bool& inDoom)
{
    frames = 0;
    inDoom = false;
    const int16_t count = FrameTableCount(table);
    const auto recordCount = static_cast<int32_t>(doom.directory.size());
    for (int32_t i = 0; i < count; ++i) {
        const FrameRecord record = ReadFrameRecord(FrameRecordAt(table, i));
        if (record.firstEntry < 0 || record.frameCount <= 0) {
            continue;
        }
        const int32_t found = doom.find(record.name);
        const int32_t length = RunLength(record.frameCount, found, recordCount);
        for (int32_t k = 0; k < length; ++k) {
            if (!Inside(doom.directory[static_cast<size_t>(found + k)], doom.fileSize)) {
                error = "the record at directory index " + std::to_string(found + k) + " of the run of " +
                        Shown(record.name) + " lies outside the file.";
                inDoom = true;
                return false;
            }
            const int32_t entry = record.firstEntry + k;
            if (!Inside(patchSet.index[static_cast<size_t>(entry)], patchSet.fileSize)) {
                error = "entry " + std::to_string(entry) + " lies outside the file.";
                return false;
            }
        }
        // Runs are simply added up, so two that cover the same records count twice against the
        // slots.
        frames += length;
    }
    if (frames > backupSlots) {
        error = std::to_string(frames) + " frames do not fit the " + std::to_string(backupSlots) +
                " slots of BACKUP.WAD.";
        return false;
    }
    return true;
}

std::string EncodeFrameIndex(const FrameIndex& index)
{
    std::string bytes(kFrameIndexFixedSize + kFrameIndexEntrySize * index.frames.size(), '\0');
    auto* raw = reinterpret_cast<uint8_t*>(bytes.data());
    std::memcpy(raw, kFrameIndexMagic, 4);
    LE_Put32(raw + 8, index.sourceRecords);
    LE_Put32(raw + 12, static_cast<uint32_t>(index.firstEntry));
    LE_Put32(raw + 16, static_cast<uint32_t>(index.frames.size()));
    uint8_t* at = raw + kFrameIndexFixedSize;
    for (const IndexedFrame& frame : index.frames) {
        std::memcpy(at, frame.name, 8);
        LE_Put32(at + 8, frame.size);
        LE_Put32(at + 12, frame.crc);
        at += kFrameIndexEntrySize;
    }
    // Comes last because the checksum covers everything from byte 8 on; the magic and the checksum
    // itself stay outside it.
    LE_Put32(raw + 4, JRN_Crc32(0, raw + 8, bytes.size() - 8));
    return bytes;
}

int32_t FrameIndexEntry(const PatchSetLayout& patchSet, const uint8_t* table)
{
    const auto last = static_cast<int32_t>(patchSet.index.size()) - 1;
    // Entry 0 is the frame table, so an index needs at least a second entry.
    if (last < 1) {
        return -1;
    }
    const FileSpan& entry = patchSet.index[static_cast<size_t>(last)];
    if (entry.offset == 0 || entry.size < kFrameIndexFixedSize ||
        entry.size > kFrameIndexFixedSize + kFrameIndexEntrySize * uint32_t{INT16_MAX} ||
        !Inside(entry, patchSet.fileSize)) {
        return -1;
    }
    const int16_t count = FrameTableCount(table);
    for (int32_t i = 0; i < count; ++i) {
        const FrameRecord record = ReadFrameRecord(FrameRecordAt(table, i));
        // A run that reaches the last entry makes it a frame and not an index. With last = 9, a
        // run of 2 from entry 7 ends before it, while a run of 3 uses it.
        if (record.firstEntry >= 0 && record.frameCount > 0 &&
            int32_t{record.firstEntry} + record.frameCount > last) {
            return -1;
        }
    }
    return last;
}

FrameIndexFound DecodeFrameIndex(const uint8_t* bytes, size_t size, int32_t indexEntry, FrameIndex& index)
{
    // Cleared first, so every result but ok leaves an empty index.
    index = FrameIndex{};
    // Without the magic the entry is taken for something else, not for a broken index. Once the
    // magic is there, each mismatch below counts as damage.
    if (size < kFrameIndexFixedSize || std::memcmp(bytes, kFrameIndexMagic, 4) != 0) {
        return FrameIndexFound::none;
    }
    const uint32_t frames = LE_Get32(bytes + 16);
    const auto first = static_cast<int32_t>(LE_Get32(bytes + 12));
    // The count must match the bytes exactly, which also bounds the resize below. The frames must
    // lie after entry 0 and before the index: with indexEntry 9 and first 1, 8 frames pass and 9
    // do not. A first of 2^31 or more turns negative in the cast and is refused.
    if (LE_Get32(bytes + 4) != JRN_Crc32(0, bytes + 8, size - 8) ||
        frames != (size - kFrameIndexFixedSize) / kFrameIndexEntrySize ||
        (size - kFrameIndexFixedSize) % kFrameIndexEntrySize != 0 || first < 1 ||
        int64_t{first} + frames > indexEntry) {
        return FrameIndexFound::damaged;
    }
    index.sourceRecords = LE_Get32(bytes + 8);
    index.firstEntry = first;
    index.frames.resize(frames);
    const uint8_t* at = bytes + kFrameIndexFixedSize;
    for (IndexedFrame& frame : index.frames) {
        std::memcpy(frame.name, at, 8);
        frame.size = LE_Get32(at + 8);
        frame.crc = LE_Get32(at + 12);
        at += kFrameIndexEntrySize;
    }
    return FrameIndexFound::ok;
}
