/*
 * Two entry points turn raw bytes into the installer's inputs and abort when something its checks
 * accepted breaks a promise. FUZZ_PatchCheck decodes a patch set and a Doom WAD into layouts in
 * memory, runs CheckTableEntry, CheckFrameTable and CheckInstallPlan in that order, then repeats
 * the install's walk with bounds tests of its own. FUZZ_Config drives ConfigParser through count,
 * records and end, filling a frame table on the way. Refused input is an ordinary early return;
 * Broken is kept for input that passed.
 */
#include "tests/app/appfuzz.h"

#include "app/configparse.h"
#include "app/frametable.h"
#include "app/mainwindow.h"
#include "app/patchcheck.h"
#include "format/flexfile.h"
#include "format/wadfile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
// Aborting, not returning, stops the run at the input at fault, and lets the code after each call
// rely on the condition having held.
[[noreturn]] void Broken(const char* what)
{
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a plain int. Bytes 10 01 00 00 (hex) give 0x0110, which is 272.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The index as FlexFile::Open would hold it; false where Open would refuse
// the file or leave it in error (the program's report ends the run there).
bool ReadPatchSet(const uint8_t* data, size_t size, PatchSetLayout& layout)
{
    if (size < kFlexHeaderSize) {
        return false;
    }
    const FlexHeader header = FLEX_DecodeHeader(data);
    if (FLEX_CheckHeader(header, 0, static_cast<int32_t>(size)) != FlexHeaderCheck::ok || header.indexSize <= 0) {
        return false;
    }
    // indexSize is known to be positive here, so the cast cannot turn a negative into a huge
    // count.
    const size_t count = static_cast<size_t>(header.indexSize);
    if (kFlexHeaderSize + count * kFlexEntrySize > size) {
        return false;
    }
    layout.fileSize = static_cast<uint32_t>(size);
    for (size_t i = 0; i < count; ++i) {
        const FlexEntry entry = FLEX_DecodeEntry(data + kFlexHeaderSize + i * kFlexEntrySize);
        layout.index.push_back({static_cast<uint32_t>(entry.offset), entry.size});
    }
    return true;
}

// names runs parallel to layout.directory, and layout.find searches it by reference: once filled,
// a Doom must stay where it is, as a copy's find would still look into the first one's names.
struct Doom {
    DoomLayout layout;
    std::vector<std::string> names;
};

// Appends to doom, so it must come in empty. False for a refused header, an empty directory or one
// that runs past the end.
bool ReadDoom(const uint8_t* data, size_t size, Doom& doom)
{
    if (size < kWadHeaderSize) {
        return false;
    }
    const WadHeader header = WAD_DecodeHeader(data);
    if (WAD_CheckHeader(header, 0, static_cast<int32_t>(size)) != WadHeaderCheck::ok || header.recordCount == 0) {
        return false;
    }
    // Summed in 64 bits: 0x10000000 records of 16 bytes come to 2^32, which 32 bits would wrap to
    // 0 and let through.
    const uint64_t end = uint64_t{static_cast<uint32_t>(header.directoryOffset)} + uint64_t{header.recordCount} * 16;
    if (end > size) {
        return false;
    }
    doom.layout.fileSize = static_cast<uint32_t>(size);
    for (uint32_t i = 0; i < header.recordCount; ++i) {
        const WadRecord record =
            WAD_DecodeRecord(data + static_cast<uint32_t>(header.directoryOffset) + size_t{i} * kWadRecordSize);
        doom.layout.directory.push_back({static_cast<uint32_t>(record.offset), record.size});
        // A name of 8 characters fills its field without a NUL, so the length is capped at 8.
        doom.names.emplace_back(record.name, strnlen(record.name, 8));
    }
    const std::vector<std::string>& names = doom.names;
    // Ignores case and gives the first match in directory order, or -1.
    doom.layout.find = [&names](const char* name) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (strncasecmp(names[i].c_str(), name, 8) == 0 && (names[i].size() == 8 || strlen(name) <= 8)) {
                return static_cast<int32_t>(i);
            }
        }
        return int32_t{-1};
    };
    return true;
}
} // namespace

