/*
 * Pins down how DosFileHandler carries out DOS file calls on a POSIX system: results, error codes,
 * positions and the bytes on disk. A failing call gives 0, or for Rename and CreateNewFile the
 * code itself, and leaves its DOS code in the global lastError, which GetError returns and clears
 * while IsShortRead only looks at it. The handler answers some seeks from what it knows of a file,
 * so tests work on one file through several handles, or past the handler, to show that this
 * knowledge does not go stale. Others wrap calls in a DosLookupScope to check files that are made,
 * closed and opened again within one run.
 */
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "tests/file/filetest.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The fixture refers to the one global handler instead of owning one, so lastError carries over
// from test to test unless it is taken or reset. That is why some tests end by setting it to 0.
class DosFile : public InTempDir {
protected:
    DosFileHandler& dos = dosFileHandler;
    // Opens and checks that it worked; lastError is cleared again.
    int16_t OpenOk(const char* path, int16_t mode)
    {
        int16_t handle = dos.Open(path, mode);
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_NE(handle, 0) << path;
        EXPECT_EQ(dos.GetError(), 0) << path;
        return handle;
    }
};

// Seeks the handler answers itself (to the end for the length, back, to a
// record) still put every sequential read and write where they were asked,
// and a positioned call still finds the handle where the last seek put it.
TEST_F(DosFile, AnsweredSeeksPlaceTheReadsAndWritesThatFollow)
{
    Put("S.BIN", "0123456789abcdefghij");
    const int16_t handle = OpenOk("S.BIN", kOpenReadWrite);
    char buffer[8] = {};
    ASSERT_EQ(dos.Read(buffer, 2, handle), 2);
    // Asking for the length moves the handle to 20; the next seek goes back to 2, where the read
    // above had stopped.
    EXPECT_EQ(dos.Seek(handle, 0, kSeekEnd), 20);
    EXPECT_EQ(dos.Seek(handle, 2, kSeekStart), 2);
    ASSERT_EQ(dos.Read(buffer, 3, handle), 3);
    EXPECT_EQ(std::string(buffer, 3), "234");
    EXPECT_EQ(dos.Seek(handle, 10, kSeekStart), 10);
    // Replaces "ab" at 10 and 11. The position is then 12, so the read below gets "cd" without
    // another seek.
    ASSERT_EQ(dos.Write("XY", 2, handle), 2);
    EXPECT_EQ(dos.Seek(handle, 0, kSeekCurrent), 12);
    ASSERT_EQ(dos.Read(buffer, 2, handle), 2);
    EXPECT_EQ(std::string(buffer, 2), "cd");
    EXPECT_EQ(dos.Seek(handle, -2, kSeekEnd), 18);
    // Starts at 18 and runs one byte past the old end, so the length must now be 21, not the 20
    // learned earlier.
    ASSERT_EQ(dos.Write("!!!", 3, handle), 3);
    EXPECT_EQ(dos.Seek(handle, 0, kSeekEnd), 21);
    EXPECT_EQ(dos.Seek(handle, 4, kSeekStart), 4);
    char at[2] = {};
    // A positioned read must leave the handle's own position alone.
    ASSERT_EQ(dos.ReadAt(handle, 0, at, 2), 2u);
    // Handles are file descriptors, so the system can be asked directly. A seek the handler
    // answered by itself must have taken effect by now.
    EXPECT_EQ(lseek(handle, 0, SEEK_CUR), 4) << "the handle stands where the seek put it";
    ASSERT_EQ(dos.Read(buffer, 1, handle), 1);
    EXPECT_EQ(buffer[0], '4');
    EXPECT_EQ(dos.Close(handle), 1);
    EXPECT_EQ(Get("S.BIN"), "0123456789XYcdefgh!!!");
}

TEST_F(DosFile, OpenOfAMissingFileGivesFileNotFoundOnceThenGetErrorIsClear)
{
    EXPECT_EQ(dos.Open("MISSING.WAD", 0), 0);
    EXPECT_EQ(lastError, kDosFileNotFound);
    // A missing file is an error but no short read; that answer is for kDosHandleEof only.
    EXPECT_EQ(dos.IsShortRead(), 0);
    EXPECT_EQ(dos.GetError(), kDosFileNotFound);
    EXPECT_EQ(dos.GetError(), 0);
}

