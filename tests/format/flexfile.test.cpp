#include "format/flexfile.h"
#include "tests/format/formattest.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using namespace formattest;

namespace {

class Flex : public InTempDir {
protected:
    std::string Sample() { return SampleFlex(); }
};

TEST_F(Flex, ANewFileOfThreeEntriesIsTheWorkedExampleByteForByte)
{
    const std::string one = Pattern(10, 3);
    const std::string zero = Pattern(5, 4);
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("NEW.FUN", 2, 3), 0);
        EXPECT_EQ(Get("NEW.FUN"), FlexHeaderBytes(3, 88) + std::string(24, '\0')) << "88 bytes at once";
        EXPECT_EQ(flex.WriteEntry(one.data(), 1, 10), 10u);
        EXPECT_EQ(flex.WriteEntry(zero.data(), 0, 5), 5u);
        EXPECT_EQ(flex.EntryOffset(1), 88);
        EXPECT_EQ(flex.EntryOffset(0), 98);
        flex.Close();
    }
    const std::string expected = FlexHeaderBytes(3, 88) + FlexEntryBytes(98, 5) + FlexEntryBytes(88, 10) +
                                 FlexEntryBytes(0, 0) + one + zero;
    EXPECT_EQ(Get("NEW.FUN"), expected);
}

TEST_F(Flex, OnlyTheFirstTwoMagicBytesAreTested)
{
    std::string bytes = Sample();
    bytes.replace(0, 4, "FLxy");
    Put("ODD.FUN", bytes);
    FlexFile flex;
    ASSERT_EQ(flex.Open("ODD.FUN", 0, 0), 0);
    EXPECT_EQ(flex.IndexSize(), 3);
    std::string got(6, '\0');
    EXPECT_EQ(flex.ReadEntry(got.data(), 2), 6u);
    EXPECT_EQ(got, Pattern(6, 2));
}

TEST_F(Flex, AnEntryWithoutDataReadsNothingAndLeavesTheBuffer)
{
    // Entry 0 has a place but no size; entry 1 a size but no place.
    Put("SET.FUN", FlexHeaderBytes(2, 80) + FlexEntryBytes(80, 0) + FlexEntryBytes(0, 4) + "data");
    FlexFile flex;
    ASSERT_EQ(flex.Open("SET.FUN", 0, 0), 0);
    CallCounter calls;
    std::string buffer(4, '#');
    EXPECT_EQ(flex.ReadEntry(buffer.data(), 0), 0u);
    EXPECT_EQ(flex.ReadEntry(buffer.data(), 1), 0u);
    EXPECT_EQ(buffer, "####");
    EXPECT_EQ(calls.Total(), 0u);
}

// Entries appended from another file through a block end as the same file
// as each written in turn: with the block smaller than an entry, than a
// stretch of the source, or larger than everything; with entries of no data
// among them; and from sources where the entries lie apart or out of order.
struct AppendCase {
    const char* what;
    int16_t first;
    std::vector<uint32_t> sizes;
    bool scattered;  // the source holds them last first, with gaps
    uint32_t block;
    // The source's reads go through its window, and the entries lie in it
    // in order, with gaps (scattered then means only the gaps).
    bool readAhead = false;
};

void PrintTo(const AppendCase& c, std::ostream* out)
{
    *out << c.what;
}

class FlexAppends : public Flex, public testing::WithParamInterface<AppendCase> {};

