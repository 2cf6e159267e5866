// The one-writer locks: busy while another process holds the file or its
// folder, with that process named; free again the moment it dies, however
// it dies; held again at no cost by the process that holds them.
#include "file/dospath_posix.h"
#include "file/filelock.h"
#include "file/lock_posix.h"
#include "tests/file/filetest.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Locks : public InTempDir {
protected:
    // A child that takes flock on path and waits to be killed.
    pid_t HoldInChild(const std::string& path, bool folder)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(path.c_str(), O_RDONLY | (folder ? O_DIRECTORY : 0));
            const char taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &taken, 1);
            for (;;) {
                pause();
            }
        }
        char taken = 0;
        EXPECT_EQ(read(ready[0], &taken, 1), 1);
        EXPECT_EQ(taken, 'y');
        close(ready[0]);
        close(ready[1]);
        return child;
    }
    static void Kill(pid_t child)
    {
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    }
    // Another process finds the file's (or folder's) lock taken.
    static bool BusyElsewhere(const std::string& path, bool folder)
    {
        return testsupport::RunInChild([&] {
                   const int fd = open(path.c_str(), O_RDONLY | (folder ? O_DIRECTORY : 0));
                   if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
                       _exit(1);
                   }
               }) == 0;
    }
};

TEST_F(Locks, AFileHeldElsewhereIsBusyWithItsHolderUntilItDies)
{
    Put("DOOM.WAD", "wad");
    const pid_t child = HoldInChild(dir / "DOOM.WAD", false);
    const uint32_t serial = LCK_LastRefusal().serial;
    // Looked up as the DOS services do, without regard to case.
    EXPECT_EQ(LCK_LockFile("doom.wad"), LockResult::busy);
    EXPECT_EQ(LCK_LastRefusal().serial, serial + 1);
    EXPECT_STREQ(LCK_LastRefusal().path, "doom.wad");
    EXPECT_EQ(LCK_LastRefusal().pid, child);
    EXPECT_FALSE(LCK_LastRefusal().folder);
    EXPECT_EQ(LCK_RefusalText(LCK_LastRefusal()), "in use by another run (process " + std::to_string(child) + ")");
    Kill(child);
    // No stale lock: the kernel let it go with the process.
    EXPECT_EQ(LCK_LockFile("DOOM.WAD"), LockResult::held);
    EXPECT_EQ(LCK_LockFile("DOOM.WAD"), LockResult::held);
}

TEST_F(Locks, TheBackupsFolderHeldElsewhereIsBusy)
{
    ASSERT_EQ(mkdir((dir / "SUB").c_str(), 0755), 0);
    const pid_t child = HoldInChild(dir / "SUB", true);
    // The backup need not be there: its folder is what is locked.
    EXPECT_EQ(LCK_LockFolderOf("SUB/BACKUP.WAD"), LockResult::busy);
    EXPECT_TRUE(LCK_LastRefusal().folder);
    EXPECT_EQ(LCK_LastRefusal().pid, child);
    EXPECT_EQ(LCK_RefusalText(LCK_LastRefusal()),
              "its folder is in use by another run (process " + std::to_string(child) + ")");
    // Another folder is free.
    EXPECT_EQ(LCK_LockFolderOf("BACKUP.WAD"), LockResult::held);
    Kill(child);
    EXPECT_EQ(LCK_LockFolderOf("SUB/BACKUP.WAD"), LockResult::held);
}

