/*
 * Makes real files in a temporary folder and reads their permission bits back with stat. The mode
 * for new files is state of the whole process, set by FM_NewFilesLike or for the life of a
 * NewFilesLike object, and the umask is applied on top, so the fixture resets both around each
 * test. The later tests turn to ReplaceFile, where the bits of a file already at the target win
 * over those of the file moved in.
 */
#include "file/filehandler.h"
#include "file/newfilemode.h"
#include "tests/file/filetest.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class NewFiles : public InTempDir {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        // Fixed so that results don't depend on the caller's shell: 0666 under 022 gives 0644.
        savedMask_ = umask(022);
    }
    void TearDown() override
    {
        FM_NewFilesLike(nullptr);
        umask(savedMask_);
        InTempDir::TearDown();
    }

    unsigned ModeOf(const char* name) const
    {
        struct stat info {};
        EXPECT_EQ(stat((dir / name).c_str(), &info), 0) << name;
        return info.st_mode & 07777;
    }

    // Both ways the handler makes a file.
    void MakeBoth()
    {
        const int16_t handle = dosFileHandler.Create("MADE.WA$");
        ASSERT_NE(handle, 0);
        dosFileHandler.Close(handle);
        ASSERT_EQ(dosFileHandler.CreateNewFile("MADE.WA#"), 0);
    }

private:
    mode_t savedMask_ = 0;
};

TEST_F(NewFiles, TakeTheModelsGroupAndOtherBitsUnderTheUmask)
{
    Put("DOOM.WAD", "IWAD");
    ASSERT_EQ(chmod((dir / "DOOM.WAD").c_str(), 0460), 0);
    {
        const NewFilesLike model("doom.wad");
        // The model's 0460 gives only the group's 6 and the others' 0; the owner keeps the usual
        // 6.
        EXPECT_EQ(FM_NewFileMode(), 0660u);
        // Changed after the model was taken, so the umask must count at creation: 0660 under 027
        // gives 0640.
        umask(027);
        MakeBoth();
    }
    EXPECT_EQ(ModeOf("MADE.WA$"), 0640u);
    EXPECT_EQ(ModeOf("MADE.WA#"), 0640u);
    // The scope's end: as usual again.
    EXPECT_EQ(FM_NewFileMode(), 0666u);
}

TEST_F(NewFiles, WithoutAModelOrWithAMissingOneAreTheUsualMode)
{
    FM_NewFilesLike("NOWHERE.WAD");
    EXPECT_EQ(FM_NewFileMode(), 0666u);
    MakeBoth();
    EXPECT_EQ(ModeOf("MADE.WA$"), 0644u);
    EXPECT_EQ(ModeOf("MADE.WA#"), 0644u);
}

TEST_F(NewFiles, AFileReplacedByRenameKeepsItsModeOwnerAndGroup)
{
    Put("NEW.FU$", "new");
    Put("OLD.FUN", "old");
    ASSERT_EQ(chmod((dir / "NEW.FU$").c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir / "OLD.FUN").c_str(), 0600), 0);
    // Only root may give a file to another owner, so that half is left out for other users.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir / "OLD.FUN").c_str(), 4321, 5432), 0);
    }
    ASSERT_EQ(dosFileHandler.ReplaceFile("NEW.FU$", "OLD.FUN"), 0);
    EXPECT_EQ(Get("OLD.FUN"), "new");
    EXPECT_FALSE(Exists("NEW.FU$"));
    EXPECT_EQ(ModeOf("OLD.FUN"), 0600u);
    if (root) {
        struct stat info {};
        ASSERT_EQ(stat((dir / "OLD.FUN").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 5432u);
    }
}

TEST_F(NewFiles, AFileRenamedToAFreeNameKeepsItsOwnMode)
{
    Put("NEW.FU$", "new");
    ASSERT_EQ(chmod((dir / "NEW.FU$").c_str(), 0640), 0);
    ASSERT_EQ(dosFileHandler.ReplaceFile("NEW.FU$", "OLD.FUN"), 0);
    EXPECT_EQ(ModeOf("OLD.FUN"), 0640u);
}

} // namespace