TEST_P(FlexAppends, AsEachEntryWrittenInTurnWould)
{
    const AppendCase& c = GetParam();
    std::vector<std::string> pieces;
    std::vector<int32_t> offsets(c.sizes.size(), 0);
    std::string source = "head";
    for (size_t n = 0; n < c.sizes.size(); ++n) {
        pieces.push_back(Pattern(c.sizes[n], static_cast<unsigned>(70 + n)));
    }
    for (size_t n = 0; n < c.sizes.size(); ++n) {
        const size_t i = c.scattered && !c.readAhead ? c.sizes.size() - 1 - n : n;
        source += c.scattered ? "--" : "";
        offsets[i] = static_cast<int32_t>(source.size());
        source += pieces[i];
    }
    Put("SRC.BIN", source);
    const auto count = static_cast<int16_t>(c.sizes.size());
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("TURN.FUN", 2, 5), 0);
        for (int16_t i = 0; i < count; ++i) {
            const auto n = static_cast<size_t>(i);
            EXPECT_EQ(flex.WriteEntry(pieces[n].data(), static_cast<int16_t>(c.first + i), c.sizes[n]), c.sizes[n]);
        }
    }
    std::vector<uint8_t> block(c.block);
    unsigned calls = 0;
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("ADDED.FUN", 2, 5), 0);
        BaseFile from;
        ASSERT_EQ(from.Open("SRC.BIN", kOpenRead), 0);
        ASSERT_TRUE(!c.readAhead || from.BufferReads(BaseFile::kReadAheadPieceSize));
        CallCounter counter;
        FlexAppender appender(flex, from, block.data(), c.block);
        for (int16_t i = 0; i < count; ++i) {
            const auto n = static_cast<size_t>(i);
            EXPECT_TRUE(appender.Add(static_cast<int16_t>(c.first + i), offsets[n], c.sizes[n]));
        }
        EXPECT_TRUE(appender.Finish());
        EXPECT_EQ(appender.failure, FlexAppender::Failure::none);
        calls = counter.Total();
    }
    EXPECT_EQ(Get("ADDED.FUN"), Get("TURN.FUN"));
    // Bytes that lie together cost one read and the block one write, however
    // many entries they hold; the seek learns where the file ends.
    uint64_t total = 0;
    for (uint32_t size : c.sizes) {
        total += size;
    }
    if (!c.scattered && total > 0) {
        const uint64_t blocks = (total + c.block - 1) / c.block + 1;
        EXPECT_LE(calls, 1 + 2 * blocks) << calls;
    }
    // Scattered short entries come from one window: the seek to the end,
    // the window's seek and read, the block's write.
    if (c.readAhead) {
        EXPECT_LE(calls, 4u) << calls;
    }
}

INSTANTIATE_TEST_SUITE_P(Appends, FlexAppends,
                         testing::Values(AppendCase{"together", 1, {10, 0, 70000, 5}, false, 1 << 20},
                                         AppendCase{"scattered", 1, {10, 0, 70000, 5}, true, 1 << 20},
                                         AppendCase{"blockSmallerThanAnEntry", 0, {10, 300, 7}, false, 64},
                                         AppendCase{"blockSmallerScattered", 0, {10, 300, 7}, true, 64},
                                         AppendCase{"blockOfOneByte", 2, {3, 0, 2}, true, 1},
                                         AppendCase{"noData", 0, {0, 0}, false, 16},
                                         AppendCase{"scatteredThroughTheWindow", 0, {10, 300, 0, 7, 90}, true, 1 << 20, true}),
                         [](const auto& p) { return std::string(p.param.what); });

// Three pieces, each behind apart (and apart after the last when trailing),
// as SRC.BIN, appended through a read-ahead and a block of blockSize bytes
// to a new ADDED.FUN of three entries: the appending's calls counted.
void AppendApart(const std::vector<std::string>& pieces, const std::string& apart, bool trailing, size_t blockSize,
                 uint32_t& reads, uint32_t& seeks)
{
    std::string source = "head";
    std::vector<int32_t> offsets;
    for (const std::string& piece : pieces) {
        source += apart;
        offsets.push_back(static_cast<int32_t>(source.size()));
        source += piece;
    }
    if (trailing) {
        source += apart;
    }
    testsupport::WriteFileBytes("SRC.BIN", source);
    std::vector<uint8_t> block(blockSize);
    FlexFile flex;
    ASSERT_EQ(flex.Open("ADDED.FUN", 2, 3), 0);
    BaseFile from;
    ASSERT_EQ(from.Open("SRC.BIN", kOpenRead), 0);
    ASSERT_TRUE(from.BufferReads(BaseFile::kReadAheadPieceSize));
    CallCounter counter;
    FlexAppender appender(flex, from, block.data(), static_cast<uint32_t>(block.size()));
    for (int16_t i = 0; i < 3; ++i) {
        const auto n = static_cast<size_t>(i);
        ASSERT_TRUE(appender.Add(i, offsets[n], static_cast<uint32_t>(pieces[n].size())));
    }
    ASSERT_TRUE(appender.Finish());
    reads = counter(FileCall::Read);
    seeks = counter(FileCall::Seek);
    flex.Close();
}

