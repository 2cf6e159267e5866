/*
 * Checks BaseFile against real files in a temporary directory, mostly through a RecordingHandler
 * that logs the handler calls each operation makes. A test puts a file down, opens it, usually
 * drops the calls the open made, then runs an operation and compares its result, the logged calls
 * and the bytes left on disk. The status field runs through all of it: 1 is a file not open, 0 an
 * open file in order, and a DOS error code stays until the next Open. Large transfers are split
 * into pieces of at most 0x8000 bytes, and CopyRange puts its own larger pieces on top of that.
 */
#include "file/basefile.h"
#include "file/faultplan.h"
#include "file/recordinghandler.h"
#include "tests/file/filetest.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The recorder is a fixture member so that it outlives the BaseFile objects local to a test body:
// their destructors still close through it.
class Base : public InTempDir {
protected:
    RecordingHandler recorder;
    // Opens through the recorder and forgets the calls the open made.
    void OpenRecorded(BaseFile& file, const char* path, int16_t mode)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // the calls of the open still in the log.
        ASSERT_EQ(file.Open(path, mode, &recorder), 0);
        recorder.Clear();
    }
};

// The pieces must add up to count, none above 0x8000. 70000 splits into 32768, 32768 and 4464.
struct PieceCase {
    uint32_t count;
    std::vector<uint32_t> pieces;  // each at the sum of the previous ones
};

class BasePieces : public Base, public testing::WithParamInterface<PieceCase> {};

TEST_P(BasePieces, ReadsMoveInPiecesIntoConsecutivePartsOfOneBuffer)
{
    const PieceCase& c = GetParam();
    // Five bytes more than are asked for, so a read that ran past the count would find data to
    // overrun the buffer with.
    const std::string bytes = Pattern(c.count + 5);
    Put("BIG.BIN", bytes);
    BaseFile file;
    OpenRecorded(file, "BIG.BIN", 0);
    // The extra byte is a guard behind the count, and it keeps the vector from being empty when
    // the count is 0.
    std::vector<char> buffer(c.count + 1, '\x7f');

    EXPECT_EQ(file.Read(buffer.data(), c.count), c.count);
    auto reads = recorder.Calls(FileCall::Read);
    ASSERT_EQ(reads.size(), c.pieces.size());
    uint32_t at = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].count, c.pieces[i]) << i;
        // Comparing pointers shows that the pieces go straight into the caller's buffer. For
        // 0x8001 bytes the first lands at offset 0 and the second at 0x8000.
        EXPECT_EQ(reads[i].buffer, buffer.data() + at) << i;
        at += c.pieces[i];
    }
    EXPECT_EQ(std::string(buffer.data(), c.count), bytes.substr(0, c.count));
    EXPECT_EQ(buffer[c.count], '\x7f') << "written past the count";
    EXPECT_EQ(file.status, 0);
}

TEST_P(BasePieces, WritesMoveInTheSamePieces)
{
    const PieceCase& c = GetParam();
    const std::string bytes = Pattern(c.count, 3);
    BaseFile file;
    OpenRecorded(file, "OUT.BIN", 2);

    EXPECT_EQ(file.Write(bytes.data(), c.count), c.count);
    auto writes = recorder.Calls(FileCall::Write);
    ASSERT_EQ(writes.size(), c.pieces.size());
    uint32_t at = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].count, c.pieces[i]) << i;
        // The handler must be given the caller's own bytes, each piece starting where the previous
        // one ended.
        EXPECT_EQ(writes[i].buffer, bytes.data() + at) << i;
        at += c.pieces[i];
    }
    file.Close();
    EXPECT_EQ(Get("OUT.BIN"), bytes);
}

// The counts sit on the edges of the split: 0 makes no handler call, 0x8000 is one piece with no
// empty one behind it, and 0x8001 leaves a second piece of a single byte.
INSTANTIATE_TEST_SUITE_P(Counts, BasePieces,
                         testing::Values(PieceCase{0, {}}, PieceCase{1, {1}}, PieceCase{0x8000, {0x8000}},
                                         PieceCase{0x8001, {0x8000, 1}},
                                         PieceCase{3 * 0x8000, {0x8000, 0x8000, 0x8000}},
                                         PieceCase{70000, {0x8000, 0x8000, 70000 - 0x10000}}));