void FUZZ_PatchCheck(const uint8_t* data, size_t size)
{
    if (size < 4) {
        return;
    }
    const size_t patchSize = Le32(data);
    // Compared with what is left after the length, not by adding 4 to patchSize. Of 10 bytes, a
    // length of 6 is the most that passes, and leaves an empty Doom WAD.
    if (patchSize > size - 4) {
        return;
    }
    const uint8_t* patch = data + 4;
    const uint8_t* doomBytes = patch + patchSize;
    const size_t doomSize = size - 4 - patchSize;

    PatchSetLayout layout;
    if (!ReadPatchSet(patch, patchSize, layout)) {
        return;
    }
    std::string error;
    // Has to pass before entry 0's offset and size are used for the allocation and the copy below.
    if (!CheckTableEntry(layout, error)) {
        return;
    }
    // The block the install allocates: entry 0's size, no more.
    const FileSpan entry0 = layout.index[0];
    if (uint64_t{entry0.offset} + entry0.size > patchSize) {
        Broken("entry 0 passed the check but lies outside the file");
    }
    std::unique_ptr<uint8_t[]> table(new uint8_t[entry0.size]);
    std::memcpy(table.get(), patch + entry0.offset, entry0.size);
    if (!CheckFrameTable(layout, table.get(), error)) {
        return;
    }
    // The frame index, where the last entry may hold one: read only from
    // inside the file, and never an entry a run uses.
    if (const int32_t indexEntry = FrameIndexEntry(layout, table.get()); indexEntry >= 0) {
        const FileSpan span = layout.index[static_cast<size_t>(indexEntry)];
        if (uint64_t{span.offset} + span.size > patchSize) {
            Broken("the frame index lies outside the file");
        }
        FrameIndex index;
        // The frames described must lie between the table in entry 0 and the index itself. With
        // the index in entry 5 and firstEntry 1, four frames end at 1 + 4 = 5 and pass; a fifth
        // gives 6 and breaks.
        if (DecodeFrameIndex(patch + span.offset, span.size, indexEntry, index) == FrameIndexFound::ok &&
            (index.firstEntry < 1 || index.firstEntry + static_cast<int64_t>(index.frames.size()) > indexEntry)) {
            Broken("the frame index describes entries it cannot");
        }
    }
    Doom doom;
    if (!ReadDoom(doomBytes, doomSize, doom)) {
        return;
    }
    // One backup slot per index entry; the same number bounds both the plan and the walk below.
    const auto slots = static_cast<int32_t>(layout.index.size());
    int32_t frames = 0;
    bool inDoom = false;
    if (!CheckInstallPlan(layout, table.get(), doom.layout, slots, frames, error, inDoom)) {
        return;
    }
    // The install's walk over what passed: every read inside its file,
    // every entry inside the index, every frame a backup slot.
    const int16_t count = FrameTableCount(table.get());
    const auto recordCount = static_cast<int32_t>(doom.layout.directory.size());
    int32_t backupIndex = 0;
    for (int16_t i = 0; i < count; ++i) {
        const FrameRecord record = ReadFrameRecord(FrameRecordAt(table.get(), i));
        if (std::strlen(record.name) > 8) {
            Broken("a name of more than 8 characters");
        }
        if (record.firstEntry < 0 || record.frameCount <= 0) {
            continue;
        }
        const int32_t found = doom.layout.find(record.name);
        if (found < 0) {
            continue;
        }
        // A run is cut off at the directory's end: found at 8 of 10 records, a frameCount of 5
        // takes only k = 0 and 1.
        for (int32_t k = 0; k < record.frameCount && found + k < recordCount; ++k) {
            const FileSpan& original = doom.layout.directory[static_cast<size_t>(found + k)];
            // An empty record has no bytes to read, so its offset may be anything.
            if (original.size > 0 && uint64_t{original.offset} + original.size > doomSize) {
                Broken("a record to replace lies outside the Doom WAD");
            }
            const int32_t entry = record.firstEntry + k;
            if (entry >= slots) {
                Broken("an entry outside the index");
            }
            const FileSpan& replacement = layout.index[static_cast<size_t>(entry)];
            if (replacement.offset != 0 && replacement.size > 0 &&
                uint64_t{replacement.offset} + replacement.size > patchSize) {
                Broken("an entry to use lies outside the patch set");
            }
            // Counted across all table records, so a Doom record reached twice takes two slots.
            if (++backupIndex > slots) {
                Broken("more frames than backup slots");
            }
        }
    }
    // Both must skip and cut runs alike; a difference in either direction means the plan's figure
    // cannot be relied on for the walk.
    if (backupIndex != frames) {
        Broken("the check counted other frames than the install takes");
    }
}

void FUZZ_Config(const uint8_t* data, size_t size)
{
    MemoryConfigInput input(data, size);
    const int32_t maxFrames = APP_MaxPatchFrames();
    ConfigParser parser(input, maxFrames);
    int16_t count = 0;
    if (!parser.ReadCount(count)) {
        return;
    }
    if (count < 0 || count > kMaxFrameRecords) {
        Broken("a record count out of range passed");
    }
    // The block ReadConfig allocates, exactly.
    const size_t bytes = FrameTableSize(count);
    // Worked out again in size_t to catch a narrower sum wrapping: 3 records need 2 + 39 = 41
    // bytes, none need 2.
    if (bytes != 2 + 13 * size_t(count)) {
        Broken("the table size wrapped");
    }
    std::unique_ptr<uint8_t[]> table(new uint8_t[bytes]);
    SetFrameTableCount(table.get(), count);
    std::string word;
    for (int16_t i = 0; i < count; ++i) {
        FrameRecord record;
        if (!parser.ReadRecord(i, count, word, record.frameCount)) {
            return;
        }
        if (word.empty()) {
            Broken("an empty name word");
        }
        for (char c : word) {
            // isspace is undefined for negative values other than EOF, hence the cast for bytes
            // from 0x80 up.
            if (std::isspace(static_cast<unsigned char>(c))) {
                Broken("whitespace inside a name word");
            }
        }
        const std::string shown = ShownWord(word, 90);
        for (char c : shown) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                Broken("a control byte would reach the screen");
            }
        }
        // The shown form may exceed the 90 asked for by at most 3 characters.
        if (shown.size() > 93) {
            Broken("a shown word longer than the window's line takes");
        }
        StoreFrameName(record.name, word.c_str());
        WriteFrameRecord(FrameRecordAt(table.get(), i), record);
        // Tested after each record, so a total that goes out of range is caught at the record that
        // caused it.
        if (parser.FrameTotal() > maxFrames || parser.FrameTotal() < 0) {
            Broken("a frame total that does not fit passed");
        }
    }
    // What the build's index takes then fits one patch set, with the
    // table's entry and the frame index.
    if (parser.FrameTotal() + 2 > INT16_MAX) {
        Broken("the index would not fit");
    }
    // A count of 0 skips the loop and arrives here with no frames, so ReadEnd is what has to
    // refuse it.
    if (parser.ReadEnd(count) && parser.FrameTotal() < 1) {
        Broken("a configuration without frames passed");
    }
}
