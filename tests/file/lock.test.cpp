// The one-writer locks: busy while another process holds the file or its
// folder, with that process named; free again the moment it dies, however
// it dies; held again at no cost by the process that holds them.
#include "file/filelock.h"
#include "tests/file/filetest.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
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

TEST_F(Locks, AMissingFileHasNothingToLock)
{
    EXPECT_EQ(LCK_LockFile("NONE.WAD"), LockResult::unavailable);
    EXPECT_EQ(LCK_LockFolderOf("NODIR/NONE.WAD"), LockResult::unavailable);
}

} // namespace