TEST_F(Base, AShortReadShowsInTheTotalOnlyAndEveryPieceIsStillAskedFor)
{
    Put("SHORT.BIN", Pattern(40));
    BaseFile file;
    OpenRecorded(file, "SHORT.BIN", 0);
    std::vector<char> buffer(0x10000 + 100);
    EXPECT_EQ(file.Read(buffer.data(), 100), 40u);
    // Unlike ReadByte at the end of a file, a short Read leaves status at 0, so a caller has to
    // compare the returned total with what it asked for.
    EXPECT_EQ(file.status, 0);

    ASSERT_EQ(file.Seek(0, 0), 0);
    recorder.Clear();
    EXPECT_EQ(file.Read(buffer.data(), 0x10000 + 100), 40u);
    // 0x10000 + 100 bytes are asked for as 0x8000, 0x8000 and 100. The first piece already comes
    // back with 40 bytes, yet the other two are still requested and add nothing.
    EXPECT_EQ(recorder.Count(FileCall::Read), 3u);
    EXPECT_EQ(file.status, 0);
}

TEST_F(Base, WriteOnAReadOnlyFileWritesNothing)
{
    Put("RO.WAD", "unchanged");
    BaseFile file;
    OpenRecorded(file, "RO.WAD", 0);
    EXPECT_EQ(file.Write("XXXX", 4), 0u);
    // A file opened with mode 0 turns the write down before the handler is reached, so there is no
    // handler error to pick up and status stays 0.
    EXPECT_EQ(recorder.Count(FileCall::Write), 0u);
    file.WriteByte('X');
    EXPECT_EQ(recorder.Count(FileCall::Write), 0u);
    EXPECT_EQ(file.status, 0);
    file.Close();
    EXPECT_EQ(Get("RO.WAD"), "unchanged");
}

TEST_F(Base, ConstructionLeavesAClosedFileOnTheDosHandler)
{
    BaseFile file;
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.mustExist, 1);
    EXPECT_EQ(file.handler, &dosFileHandler);
    EXPECT_STREQ(file.fileName, "");
    // On a file that is not open these calls give 0, which is also a valid position, length and
    // byte. Only status tells the two apart.
    EXPECT_EQ(file.Seek(0, 2), 0);
    EXPECT_EQ(file.Size(), 0);
    EXPECT_EQ(file.ReadByte(), 0);
}

TEST_F(Base, ModeTwoCreatesAMissingFileEmptyAndOpensIt)
{
    BaseFile file;
    EXPECT_EQ(file.Open("NEW.WAD", 2, &recorder), 0);
    EXPECT_STREQ(file.fileName, "NEW.WAD");
    EXPECT_EQ(file.mode, 2);
    EXPECT_TRUE(Exists("NEW.WAD"));
    EXPECT_EQ(file.Size(), 0);
    // The probe found nothing and closed nothing; only the new file's handle
    // was closed before the open.
    auto log = recorder.log;
    // Four entries are indexed below. There may be more, since the Size call above came before the
    // log was copied.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].call, FileCall::Open);
    EXPECT_EQ(log[0].result, 0);
    EXPECT_EQ(log[1].call, FileCall::Create);
    EXPECT_EQ(log[2].call, FileCall::Close);
    // The handle closed is the one Create returned; the file then works on a fresh handle from the
    // second open.
    EXPECT_EQ(log[2].handle, log[1].result);
    EXPECT_EQ(log[3].call, FileCall::Open);
    EXPECT_EQ(file.handle, log[3].result);
    EXPECT_EQ(recorder.Count(FileCall::Close), 1u);
}

