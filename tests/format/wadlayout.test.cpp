// The one reader of a WAD's layout through a handler: what it reads, and
// where it refuses a directory the file cannot hold.
#include "file/faultplan.h"
#include "format/wadlayout.h"
#include "tests/format/formattest.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace formattest;

namespace {

// One file with the result expected from each of the two readers. They differ where the 12 header
// bytes can be read but the directory they describe does not lie inside the file.
struct LayoutCase {
    const char* name;
    std::string bytes;
    FileCall failing;  // Exists: no call fails
    LayoutRead header;
    LayoutRead layout;
};

class WadLayoutRead : public InTempDir, public testing::WithParamInterface<LayoutCase> {};

// Runs the three readers one after another on a single handle, so none may rely on where the one
// before left the file. Their results are then checked against the test's own parsing of the same
// bytes.
TEST_P(WadLayoutRead, ReadsWhatTheFileHoldsAndRefusesWhatItCannot)
{
    const LayoutCase& c = GetParam();
    Put("A.WAD", c.bytes);
    const int16_t handle = dosFileHandler.Open("A.WAD", kOpenRead);
    ASSERT_EQ(dosFileHandler.GetError(), 0);
    WadLayout layout;
    std::vector<uint8_t> directory;
    LayoutRead header = LayoutRead::read;
    LayoutRead whole = LayoutRead::read;
    std::vector<std::string> fields;
    bool named = false;
    {
        // The plan is set up after Open and the block ends before Close, so the faults are aimed
        // at the readers alone. Failing from the first call onwards makes the later readers fail
        // as well.
        FaultPlan plan;
        if (c.failing != FileCall::Exists) {
            plan.FailFrom(c.failing, 1);
        }
        plan.Install();
        header = WAD_ReadHeader(dosFileHandler, handle, layout);
        whole = WAD_ReadLayout(dosFileHandler, handle, layout, directory);
        named = WAD_ReadNameFields(dosFileHandler, handle, fields);
    }
    dosFileHandler.Close(handle);
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(whole, c.layout);
    // The names may be given only when the whole layout is good; a header that can be read is not
    // enough.
    EXPECT_EQ(named, whole == LayoutRead::read);
    // A failed read still leaves the length known, because it is found by seeking before anything
    // is read. Only a failing seek leaves no length to compare.
    if (c.failing != FileCall::Seek) {
        EXPECT_EQ(layout.length, static_cast<int32_t>(c.bytes.size()));
    }
    if (header == LayoutRead::read) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(layout.raw), 12), c.bytes.substr(0, 12));
        EXPECT_EQ(layout.header.recordCount, GetU32(c.bytes, 4));
        // The offset is signed: 0xFFFFFFF0 in the file is -16 here. The header reader passes it on
        // as it is, and the layout reader refuses it.
        EXPECT_EQ(layout.header.directoryOffset, static_cast<int32_t>(GetU32(c.bytes, 8)));
    }
    if (whole == LayoutRead::read) {
        const size_t at = GetU32(c.bytes, 8);
        EXPECT_EQ(std::string(directory.begin(), directory.end()), c.bytes.substr(at, directory.size()));
        std::vector<std::string> names;
        // The parser of the test helpers supplies the names, so both ways of getting them are held
        // against a separate reading.
        for (const DirEntry& entry : ParseWadDirectory(c.bytes)) {
            names.push_back(entry.name);
        }
        EXPECT_EQ(WAD_NameFields(directory.data(), layout.header.recordCount), names);
        EXPECT_EQ(fields, names);
    }
}

const std::string kSample = SampleWad();

// The edges lie one byte apart. A directory at 12 with one entry ends at 28, the exact length of
// its file, and is accepted; the sample without its last byte is refused, though its header still
// reads. Eleven bytes are too few for a header, which counts as outside and not as a failed read.
INSTANTIATE_TEST_SUITE_P(
    Files, WadLayoutRead,
    testing::Values(
        LayoutCase{"aWholeWad", kSample, FileCall::Exists, LayoutRead::read, LayoutRead::read},
        LayoutCase{"aDirectoryEndingAtTheEnd", WadHeaderBytes(1, 12) + WadEntryBytes(0, 0, "LAST"), FileCall::Exists,
                   LayoutRead::read, LayoutRead::read},
        LayoutCase{"shorterThanAHeader", kSample.substr(0, 11), FileCall::Exists, LayoutRead::outside,
                   LayoutRead::outside},
        LayoutCase{"aDirectoryOneBytePastTheEnd", kSample.substr(0, kSample.size() - 1), FileCall::Exists,
                   LayoutRead::read, LayoutRead::outside},
        LayoutCase{"aDirectoryBeforeTheStart", WadHeaderBytes(1, 0xFFFFFFF0u) + WadEntryBytes(0, 0, "X"),
                   FileCall::Exists, LayoutRead::read, LayoutRead::outside},
        LayoutCase{"moreRecordsThanAWadHolds", WadHeaderBytes(kWadMaxRecords + 1, 12) + std::string(64, '\0'),
                   FileCall::Exists, LayoutRead::read, LayoutRead::outside},
        LayoutCase{"theLengthFails", kSample, FileCall::Seek, LayoutRead::failed, LayoutRead::failed},
        LayoutCase{"aReadFails", kSample, FileCall::Read, LayoutRead::failed, LayoutRead::failed}),
    [](const testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// Three entries at 100 end at 100 + 3 * 16 = 148, so 148 is the shortest length that holds them.
// kWadAnyLength drops only the check of the end; the count and the start are still checked. In the
// last case the directory takes 32767 * 16 = 524272 bytes, and adding that to INT32_MAX in 32 bits
// would turn negative and seem to fit.
TEST(WadDirectoryInside, HoldsTheCountTheStartAndTheEnd)
{
    const WadHeader three{{'I', 'W', 'A', 'D'}, 3, 100};
    EXPECT_TRUE(WAD_DirectoryInside(three, 148));
    EXPECT_FALSE(WAD_DirectoryInside(three, 147));
    EXPECT_TRUE(WAD_DirectoryInside(three, kWadAnyLength));
    EXPECT_FALSE(WAD_DirectoryInside(WadHeader{{'I', 'W', 'A', 'D'}, 3, -1}, kWadAnyLength));
    EXPECT_TRUE(WAD_DirectoryInside(WadHeader{{'I', 'W', 'A', 'D'}, kWadMaxRecords, 0}, kWadAnyLength));
    EXPECT_FALSE(WAD_DirectoryInside(WadHeader{{'I', 'W', 'A', 'D'}, kWadMaxRecords + 1, 0}, kWadAnyLength));
    // The largest directory at the largest place: no sum wraps.
    EXPECT_FALSE(WAD_DirectoryInside(WadHeader{{'I', 'W', 'A', 'D'}, kWadMaxRecords, INT32_MAX}, INT32_MAX));
}

} // namespace
