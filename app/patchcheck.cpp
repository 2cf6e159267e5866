#include "app/patchcheck.h"

#include "app/configparse.h"
#include "app/frametable.h"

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
        if (int32_t{record.firstEntry} + record.frameCount > indexSize) {
            error = "the run of " + Shown(record.name) + " uses entries outside the index.";
            return false;
        }
    }
    return true;
}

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
        frames += length;
    }
    if (frames > backupSlots) {
        error = std::to_string(frames) + " frames do not fit the " + std::to_string(backupSlots) +
                " slots of BACKUP.WAD.";
        return false;
    }
    return true;
}
