// What the two containers share, one table over both: an existing file's
// directory or index, where a written slot goes, a write of no data, and a
// read-only open. Each container's own rules are in wadfile.test.cpp and
// flexfile.test.cpp.
#include "format/flexfile.h"
#include "format/wadfile.h"
#include "tests/format/formattest.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace formattest;

namespace {

// One slot of a container as the tests see it: WAD records, Flex entries.
class Slots {
public:
    virtual ~Slots() = default;
    // Answers 0 on success. size is the wish for a new directory or index.
    virtual int16_t Open(const char* path, int16_t mode, int16_t size) = 0;
    virtual void Close() = 0;
    virtual int32_t Count() = 0;
    // The bytes written: size, or 0 when nothing was.
    virtual uint32_t Write(const void* data, int16_t slot, uint32_t size) = 0;
    // True when the slot was read. data must have room for Size(slot) bytes.
    virtual bool Read(void* data, int16_t slot) = 0;
    virtual int32_t Offset(int16_t slot) = 0;
    virtual uint32_t Size(int16_t slot) = 0;
    virtual int16_t Changed() = 0;
    // The slot's name, "" where the container has none.
    virtual std::string Name(int16_t slot) = 0;
    // Every edit of the directory or index that is not a data write.
    virtual void EditTheRest() = 0;
};

class WadSlots final : public Slots {
public:
    int16_t Open(const char* path, int16_t mode, int16_t size) override { return wad_.Open(path, mode, size); }
    void Close() override { wad_.Close(); }
    int32_t Count() override { return static_cast<int32_t>(wad_.header.recordCount); }
    uint32_t Write(const void* data, int16_t slot, uint32_t size) override
    {
        // WriteRecord takes the size before the slot, WriteEntry the slot before the size. It also
        // answers only whether it wrote, so the byte count is made up here.
        return wad_.WriteRecord(data, size, slot) ? size : 0;
    }
    bool Read(void* data, int16_t slot) override { return wad_.ReadRecord(data, slot); }
    int32_t Offset(int16_t slot) override { return wad_.RecordOffset(slot); }
    uint32_t Size(int16_t slot) override { return wad_.RecordSize(slot); }
    int16_t Changed() override { return wad_.DirectoryChanged() ? 1 : 0; }
    // A name of the full 8 characters has no terminating zero, so the length is given. Shorter
    // names keep their padding, to compare equal with Name8.
    std::string Name(int16_t slot) override { return std::string(wad_.RecordName(slot), 8); }
    void EditTheRest() override
    {
        // One record is added and one that the sample has, slot 0's, is deleted, so both kinds of
        // edit are tried.
        wad_.AddRecord("ANOTHER");
        wad_.DeleteRecord("TROOA1");
    }

private:
    WadFile wad_;
};

class FlexSlots final : public Slots {
public:
    int16_t Open(const char* path, int16_t mode, int16_t size) override { return flex_.Open(path, mode, size); }
    void Close() override { flex_.Close(); }
    int32_t Count() override { return flex_.IndexSize(); }
    uint32_t Write(const void* data, int16_t slot, uint32_t size) override
    {
        return flex_.WriteEntry(data, slot, size);
    }
    // A short count is a failed read, which gives the same yes or no as the WAD side.
    bool Read(void* data, int16_t slot) override { return flex_.ReadEntry(data, slot) == flex_.EntrySize(slot); }
    int32_t Offset(int16_t slot) override { return flex_.EntryOffset(slot); }
    uint32_t Size(int16_t slot) override { return flex_.EntrySize(slot); }
    int16_t Changed() override { return flex_.indexChanged; }
    std::string Name(int16_t /*slot*/) override { return ""; }
    void EditTheRest() override
    {
        flex_.SetText("changed");
        // Slot 2 is the one with data besides slot 0, so the clearing is a real change.
        flex_.ClearEntry(2);
    }

private:
    FlexFile flex_;
};

// Each container's sample (formattest.h): three slots, slot 0 of 10 bytes,
// one of no place (placeless), one more of data (the neighbour).
struct Container {
    const char* name;
    const char* file;
    std::string sample;
    size_t headerSize;  // the bytes that stay as they are while slots move
    size_t slotTable;   // where the directory or index starts
    size_t slotBytes;   // one slot's bytes there
    size_t offsetField; // where in them its offset lies; its size follows
    int16_t placeless;
    int16_t neighbour;
    std::vector<std::string> names;  // empty where the container has none
    std::unique_ptr<Slots> (*make)();
};

// The numbers are byte positions in the samples. The WAD directory starts at 42, behind the 12
// byte header and the data, while the Flex index follows its 64 byte header at once. The placeless
// slot is 2 in one and 1 in the other, so tests must take it from the case. make builds a new
// object for each test.
const Container kContainers[] = {
    {"Wad", "DOOM.WAD", SampleWad(), 12, 42, 16, 0, 2, 1, {Name8("TROOA1"), Name8("SHTGA0"), Name8("")},
     [] { return std::unique_ptr<Slots>(new WadSlots); }},
    {"Flex", "SET.FUN", SampleFlex(), 64, 64, 8, 0, 1, 2, {},
     [] { return std::unique_ptr<Slots>(new FlexSlots); }},
};

// Without this a failing test would print the whole struct as raw bytes.
void PrintTo(const Container& c, std::ostream* out)
{
    *out << c.name;
}

// The slot's bytes in the directory or index, its offset and its size.
std::string SlotBytes(const Container& c, const std::string& bytes, int16_t slot)
{
    // For slot 1 of the WAD this starts at 42 + 16 * 1 = 58, for slot 2 of the Flex file at 64 + 8
    // * 2 = 80.
    return bytes.substr(c.slotTable + c.slotBytes * static_cast<size_t>(slot), c.slotBytes);
}

// Read from the raw bytes and not through the container, so the expected values do not depend on
// the code under test.
uint32_t FileOffset(const Container& c, const std::string& bytes, int16_t slot)
{
    return GetU32(SlotBytes(c, bytes, slot), c.offsetField);
}

uint32_t FileSize(const Container& c, const std::string& bytes, int16_t slot)
{
    return GetU32(SlotBytes(c, bytes, slot), c.offsetField + 4);
}

class Containers : public InTempDir, public testing::WithParamInterface<Container> {
protected:
    // first is worked out from c, and members are initialised in the order of their declaration,
    // so c must stay ahead of it.
    const Container& c = GetParam();
    // Where slot 0 lies in the sample.
    const uint32_t first = FileOffset(c, c.sample, 0);
};

TEST_P(Containers, AnExistingDirectoryOrIndexIgnoresTheSizeArgument)
{
    // Zero, negative, and larger than the three slots present: none may change the count or the
    // file.
    for (int16_t size : {int16_t{0}, int16_t{-2}, int16_t{-4}, int16_t{9}, int16_t{40}}) {
        Put(c.file, c.sample);
        const auto slots = c.make();
        ASSERT_EQ(slots->Open(c.file, 2, size), 0) << size;
        EXPECT_EQ(slots->Count(), 3) << size;
        for (int16_t slot = 0; slot < 3; ++slot) {
            const uint32_t length = FileSize(c, c.sample, slot);
            const uint32_t at = FileOffset(c, c.sample, slot);
            EXPECT_EQ(slots->Size(slot), length) << slot;
            EXPECT_EQ(slots->Offset(slot), static_cast<int32_t>(at)) << slot;
            if (!c.names.empty()) {
                EXPECT_EQ(slots->Name(slot), c.names[static_cast<size_t>(slot)]) << slot;
            }
            // A placeless slot has no bytes to compare.
            if (at != 0 && length != 0) {
                std::string got(length, '\0');
                EXPECT_TRUE(slots->Read(got.data(), slot));
                EXPECT_EQ(got, c.sample.substr(at, length)) << slot;
            }
        }
        slots->Close();
        // Opened for writing but not edited, the file must come back byte for byte after Close.
        EXPECT_EQ(Get(c.file), c.sample) << size;
    }
}

// newSize is measured against slot 0's 10 bytes: up to 10 the data stay where they were, from 11
// on they go to the end of the file.
struct PlacementCase {
    const char* what;
    uint32_t newSize;
    bool appended;
};

class ContainerPlacement : public InTempDir,
                           public testing::WithParamInterface<std::tuple<Container, PlacementCase>> {};

// Writes slot 0 once, checks what the open container says, then checks the file itself for the
// data, the slot's entry and everything that should not have moved.
TEST_P(ContainerPlacement, RewritesInPlaceUnlessTheDataGrew)
{
    const Container& c = std::get<0>(GetParam());
    const PlacementCase& p = std::get<1>(GetParam());
    const std::string before = c.sample;
    const uint32_t first = FileOffset(c, before, 0);
    const uint32_t neighbourAt = FileOffset(c, before, c.neighbour);
    const uint32_t neighbourSize = FileSize(c, before, c.neighbour);
    Put(c.file, before);
    const std::string data = Pattern(p.newSize, 50);
    {
        // No Close is called: the object goes at the end of this block, and the directory or index
        // must be in the file by then, since the checks below read the new offset and size from
        // there.
        const auto slots = c.make();
        ASSERT_EQ(slots->Open(c.file, 2, 0), 0);
        EXPECT_EQ(slots->Write(data.data(), 0, p.newSize), p.newSize);
        EXPECT_EQ(slots->Size(0), p.newSize);
        EXPECT_EQ(slots->Offset(0), p.appended ? static_cast<int32_t>(before.size()) : static_cast<int32_t>(first));
        EXPECT_EQ(slots->Changed(), 1);
    }
    const std::string after = Get(c.file);
    const uint32_t offset = FileOffset(c, after, 0);
    EXPECT_EQ(offset, p.appended ? before.size() : first);
    EXPECT_EQ(FileSize(c, after, 0), p.newSize);
    EXPECT_EQ(after.substr(offset, p.newSize), data);
    EXPECT_EQ(SlotBytes(c, after, c.neighbour), SlotBytes(c, before, c.neighbour));
    EXPECT_EQ(after.substr(neighbourAt, neighbourSize), before.substr(neighbourAt, neighbourSize))
        << "the neighbour is untouched";
    // The directory or index is rewritten where it was.
    EXPECT_EQ(after.substr(0, c.headerSize), before.substr(0, c.headerSize));
    if (p.appended) {
        // Old data stay as dead space.
        EXPECT_EQ(after.substr(first, 10), Pattern(10, 1));
        EXPECT_EQ(after.size(), before.size() + p.newSize);
    } else {
        // A write of 4 bytes leaves the old bytes 4 to 9 behind it. For 10 bytes both sides are
        // empty.
        EXPECT_EQ(after.substr(first + p.newSize, 10 - p.newSize), Pattern(10, 1).substr(p.newSize));
        EXPECT_EQ(after.size(), before.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ContainerPlacement,
    testing::Combine(testing::ValuesIn(kContainers),
                     testing::Values(PlacementCase{"same", 10, false}, PlacementCase{"oneMore", 11, true},
                                     PlacementCase{"smaller", 4, false}, PlacementCase{"smaller3", 3, false},
                                     PlacementCase{"one", 1, false}, PlacementCase{"muchLarger", 70000, true})),
    [](const auto& p) { return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).what; });

// On a slot that has data the write changes nothing. The placeless one gets the file's end as its
// offset, but only in memory: the change mark stays 0, so Close has nothing to write.
TEST_P(Containers, ASizeZeroWriteOnlyGivesAPlacelessSlotItsPlace)
{
    const std::string before = c.sample;
    Put(c.file, before);
    {
        const auto slots = c.make();
        ASSERT_EQ(slots->Open(c.file, 2, 0), 0);
        const char byte = 'z';
        EXPECT_EQ(slots->Write(&byte, 0, 0), 0u);
        EXPECT_EQ(slots->Offset(0), static_cast<int32_t>(first));
        EXPECT_EQ(slots->Size(0), 10u);
        EXPECT_EQ(slots->Write(&byte, c.placeless, 0), 0u);
        EXPECT_EQ(slots->Offset(c.placeless), static_cast<int32_t>(before.size()));
        EXPECT_EQ(slots->Size(c.placeless), 0u);
        EXPECT_EQ(slots->Changed(), 0);
    }
    EXPECT_EQ(Get(c.file), before) << "Close wrote although no data were";
}

TEST_P(Containers, AReadOnlyOpenNeverChangesItsFile)
{
    const std::string before = c.sample;
    Put(c.file, before);
    // Must exist before the container is opened, to count from its first call.
    CallCounter calls;
    {
        const auto slots = c.make();
        ASSERT_EQ(slots->Open(c.file, 0, 5), 0);
        const std::string data = Pattern(40, 8);
        // Slot 0 would be rewritten in place, the 16 and 40 bytes would need new room. Both ways
        // must be refused with 0.
        EXPECT_EQ(slots->Write(data.data(), 0, 3), 0u);
        EXPECT_EQ(slots->Write(data.data(), 1, 16), 0u);
        EXPECT_EQ(slots->Write(data.data(), 2, 40), 0u);
        // These edits need no data write, so Close is where they could still reach the file.
        slots->EditTheRest();
        slots->Close();
    }
    // Counted as well as compared, because writing the same bytes back would leave the contents
    // equal.
    EXPECT_EQ(calls(FileCall::Write), 0u);
    EXPECT_EQ(Get(c.file), before);
}

INSTANTIATE_TEST_SUITE_P(Both, Containers, testing::ValuesIn(kContainers),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