// Through the read-ahead, entries that lie farther apart than a window
// cost one positioned read each, with no window's seek: only the first is
// read through the window, before anything is known of the others.
TEST_F(Flex, FarApartEntriesAreReadAsTheyLieNotThroughTheWindow)
{
    const std::string apart(BaseFile::kReadAheadPieceSize + 100, '-');
    const std::vector<std::string> pieces = {Pattern(10, 71), Pattern(20, 72), Pattern(30, 73)};
    uint32_t reads = 0;
    uint32_t seeks = 0;
    ASSERT_NO_FATAL_FAILURE(AppendApart(pieces, apart, false, 1 << 16, reads, seeks));
    EXPECT_EQ(reads, 3u);
    EXPECT_EQ(seeks, 2u) << "where the file ends, and the first window's place";
    const std::string added = Get("ADDED.FUN");
    EXPECT_EQ(added.substr(added.size() - 60), pieces[0] + pieces[1] + pieces[2]);
}

// The rest of an entry read straight whose block filled up is read straight
// too, with no window brought in behind it (and no seek for one): the next
// entry lies as far off as the one before did.
TEST_F(Flex, TheRestOfAnEntryReadStraightIsReadStraight)
{
    const std::string apart(BaseFile::kReadAheadPieceSize + 100, '-');
    const std::vector<std::string> pieces = {Pattern(10, 81), Pattern(100, 82), Pattern(20, 83)};
    uint32_t reads = 0;
    uint32_t seeks = 0;
    // Smaller than the second entry: it goes in two reads.
    ASSERT_NO_FATAL_FAILURE(AppendApart(pieces, apart, true, 64, reads, seeks));
    EXPECT_EQ(seeks, 2u) << "where the file ends, and the first window's place";
    const std::string added = Get("ADDED.FUN");
    EXPECT_EQ(added.substr(added.size() - 130), pieces[0] + pieces[1] + pieces[2]);
}

// Which side failed decides the report: a source that ends early is the
// source's failure, a write cut short the patch set's; an entry that has a
// place already is refused.
TEST_F(Flex, AnAppenderTellsWhichSideFailed)
{
    Put("SRC.BIN", Pattern(100, 9));
    std::vector<uint8_t> block(32);
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("A.FUN", 2, 3), 0);
        BaseFile from;
        ASSERT_EQ(from.Open("SRC.BIN", kOpenRead), 0);
        FlexAppender appender(flex, from, block.data(), 32);
        EXPECT_TRUE(appender.Add(1, 90, 20));
        EXPECT_FALSE(appender.Finish());
        EXPECT_EQ(appender.failure, FlexAppender::Failure::source);
        EXPECT_FALSE(appender.Add(2, 0, 1)) << "a failure stays";
    }
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("B.FUN", 2, 3), 0);
        EXPECT_EQ(flex.WriteEntry("x", 1, 1), 1u);
        BaseFile from;
        ASSERT_EQ(from.Open("SRC.BIN", kOpenRead), 0);
        FlexAppender appender(flex, from, block.data(), 32);
        EXPECT_FALSE(appender.Add(1, 0, 4));
        EXPECT_EQ(appender.failure, FlexAppender::Failure::destination);
    }
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("C.FUN", 2, 3), 0);
        BaseFile from;
        ASSERT_EQ(from.Open("SRC.BIN", kOpenRead), 0);
        FlexAppender appender(flex, from, block.data(), 32);
        FaultPlan plan;
        plan.ShortWrite(1, 3);
        plan.Install();
        EXPECT_FALSE(appender.Add(1, 0, 40) && appender.Finish());
        plan.Uninstall();
        EXPECT_EQ(appender.failure, FlexAppender::Failure::destination);
    }
}

