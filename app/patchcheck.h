#pragma once
// Checks a patch set against itself and against the Doom WAD before the
// install writes anything, so that a damaged or hostile file ends the run
// with both WADs untouched instead of overflowing a buffer, backing up
// nothing, or copying gigabytes of nothing.
#include "format/frameindex.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FileSpan {
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct PatchSetLayout {
    uint32_t fileSize = 0;
    std::vector<FileSpan> index;
};

struct DoomLayout {
    uint32_t fileSize = 0;
    std::vector<FileSpan> directory;
    // The directory index of the first record of that name, or -1: the same
    // lookup the install makes.
    std::function<int32_t(const char* name)> find;
};

// The frames of a run whose first record is at found: frameCount, ended at
// the directory's last record.
int32_t RunLength(int32_t frameCount, int32_t found, int32_t recordCount);

// Entry 0 can hold a frame table and lies inside the file. False with the
// reason in error otherwise.
bool CheckTableEntry(const PatchSetLayout& patchSet, std::string& error);
// The table in entry 0 (its bytes, entry 0's size of them) is whole and
// every run's entries lie inside the index.
bool CheckFrameTable(const PatchSetLayout& patchSet, const uint8_t* table, std::string& error);
// The frames to install fit the backup's slots, and every record they
// replace and every entry they use lie inside their files. frames: how many
// frames the install will take.
// inDoom: the fault lies in the Doom WAD rather than the patch set.
bool CheckInstallPlan(const PatchSetLayout& patchSet, const uint8_t* table, const DoomLayout& doom,
                      int32_t backupSlots, int32_t& frames, std::string& error, bool& inDoom);

std::string EncodeFrameIndex(const FrameIndex& index);

enum class FrameIndexFound : uint8_t {
    none,    // an older set, or one another tool made
    ok,
    damaged  // it says it is one, but its bytes do not add up
};
// The patch set's last entry, when no run of the table uses it and it is
// large enough to be an index; -1 otherwise.
int32_t FrameIndexEntry(const PatchSetLayout& patchSet, const uint8_t* table);
// The index in those bytes.
FrameIndexFound DecodeFrameIndex(const uint8_t* bytes, size_t size, int32_t indexEntry, FrameIndex& index);