TEST_F(Base, ModeTwoOfAnExistingFileKeepsItsContents)
{
    Put("KEEP.WAD", "contents");
    BaseFile file;
    // The lower case name finds KEEP.WAD. Had the probe missed it, mode 2 would have gone on to
    // Create and emptied the file.
    ASSERT_EQ(file.Open("keep.wad", 2, &recorder), 0);
    EXPECT_EQ(recorder.Count(FileCall::Create), 0u);
    EXPECT_EQ(file.Size(), 8);
}

TEST_F(Base, AProbeOfAMissingPathLeavesOtherFilesOpen)
{
    Put("FIRST.WAD", "first");
    BaseFile first;
    OpenRecorded(first, "FIRST.WAD", 0);
    BaseFile second;
    ASSERT_EQ(second.Open("SECOND.WAD", 2, &recorder), 0);
    for (const RecordedCall& close : recorder.Calls(FileCall::Close)) {
        EXPECT_NE(close.handle, first.handle);
    }
    // Reading through the first file shows that its handle still works, whatever the log says
    // about closes.
    char buffer[5] = {};
    EXPECT_EQ(first.Read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "first");
}

TEST_F(Base, ModeOneOfAMissingFileLeavesTheErrorCodeWithoutAReport)
{
    BaseFile file;
    EXPECT_EQ(file.Open("NONE.WAD", 1, &recorder), kDosFileNotFound);
    EXPECT_EQ(file.status, kDosFileNotFound);
    // Mode 1 has no create step, unlike mode 2, so the missing file stays missing.
    EXPECT_FALSE(Exists("NONE.WAD"));
    EXPECT_EQ(file.Seek(0, 0), 0);
}

TEST_F(Base, ModeZeroWithoutMustExistGivesTheErrorCode)
{
    BaseFile file;
    // The third argument ends up in mustExist. With 0 there, the failed open comes back as a plain
    // error code.
    EXPECT_EQ(file.Open("NONE.WAD", 0, 0, &dosFileHandler), kDosFileNotFound);
    EXPECT_EQ(file.mustExist, 0);
    // A constructor has no return value, so its failure can only be read from status. The missing
    // directory gives the path code, not the file code.
    BaseFile constructed("NODIR\\NONE.WAD", 0, 0);
    EXPECT_EQ(constructed.status, kDosPathNotFound);
}

TEST_F(Base, AnErrorSticksUntilTheNextOpen)
{
    Put("ONE.BIN", "\x01");
    BaseFile file;
    OpenRecorded(file, "ONE.BIN", 0);
    EXPECT_EQ(file.ReadByte(), 1);
    EXPECT_EQ(file.status, 0);
    // At the end the byte counts as 0 and the short read sticks.
    EXPECT_EQ(file.ReadByte(), 0);
    EXPECT_EQ(file.status, kDosHandleEof);
    // Kept because Close will not release it while the file is in error; the test has to close it
    // by hand further down.
    const int16_t keptHandle = file.handle;

    // A successful call later does not clear it.
    Put("OTHER.BIN", "x");
    // An open and a close that succeed overwrite the handler's last error. RefreshStatus must
    // still keep the code the file already holds.
    int16_t other = dosFileHandler.Open("OTHER.BIN", 0);
    dosFileHandler.Close(other);
    EXPECT_EQ(file.RefreshStatus(), kDosHandleEof);
    EXPECT_EQ(file.Seek(0, 0), 0);
    EXPECT_EQ(file.Size(), 0);
    EXPECT_EQ(file.ReadByte(), 0);

    // Close leaves a file in error alone: its handle stays open.
    recorder.Clear();
    file.Close();
    EXPECT_EQ(recorder.Count(FileCall::Close), 0u);
    EXPECT_EQ(file.status, kDosHandleEof);
    char byte = 0;
    // Seeking and reading through the bare handle proves that it was left open.
    EXPECT_EQ(dosFileHandler.Seek(keptHandle, 0, 0), 0);
    EXPECT_EQ(dosFileHandler.Read(&byte, 1, keptHandle), 1);
    EXPECT_EQ(byte, 1);
    dosFileHandler.Close(keptHandle);

    // Open starts afresh: the old error is gone and the first byte can be read again.
    EXPECT_EQ(file.Open("ONE.BIN", 0, &recorder), 0);
    EXPECT_EQ(file.ReadByte(), 1);
}