TEST_F(Flex, CloseWritesOnlyAfterAChange)
{
    const std::string before = Sample();
    Put("SET.FUN", before);
    CallCounter calls;
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("SET.FUN", 2, 0), 0);
        std::string buffer(10, '\0');
        flex.ReadEntry(buffer.data(), 0);
        flex.Close();
        flex.Close();
    }
    EXPECT_EQ(calls(FileCall::Write), 0u);
    EXPECT_EQ(Get("SET.FUN"), before);
}

TEST_F(Flex, ClearEntryAndSetTextReachTheFile)
{
    std::string bytes = Sample();
    bytes.replace(12, 3, "abc");
    Put("SET.FUN", bytes);
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("SET.FUN", 2, 0), 0);
        flex.ClearEntry(0);
        flex.SetText("XY");
        EXPECT_EQ(flex.EntrySize(0), 0u);
    }
    const std::string after = Get("SET.FUN");
    EXPECT_EQ(after.substr(12, 4), std::string("XYc\0", 4)) << "the third character stays";
    EXPECT_EQ(after.substr(64, 8), FlexEntryBytes(0, 0));
    EXPECT_EQ(after.substr(88, 10), Pattern(10, 1)) << "the data stay as dead space";
}

TEST_F(Flex, SetTextFillsAtMost52BytesWithoutATerminator)
{
    Put("SET.FUN", Sample());
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("SET.FUN", 2, 0), 0);
        flex.SetText(std::string(60, 'T').c_str());
    }
    const std::string after = Get("SET.FUN");
    EXPECT_EQ(after.substr(12, 52), std::string(52, 'T'));
    EXPECT_EQ(after.substr(64), Sample().substr(64)) << "the index is not overrun";
}

TEST_F(Flex, CopyEntryMovesTheDataAndTheIndexReachesTheFile)
{
    Put("SRC.FUN", Sample());
    {
        FlexFile source;
        FlexFile destination;
        ASSERT_EQ(source.Open("SRC.FUN", 0, 0), 0);
        ASSERT_EQ(destination.Open("DST.FUN", 2, 4), 0);
        FlexFile::CopyEntry(source, 2, destination);      // to entry 2
        FlexFile::CopyEntry(source, 0, destination, 3);
        FlexFile::CopyEntry(source, 1, destination, 0);   // no data: nothing copied
        EXPECT_EQ(destination.EntrySize(2), 6u);
        EXPECT_EQ(destination.EntryOffset(2), 96);
        EXPECT_EQ(destination.EntryOffset(3), 102);
        EXPECT_EQ(destination.EntrySize(0), 0u);
    }
    const std::string expected = FlexHeaderBytes(4, 96) + FlexEntryBytes(0, 0) + FlexEntryBytes(0, 0) +
                                 FlexEntryBytes(96, 6) + FlexEntryBytes(102, 10) + Pattern(6, 2) + Pattern(10, 1);
    EXPECT_EQ(Get("DST.FUN"), expected);
}

TEST_F(Flex, CopyEntryWithinOneFileKeepsTheSource)
{
    Put("SET.FUN", Sample());
    const size_t end = Sample().size();
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("SET.FUN", 2, 0), 0);
        FlexFile::CopyEntry(flex, 0, flex, 1);
        EXPECT_EQ(flex.EntryOffset(1), static_cast<int32_t>(end));
    }
    const std::string after = Get("SET.FUN");
    EXPECT_EQ(after.substr(72, 8), FlexEntryBytes(static_cast<uint32_t>(end), 10));
    EXPECT_EQ(after.substr(end), Pattern(10, 1));
    EXPECT_EQ(after.substr(88, 10), Pattern(10, 1));
}