// One call that must fail. The call is a plain function pointer, which lambdas without captures
// convert to, so each case works only on the handler and the files the test lays down.
struct ErrorCase {
    const char* name;
    int16_t (*call)(DosFileHandler&);
    int16_t code;
};

class DosFileErrors : public DosFile, public testing::WithParamInterface<ErrorCase> {};

TEST_P(DosFileErrors, FailWithTheDosCodeAndAZeroResult)
{
    ASSERT_EQ(mkdir("SUBDIR", 0755), 0);
    Put("SUBDIR/FILE.DAT", "x");
    Put("PLAIN.DAT", "y");
    // Cleared after the setup, so the code checked below can only come from the call under test.
    lastError = 0;
    int16_t result = GetParam().call(dos);
    EXPECT_EQ(dos.GetError(), GetParam().code);
    EXPECT_EQ(result, 0);
    // Nothing was harmed on the way.
    EXPECT_EQ(Get("SUBDIR/FILE.DAT"), "x");
    EXPECT_EQ(Get("PLAIN.DAT"), "y");
}

// The codes follow what is wrong with the path: a missing last name is file not found, a missing
// directory or a plain file used as one is path not found, and a directory used as a file is
// access denied. Handles 0, 1 and 999 are all invalid, so a game handle can't close standard
// output. Rename has its own test, because it returns the code and not 0.
INSTANTIATE_TEST_SUITE_P(
    Codes, DosFileErrors,
    testing::Values(
        ErrorCase{"OpenMissingFile", [](DosFileHandler& d) { return d.Open("NONE.WAD", 2); }, kDosFileNotFound},
        ErrorCase{"OpenInMissingDirectory", [](DosFileHandler& d) { return d.Open("NODIR\\FILE.DAT", 0); },
                  kDosPathNotFound},
        ErrorCase{"OpenBelowAFile", [](DosFileHandler& d) { return d.Open("PLAIN.DAT\\X", 0); }, kDosPathNotFound},
        ErrorCase{"CreateInMissingDirectory", [](DosFileHandler& d) { return d.Create("NODIR/NEW.WAD"); },
                  kDosPathNotFound},
        ErrorCase{"OpenDirectory", [](DosFileHandler& d) { return d.Open("SUBDIR", 0); }, kDosAccessDenied},
        ErrorCase{"CreateOverDirectory", [](DosFileHandler& d) { return d.Create("subdir"); }, kDosAccessDenied},
        ErrorCase{"DeleteDirectory", [](DosFileHandler& d) { return d.Delete("SUBDIR"); }, kDosAccessDenied},
        ErrorCase{"DeleteMissingFile", [](DosFileHandler& d) { return d.Delete("NONE.WAD"); }, kDosFileNotFound},
        ErrorCase{"DeleteInMissingDirectory", [](DosFileHandler& d) { return d.Delete("NODIR\\NONE.WAD"); },
                  kDosPathNotFound},
        ErrorCase{"InvalidAccessMode", [](DosFileHandler& d) { return d.Open("PLAIN.DAT", 3); }, kDosInvalidAccess},
        ErrorCase{"CloseOfAHandleNotOpen", [](DosFileHandler& d) { return d.Close(999); }, kDosInvalidHandle},
        ErrorCase{"CloseOfStandardOutput", [](DosFileHandler& d) { return d.Close(1); }, kDosInvalidHandle},
        ErrorCase{"ReadOfAHandleNotOpen",
                  [](DosFileHandler& d) {
                      char b[4];
                      // Narrowed to fit the return type of the call field; the expected result is
                      // 0.
                      return static_cast<int16_t>(d.Read(b, 4, 999));
                  },
                  kDosInvalidHandle},
        ErrorCase{"WriteOfHandleZero", [](DosFileHandler& d) { return static_cast<int16_t>(d.Write("abc", 3, 0)); },
                  kDosInvalidHandle},
        ErrorCase{"SeekOfAHandleNotOpen", [](DosFileHandler& d) { return static_cast<int16_t>(d.Seek(999, 0, 0)); },
                  kDosInvalidHandle},
        ErrorCase{"SyncOfAMissingFolder", [](DosFileHandler& d) { return d.SyncFolder("NODIR/FILE.DAT"); },
                  kDosPathNotFound},
        ErrorCase{"SyncOfAFolderBelowAFile", [](DosFileHandler& d) { return d.SyncFolder("PLAIN.DAT/X"); },
                  kDosPathNotFound}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

TEST_F(DosFile, AFolderSyncTakesTheFolderThatHoldsThePath)
{
    ASSERT_EQ(mkdir("SUBDIR", 0755), 0);
    // An old error is planted to show that a successful sync clears it.
    lastError = 7;
    // The file itself need not be there: a delete's folder is synced after it.
    EXPECT_EQ(dos.SyncFolder("SUBDIR/GONE.DAT"), 1);
    EXPECT_EQ(dos.GetError(), 0);
    // A path with no directory part stands for a file in the current directory, so that is the
    // folder synced.
    EXPECT_EQ(dos.SyncFolder("HERE.DAT"), 1);
    EXPECT_EQ(dos.SyncFolder((dir.Path() + "/ABS.DAT").c_str()), 1);
    EXPECT_EQ(dos.GetError(), 0);
}

TEST_F(DosFile, RenameOfAMissingFileReturnsItsCode)
{
    // Rename returns the error code itself, with 0 for success, the reverse of calls such as Close
    // that return 1 when they work.
    EXPECT_EQ(dos.Rename("NONE.WAD", "OTHER.WAD"), kDosFileNotFound);
    EXPECT_EQ(dos.GetError(), kDosFileNotFound);
}

TEST_F(DosFile, ReadsComeUpShortWith38AndExactReadsAreClean)
{
    // 140 bytes give a full read of 100, a short one of 40 and then an empty one.
    Put("DATA.BIN", Pattern(140));
    int16_t handle = OpenOk("DATA.BIN", 0);
    char buffer[200] = {};

    EXPECT_EQ(dos.Read(buffer, 100, handle), 100);
    EXPECT_EQ(dos.IsShortRead(), 0);
    EXPECT_EQ(dos.GetError(), 0);
    EXPECT_EQ(std::string(buffer, 100), Pattern(100));

    EXPECT_EQ(dos.Read(buffer, 100, handle), 40);
    EXPECT_EQ(dos.IsShortRead(), 1);
    EXPECT_EQ(dos.IsShortRead(), 1) << "IsShortRead must not clear";
    EXPECT_EQ(lastError, kDosHandleEof);
    EXPECT_EQ(std::string(buffer, 40), Pattern(140).substr(100));

    // Nothing is left, so the count is 0, and that is reported as a short read like any other.
    EXPECT_EQ(dos.Read(buffer, 10, handle), 0);
    EXPECT_EQ(dos.GetError(), kDosHandleEof);

    // Exactly the bytes left.
    ASSERT_EQ(dos.Seek(handle, 130, 0), 130);
    // 130 + 10 ends exactly at 140. Reaching the end is no error; only asking for more than is
    // left is.
    EXPECT_EQ(dos.Read(buffer, 10, handle), 10);
    EXPECT_EQ(dos.GetError(), 0);
    dos.Close(handle);
    EXPECT_EQ(dos.GetError(), 0);
}

TEST_F(DosFile, ASuccessfulCallOverwritesTheLastError)
{
    Put("A.BIN", "abc");
    // The error is deliberately not taken here, so that the next open has something to overwrite.
    EXPECT_EQ(dos.Open("NONE", 0), 0);
    int16_t handle = dos.Open("A.BIN", 0);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(dos.GetError(), 0);
    dos.Close(handle);
}

struct SeekCase {
    int32_t start;   // position before the seek
    int32_t offset;
    // 0 counts from the start, 1 from the current position and 2 from the end.
    int16_t whence;
    int32_t expected;
};

class DosFileSeek : public DosFile, public testing::WithParamInterface<SeekCase> {};

TEST_P(DosFileSeek, ReturnsTheNewPositionFromTheStart)
{
    Put("S.BIN", Pattern(1000));
    int16_t handle = OpenOk("S.BIN", 0);
    const SeekCase& c = GetParam();
    // A known position before the seek gives the cases relative to it something to count from.
    ASSERT_EQ(dos.Seek(handle, c.start, 0), c.start);
    EXPECT_EQ(dos.Seek(handle, c.offset, c.whence), c.expected);
    EXPECT_EQ(dos.GetError(), 0);
    // The next read starts there.
    char byte = 0;
    // A seek past the end, as to 1010 in a file of 1000 bytes, succeeds but leaves no byte to
    // compare.
    if (c.expected < 1000) {
        ASSERT_EQ(dos.Read(&byte, 1, handle), 1);
        EXPECT_EQ(byte, Pattern(1000)[static_cast<size_t>(c.expected)]);
    }
    dos.Close(handle);
}

// Examples are 500 - 100 = 400 from the current position and 1000 - 1 = 999 from the end. The
// whence 0x0101 is taken as 1, so 500 + 7 gives 507.
INSTANTIATE_TEST_SUITE_P(Origins, DosFileSeek,
                         testing::Values(SeekCase{500, 123, 0, 123}, SeekCase{500, 0, 1, 500},
                                         SeekCase{500, 25, 1, 525}, SeekCase{500, -100, 1, 400},
                                         SeekCase{0, 0, 2, 1000}, SeekCase{0, -1, 2, 999},
                                         SeekCase{0, 10, 2, 1010},
                                         // Only the low byte of whence counts.
                                         SeekCase{500, 7, 0x0101, 507}));

TEST_F(DosFile, SeekWithABadOriginOrBeforeTheStartFails)
{
    Put("S.BIN", Pattern(10));
    int16_t handle = OpenOk("S.BIN", 0);
    // 0 is also the result of a good seek to the start, so a caller needs the error code to tell
    // failure from success.
    EXPECT_EQ(dos.Seek(handle, 0, 3), 0);
    EXPECT_NE(dos.GetError(), 0);
    EXPECT_EQ(dos.Seek(handle, -5, 0), 0);
    EXPECT_NE(dos.GetError(), 0);
    dos.Close(handle);
}

TEST_F(DosFile, CreateMakesAnEmptyReadWriteFileAndEmptiesAnExistingOne)
{
    Put("OLD.WAD", Pattern(300));
    // Create does not refuse a name in use: the 300 bytes are gone at once, before anything is
    // written.
    int16_t handle = dos.Create("OLD.WAD");
    ASSERT_NE(handle, 0);
    EXPECT_EQ(dos.GetError(), 0);
    EXPECT_EQ(Get("OLD.WAD"), "");
    EXPECT_EQ(dos.Write("hello", 5, handle), 5);
    EXPECT_EQ(dos.GetError(), 0);
    // Going back and reading on the same handle shows that Create gives read as well as write
    // access.
    ASSERT_EQ(dos.Seek(handle, 0, 0), 0);
    char buffer[5] = {};
    EXPECT_EQ(dos.Read(buffer, 5, handle), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    dos.Close(handle);
    EXPECT_EQ(Get("OLD.WAD"), "hello");
}

TEST_F(DosFile, OpenModesGrantTheirAccessOnly)
{
    Put("M.BIN", "0123456789");
    char buffer[4] = {};

    int16_t readOnly = OpenOk("M.BIN", 0);
    // The open itself worked, so the refusal only shows at the write, as a count of 0 and an
    // error.
    EXPECT_EQ(dos.Write("ab", 2, readOnly), 0);
    EXPECT_NE(dos.GetError(), 0);
    dos.Close(readOnly);

    int16_t writeOnly = OpenOk("M.BIN", 1);
    EXPECT_EQ(dos.Read(buffer, 2, writeOnly), 0);
    EXPECT_NE(dos.GetError(), 0);
    EXPECT_EQ(dos.Write("ab", 2, writeOnly), 2);
    dos.Close(writeOnly);
    // Open never truncates.
    EXPECT_EQ(Get("M.BIN"), "ab23456789");

    // Sharing bits in the low byte are accepted and ignored.
    int16_t shared = OpenOk("M.BIN", 0x42);
    // Position 8 puts "XY" over the last two bytes, "89".
    ASSERT_EQ(dos.Seek(shared, 8, 0), 8);
    EXPECT_EQ(dos.Write("XY", 2, shared), 2);
    ASSERT_EQ(dos.Seek(shared, 0, 0), 0);
    EXPECT_EQ(dos.Read(buffer, 4, shared), 4);
    EXPECT_EQ(std::string(buffer, 4), "ab23");
    dos.Close(shared);
    EXPECT_EQ(Get("M.BIN"), "ab234567XY");
}

TEST_F(DosFile, ClosedHandlesAreInvalid)
{
    Put("C.BIN", "abc");
    int16_t handle = OpenOk("C.BIN", 0);
    EXPECT_EQ(dos.Close(handle), 1);
    EXPECT_EQ(dos.GetError(), 0);
    // A second close must fail and not reach for the number again, which may belong to another
    // file by then.
    EXPECT_EQ(dos.Close(handle), 0);
    EXPECT_EQ(dos.GetError(), kDosInvalidHandle);
}

// In a run, a file made, closed and opened again (as a new WAD file is)
// is that very file, with nothing in it to read; whatever the run does to
// its name in between is what the open finds, and once the run's lookups
// end no descriptor of it is left.
struct MadeCase {
    const char* name;
    // Between the close and the open, on "NEW.WAD" made empty.
    void (*between)(DosFileHandler& dos);
    // Used for the second open; with kOpenRead the write that follows must store nothing.
    int16_t mode;
    // 0 means that the open must succeed, and the read and write checks then run as well.
    int16_t openError;
};

void Nothing(DosFileHandler&) {}
void DeleteIt(DosFileHandler& dos)
{
    dos.Delete("NEW.WAD");
}
void RenameIt(DosFileHandler& dos)
{
    dos.Rename("NEW.WAD", "OLD.WAD");
}
// Leaves two bytes in the file through a handle of its own, so the later open must not take the
// file for the empty one that was created.
void WriteIt(DosFileHandler& dos)
{
    const int16_t handle = dos.Open("NEW.WAD", kOpenWrite);
    dos.Write("xy", 2, handle);
    dos.Close(handle);
}

class MadeFiles : public DosFile, public testing::WithParamInterface<MadeCase> {};

TEST_P(MadeFiles, OpenAgainAsTheRunLeftThem)
{
    const MadeCase& c = GetParam();
    {
        // The inner block ends the run's lookups before the descriptors are counted below.
        DosLookupScope lookups;
        // Looks the name up first, so the run knows it is missing when Create is called.
        EXPECT_EQ(dos.FileExists("NEW.WAD"), 0);
        const int16_t made = dos.Create("NEW.WAD");
        ASSERT_NE(made, 0);
        ASSERT_EQ(dos.Close(made), 1);
        // Within a run too, a closed handle has to be refused, whatever the handler keeps for a
        // later open.
        EXPECT_EQ(dos.Close(made), 0) << "closed twice";
        EXPECT_EQ(dos.GetError(), kDosInvalidHandle);
        c.between(dos);
        // Makes sure the step in between worked, so an error after the open belongs to the open,
        // and leaves lastError clear.
        ASSERT_EQ(dos.GetError(), 0);
        // What is on disk now is what the open must find: nothing, "xy", or no file at all.
        const std::string before = Exists("NEW.WAD") ? Get("NEW.WAD") : "";
        const int16_t handle = dos.Open("NEW.WAD", c.mode);
        EXPECT_EQ(dos.GetError(), c.openError);
        if (c.openError == 0) {
            ASSERT_NE(handle, 0);
            char got[12] = {};
            EXPECT_EQ(dos.Read(got, sizeof got, handle), before.size());
            EXPECT_EQ(std::string(got, before.size()), before);
            // The read stopped at the end, so the bytes are appended: "xy" becomes "xyIWAD". A
            // read only handle stores 0 bytes.
            EXPECT_EQ(dos.Write("IWAD", 4, handle), c.mode == kOpenRead ? 0 : 4);
            // Drops the error that the refused write leaves in the read only case.
            dos.GetError();
            EXPECT_EQ(dos.Close(handle), 1);
            EXPECT_EQ(Get("NEW.WAD"), c.mode == kOpenRead ? before : before + "IWAD");
        }
    }
    EXPECT_EQ(DescriptorsOf(dir / "NEW.WAD"), 0) << "none left open";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MadeFiles,
    testing::Values(MadeCase{"ReadWrite", Nothing, kOpenReadWrite, 0}, MadeCase{"ReadOnly", Nothing, kOpenRead, 0},
                    MadeCase{"DeletedBetween", DeleteIt, kOpenReadWrite, kDosFileNotFound},
                    MadeCase{"RenamedBetween", RenameIt, kOpenReadWrite, kDosFileNotFound},
                    MadeCase{"WrittenBetween", WriteIt, kOpenReadWrite, 0}),
    [](const testing::TestParamInfo<MadeCase>& p) { return std::string(p.param.name); });

// A file a run makes new is asked its identity only once another handle
// could be of it: handles opened on it later see each other's writes.
TEST_F(DosFile, ANewFilesLaterHandlesSeeEachOthersWrites)
{
    DosLookupScope lookups;
    EXPECT_EQ(dos.FileExists("NEW.WAD"), 0);
    const int16_t made = dos.Create("NEW.WAD");
    ASSERT_NE(made, 0);
    // The maker learns a length of 0 here and the second handle does the same below, so a stale
    // length would show as 0 after the writes.
    EXPECT_EQ(dos.Seek(made, 0, kSeekEnd), 0);
    const int16_t other = dos.Open("NEW.WAD", kOpenReadWrite);
    ASSERT_NE(other, 0);
    EXPECT_EQ(dos.Seek(other, 0, kSeekEnd), 0);
    ASSERT_EQ(dos.Write("abc", 3, made), 3);
    EXPECT_EQ(dos.Seek(other, 0, kSeekEnd), 3) << "the maker's write is seen";
    // The seek before it put this handle at 3, so the five bytes follow "abc" and do not overwrite
    // it.
    ASSERT_EQ(dos.Write("defgh", 5, other), 5);
    EXPECT_EQ(dos.Seek(made, 0, kSeekEnd), 8) << "and the other's by the maker";
    EXPECT_EQ(dos.Close(other), 1);
    EXPECT_EQ(dos.Close(made), 1);
    EXPECT_EQ(Get("NEW.WAD"), "abcdefgh");
}

// A name the run found missing that another program takes before the
// create is created as DOS creates any file (cut to nothing), and is no
// file of the run's alone: what the other writes into it then is read.
TEST_F(DosFile, ANameTakenAfterItsLookupIsCreatedAsAnyOther)
{
    DosLookupScope lookups;
    EXPECT_EQ(dos.FileExists("NEW.WAD"), 0);
    // Stands in for another program taking the name between the lookup and the create.
    Put("NEW.WAD", "another program's");
    const int16_t made = dos.Create("NEW.WAD");
    ASSERT_NE(made, 0);
    EXPECT_EQ(Get("NEW.WAD"), "");
    // Opened past the handler, which therefore has no way to learn of the write from its own
    // calls.
    const int fd = open((dir / "NEW.WAD").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "later", 5, 0), 5);
    close(fd);
    char got[8] = {};
    // Only 5 of the 8 bytes asked for are there. An answer based on the empty file the handler
    // created would give 0.
    EXPECT_EQ(dos.Read(got, sizeof got, made), 5);
    EXPECT_EQ(std::string(got, 5), "later");
    EXPECT_EQ(dos.Close(made), 1);
}

TEST_F(DosFile, HandlesAreNeverTheStandardStreams)
{
    Put("H.BIN", "abc");
    int16_t handle = OpenOk("H.BIN", 0);
    // 0 means failure and 1 and 2 are standard output and error, so a real handle starts at 3.
    EXPECT_GE(handle, 3);
    dos.Close(handle);
}

TEST_F(DosFile, DeleteRemovesTheFile)
{
    Put("GONE.WAD", "abc");
    dos.Delete("GONE.WAD");
    EXPECT_EQ(dos.GetError(), 0);
    EXPECT_FALSE(Exists("GONE.WAD"));
}

TEST_F(DosFile, RenameMovesTheFileAndNeverReplacesAnother)
{
    Put("FROM.WAD", "from");
    Put("TAKEN.WAD", "taken");
    EXPECT_EQ(dos.Rename("FROM.WAD", "TO.WAD"), 0);
    EXPECT_EQ(dos.GetError(), 0);
    EXPECT_FALSE(Exists("FROM.WAD"));
    EXPECT_EQ(Get("TO.WAD"), "from");

    // The POSIX rename call would replace the target without a word, while DOS refuses. Both files
    // must survive the attempt.
    EXPECT_EQ(dos.Rename("TO.WAD", "TAKEN.WAD"), kDosAccessDenied);
    EXPECT_EQ(dos.GetError(), kDosAccessDenied);
    EXPECT_EQ(Get("TO.WAD"), "from");
    EXPECT_EQ(Get("TAKEN.WAD"), "taken");
}

TEST_F(DosFile, FileExistsCountsFilesAndDirectoriesAndLeavesTheLastError)
{
    Put("HERE.CFG", "");
    ASSERT_EQ(mkdir("DIR", 0755), 0);
    // A value no call here would leave behind by succeeding. FileExists must not touch it, even
    // when the answer is no.
    lastError = 17;
    EXPECT_EQ(dosFileHandler.FileExists("HERE.CFG"), 1);
    EXPECT_EQ(dosFileHandler.FileExists("DIR"), 1);
    EXPECT_EQ(dosFileHandler.FileExists("NOWHERE.CFG"), 0);
    EXPECT_EQ(dosFileHandler.FileExists("DIR\\NOWHERE.CFG"), 0);
    EXPECT_EQ(lastError, 17);
    lastError = 0;
}

TEST_F(DosFile, CreateNewFileMakesAnEmptyFileOnlyWhereNoneIs)
{
    // 0 is success here, since the return value is the error code.
    EXPECT_EQ(dosFileHandler.CreateNewFile("NEW.FU$"), 0);
    EXPECT_EQ(lastError, 0);
    EXPECT_TRUE(Exists("NEW.FU$"));
    EXPECT_EQ(Get("NEW.FU$"), "");

    // Whatever holds the name stays as it was: a file (found whatever its
    // case, as every DOS name is), a link to nowhere, a directory.
    Put("kept.fu$", "the user's");
    // A check that follows the link would find nothing, and a create that follows it would make
    // NOWHERE.WAD. The link itself must count as holding the name.
    ASSERT_EQ(symlink("NOWHERE.WAD", "DANGLING.FU$"), 0);
    ASSERT_EQ(mkdir("DIR.FU$", 0755), 0);
    for (const char* taken : {"NEW.FU$", "KEPT.FU$", "kept.fu$", "DANGLING.FU$", "DIR.FU$"}) {
        EXPECT_EQ(dosFileHandler.CreateNewFile(taken), kDosFileExists) << taken;
        EXPECT_EQ(lastError, kDosFileExists) << taken;
    }
    EXPECT_EQ(Get("kept.fu$"), "the user's");
    EXPECT_FALSE(Exists("NOWHERE.WAD"));
    // The upper case spelling was refused because of kept.fu$, so no second file may appear beside
    // it on a file system that tells case apart.
    EXPECT_FALSE(Exists("KEPT.FU$"));

    EXPECT_EQ(dosFileHandler.CreateNewFile("NODIR\\NEW.FU$"), kDosPathNotFound);
    EXPECT_EQ(lastError, kDosPathNotFound);
    // A taken directory name is still a good place for a new file inside it.
    EXPECT_EQ(dosFileHandler.CreateNewFile("DIR.FU$/INSIDE.FU$"), 0);
    EXPECT_TRUE(Exists("DIR.FU$/INSIDE.FU$"));
    lastError = 0;
}

TEST_F(DosFile, AFullDiskIsAFailureThatStillGivesTheStoredCount)
{
    // On Linux this device accepts an open for writing but fails each write with "no space left",
    // which gives a full disk without filling one.
    int16_t handle = dos.Open("/dev/full", 1);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(dos.GetError(), 0);
    EXPECT_EQ(dos.Write("abcdef", 6, handle), 0);
    int16_t error = dos.GetError();
    EXPECT_NE(error, 0);
    // A full disk must not look like a short read, which callers may take for a normal end of
    // file.
    EXPECT_NE(error, kDosHandleEof);
    dos.Close(handle);
}

TEST_F(DosFile, WithoutPermissionAccessIsDenied)
{
    // The superuser can open a file whatever its mode bits say, so the open below would succeed.
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    Put("LOCKED.WAD", "x");
    ASSERT_EQ(chmod("LOCKED.WAD", 0), 0);
    EXPECT_EQ(dos.Open("LOCKED.WAD", 0), 0);
    EXPECT_EQ(dos.GetError(), kDosAccessDenied);
}

} // namespace

namespace {

// The handler answers some seeks from what it knows of the file; whatever
// else touched the file since, a seek must land where the system says.
TEST_F(DosFile, SeeksAgreeWithTheFileAfterWritesThroughAnyHandle)
{
    Put("SHARED.DAT", "0123456789");
    int16_t first = OpenOk("SHARED.DAT", 2);
    int16_t second = OpenOk("SHARED.DAT", 2);

    // Both handles learn a length of 10 before either writes; without this there would be no old
    // length to go wrong.
    EXPECT_EQ(dos.Seek(first, 0, kSeekEnd), 10);
    EXPECT_EQ(dos.Seek(second, 0, kSeekEnd), 10);
    // The second handle stands at 10, so the file grows to 14 without the first handle taking
    // part.
    EXPECT_EQ(dos.Write("abcd", 4, second), 4);
    // The first handle's idea of the length is out of date now.
    EXPECT_EQ(dos.Seek(first, 0, kSeekEnd), 14);
    EXPECT_EQ(dos.Seek(first, 0, kSeekCurrent), 14);
    EXPECT_EQ(dos.Write("!", 1, first), 1);
    EXPECT_EQ(dos.Seek(second, 0, kSeekEnd), 15);

    // Moving back and reading again from a position the handler knows.
    char buffer[4] = {};
    EXPECT_EQ(dos.Seek(first, 10, kSeekStart), 10);
    EXPECT_EQ(dos.Read(buffer, 4, first), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(dos.Seek(first, 14, kSeekStart), 14);
    EXPECT_EQ(dos.Read(buffer, 1, first), 1);
    EXPECT_EQ(buffer[0], '!');
    // The read moved the handle from 14 to 15, and one step back gives 14.
    EXPECT_EQ(dos.Seek(first, -1, kSeekCurrent), 14);

    // A truncation by Create through another handle is seen too.
    int16_t third = dos.Create("SHARED.DAT");
    ASSERT_NE(third, 0);
    // The first handle last stood at 14 in a file of 15 bytes; the length it is given must now be
    // 0.
    EXPECT_EQ(dos.Seek(first, 0, kSeekEnd), 0);
    EXPECT_EQ(dos.Seek(third, 0, kSeekEnd), 0);
    for (int16_t handle : {first, second, third}) {
        dos.Close(handle);
    }
    EXPECT_EQ(Get("SHARED.DAT"), "");
}

} // namespace

TEST_F(DosFile, TruncateCutsTheFileAndEveryHandleSeesTheNewLength)
{
    Put("T.BIN", "0123456789");
    const int16_t one = dosFileHandler.Open("T.BIN", 2);
    const int16_t two = dosFileHandler.Open("T.BIN", 0);
    ASSERT_EQ(dosFileHandler.GetError(), 0);
    // Both handles learn the length first, so a stale one would show.
    EXPECT_EQ(dosFileHandler.Seek(one, 0, 2), 10);
    EXPECT_EQ(dosFileHandler.Seek(two, 0, 2), 10);
    // Cuts through one handle only, while the other, opened for reading, must see the new length
    // of 4 as well.
    EXPECT_EQ(dosFileHandler.Truncate(one, 4), 1);
    EXPECT_EQ(dosFileHandler.GetError(), 0);
    EXPECT_EQ(dosFileHandler.Seek(one, 0, 2), 4);
    EXPECT_EQ(dosFileHandler.Seek(two, 0, 2), 4);
    EXPECT_EQ(dosFileHandler.Sync(one), 1);
    EXPECT_EQ(dosFileHandler.GetError(), 0);
    // A negative length is refused with an error and changes nothing: the file still holds its
    // four bytes at the end.
    EXPECT_EQ(dosFileHandler.Truncate(one, -1), 0);
    EXPECT_EQ(dosFileHandler.GetError(), kDosInvalidFunction);
    dosFileHandler.Close(one);
    dosFileHandler.Close(two);
    EXPECT_EQ(Get("T.BIN"), "0123");
    EXPECT_EQ(dosFileHandler.Sync(one), 0) << "a closed handle";
    EXPECT_NE(dosFileHandler.GetError(), 0);
}