TEST_F(Base, CloseTwiceAndDestructionOfAClosedFileDoNothing)
{
    Put("C.WAD", "c");
    {
        // The inner block makes the destructor run before the count is checked again.
        BaseFile file;
        OpenRecorded(file, "C.WAD", 0);
        file.Close();
        EXPECT_EQ(file.status, 1);
        file.Close();
        EXPECT_EQ(recorder.Count(FileCall::Close), 1u);
    }
    EXPECT_EQ(recorder.Count(FileCall::Close), 1u);
    {
        BaseFile file;
        // Opening through the helper clears the log, so the one close counted below comes from
        // this object's destructor.
        OpenRecorded(file, "C.WAD", 0);
    }
    EXPECT_EQ(recorder.Count(FileCall::Close), 1u) << "destruction closes an open file";
}

TEST_F(Base, SizeGivesTheLengthAndKeepsThePosition)
{
    Put("S.BIN", Pattern(1234));
    BaseFile file;
    OpenRecorded(file, "S.BIN", 0);
    ASSERT_EQ(file.Seek(100, 0), 100);
    EXPECT_EQ(file.Size(), 1234);
    // Moving by 0 from the current position is how the position is asked for; it must still be 100
    // after Size.
    EXPECT_EQ(file.Seek(0, 1), 100);
    EXPECT_EQ(file.ReadByte(), static_cast<int16_t>(Pattern(1234)[100]));
}

TEST_F(Base, ByteReadsAreSignedAndByteWritesGoOut)
{
    Put("B.BIN", std::string("\xff\x7f\x80", 3));
    BaseFile file;
    OpenRecorded(file, "B.BIN", 2);
    // The byte is widened with its sign: 0xff gives -1 and 0x80 gives -128, so -1 does not mean
    // the end of the file.
    EXPECT_EQ(file.ReadByte(), -1);
    EXPECT_EQ(file.ReadByte(), 127);
    EXPECT_EQ(file.ReadByte(), -128);
    // Three reads have moved the position to 3, so this byte is appended as the fourth.
    file.WriteByte(0xAB);
    EXPECT_EQ(file.status, 0);
    file.Close();
    EXPECT_EQ(Get("B.BIN"), std::string("\xff\x7f\x80\xab", 4));
}

TEST_F(Base, RenameReopensTheFileUnderItsNewName)
{
    Put("OLD.WAD", "data");
    BaseFile file;
    OpenRecorded(file, "OLD.WAD", 2);
    file.Rename("NEW.WAD");
    EXPECT_EQ(file.status, 0);
    EXPECT_STREQ(file.fileName, "NEW.WAD");
    EXPECT_EQ(file.mode, 2);
    // The reopen goes to the default handler, not the one the file was opened with, so later calls
    // no longer show in the recorder.
    EXPECT_EQ(file.handler, &dosFileHandler);
    EXPECT_FALSE(Exists("OLD.WAD"));
    EXPECT_EQ(file.Size(), 4);
}

TEST_F(Base, AFailedRenameLeavesTheFileInErrorAndOpensNothingElse)
{
    Put("OLD.WAD", "data");
    Put("TAKEN.WAD", "taken");
    BaseFile file;
    OpenRecorded(file, "OLD.WAD", 2);
    file.Rename("TAKEN.WAD");
    EXPECT_EQ(file.status, kDosAccessDenied);
    // The name stays the old one when the rename fails, and mode 2 must not go on to open the file
    // that already has the new name.
    EXPECT_STREQ(file.fileName, "OLD.WAD");
    EXPECT_EQ(Get("OLD.WAD"), "data");
    EXPECT_EQ(Get("TAKEN.WAD"), "taken");

    // Into a missing directory mode 2 would otherwise create an empty file.
    BaseFile other;
    OpenRecorded(other, "TAKEN.WAD", 2);
    other.Rename("NODIR\\X.WAD");
    EXPECT_EQ(other.status, kDosPathNotFound);
    EXPECT_EQ(Get("TAKEN.WAD"), "taken");
}