TEST_F(Flex, AnIndexCutShortGivesTheShortReadStatus)
{
    // Cut inside entry 1's 8 bytes.
    const std::string cut = Sample().substr(0, 64 + 8 + 3);
    Put("CUT.FUN", cut);
    {
        FlexFile flex;
        EXPECT_EQ(flex.Open("CUT.FUN", 2, 0), kDosHandleEof);
        EXPECT_EQ(flex.IndexSize(), 3);
        EXPECT_EQ(flex.EntryOffset(0), 88);
        EXPECT_EQ(flex.EntrySize(0), 10u);
        EXPECT_EQ(flex.EntrySize(2), 0u) << "what was not read stays cleared";
        flex.ClearEntry(0);
        flex.Close();
    }
    EXPECT_EQ(Get("CUT.FUN"), cut) << "a Flex file in error writes nothing";
}

TEST_F(Flex, AnEntryOutsideTheIndexIsIgnored)
{
    const std::string before = Sample();
    Put("SET.FUN", before);
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("SET.FUN", 2, 0), 0);
        for (int16_t entry : {int16_t{-1}, int16_t{3}, int16_t{32767}, int16_t{-32768}}) {
            EXPECT_EQ(flex.EntrySize(entry), 0u) << entry;
            EXPECT_EQ(flex.EntryOffset(entry), 0) << entry;
            std::string buffer(4, '#');
            EXPECT_EQ(flex.ReadEntry(buffer.data(), entry), 0u);
            EXPECT_EQ(buffer, "####");
            EXPECT_EQ(flex.WriteEntry("abcd", entry, 4), 0u);
            flex.SetEntrySize(entry, 9);
            flex.ClearEntry(entry);
            if (entry != -1) {  // -1 names the source's own number
                FlexFile::CopyEntry(flex, 0, flex, entry);
            }
            FlexFile::CopyEntry(flex, entry, flex, 0);
            FlexFile::CopyEntry(flex, entry, flex, -1);
        }
        EXPECT_EQ(flex.indexChanged, 0);
        EXPECT_EQ(flex.EntrySize(0), 10u);
    }
    EXPECT_EQ(Get("SET.FUN"), before);
}

TEST_F(Flex, AFullIndexOf32767EntriesWorks)
{
    const std::string data = Pattern(3, 5);
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("BIG.FUN", 2, 32767), 0);
        EXPECT_EQ(flex.header.dataOffset, 64u + 8u * 32767u);
        EXPECT_EQ(flex.WriteEntry(data.data(), 32766, 3), 3u);
    }
    const std::string after = Get("BIG.FUN");
    ASSERT_EQ(after.size(), 64u + 8u * 32767u + 3u);
    EXPECT_EQ(GetU16(after, 6), 32767u);
    EXPECT_EQ(GetU32(after, 8), 64u + 8u * 32767u);
    FlexFile flex;
    ASSERT_EQ(flex.Open("BIG.FUN", 0, 0), 0);
    std::string got(3, '\0');
    EXPECT_EQ(flex.ReadEntry(got.data(), 32766), 3u);
    EXPECT_EQ(got, data);
}

TEST_F(Flex, ANegativeEntryOffsetNeitherReadsNorWritesElsewhere)
{
    const std::string before = FlexHeaderBytes(2, 80) + FlexEntryBytes(0xFFFFFFF0u, 4) + FlexEntryBytes(80, 4) + "good";
    Put("NEG.FUN", before);
    {
        FlexFile flex;
        ASSERT_EQ(flex.Open("NEG.FUN", 2, 0), 0);
        // Open left the file at the end of the index, where "good" lies.
        std::string buffer(4, '#');
        EXPECT_EQ(flex.ReadEntry(buffer.data(), 0), 0u);
        EXPECT_EQ(buffer, "####");
        EXPECT_EQ(flex.WriteEntry("evil", 0, 4), 0u);
        EXPECT_EQ(flex.ReadEntry(buffer.data(), 1), 4u);
        EXPECT_EQ(buffer, "good");
        // Neither as the source nor as the destination of a copy.
        FlexFile::CopyEntry(flex, 0, flex, 1);
        FlexFile::CopyEntry(flex, 1, flex, 0);
        EXPECT_EQ(flex.EntrySize(1), 4u);
    }
    const std::string after = Get("NEG.FUN");
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.find("evil"), std::string::npos);
}

