/*
 * Exercises WadFile on real files: a test lays down the bytes of a WAD with Put, opens it, reads
 * or changes records, and compares the object's answers or the file's bytes afterwards. A record
 * write stores its data at once and marks the directory in memory as changed; Flush, Close or the
 * destructor then writes the directory, followed by the header. Edits of names, sizes and offsets
 * stay in memory until something marks the directory changed. This is why many tests end an inner
 * block before they look at the file. Failures that end the process run in the separate driver
 * program and are judged by its exit status and output.
 */
#include "format/wadfile.h"
#include "tests/format/formattest.h"

#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using namespace formattest;

namespace {

class Wad : public InTempDir {
protected:
    // As the tests below see it, the sample holds TROOA1 at index 0, SHTGA0 at index 1 with 20
    // bytes at offset 22, and an empty slot 2 without a place.
    std::string Sample() { return SampleWad(); }
    // RecordName points at the raw 8-byte field, which has no terminator when the name fills it,
    // so the length is given here and trailing NULs are kept. Compare the result with Name8 or a
    // string of eight characters. A null pointer has to be caught first, as std::string cannot be
    // built from one.
    std::string Record(const WadFile& wad, int16_t index)
    {
        const char* name = wad.RecordName(index);
        return name ? std::string(name, 8) : std::string("(null)");
    }
};

// There is no file to begin with: mode 2 with a size of 3 creates one of three slots. Until a
// directory has been written, the header gives its offset as 0.
TEST_F(Wad, ANewFileOfThreeSlotsIsTheWorkedExampleByteForByte)
{
    const std::string a = Pattern(10, 7);
    const std::string b = Pattern(20, 9);
    {
        WadFile wad;
        ASSERT_EQ(wad.Open("NEW.WAD", 2, 3), 0);
        EXPECT_EQ(Get("NEW.WAD"), WadHeaderBytes(3, 0)) << "the header is written at once";
        wad.SetRecordName(0, "FIRST");
        wad.SetRecordName(1, "SECOND");
        wad.WriteRecord(a.data(), 10, 0);
        wad.WriteRecord(b.data(), 20, 1);
        EXPECT_EQ(wad.RecordOffset(0), 12);
        EXPECT_EQ(wad.RecordOffset(1), 22);
        wad.Close();
    }
    // The directory starts where the data ends, 12 + 10 + 20 = 42. The unused third slot is
    // written too, as 16 zero bytes.
    const std::string expected = WadHeaderBytes(3, 42) + a + b + WadEntryBytes(12, 10, "FIRST") +
                                 WadEntryBytes(22, 20, "SECOND") + std::string(16, '\0');
    EXPECT_EQ(Get("NEW.WAD"), expected);
}

// Offset 0 means that the slot has no place yet. The size is set to 100 so that 10 bytes would
// pass a test of the size alone; without a look at the offset they would be written over the
// header.
TEST_F(Wad, ASlotWithoutAPlaceIsAppendedWhateverItsSize)
{
    const std::string before = Sample();
    Put("DOOM.WAD", before);
    WadFile wad;
    ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
    wad.SetRecordSize(2, 100);
    const std::string data = Pattern(10, 3);
    wad.WriteRecord(data.data(), 10, 2);
    // The data goes to the end of the file as it stands, behind the old directory, so this write
    // does not touch that directory.
    EXPECT_EQ(wad.RecordOffset(2), static_cast<int32_t>(before.size()));
    EXPECT_EQ(wad.RecordSize(2), 10u);
    wad.Close();
    EXPECT_EQ(Get("DOOM.WAD").substr(before.size(), 10), data);
}

// SetRecordName, SetRecordSize, SetRecordOffset, DeleteRecord and AddRecord do not mark the
// directory as changed, so Close finds nothing to write. A caller that only edits entries has to
// call MarkDirectoryChanged or write a record, or the edits end with the object.
TEST_F(Wad, DirectoryEditsAloneLeaveTheFileUnchanged)
{
    const std::string before = Sample();
    Put("DOOM.WAD", before);
    CallCounter calls;
    {
        WadFile wad;
        ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
        wad.SetRecordName(0, "RENAMED");
        wad.SetRecordSize(1, 5);
        wad.SetRecordOffset(1, 99);
        wad.DeleteRecord("SHTGA0");
        // Slot 1 was emptied by the line before and now comes ahead of the empty slot 2.
        EXPECT_EQ(wad.AddRecord("NEWONE"), 1);
        wad.Close();
    }
    EXPECT_EQ(calls(FileCall::Write), 0u);
    EXPECT_EQ(Get("DOOM.WAD"), before);
}

// PlaceRecord: data written by other means, the entry following them.
struct PlaceCase {
    const char* name;
    int32_t offset;  // -1: the record's own
    uint32_t size;   // UINT32_MAX: the record's own
    // What the caller tells PlaceRecord about the data: true when the bytes are already stored.
    // PlaceRecord is handed no data of its own.
    bool written;
    bool changed;
};

class WadPlace : public Wad, public testing::WithParamInterface<PlaceCase> {};

// A place counts as changed when data was written or when the size differs from the old one. A
// different offset alone does not count, though the entry in memory takes it.
TEST_P(WadPlace, TheDirectoryChangesWhenDataOrTheSizeDid)
{
    const PlaceCase& c = GetParam();
    const std::string before = Sample();
    Put("DOOM.WAD", before);
    WadFile wad;
    ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
    // Taken before PlaceRecord moves the entry, since the check after reopening needs the place
    // that the file may still hold.
    const int32_t old = wad.RecordOffset(1);
    const int32_t offset = c.offset < 0 ? old : c.offset;
    const uint32_t size = c.size == UINT32_MAX ? wad.RecordSize(1) : c.size;
    wad.PlaceRecord(1, offset, size, c.written);
    EXPECT_EQ(wad.DirectoryChanged(), c.changed);
    EXPECT_EQ(wad.RecordOffset(1), offset);
    EXPECT_EQ(wad.RecordSize(1), size);
    EXPECT_EQ(wad.Records()[1].offset, offset);
    // Flush has to succeed also when there is nothing to write, as in the last case.
    ASSERT_TRUE(wad.Flush());
    wad.Close();
    WadFile again;
    ASSERT_EQ(again.Open("DOOM.WAD", 0, 0), 0);
    // An unchanged directory is not written: the file keeps the old place.
    EXPECT_EQ(again.RecordOffset(1), c.changed ? offset : old);
    // This holds for the unchanged case as well, because that case passes the record's own size.
    EXPECT_EQ(again.RecordSize(1), size);
    if (!c.changed) {
        EXPECT_EQ(Get("DOOM.WAD"), before);
    }
}

// In the last case the entry moves from 22 to 4000 in memory with its 20 bytes unchanged and
// nothing written. The directory is not marked, so the reopened file still gives 22. The emptied
// case is the reverse: no data is written, but the size goes from 20 to 0, and that is enough.
INSTANTIATE_TEST_SUITE_P(Entries, WadPlace,
                         testing::Values(PlaceCase{"writtenInPlace", -1, UINT32_MAX, true, true},
                                         PlaceCase{"shrunk", -1, 3, true, true},
                                         PlaceCase{"emptied", -1, 0, false, true},
                                         PlaceCase{"aNewPlaceForNoData", 4000, UINT32_MAX, false, false}),
                         [](const testing::TestParamInfo<PlaceCase>& p) { return std::string(p.param.name); });

// The edits before the write concern slots 0 and 2 as well as the written slot 1, yet all three
// entries arrive, because the directory is written as a whole. No Close is called here; leaving
// the block does that work.
TEST_F(Wad, DirectoryEditsReachTheFileWithTheNextRecordWrite)
{
    Put("DOOM.WAD", Sample());
    {
        WadFile wad;
        ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
        EXPECT_EQ(wad.AddRecord("NEWONE"), 2);
        wad.DeleteRecord("trooa1");
        wad.SetRecordName(1, "SHTGB0");
        const std::string data = Pattern(20, 4);
        wad.WriteRecord(data.data(), 20, 1);
    }
    const auto entries = ParseWadDirectory(Get("DOOM.WAD"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ((DirEntry{0, 0, Name8("")}), entries[0]);
    // The 20 new bytes fit the record's 20, so it is rewritten in place and keeps offset 22 under
    // its new name.
    EXPECT_EQ((DirEntry{22, 20, Name8("SHTGB0")}), entries[1]);
    EXPECT_EQ((DirEntry{0, 0, Name8("NEWONE")}), entries[2]);
}

// Two entries of 16 bytes put the data at 12 + 32 = 44. Writing 3 bytes over the 6 of record B
// keeps its offset 48 and lowers only its size; the old tail "bbb" stays in the file. The header
// still gives 12, so the directory neither moves nor grows into the data.
TEST_F(Wad, ADirectoryBeforeTheDataIsRewrittenWhereItStands)
{
    // Header, directory of 2 at 12, then the data.
    const std::string before = WadHeaderBytes(2, 12) + WadEntryBytes(44, 4, "A") + WadEntryBytes(48, 6, "B") +
                               "aaaa" + "bbbbbb";
    Put("MID.WAD", before);
    {
        WadFile wad;
        ASSERT_EQ(wad.Open("MID.WAD", 2, 0), 0);
        wad.WriteRecord("XYZ", 3, 1);
    }
    const std::string expected = WadHeaderBytes(2, 12) + WadEntryBytes(44, 4, "A") + WadEntryBytes(48, 3, "B") +
                                 "aaaa" + "XYZbbb";
    EXPECT_EQ(Get("MID.WAD"), expected);
}

TEST_F(Wad, ASecondCloseAndTheDestructionDoNothing)
{
    Put("DOOM.WAD", Sample());
    CallCounter calls;
    {
        WadFile wad;
        ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
        wad.WriteRecord("abc", 3, 0);
        wad.Close();
        EXPECT_EQ(wad.status, 1);
        EXPECT_EQ(wad.RecordName(0), nullptr) << "the directory is released at Close";
        // The counter starts again after the first Close, so the total below covers the second
        // Close and the destructor alone.
        calls.Reset();
        wad.Close();
    }
    EXPECT_EQ(calls.Total(), 0u);
    EXPECT_EQ(ParseWadDirectory(Get("DOOM.WAD"))[0].size, 3u);
}

struct FindCase {
    const char* given;
    // The index expected from FindRecord, or -1 when no record has the name.
    int16_t found;
};

// Without a printer of its own, googletest shows a struct as raw bytes, here a pointer that can
// differ between runs. PrintToString also escapes the names that are not plain text.
void PrintTo(const FindCase& c, std::ostream* out)
{
    *out << testing::PrintToString(std::string(c.given));
}

class WadFind : public Wad, public testing::WithParamInterface<FindCase> {
protected:
    // The base set-up comes first, since Put then writes by a relative name. If the ASSERT below
    // fails, googletest skips the test body, so no lookup runs on a file that did not open.
    void SetUp() override
    {
        Wad::SetUp();
        std::string directory;
        // The position in this list is the index a case expects. TROOA1 stands at 0 and 8, with
        // trooa1 at 4, to show that the first match wins. The name with a NUL inside needs its
        // length spelled out, or the string would end at "AB".
        const std::vector<std::string> names = {
            "TROOA1", "ABCDEFGH", std::string("AB\0XYZ", 6), "", "trooa1", "\xC9T\xE9", "[]", "@A", "TROOA1"};
        for (const std::string& name : names) {
            directory += WadEntryBytes(0, 0, name);
        }
        // The directory follows the header directly at 12. The entries have no data, as lookups
        // need only the names.
        Put("FIND.WAD", WadHeaderBytes(static_cast<uint32_t>(names.size()), 12) + directory);
        ASSERT_EQ(wad.Open("FIND.WAD", 0, 0), 0);
    }
    WadFile wad;
};

TEST_P(WadFind, ComparesEightCharactersWithoutRegardToCase)
{
    EXPECT_EQ(wad.FindRecord(GetParam().given), GetParam().found) << GetParam().given;
}

// The bracket and backquote cases guard the folding: '{' is 0x7B and '[' is 0x5B, so clearing bit
// 0x20 in each character would wrongly make "{}" equal "[]", and "`A" equal "@A". The bytes 0xE9
// and 0xC9 differ by the same bit and must stay distinct too.
INSTANTIATE_TEST_SUITE_P(
    Names, WadFind,
    testing::Values(FindCase{"TROOA1", 0}, FindCase{"trooa1", 0}, FindCase{"TrOoA1", 0},
                    FindCase{"TROOA", -1},       // a proper beginning
                    FindCase{"TROOA12", -1},     // continues past a shorter name
                    FindCase{"abcdefgh", 1},     // the field has no terminator
                    FindCase{"ABCDEFGHIJK", 1},  // only the first 8 count
                    FindCase{"ABCDEFG", -1},
                    FindCase{"AB", 2},           // what follows the NUL is not looked at
                    FindCase{"", 3},             // the first empty slot
                    FindCase{"\xC9T\xC9", -1},   // only a-z fold
                    FindCase{"\xC9t\xE9", 5}, FindCase{"{}", -1}, FindCase{"[]", 6}, FindCase{"`A", -1},
                    FindCase{"@a", 7}, FindCase{"MISSING", -1}));

// With three slots the valid indexes are 0 to 2, so 3 is the first one past the end; the other
// values are -1 and the two ends of int16_t. Reads answer null or 0, and the setters, ReadRecord
// and WriteRecord return without touching the buffer, the directory or the file.
TEST_F(Wad, AnIndexOutsideTheDirectoryIsIgnoredEverywhere)
{
    const std::string before = Sample();
    Put("DOOM.WAD", before);
    {
        WadFile wad;
        ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
        for (int16_t index : {int16_t{-1}, int16_t{3}, int16_t{32767}, int16_t{-32768}}) {
            EXPECT_EQ(wad.RecordName(index), nullptr) << index;
            EXPECT_EQ(wad.RecordSize(index), 0u) << index;
            EXPECT_EQ(wad.RecordOffset(index), 0) << index;
            wad.SetRecordName(index, "X");
            wad.SetRecordSize(index, 7);
            wad.SetRecordOffset(index, 7);
            std::string buffer(8, '#');
            wad.ReadRecord(buffer.data(), index);
            EXPECT_EQ(buffer, std::string(8, '#')) << index;
            wad.WriteRecord("12345678", 8, index);
        }
        // WriteRecord would have marked the directory, and a stray SetRecordName would let "X" be
        // found.
        EXPECT_FALSE(wad.DirectoryChanged());
        EXPECT_EQ(wad.FindRecord("X"), -1);
    }
    EXPECT_EQ(Get("DOOM.WAD"), before);
}

// Slot 0 is nameless but still carries size 9 and offset 60. AddRecord clears the size and leaves
// the offset, so the slot is taken again with the place it had. The second call passes over KEEP
// and takes slot 2.
TEST_F(Wad, AddRecordNamesTheFirstEmptySlotAndKeepsItsPlace)
{
    std::string bytes = WadHeaderBytes(3, 12) + WadEntryBytes(60, 9, "") + WadEntryBytes(0, 0, "KEEP") +
                        WadEntryBytes(0, 0, "");
    Put("ADD.WAD", bytes);
    WadFile wad;
    ASSERT_EQ(wad.Open("ADD.WAD", 2, 0), 0);
    EXPECT_EQ(wad.AddRecord("fresh"), 0);
    EXPECT_EQ(Record(wad, 0), Name8("fresh"));
    EXPECT_EQ(wad.RecordSize(0), 0u);
    EXPECT_EQ(wad.RecordOffset(0), 60);
    EXPECT_EQ(wad.AddRecord("ANOTHER"), 2);
    EXPECT_EQ(wad.FindRecord("FRESH"), 0);
}

// Unlike AddRecord, a deletion clears name, size and offset together. A name that is not there
// changes nothing.
TEST_F(Wad, DeleteRecordEmptiesTheSlotOfTheFirstMatch)
{
    Put("DOOM.WAD", Sample());
    WadFile wad;
    ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
    wad.DeleteRecord("NOSUCH");
    EXPECT_EQ(wad.FindRecord("SHTGA0"), 1);
    wad.DeleteRecord("shtga0");
    EXPECT_EQ(Record(wad, 1), std::string(8, '\0'));
    EXPECT_EQ(wad.RecordSize(1), 0u);
    EXPECT_EQ(wad.RecordOffset(1), 0);
    EXPECT_EQ(wad.FindRecord("SHTGA0"), -1);
    // An empty name finds the first free slot, and that is now 1 instead of 2.
    EXPECT_EQ(wad.FindRecord(""), 1);
}

// Lookups go through an index of the names; every change of a name must
// reach it, and the first record of a name must stay the one found.
TEST_F(Wad, LookupsFollowEveryChangeOfAName)
{
    Put("DOOM.WAD", Sample());
    WadFile wad;
    ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
    EXPECT_EQ(wad.FindRecord("SHTGA0"), 1);
    // Two records now share a name in different case, and the lower index has to win.
    wad.SetRecordName(0, "shtga0");
    EXPECT_EQ(wad.FindRecord("SHTGA0"), 0);
    EXPECT_EQ(wad.FindRecord("TROOA1"), -1);
    // Only the first of the two goes. The index must then fall back to record 1 and not lose the
    // name altogether.
    wad.DeleteRecord("SHTGA0");
    EXPECT_EQ(wad.FindRecord("SHTGA0"), 1);
    EXPECT_EQ(wad.FindRecord(""), 0);
    EXPECT_EQ(wad.AddRecord("TROOA1"), 0);
    EXPECT_EQ(wad.FindRecord("trooa1"), 0);
    EXPECT_EQ(wad.FindRecord(""), 2);
    wad.Close();
    EXPECT_EQ(wad.FindRecord("TROOA1"), -1);
    // The same object is opened again. No record was written, so the names come from the unchanged
    // file and SHTGA0 is back at 1 only.
    ASSERT_EQ(wad.Open("DOOM.WAD", 0, 0), 0);
    EXPECT_EQ(wad.FindRecord("TROOA1"), 0);
    EXPECT_EQ(wad.FindRecord("SHTGA0"), 1);
}

TEST_F(Wad, SetRecordNameTakesAtMostEightBytesAndPadsWithNul)
{
    Put("DOOM.WAD", Sample());
    WadFile wad;
    ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
    // Exactly eight letters, so the field has no terminator. That makes it the source for the copy
    // into slot 2 below, where reading beyond eight bytes would run into the rest of the entry.
    wad.SetRecordName(0, "LONGNAME");
    wad.SetRecordName(1, "ABCDEFGHIJ");
    EXPECT_EQ(Record(wad, 1), "ABCDEFGH");
    // From another directory's unterminated field, as the install copies names.
    wad.SetRecordName(2, wad.RecordName(0));
    EXPECT_EQ(Record(wad, 2), "LONGNAME");
    wad.SetRecordName(0, "AB");
    EXPECT_EQ(Record(wad, 0), Name8("AB")) << "the rest of the field is cleared";
}

// The file opens with a nonzero status, but the two whole entries can be used. Nothing is written
// back on Close, even in mode 2, so the cut file stays as it was.
TEST_F(Wad, ADirectoryCutShortGivesTheShortReadStatus)
{
    // The third directory entry is cut after 4 of its 16 bytes.
    const std::string full = Sample();
    const std::string cut = full.substr(0, full.size() - 12);
    Put("CUT.WAD", cut);
    {
        WadFile wad;
        EXPECT_EQ(wad.Open("CUT.WAD", 2, 0), kDosHandleEof);
        EXPECT_EQ(wad.FindRecord("TROOA1"), 0);
        EXPECT_EQ(wad.FindRecord("SHTGA0"), 1);
        EXPECT_EQ(wad.RecordSize(1), 20u);
        EXPECT_EQ(wad.RecordSize(2), 0u);
        EXPECT_EQ(wad.RecordOffset(2), 0) << "the part read stays cleared";
        wad.Close();
    }
    EXPECT_EQ(Get("CUT.WAD"), cut);
}

// The size argument supplies the record count when the file has no header to read. The three slots
// exist in memory only; a read-only open must not put a header into the file.
TEST_F(Wad, AReadOnlyOpenOfAnEmptyFileHoldsEmptySlots)
{
    Put("EMPTY.WAD", "");
    WadFile wad;
    EXPECT_EQ(wad.Open("EMPTY.WAD", 0, 3), kDosHandleEof);
    EXPECT_EQ(wad.header.recordCount, 3u);
    EXPECT_EQ(wad.FindRecord(""), 0);
    EXPECT_EQ(wad.RecordOffset(2), 0);
    wad.Close();
    EXPECT_EQ(Get("EMPTY.WAD"), "");
}

// Header and entry take 28 bytes, and the 12 dots fill up to offset 40. Only 8 of the claimed 30
// bytes arrive; the buffer behind them is neither cleared nor filled.
TEST_F(Wad, AReadPastTheEndKeepsTheRestOfTheBuffer)
{
    // The record claims 30 bytes at 40; the file has 8 of them.
    Put("SHORT.WAD", WadHeaderBytes(1, 12) + WadEntryBytes(40, 30, "LONG") + std::string(12, '.') + "12345678");
    WadFile wad;
    ASSERT_EQ(wad.Open("SHORT.WAD", 0, 0), 0);
    std::string buffer(32, '#');
    wad.ReadRecord(buffer.data(), 0);
    EXPECT_EQ(buffer, "12345678" + std::string(24, '#'));
}

TEST_F(Wad, NegativeOffsetsNeitherReadNorWriteElsewhere)
{
    // The record's offset is -16; rewriting it in place must not land at
    // wherever the file happened to stand.
    const std::string before = WadHeaderBytes(2, 12) + WadEntryBytes(0xFFFFFFF0u, 4, "BAD") +
                               WadEntryBytes(44, 4, "GOOD") + "good";
    Put("NEG.WAD", before);
    {
        WadFile wad;
        ASSERT_EQ(wad.Open("NEG.WAD", 2, 0), 0);
        // Open left the file at the end of the directory, where "good" lies.
        std::string buffer(4, '#');
        wad.ReadRecord(buffer.data(), 0);
        EXPECT_EQ(buffer, "####");
        // The offset is not 0, and 4 bytes fit the size of 4, so this counts as a rewrite in
        // place. If the failed seek were passed over, "evil" would land on the bytes of another
        // record.
        wad.WriteRecord("evil", 4, 0);
        wad.ReadRecord(buffer.data(), 1);
        EXPECT_EQ(buffer, "good");
    }
    const std::string after = Get("NEG.WAD");
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.find("evil"), std::string::npos);
}

// The header read leaves the file at 12, where a well-formed entry named FAKE is waiting. Open has
// to report a failure and leave the slot cleared, not go on reading from there.
TEST_F(Wad, ANegativeDirectoryOffsetIsADirectoryTheFileCannotGive)
{
    // Directory "at" -16: the 16 bytes read from the position the header
    // read left would make a record out of the data.
    Put("NEG.WAD", WadHeaderBytes(1, 0xFFFFFFF0u) + WadEntryBytes(12, 4, "FAKE") + "data");
    WadFile wad;
    EXPECT_NE(wad.Open("NEG.WAD", 0, 0), 0);
    EXPECT_EQ(wad.FindRecord("FAKE"), -1);
    EXPECT_EQ(wad.RecordSize(0), 0u);
}

// Uses the highest index, 32766, which still fits the int16_t that indexes are passed in. One byte
// of data per record puts record i at 12 + i and the directory at 12 + n.
TEST_F(Wad, AFullDirectoryOf32767RecordsWorks)
{
    constexpr uint32_t n = kWadMaxRecords;
    std::string data;
    std::string directory;
    for (uint32_t i = 0; i < n; ++i) {
        // Appended, not "R" + string: g++ 12 at -O3 warns falsely (-Wrestrict) on that.
        directory += WadEntryBytes(12 + i, 1, std::string("R").append(std::to_string(i)));
        data += static_cast<char>('a' + i % 26);
    }
    Put("BIG.WAD", WadHeaderBytes(n, 12 + n) + data + directory);
    {
        WadFile wad;
        ASSERT_EQ(wad.Open("BIG.WAD", 2, 0), 0);
        EXPECT_EQ(wad.FindRecord("r32766"), 32766);
        char byte = 0;
        wad.ReadRecord(&byte, 32766);
        EXPECT_EQ(byte, static_cast<char>('a' + 32766 % 26));
        // Two bytes do not fit a record of one, so the record moves to the end of the file. Its
        // new offset is therefore taken from the directory read back, and its neighbour 32765 must
        // keep its own.
        wad.WriteRecord("XY", 2, 32766);
    }
    const std::string after = Get("BIG.WAD");
    const auto parsed = ParseWadDirectory(after);
    ASSERT_EQ(parsed.size(), n);
    EXPECT_EQ(parsed[32766].size, 2u);
    EXPECT_EQ(after.substr(parsed[32766].offset, 2), "XY");
    EXPECT_EQ(parsed[32765], (DirEntry{12 + 32765, 1, Name8("R32765")}));
}

// Guards the cost of transfers. One read and three writes take four seeks, so an append has to
// find the end of the file and move there with a single seek.
TEST_F(Wad, EachTransferCostsOneSeekAndOneCall)
{
    Put("DOOM.WAD", Sample());
    WadFile wad;
    ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
    CallCounter calls;
    const std::string data = Pattern(30);
    std::string buffer(30, '\0');
    wad.ReadRecord(buffer.data(), 1);
    wad.WriteRecord(data.data(), 5, 0);   // in place
    wad.WriteRecord(data.data(), 30, 1);  // appended
    wad.WriteRecord(data.data(), 9, 2);   // a new slot, appended
    EXPECT_EQ(calls(FileCall::Seek), 4u);
    EXPECT_EQ(calls(FileCall::Read), 1u);
    EXPECT_EQ(calls(FileCall::Write), 3u);
    calls.Reset();
    wad.Close();
    // Two pairs remain for Close: the directory and the header, a seek and a write for each.
    EXPECT_EQ(calls(FileCall::Seek), 2u);
    EXPECT_EQ(calls(FileCall::Write), 2u);
}

// WriteRecordAndFlush leaves the file WriteRecord and Flush leave, in two
// writes (the record with the directory, then the header) where they
// would take three; a directory larger than one piece goes in one write.
struct FlushCase {
    const char* name;
    int16_t slots;   // 0: the sample; else a new file of this many slots
    int16_t index;   // the record written
    uint32_t size;
    uint32_t writes; // DOS writes of WriteRecordAndFlush
};

void PrintTo(const FlushCase& c, std::ostream* out)
{
    *out << c.name;
}

class WadRecordAndFlush : public Wad, public testing::WithParamInterface<FlushCase> {
protected:
    // Performs the same steps on one file in either of the two ways. The counter starts after Open
    // and SetRecordName, so the header written for a new file is not counted. A failed ASSERT
    // leaves only this function; the calling test goes on.
    void Apply(const char* path, bool together)
    {
        const FlushCase& c = GetParam();
        WadFile wad;
        ASSERT_EQ(wad.Open(path, 2, c.slots), 0);
        wad.SetRecordName(c.index, "LAST");
        const std::string data = Pattern(c.size, 5);
        CallCounter calls;
        if (together) {
            ASSERT_TRUE(wad.WriteRecordAndFlush(data.data(), c.size, c.index));
            EXPECT_EQ(calls(FileCall::Write), c.writes);
        } else {
            ASSERT_TRUE(wad.WriteRecord(data.data(), c.size, c.index));
            ASSERT_TRUE(wad.Flush());
        }
        EXPECT_FALSE(wad.DirectoryChanged());
        EXPECT_EQ(wad.RecordSize(c.index), c.size);
        wad.Close();
        if (together) {
            EXPECT_EQ(calls(FileCall::Write), c.writes) << "nothing left for Close to write";
        }
    }
};

TEST_P(WadRecordAndFlush, LeavesTheFileRecordAndFlushLeave)
{
    const FlushCase& c = GetParam();
    // For the other cases the files stay absent, and Open creates them with the given number of
    // slots.
    if (c.slots == 0) {
        Put("ONE.WAD", Sample());
        Put("TWO.WAD", Sample());
    }
    Apply("ONE.WAD", false);
    Apply("TWO.WAD", true);
    const std::string model = Get("ONE.WAD");
    // The model must at least hold a header and the record, or two files that both came out empty
    // would pass as equal.
    ASSERT_GT(model.size(), 12u + c.size);
    EXPECT_EQ(Get("TWO.WAD"), model);
    WadFile again;
    ASSERT_EQ(again.Open("TWO.WAD", 0, 0), 0);
    std::string back(c.size, '\0');
    ASSERT_TRUE(again.ReadRecord(back.data(), again.FindRecord("LAST")));
    EXPECT_EQ(back, Pattern(c.size, 5));
}

// The sizes are chosen around limits: 70000 bytes exceed what a 16-bit count can hold, and 2500
// slots make a directory of 2500 * 16 = 40000 bytes. The expected number of writes stays at 2.
INSTANTIATE_TEST_SUITE_P(
    Wads, WadRecordAndFlush,
    testing::Values(FlushCase{"aNewFilesDirectoryFollowsTheRecord", 3, 1, 70000, 2},
                    FlushCase{"appendedBeforeTheOldDirectory", 0, 2, 9, 2},
                    FlushCase{"inPlace", 0, 1, 5, 2},
                    FlushCase{"aDirectoryOfManyPieces", 2500, 7, 40000, 2}),
    [](const testing::TestParamInfo<FlushCase>& p) { return std::string(p.param.name); });

TEST_F(Wad, ADirectoryLargerThanAPieceGoesInOneWrite)
{
    {
        WadFile wad;
        ASSERT_EQ(wad.Open("BIG.WAD", 2, 2500), 0);
        wad.SetRecordName(2499, "LAST");
        // Naming a slot does not mark the directory, so without this call Flush would have nothing
        // to write.
        wad.MarkDirectoryChanged();
        CallCounter calls;
        ASSERT_TRUE(wad.Flush());
        EXPECT_EQ(calls(FileCall::Write), 2u) << "the directory, then the header";
    }
    const std::string bytes = Get("BIG.WAD");
    // With no data in the file, the directory follows the header at 12 and the last entry starts
    // at 12 + 2499 * 16 = 39996.
    ASSERT_EQ(bytes.size(), 12u + 2500u * 16u);
    EXPECT_EQ(bytes.substr(0, 12), WadHeaderBytes(2500, 12));
    EXPECT_EQ(bytes.substr(12 + 2499 * 16), WadEntryBytes(0, 0, "LAST"));
}

struct ReportCase {
    const char* what;
    std::string bytes;  // the file IN.WAD, or absent when null-like "-"
    // Follows "wad IN.WAD" on the driver's command line: mode, size, then the operations.
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const ReportCase& c, std::ostream* out)
{
    *out << c.what;
}

class WadReport : public Wad, public testing::WithParamInterface<ReportCase> {};

// The report ends the process, so it runs in the driver. Three things have to hold: exit status 1,
// exactly the expected text as output, and no "done", which the driver prints only when it gets
// past its last operation.
TEST_P(WadReport, EndsInTheFatalReport)
{
    const ReportCase& c = GetParam();
    if (c.bytes != "-") {
        Put("IN.WAD", c.bytes);
    }
    std::vector<std::string> args = {"wad", "IN.WAD"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = Driver(args);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err.find("done"), std::string::npos);
}

const std::string kSample = WadHeaderBytes(3, 42) + Pattern(30) + WadEntryBytes(12, 10, "TROOA1") +
                            WadEntryBytes(22, 20, "SHTGA0") + WadEntryBytes(0, 0, "");
// Expected for a count above the record limit as well as for one above the file's length in bytes.
const std::string kTooMany = FileReport("IN.WAD", "Too many WadRecords in WAD file.");

// The overTheLimit file is longer than 32768 bytes, so only the record limit can refuse it;
// moreThanTheFileHolds claims 61 records in 60 bytes. In readCut the bytes of record 0 are all
// there, and the short directory alone makes the read fatal. Fault plans count from where they are
// installed: after a record write, write 1 is the directory and write 2 the header.
INSTANTIATE_TEST_SUITE_P(
    Reports, WadReport,
    testing::Values(
        ReportCase{"pwad", "PWAD" + kSample.substr(4), {"0", "0"}, Report("IN.WAD is a PWAD, not an IWAD.")},
        ReportCase{"lowerCase", "iwad" + kSample.substr(4), {"2", "0"},
                   Report("IN.WAD is not a WAD file: it starts with \"iwad\".")},
        ReportCase{"twoBytes", "PW", {"0", "3"}, Report("IN.WAD is not a WAD file: it starts with \"PW\".")},
        ReportCase{"binary", "\x1f\x8b\x08" + kSample.substr(3), {"0", "0"},
                   Report("IN.WAD is not a WAD file: it starts with 1F 8B 08 44.")},
        ReportCase{"emptyReadWrite", "", {"2", "0"},
                   FileReport("IN.WAD", "No Index size of New Wad file.") + "IN.WAD is empty.\n"},
        ReportCase{"emptyReadOnly", "", {"0", "0"},
                   FileReport("IN.WAD", "No Index size of New Wad file.") + "IN.WAD is empty.\n"},
        ReportCase{"missingNegative", "-", {"2", "-1"},
                   FileReport("IN.WAD", "No Index size of New Wad file.") + "IN.WAD is empty.\n"},
        ReportCase{"missingReadOnly", "-", {"0", "3"}, FileReport("IN.WAD", "File does not exist")},
        ReportCase{"overTheLimit", WadHeaderBytes(32768, 12) + std::string(40000, '\0'), {"0", "0"}, kTooMany},
        ReportCase{"negativeCount", WadHeaderBytes(0x80000000u, 12) + std::string(64, '\0'), {"0", "0"}, kTooMany},
        ReportCase{"allOnes", WadHeaderBytes(0xFFFFFFFFu, 12), {"2", "0"}, kTooMany},
        ReportCase{"moreThanTheFileHolds", WadHeaderBytes(61, 12) + std::string(48, '\0'), {"0", "0"}, kTooMany},
        ReportCase{"readCut", kSample.substr(0, kSample.size() - 12), {"0", "0", "read", "0"},
                   FileReport("IN.WAD", "Read Error")},
        ReportCase{"writeCut", kSample.substr(0, kSample.size() - 12), {"2", "0", "write", "1", "5"},
                   FileReport("IN.WAD", "Write Error")},
        ReportCase{"addExisting", kSample, {"2", "0", "add", "shtga0"}, Report("WadRecord 'shtga0' exists")},
        ReportCase{"addShownSafely", WadHeaderBytes(1, 12) + WadEntryBytes(0, 0, "\x1b[2J"), {"2", "0", "add", "\x1b[2J"},
                   Report("WadRecord '?[2J' exists")},
        // A full disk: what a write could not store is not passed over.
        ReportCase{"shortRecordWrite", kSample, {"2", "0", "fault", "write:1=short:3", "write", "0", "10"},
                   FileReport("IN.WAD", "Write Error")},
        ReportCase{"shortDirectoryWrite", kSample, {"2", "0", "write", "0", "5", "fault", "write:1=short:7", "close", "0"},
                   FileReport("IN.WAD", "Write Error")},
        ReportCase{"failedHeaderWrite", kSample, {"2", "0", "write", "0", "5", "fault", "write:2", "close", "0"},
                   FileReport("IN.WAD", "Write Error")},
        ReportCase{"addFull", WadHeaderBytes(1, 12) + WadEntryBytes(0, 0, "ONE"), {"2", "0", "add", "TWO"},
                   Report("WadFile overflow")}),
    [](const auto& p) { return std::string(p.param.what); });

// The counterpart of moreThanTheFileHolds: 12 + 16 + 32 = 60 bytes and 60 records, so the count
// just equals the length and Open gives the short-read status instead of ending the process.
TEST_F(Wad, ACountThatTheFileCouldHoldIsStillReadWhenCut)
{
    // 60 records claimed in a 60-byte file: a cut file, not an impossible one.
    Put("CUT.WAD", WadHeaderBytes(60, 12) + WadEntryBytes(0, 0, "FIRST") + std::string(32, '\0'));
    WadFile wad;
    EXPECT_EQ(wad.Open("CUT.WAD", 0, 0), kDosHandleEof);
    EXPECT_EQ(wad.FindRecord("FIRST"), 0);
}

} // namespace