TEST_F(Base, RenameOfAFileNotOpenDoesNothing)
{
    Put("OLD.WAD", "data");
    BaseFile file;
    file.Rename("NEW.WAD");
    EXPECT_EQ(file.status, 1);
    EXPECT_TRUE(Exists("OLD.WAD"));
}

TEST_F(Base, APathLongerThanTheFileNameFieldIsNeverCut)
{
    // Also a name of the most characters a Linux name holds.
    const std::string longName(300, 'L');
    // This is the long name cut to 255 characters. An open that used the cut name would find this
    // file and take it for the one asked for.
    Put(longName.substr(0, 255), "other");
    BaseFile file;
    EXPECT_EQ(file.Open(longName.c_str(), 2, &recorder), kDosPathNotFound);
    EXPECT_EQ(std::strlen(file.fileName), 255u);
    // The path is refused before any handler call, so nothing is probed or created.
    EXPECT_EQ(recorder.log.size(), 0u);
    EXPECT_EQ(Get(longName.substr(0, 255)), "other");

    // 255 characters is the longest path that still fits, and it must work.
    const std::string fits(255, 'F');
    EXPECT_EQ(file.Open(fits.c_str(), 2, &recorder), 0);
    EXPECT_TRUE(Exists(fits));
}

// CopyRange: the result must equal a model copy, and the pieces must go in
// the order the direction rule gives.
struct CopyCase {
    const char* name;
    int32_t fileSize;
    int32_t from;
    int32_t to;
    int32_t length;
    // Given to LimitCopyBuffer. With SIZE_MAX the pieces are up to 64000 bytes; with 16000 the
    // size is halved until it fits: 64000, 32000, 16000.
    size_t bufferLimit;
    std::vector<int32_t> readOffsets;  // where each piece is read, in order
    std::vector<uint32_t> pieceSizes;
};

class BaseCopy : public Base, public testing::WithParamInterface<CopyCase> {};

TEST_P(BaseCopy, WithinOneFileEqualsAMoveOfTheBytes)
{
    const CopyCase& c = GetParam();
    const std::string before = Pattern(static_cast<size_t>(c.fileSize));
    Put("COPY.BIN", before);
    FaultPlan plan;
    plan.LimitCopyBuffer(c.bufferLimit);
    plan.Install();

    BaseFile file;
    OpenRecorded(file, "COPY.BIN", 2);
    file.CopyRange(c.from, c.to, c.length);
    EXPECT_EQ(file.status, 0);

    std::vector<int32_t> readAt;
    std::vector<uint32_t> sizes;
    // Holds the offset of the latest seek. The seek before a piece's write sets it too, but the
    // next piece's own seek replaces it before the next read.
    int32_t lastSeek = -1;
    bool pieceStarts = false;
    for (const RecordedCall& call : recorder.log) {
        if (call.call == FileCall::Seek) {
            lastSeek = call.offset;
            pieceStarts = true;
        } else if (call.call == FileCall::Read) {
            // A piece above 0x8000 reaches the handler in two reads.
            if (pieceStarts) {
                readAt.push_back(lastSeek);
                sizes.push_back(0);
                pieceStarts = false;
            }
            // A 64000 byte piece arrives as reads of 32768 and 31232 with no seek between them,
            // and both are added to the same entry.
            sizes.back() += call.count;
        }
    }
    EXPECT_EQ(readAt, c.readOffsets);
    EXPECT_EQ(sizes, c.pieceSizes);
    file.Close();

    std::string expected = before;
    if (c.length > 0) {
        const size_t end = static_cast<size_t>(c.to + c.length);
        // A target beyond the end grows the file: 900 + 500 makes 1400 bytes out of 1000.
        if (expected.size() < end) {
            expected.resize(end);
        }
        // The bytes are taken from the untouched copy, so an overlapping range is expected to
        // behave like memmove.
        expected.replace(static_cast<size_t>(c.to), static_cast<size_t>(c.length),
                         before.substr(static_cast<size_t>(c.from), static_cast<size_t>(c.length)));
    }
    EXPECT_EQ(Get("COPY.BIN"), expected);
}