// In a run, a file whose lock this process holds opens read-only through
// the lock's own descriptor: the handle reads as any other, one at a time
// (a second handle has its own place), sees what the run wrote since, and
// its close keeps the lock.
TEST_F(Locks, ALockedFileOpensReadOnlyThroughItsLockAndKeepsIt)
{
    DosFileHandler& dos = dosFileHandler;
    const std::string bytes = Pattern(5000);
    Put("DOOM.WAD", bytes);
    DosLookupScope lookups;
    ASSERT_EQ(LCK_LockFile("DOOM.WAD"), LockResult::held);
    for (int round = 0; round < 2; ++round) {
        const int16_t first = dos.Open("DOOM.WAD", kOpenRead);
        ASSERT_NE(first, 0);
        char got[10] = {};
        ASSERT_EQ(dos.Read(got, sizeof got, first), sizeof got);
        EXPECT_EQ(std::string(got, sizeof got), bytes.substr(0, sizeof got)) << "from the start, round " << round;
        const int16_t second = dos.Open("DOOM.WAD", kOpenRead);
        ASSERT_NE(second, 0);
        EXPECT_NE(second, first);
        ASSERT_EQ(dos.Read(got, 4, second), 4);
        EXPECT_EQ(std::string(got, 4), bytes.substr(0, 4));
        ASSERT_EQ(dos.Read(got, 4, first), 4);
        EXPECT_EQ(std::string(got, 4), bytes.substr(10, 4));
        EXPECT_EQ(dos.Close(second), 1);
        EXPECT_EQ(dos.Close(first), 1);
        EXPECT_EQ(dos.GetError(), 0);
        // Closed twice: no handle any more, and the lock stays.
        EXPECT_EQ(dos.Close(first), 0);
        EXPECT_EQ(dos.GetError(), kDosInvalidHandle);
    }
    // Grown by the run itself since its lookup: the new end is seen.
    const int16_t writer = dos.Open("DOOM.WAD", kOpenReadWrite);
    ASSERT_EQ(dos.WriteAt(writer, 5000, "MORE", 4), 4u);
    ASSERT_EQ(dos.Close(writer), 1);
    const int16_t reader = dos.Open("DOOM.WAD", kOpenRead);
    EXPECT_EQ(dos.Seek(reader, 0, kSeekEnd), 5004);
    char tail[4] = {};
    EXPECT_EQ(dos.ReadAt(reader, 5000, tail, sizeof tail), sizeof tail);
    EXPECT_EQ(std::string(tail, sizeof tail), "MORE");
    EXPECT_EQ(dos.Close(reader), 1);
    EXPECT_TRUE(BusyElsewhere(dir / "DOOM.WAD", false));
    EXPECT_EQ(LCK_LockFile("DOOM.WAD"), LockResult::held);
}

// A folder the run's lookups have just read is locked through the very
// descriptor they read it by, and stays locked once the run's lookups end.
TEST_F(Locks, AFolderARunHasReadIsLockedAndStaysSo)
{
    ASSERT_EQ(mkdir((dir / "SUB").c_str(), 0755), 0);
    {
        DosLookupScope lookups;
        EXPECT_EQ(ResolveDosPath("SUB/BACKUP.WAD"), "SUB/BACKUP.WAD");
        EXPECT_EQ(LCK_LockFolderOf("SUB/BACKUP.WAD"), LockResult::held);
        EXPECT_TRUE(BusyElsewhere(dir / "SUB", true));
    }
    EXPECT_TRUE(BusyElsewhere(dir / "SUB", true));
    EXPECT_EQ(LCK_LockFolderOf("SUB/BACKUP.WAD"), LockResult::held);
}

// The working folder, once locked, is read through its lock in each later
// run, from its start, as it is then; a working folder changed since is
// read as itself.
TEST_F(Locks, TheWorkingFoldersLockReadsItAsItIsInEachRun)
{
    {
        DosLookupScope lookups;
        EXPECT_EQ(ResolveDosPath("NONE.WAD"), "NONE.WAD");
        ASSERT_EQ(LCK_LockFolderOf("NONE.WAD"), LockResult::held);
    }
    Put("none.wad", "made by another program");
    for (int run = 0; run < 2; ++run) {
        DosLookupScope lookups;
        EXPECT_EQ(ResolveDosPath("NONE.WAD"), "none.wad") << run;
        EXPECT_EQ(ResolveDosPath("OTHER.WAD"), "OTHER.WAD") << run;
    }
    ASSERT_EQ(mkdir("Elsewhere", 0755), 0);
    Put("Elsewhere/x.wad", "x");
    ASSERT_EQ(chdir("Elsewhere"), 0);
    {
        DosLookupScope lookups;
        EXPECT_EQ(ResolveDosPath("X.WAD"), "x.wad");
        EXPECT_EQ(ResolveDosPath("NONE.WAD"), "NONE.WAD");
    }
    ASSERT_EQ(chdir(".."), 0);
}