TEST_F(Flex, AnAppendCostsOneSeekAndOneWrite)
{
    FlexFile flex;
    ASSERT_EQ(flex.Open("NEW.FUN", 2, 100), 0);
    CallCounter calls;
    const std::string data = Pattern(50);
    for (int16_t e = 1; e < 100; ++e) {
        flex.WriteEntry(data.data(), e, 50);
    }
    EXPECT_EQ(calls(FileCall::Seek), 99u);
    EXPECT_EQ(calls(FileCall::Write), 99u);
    calls.Reset();
    flex.Close();
    EXPECT_EQ(calls(FileCall::Write), 1u) << "header and index in one write";
}

struct ReportCase {
    const char* what;
    std::string bytes;  // "-": no file
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const ReportCase& c, std::ostream* out)
{
    *out << c.what;
}

class FlexReport : public Flex, public testing::WithParamInterface<ReportCase> {};

TEST_P(FlexReport, EndsInTheFatalReport)
{
    const ReportCase& c = GetParam();
    if (c.bytes != "-") {
        Put("IN.FUN", c.bytes);
    }
    std::vector<std::string> args = {"flex", "IN.FUN"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = Driver(args);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err.find("done"), std::string::npos);
}

const std::string kSample = MakeFlex({"0123456789", "", "abcdef"});
const std::string kBadSize = FileReport("IN.FUN", "Invalid Flex index size.");

INSTANTIATE_TEST_SUITE_P(
    Reports, FlexReport,
    testing::Values(
        ReportCase{"wrongMagic", "FILP" + kSample.substr(4), {"0", "0"}, FileReport("IN.FUN", "Invalid Flex Format")},
        ReportCase{"wadFile", "IWAD" + kSample.substr(4), {"2", "3"}, FileReport("IN.FUN", "Invalid Flex Format")},
        ReportCase{"oneByte", "G", {"2", "3"}, FileReport("IN.FUN", "Invalid Flex Format")},
        ReportCase{"emptyReadOnly", "", {"0", "0"},
                   FileReport("IN.FUN", "No Index size of New Flex file.") + "IN.FUN is empty.\n"},
        ReportCase{"emptyNegative", "", {"2", "-3"},
                   FileReport("IN.FUN", "No Index size of New Flex file.") + "IN.FUN is empty.\n"},
        ReportCase{"missingReadOnly", "-", {"0", "3"}, FileReport("IN.FUN", "File does not exist")},
        ReportCase{"negativeSize", FlexHeaderBytes(-1, 56) + std::string(64, '\0'), {"0", "0"}, kBadSize},
        ReportCase{"mostNegative", FlexHeaderBytes(-32768, 0) + std::string(64, '\0'), {"2", "0"}, kBadSize},
        ReportCase{"moreThanTheFileHolds", FlexHeaderBytes(32767, 56) + std::string(500, '\0'), {"0", "0"}, kBadSize},
        // A full disk: what a write could not store is not passed over.
        ReportCase{"shortEntryWrite", kSample, {"2", "0", "fault", "write:1=short:3", "write", "1", "10"},
                   FileReport("IN.FUN", "Write Error")},
        ReportCase{"shortIndexWrite", kSample, {"2", "0", "write", "1", "5", "fault", "write:1=short:70", "close", "0"},
                   FileReport("IN.FUN", "Write Error")},
        ReportCase{"readCut", kSample.substr(0, 70), {"0", "0", "read", "0"}, FileReport("IN.FUN", "Read Error")},
        ReportCase{"writeCut", kSample.substr(0, 70), {"2", "0", "write", "2", "3"},
                   FileReport("IN.FUN", "Write Error")}),
    [](const auto& p) { return std::string(p.param.what); });

} // namespace