// When the target lies ahead of the source and overlaps it, the last piece goes first, so no
// source byte is overwritten before it is read: 100000 bytes are read at 36000 and then at 0. A
// target behind the source, or one that does not overlap, is copied forwards. Equal offsets and a
// length of 0 read nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BaseCopy,
    testing::Values(
        CopyCase{"OverlapFromBehindOnePiece", 200, 0, 10, 100, SIZE_MAX, {0}, {100}},
        CopyCase{"OverlapFromAheadOnePiece", 200, 10, 0, 100, SIZE_MAX, {10}, {100}},
        CopyCase{"BackwardsLastPieceFirst", 100020, 0, 10, 100000, SIZE_MAX, {36000, 0}, {64000, 36000}},
        CopyCase{"ForwardsAboveOneBuffer", 100020, 10, 0, 100000, SIZE_MAX, {10, 64010}, {64000, 36000}},
        CopyCase{"DisjointGoesForwards", 300000, 0, 200000, 100000, SIZE_MAX, {0, 64000}, {64000, 36000}},
        // 64000 halved twice.
        CopyCase{"QuarterBufferBackwards", 100010, 0, 10, 100000, 16000,
                 {84000, 68000, 52000, 36000, 20000, 4000, 0},
                 {16000, 16000, 16000, 16000, 16000, 16000, 4000}},
        CopyCase{"QuarterBufferForwards", 100010, 10, 0, 100000, 16000,
                 {10, 16010, 32010, 48010, 64010, 80010, 96010},
                 {16000, 16000, 16000, 16000, 16000, 16000, 4000}},
        // A short length is halved from itself.
        CopyCase{"ShortLengthHalvedFromItself", 50010, 0, 10, 50000, 16000, {37500, 25000, 12500, 0},
                 {12500, 12500, 12500, 12500}},
        CopyCase{"PastTheEndGrowsTheFile", 1000, 0, 900, 500, SIZE_MAX, {0}, {500}},
        CopyCase{"EqualOffsets", 1000, 5, 5, 500, SIZE_MAX, {}, {}},
        CopyCase{"LengthZero", 1000, 0, 10, 0, SIZE_MAX, {}, {}}),
    [](const testing::TestParamInfo<CopyCase>& p) { return std::string(p.param.name); });

TEST_F(Base, CopyRangeBetweenTwoFilesGoesForwardsAndZeroFillsWhatIsMissing)
{
    Put("SRC.BIN", Pattern(70000));
    Put("DST.BIN", std::string(10, 'd'));
    BaseFile source;
    OpenRecorded(source, "SRC.BIN", 0);
    BaseFile target;
    ASSERT_EQ(target.Open("DST.BIN", 2, &dosFileHandler), 0);

    // The bytes start at offset 5 of the target, which grows from 10 to 5 + 70000 bytes.
    target.CopyRange(0, 5, 70000, &source);
    EXPECT_EQ(target.Size(), 70005);
    // The source ends early: its missing bytes arrive as zeros.
    target.CopyRange(69990, 70005, 20, &source);
    target.Close();
    const std::string result = Get("DST.BIN");
    EXPECT_EQ(result.substr(0, 5), "ddddd");
    EXPECT_EQ(result.substr(5, 70000), Pattern(70000));
    // Of the 20 bytes asked for from 69990, the source has 10; the other 10 are zeros.
    EXPECT_EQ(result.substr(70005), Pattern(70000).substr(69990) + std::string(10, '\0'));
    EXPECT_EQ(Get("SRC.BIN"), Pattern(70000));
}

} // namespace