// The entries of the working folder a run read stand for it in the next
// run while one fstat of its lock finds the folder's times unchanged; an
// entry made, removed or renamed meanwhile by another program is seen.
struct ListingCase {
    const char* name;
    const char* before;  // a file there at the first run, or null
    void (*change)();
    const char* resolved;  // what "BACKUP.WAD" names in the next run
    bool kept;
};

void LeftAlone() {}
void MadeInOtherCase()
{
    testsupport::WriteFileBytes("backup.wad", "another program's");
}
void RemovedInOtherCase()
{
    ASSERT_EQ(unlink("Backup.wad"), 0);
}
void RenamedIn()
{
    ASSERT_EQ(rename("OTHER.WAD", "backup.WAD"), 0);
}
void AFileRewritten()
{
    const int fd = open("OTHER.WAD", O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new bytes", 9), 9);
    close(fd);
}

// The folder's last change lies before the clock that stamps files has
// moved on: only then are its entries kept past the run.
bool FolderStampedBeforeNow()
{
    struct stat info {};
    timespec now {};
    return stat(".", &info) == 0 && clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
           (info.st_ctim.tv_nsec == 0 ? info.st_ctim.tv_sec + 2 <= now.tv_sec
                                      : (info.st_ctim.tv_sec < now.tv_sec ||
                                         (info.st_ctim.tv_sec == now.tv_sec && info.st_ctim.tv_nsec < now.tv_nsec)));
}

void PrintTo(const ListingCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeptListing : public Locks, public testing::WithParamInterface<ListingCase> {};

TEST_P(KeptListing, StandsForTheFolderOnlyWhileItsTimesAreUnchanged)
{
    const ListingCase& c = GetParam();
    Put("OTHER.WAD", "a file");
    if (c.before) {
        Put(c.before, "there");
    }
    ASSERT_TRUE(testsupport::WaitUntil(FolderStampedBeforeNow));
    {
        DosLookupScope lookups;
        EXPECT_EQ(ResolveDosPath("BACKUP.WAD"), c.before ? c.before : "BACKUP.WAD");
        ASSERT_EQ(LCK_LockFolderOf("BACKUP.WAD"), LockResult::held);
    }
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct stat info {};
    const int lock = LCK_WorkingFolder(std::string(cwd) + "/", info);
    ASSERT_GE(lock, 0);
    // At its start: a read of the folder would leave it past there.
    ASSERT_EQ(lseek(lock, 0, SEEK_SET), 0);
    c.change();
    {
        DosLookupScope lookups;
        EXPECT_EQ(ResolveDosPath("BACKUP.WAD"), c.resolved);
        EXPECT_EQ(ResolveDosPath("OTHER.WAD"), "OTHER.WAD");
    }
    EXPECT_EQ(lseek(lock, 0, SEEK_CUR) == 0, c.kept) << "the entries kept stand for the folder";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, KeptListing,
    testing::Values(ListingCase{"LeftAlone", nullptr, LeftAlone, "BACKUP.WAD", true},
                    ListingCase{"AFileRewritten", nullptr, AFileRewritten, "BACKUP.WAD", true},
                    ListingCase{"MadeInOtherCase", nullptr, MadeInOtherCase, "backup.wad", false},
                    ListingCase{"RemovedInOtherCase", "Backup.wad", RemovedInOtherCase, "BACKUP.WAD", false},
                    ListingCase{"RenamedIn", nullptr, RenamedIn, "backup.WAD", false}),
    [](const testing::TestParamInfo<ListingCase>& p) { return std::string(p.param.name); });

TEST_F(Locks, AMissingFileHasNothingToLock)
{
    EXPECT_EQ(LCK_LockFile("NONE.WAD"), LockResult::unavailable);
    EXPECT_EQ(LCK_LockFolderOf("NODIR/NONE.WAD"), LockResult::unavailable);
}

} // namespace
