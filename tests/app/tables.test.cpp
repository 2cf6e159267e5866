// The installer's pure parts: the frame table's bytes, the configuration
// tokens and the patch-set checks.
#include "app/configparse.h"
#include "app/frametable.h"
#include "app/patchcheck.h"
#include "tests/app/appfixture.h"

#include <cstring>
#include <string>
#include <gtest/gtest.h>

using apptest::MakeFrameTable;
using apptest::TableRecord;

namespace {

// A table is a 2-byte count and then 13 bytes a record: 9 for the name, 2 for the frame count and
// 2 for the first entry. The program's writer is compared with the tests' own MakeFrameTable, and
// LONGNAMEXYZ has to come out cut to eight characters.
TEST(FrameTable, RecordsAreThirteenLittleEndianBytes)
{
    uint8_t table[2 + 2 * 13] = {};
    SetFrameTableCount(table, 2);
    FrameRecord first;
    StoreFrameName(first.name, "TROOA1");
    first.frameCount = 0x0102;
    first.firstEntry = -1;
    WriteFrameRecord(FrameRecordAt(table, 0), first);
    FrameRecord second;
    StoreFrameName(second.name, "LONGNAMEXYZ");
    second.frameCount = -2;
    second.firstEntry = 0x7FFF;
    WriteFrameRecord(FrameRecordAt(table, 1), second);

    const std::string bytes(reinterpret_cast<const char*>(table), sizeof table);
    EXPECT_EQ(bytes, MakeFrameTable({{"TROOA1", 0x0102, -1}, {"LONGNAME", -2, 0x7FFF}}));
    // Pins the byte order without either writer: behind the first record's name, 0x0102 is stored
    // as 02 01 and -1 as FF FF.
    EXPECT_EQ(std::string(bytes.substr(2 + 9, 4)), std::string("\x02\x01\xFF\xFF", 4));

    const FrameRecord back = ReadFrameRecord(FrameRecordAt(table, 1));
    EXPECT_STREQ(back.name, "LONGNAME");
    EXPECT_EQ(back.frameCount, -2);
    EXPECT_EQ(back.firstEntry, 0x7FFF);
    EXPECT_EQ(FrameTableCount(table), 2);
}

// With every byte an A, the name field has no terminator. The reader has to stop at eight
// characters and end the string itself, or the name would run on into the two numbers.
TEST(FrameTable, NineNameBytesWithoutNulStillGiveAnEightCharacterName)
{
    uint8_t record[13];
    std::memset(record, 'A', sizeof record);
    const FrameRecord value = ReadFrameRecord(record);
    EXPECT_STREQ(value.name, "AAAAAAAA");
}

// The size is 2 + 13 * n. 5041 records give exactly 65535; one more gives 65548, which leaves 12
// in sixteen bits.
TEST(FrameTable, SizeIsSixteenBitUnsigned)
{
    EXPECT_EQ(FrameTableSize(0), 2);
    EXPECT_EQ(FrameTableSize(2), 28);
    EXPECT_EQ(FrameTableSize(kMaxFrameRecords), 65535);
    EXPECT_EQ(FrameTableSize(kMaxFrameRecords + 1), 12);  // wraps, which is why 5041 is the limit
}

struct Int16Case {
    const char* token;
    bool ok;
    int16_t value;
};

class ParseNumber : public testing::TestWithParam<Int16Case> {};

// value starts at 99, which no case expects, so a parse that reports success without storing its
// result is noticed. After a refusal the value is not looked at.
TEST_P(ParseNumber, WholeTokenInSixteenBits)
{
    int16_t value = 99;
    EXPECT_EQ(ParseInt16(GetParam().token, value), GetParam().ok) << GetParam().token;
    if (GetParam().ok) {
        EXPECT_EQ(value, GetParam().value);
    }
}

// Both ends of the range are tried with the first number beyond each. A token counts only as a
// whole, so digits with a letter before or behind them, a lone sign, a fraction and the empty
// token are refused.
INSTANTIATE_TEST_SUITE_P(Config, ParseNumber,
                         testing::Values(Int16Case{"0", true, 0}, Int16Case{"17", true, 17},
                                         Int16Case{"+3", true, 3}, Int16Case{"-12", true, -12},
                                         Int16Case{"32767", true, 32767}, Int16Case{"-32768", true, -32768},
                                         Int16Case{"32768", false, 0}, Int16Case{"-32769", false, 0},
                                         Int16Case{"99999999999", false, 0}, Int16Case{"2x", false, 0},
                                         Int16Case{"x2", false, 0}, Int16Case{"-", false, 0},
                                         Int16Case{"", false, 0}, Int16Case{"1.5", false, 0}));

// total is filled in only when everything was read; records keeps those read before an error.
struct ParsedConfig {
    bool ok = false;
    std::string error;
    int16_t count = -1;
    std::vector<std::pair<std::string, int16_t>> records;
    int32_t total = 0;
};

// Drives the parser in the order it is meant to be used: the count, each record in turn, then the
// end, which finds surplus text. The first refusal stops the walk, and its message is taken from
// the parser at once. maxFrames is the largest frame total the parser may accept.
ParsedConfig Parse(const std::string& text, int32_t maxFrames = 32766)
{
    ParsedConfig result;
    MemoryConfigInput input(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ConfigParser parser(input, maxFrames);
    if (!parser.ReadCount(result.count)) {
        result.error = parser.Error();
        return result;
    }
    for (int16_t i = 0; i < result.count; ++i) {
        std::string word;
        int16_t frames = 0;
        if (!parser.ReadRecord(i, result.count, word, frames)) {
            result.error = parser.Error();
            return result;
        }
        result.records.emplace_back(word, frames);
    }
    if (!parser.ReadEnd(result.count)) {
        result.error = parser.Error();
        return result;
    }
    result.total = parser.FrameTotal();
    result.ok = true;
    return result;
}

TEST(ConfigText, TokensMayBeSpreadOverLinesInAnyWay)
{
    const ParsedConfig oneLine = Parse("2 TROOA1 3 sarga1 2");
    const ParsedConfig manyLines = Parse("  2\n\nTROOA1\t\n3\r\nsarga1\n 2\n");
    ASSERT_TRUE(oneLine.ok) << oneLine.error;
    ASSERT_TRUE(manyLines.ok) << manyLines.error;
    EXPECT_EQ(oneLine.records, manyLines.records);
    EXPECT_EQ(oneLine.records[1], std::make_pair(std::string("sarga1"), int16_t{2}));
    EXPECT_EQ(oneLine.total, 5);
}

TEST(ConfigText, SurplusRecordsAreRefused)
{
    // The one announced record is read normally; only ReadEnd meets the B, so the refusal comes
    // with one record already kept.
    const ParsedConfig config = Parse("1 A 2 B 3 garbage");
    ASSERT_FALSE(config.ok);
    EXPECT_EQ(config.records.size(), 1u);
    EXPECT_EQ(config.error, "VORTALIS.CFG, line 1: the record count says 1, but more runs follow ('B').");
}

TEST(ConfigText, LongWordsAreReadWhole)
{
    const std::string word(300, 'W');
    const ParsedConfig config = Parse("1 " + word + " 4");
    ASSERT_TRUE(config.ok);
    EXPECT_EQ(config.records[0].first, word);
    EXPECT_EQ(config.records[0].second, 4);
}

TEST(ConfigText, CountsOfZeroOrLessOwnNoEntries)
{
    const ParsedConfig config = Parse("3 A -3 B 0 C 2");
    ASSERT_TRUE(config.ok);
    EXPECT_EQ(config.records[0].second, -3);
    EXPECT_EQ(config.total, 2);
}

struct BadConfig {
    const char* text;
    const char* says;
    const char* line = ", line 1: ";  // what the report names
};

class ConfigRefused : public testing::TestWithParam<BadConfig> {};

TEST_P(ConfigRefused, WithAClearReason)
{
    // The limit of 100 frames lets short texts reach the total check. Besides the reason, the
    // message has to begin with the file name and the line; rfind from position 0 matches only at
    // the start.
    const ParsedConfig config = Parse(GetParam().text, 100);
    EXPECT_FALSE(config.ok);
    EXPECT_NE(config.error.find(GetParam().says), std::string::npos) << config.error;
    EXPECT_EQ(config.error.rfind(std::string("VORTALIS.CFG") + GetParam().line, 0), 0u) << config.error;
}

INSTANTIATE_TEST_SUITE_P(
    Config, ConfigRefused,
    testing::Values(BadConfig{"", "holds no record count", ": "}, BadConfig{" \n\t", "holds no record count", ": "},
                    BadConfig{"two A 1", "record count 'two' is not a number"},
                    BadConfig{"-1", "record count -1 is outside 1 to 5041"},
                    BadConfig{"0\n", "record count 0 is outside 1 to 5041"},
                    BadConfig{"5042 A 1", "record count 5042 is outside 1 to 5041"},
                    BadConfig{"2 A 1", "ends before record 2 of 2"},
                    BadConfig{"2\nA 1\n\n", "ends before record 2 of 2", ", line 2: "},
                    BadConfig{"1 A", "ends before the frame count of record 1 of 1"},
                    BadConfig{"1\r\nA\r\nB", "frame count 'B' of 'A' is not a number", ", line 3: "},
                    BadConfig{"2\nA 1\nB 1\nC 1\n", "says 2, but more runs follow ('C')", ", line 4: "},
                    BadConfig{"1 A 0", "no run takes a frame", ": "},
                    BadConfig{"1 A 40000", "frame count '40000' of 'A' is not a number"},
                    BadConfig{"2 A 60 B 41", "more than 100 frames do not fit one patch set"},
                    BadConfig{"1 A\x1b[2J 1x", "of 'A?[2J' is not a number"}));

TEST(ConfigText, ExactlyTheLargestTotalFits)
{
    EXPECT_TRUE(Parse("2 A 60 B 40", 100).ok);
    // Only the count is read here. The text holds a single record, so reading on would fail for
    // another reason than the limit of 5041.
    const std::string text = "5041 A 1";
    MemoryConfigInput input(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ConfigParser parser(input, 100);
    int16_t count = 0;
    EXPECT_TRUE(parser.ReadCount(count)) << parser.Error();
    EXPECT_EQ(count, 5041);
}

// ---- the patch-set checks ----

struct Plan {
    PatchSetLayout patchSet;
    std::string table;
    DoomLayout doom;
    std::vector<std::string> names;
};

// A patch set of `entries` entries of 10 bytes each (entry 0 the table) and
// a Doom WAD of the named 20-byte records.
Plan MakePlan(const std::vector<TableRecord>& records, int entries, std::vector<std::string> names)
{
    Plan plan;
    plan.table = MakeFrameTable(records);
    // Entry 0 starts at 100 and the others follow without gaps. With two table records it takes 28
    // bytes, so entry 1 starts at 128, and five entries make a file of 168 bytes. Damage cases
    // rely on these bounds being exact.
    plan.patchSet.index.push_back({100, static_cast<uint32_t>(plan.table.size())});
    uint32_t at = 100 + static_cast<uint32_t>(plan.table.size());
    for (int i = 1; i < entries; ++i) {
        plan.patchSet.index.push_back({at, 10});
        at += 10;
    }
    plan.patchSet.fileSize = at;
    plan.names = std::move(names);
    for (size_t i = 0; i < plan.names.size(); ++i) {
        plan.doom.directory.push_back({static_cast<uint32_t>(12 + 20 * i), 20});
    }
    plan.doom.fileSize = static_cast<uint32_t>(12 + 20 * plan.names.size() + 16 * plan.names.size());
    return plan;
}

// Runs the three checks in the order in which they depend on each other: entry 0 has to lie in the
// file before its table is read, and the table has to be whole before its runs are followed. The
// first failure ends the chain, so frames and inDoom keep the caller's values unless the third
// check is reached. The number of index entries serves as the number of backup slots.
bool CheckAll(Plan& plan, int32_t& frames, std::string& error, bool& inDoom)
{
    const std::vector<std::string>& names = plan.names;
    // Set on each call, because a plan assigned anew comes without it. The lambda refers to
    // plan.names and is good only as long as that plan lives.
    plan.doom.find = [&names](const char* name) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (strcasecmp(names[i].c_str(), name) == 0) {
                return static_cast<int32_t>(i);
            }
        }
        return int32_t{-1};
    };
    const auto* table = reinterpret_cast<const uint8_t*>(plan.table.data());
    return CheckTableEntry(plan.patchSet, error) && CheckFrameTable(plan.patchSet, table, error) &&
           CheckInstallPlan(plan.patchSet, table, plan.doom, static_cast<int32_t>(plan.patchSet.index.size()),
                            frames, error, inDoom);
}

TEST(PatchCheck, ABuiltPatchSetPassesAndCountsItsFrames)
{
    // A takes records A to C and d takes D and E, whatever the case of its name, which makes 5.
    // MISSING adds nothing, and ZERO, without frames, may name entry 6 although the index ends at
    // 5.
    Plan plan = MakePlan({{"A", 3, 1}, {"MISSING", 2, -1}, {"d", 2, 4}, {"ZERO", 0, 6}}, 6, {"A", "B", "C", "D", "E"});
    int32_t frames = -1;
    std::string error;
    bool inDoom = false;
    EXPECT_TRUE(CheckAll(plan, frames, error, inDoom)) << error;
    EXPECT_EQ(frames, 5);
}

TEST(PatchCheck, RunsEndAtTheLastRecord)
{
    // The arguments are the frames asked for, the record found and the number of records: from
    // record 3 of 5 only 2 are left. Zero, a negative count and a record of -1 all give 0.
    EXPECT_EQ(RunLength(5, 3, 5), 2);
    EXPECT_EQ(RunLength(2, 0, 5), 2);
    EXPECT_EQ(RunLength(0, 0, 5), 0);
    EXPECT_EQ(RunLength(-4, 0, 5), 0);
    EXPECT_EQ(RunLength(3, -1, 5), 0);
    // A run from the last record takes that one record.
    Plan plan = MakePlan({{"E", 4, 1}}, 5, {"A", "B", "C", "D", "E"});
    int32_t frames = -1;
    std::string error;
    bool inDoom = false;
    EXPECT_TRUE(CheckAll(plan, frames, error, inDoom)) << error;
    EXPECT_EQ(frames, 1);
}

struct Damage {
    const char* what;
    void (*apply)(Plan&);
    const char* says;
    bool inDoom;
};

class PatchRefused : public testing::TestWithParam<Damage> {};

// The plan is sound before the damage: the runs use entries 1 to 4 of an index of 5, and their 4
// frames fit 5 slots. Each refusal is thus due to the one change applied.
TEST_P(PatchRefused, BeforeAnythingIsWritten)
{
    Plan plan = MakePlan({{"A", 2, 1}, {"C", 2, 3}}, 5, {"A", "B", "C", "D"});
    GetParam().apply(plan);
    int32_t frames = 0;
    std::string error;
    bool inDoom = false;
    EXPECT_FALSE(CheckAll(plan, frames, error, inDoom));
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
    EXPECT_EQ(inDoom, GetParam().inDoom);
}

// Table bytes are changed by position, 2 for the count and 13 a record. A count of 3 needs 41
// bytes where entry 0 has 28, and 0x80 in its high byte makes it negative. Offset 11 in a record
// is the low byte of the first entry: C's run moves from 3 to 4 and would need entry 5. Offset 12
// is the high byte, which turns A's 1 into 0x7F01. inDoom is expected only where a Doom record is
// at fault.
INSTANTIATE_TEST_SUITE_P(
    PatchCheck, PatchRefused,
    testing::Values(
        Damage{"NoIndex", [](Plan& p) { p.patchSet.index.clear(); }, "no entry 0", false},
        Damage{"EmptyEntry0", [](Plan& p) { p.patchSet.index[0] = {0, 0}; }, "entry 0 holds no frame table", false},
        Damage{"OneByteEntry0", [](Plan& p) { p.patchSet.index[0].size = 1; }, "holds no frame table", false},
        Damage{"PlacelessEntry0", [](Plan& p) { p.patchSet.index[0].offset = 0; }, "holds no frame table", false},
        Damage{"HugeEntry0", [](Plan& p) { p.patchSet.index[0].size = 0x7FFFFFFF; }, "holds no frame table",
               false},
        Damage{"Entry0PastTheEnd", [](Plan& p) { p.patchSet.index[0].offset = p.patchSet.fileSize; },
               "entry 0 lies outside the file", false},
        Damage{"CountBeyondEntry0", [](Plan& p) { p.table[0] = 3; }, "no whole frame table", false},
        Damage{"NegativeCount", [](Plan& p) { p.table[1] = '\x80'; }, "no whole frame table", false},
        Damage{"RunPastTheIndex", [](Plan& p) { p.table[2 + 13 + 11] = 4; }, "run of 'C' uses entries outside",
               false},
        Damage{"FirstEntryHuge", [](Plan& p) { p.table[2 + 12] = 0x7F; }, "run of 'A' uses entries outside",
               false},
        Damage{"MoreFramesThanSlots",
               [](Plan& p) {
                   // Both runs share entries 1 to 4, so each lies within the index and only the
                   // sum of 8 frames is too much.
                   p.table = MakeFrameTable({{"A", 4, 1}, {"A", 4, 1}});
                   p.patchSet.index[0].size = static_cast<uint32_t>(p.table.size());
               },
               "8 frames do not fit the 5 slots of BACKUP.WAD", false},
        Damage{"RecordPastTheEnd", [](Plan& p) { p.doom.directory[3].size = 0x7FFFFFF0; },
               "directory index 3 of the run of 'C' lies outside the file", true},
        Damage{"EntryPastTheEnd", [](Plan& p) { p.patchSet.index[2].offset = 0xFFFFFFF0; },
               "entry 2 lies outside the file", false}),
    [](const testing::TestParamInfo<Damage>& p) { return std::string(p.param.what); });

TEST(PatchCheck, EmptyRecordsAndEntriesLieAnywhere)
{
    Plan plan = MakePlan({{"A", 2, 1}}, 3, {"A", "B"});
    // With a size of 0 there are no bytes to lie outside, so the huge offsets do not matter. Both
    // frames still count.
    plan.doom.directory[1] = {0xFFFFFF00, 0};
    plan.patchSet.index[2] = {0xFFFFFF00, 0};
    int32_t frames = 0;
    std::string error;
    bool inDoom = false;
    EXPECT_TRUE(CheckAll(plan, frames, error, inDoom)) << error;
    EXPECT_EQ(frames, 2);
}

TEST(PatchCheck, NotFoundAndEmptyRunsNeedNoRoom)
{
    // Runs that install nothing may name any entries.
    Plan plan = MakePlan({{"NOPE", 30, 1}, {"A", 0, 900}, {"B", 5, -1}}, 2, {"A", "B"});
    // A run's entries are checked against the index even when its name is not in the WAD: NOPE
    // would need entries 1 to 30 of an index that ends at 1.
    int32_t frames = -1;
    std::string error;
    bool inDoom = false;
    EXPECT_FALSE(CheckAll(plan, frames, error, inDoom));  // NOPE's entries lie outside the index
    // NOPE's one entry now fits. A asks for no frames, so its 900 is not held against it, and B
    // has no first entry; nothing is left to install.
    plan = MakePlan({{"NOPE", 1, 1}, {"A", 0, 900}, {"B", 5, -1}}, 2, {"A", "B"});
    EXPECT_TRUE(CheckAll(plan, frames, error, inDoom)) << error;
    EXPECT_EQ(frames, 0);
}

// ---- the frame index ----

// The program's index, read back by the tests' own reader; and every way its
// bytes can fail to add up is told from an index that is not there.
TEST(FrameIndexBytes, ReadBackAsWrittenAndDamageIsTold)
{
    const std::string first = "a picture of thirty bytes, so.";
    const std::string second;
    FrameIndex index;
    index.sourceRecords = 2919;
    index.frames.resize(2);
    // Copied without a terminator. The rest of the field is expected to be zero, and a name of
    // eight characters fills it, so the comparison further down takes exactly eight bytes.
    std::memcpy(index.frames[0].name, "TROOA1", 6);
    index.frames[0].size = static_cast<uint32_t>(first.size());
    index.frames[0].crc = apptest::Crc32(first);
    std::memcpy(index.frames[1].name, "LONGNAME", 8);
    const std::string bytes = EncodeFrameIndex(index);
    EXPECT_EQ(bytes, apptest::MakeFrameIndex({{"TROOA1", first}, {"LONGNAME", second}}, 2919));
    const apptest::ParsedIndex parsed = apptest::ParseFrameIndex(bytes);
    ASSERT_TRUE(parsed.valid) << parsed.why;
    EXPECT_EQ(parsed.sourceRecords, 2919u);
    EXPECT_EQ(parsed.firstEntry, 1u);
    ASSERT_EQ(parsed.frames.size(), 2u);
    EXPECT_EQ(parsed.frames[0].name, "TROOA1");
    EXPECT_EQ(parsed.frames[0].size, 30u);
    EXPECT_EQ(parsed.frames[0].crc, apptest::Crc32(first));
    EXPECT_EQ(parsed.frames[1].name, "LONGNAME");

    auto decode = [](const std::string& raw, int32_t indexEntry) {
        FrameIndex read;
        return DecodeFrameIndex(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), indexEntry, read);
    };
    // Two frames are entries 1 and 2, which puts the index itself at entry 3.
    EXPECT_EQ(decode(bytes, 3), FrameIndexFound::ok);
    FrameIndex read;
    ASSERT_EQ(DecodeFrameIndex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 3, read),
              FrameIndexFound::ok);
    ASSERT_NE(read.Describe(2), nullptr);
    EXPECT_EQ(std::string(read.Describe(2)->name, 8), "LONGNAME");
    // Entry 0 is the table and entry 3 the index, so neither has a frame to describe.
    EXPECT_EQ(read.Describe(0), nullptr);
    EXPECT_EQ(read.Describe(3), nullptr);

    // Not an index at all: an older set's last entry.
    EXPECT_EQ(decode("a picture's bytes, long enough", 3), FrameIndexFound::none);
    EXPECT_EQ(decode("VFI1", 3), FrameIndexFound::none);
    // Damaged: any byte after the magic, a size that is not the count's, or
    // entries it cannot describe (its own, or beyond it).
    for (size_t at = 4; at < bytes.size(); ++at) {
        std::string flipped = bytes;
        // Flipping the lowest bit always changes the byte, so every position behind the four magic
        // bytes is tried with a real change.
        flipped[at] = static_cast<char>(flipped[at] ^ 1);
        EXPECT_EQ(decode(flipped, 3), FrameIndexFound::damaged) << at;
    }
    EXPECT_EQ(decode(bytes.substr(0, bytes.size() - 1), 3), FrameIndexFound::damaged);
    // At entry 2 the index would leave only entry 1 for frames, but it describes two.
    EXPECT_EQ(decode(bytes, 2), FrameIndexFound::damaged);
}

} // namespace
