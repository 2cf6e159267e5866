// Fatal reports that say what is wrong in a player's words: the written
// reason as it was, then a line naming the file and the cause.
#include "tests/app/scenario.h"
#include "tests/support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace apptest;
using testsupport::ProcessResult;

namespace {

// MakeWad turns these into a 12-byte header, 60 bytes of data and three 16-byte records, so the
// directory ends at byte 12 + 60 + 48 = 120. The cut-short reports below quote that number; a
// changed lump size changes their text too.
const std::vector<Lump> kLumps = {{"A", "aaaaaaaaaa"}, {"B", std::string(20, 'b')}, {"C", std::string(30, 'c')}};

std::string GoodWad()
{
    return MakeWad(kLumps);
}

std::string GoodPatchSet()
{
    // The 2 in the table entry goes with the two frame bodies that follow it, of 25 and 2 bytes.
    // The set is well formed, so in the WAD cases the fault can only be the WAD's.
    return MakeFlex({MakeFrameTable({{"B", 2, 1}}), std::string(25, 'B'), "CC"});
}

class Messages : public InTempDir {
protected:
    ProcessResult Run(const std::string& keys, const std::vector<std::string>& args = {}) const
    {
        return RunProgramIn(dir.Path(), args, keys);
    }
};

struct MessageCase {
    const char* name;
    std::string doom;
    std::string patchSet;
    std::vector<std::string> args;
    std::string report;  // the whole of standard output
};

// googletest calls this to show a failing parameter by its name; without it the object would be
// dumped as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* out)
{
    *out << c.name;
}

class Message : public Messages, public testing::WithParamInterface<MessageCase> {};

TEST_P(Message, NamesTheFileAndTheCauseAndWritesNothing)
{
    const MessageCase& c = GetParam();
    Put("DOOM.WAD", c.doom);
    Put("VORTALIS.FUN", c.patchSet);
    Put("VORTALIS.CFG", "1\nA 2\n");
    // A case without arguments is an install, one with arguments a make-mode run, and the two need
    // different keys. A case for a further mode would have to extend this choice.
    const ProcessResult result = Run(c.args.empty() ? kInstallKeys : kBuildKeys, c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.report);
    EXPECT_EQ(Get("DOOM.WAD"), c.doom);
    EXPECT_EQ(Get("VORTALIS.FUN"), c.patchSet);
    EXPECT_FALSE(Exists("BACKUP.WAD"));
}

// The IWAD less its last ten bytes: the end of its directory.
std::string CutShort()
{
    // Takes ten of the last record's 16 bytes, so 120 bytes become 110 while the header still
    // promises three records.
    const std::string wad = GoodWad();
    return wad.substr(0, wad.size() - 10);
}

// A complete 12-byte header whose record count and directory offset are zero. It gets past the
// length check that stops the 8-byte case and is refused for its count instead.
const std::string kHeaderOnly = "IWAD" + std::string(8, '\0');

INSTANTIATE_TEST_SUITE_P(
    App, Message,
    testing::Values(
        MessageCase{"EmptyWad", "", GoodPatchSet(), {},
                    "\nError...\nReason:Filename:DOOM.WAD - Error:No Index size of New Wad file.\n"
                    "DOOM.WAD is empty.\n"},
        MessageCase{"WadCutInItsHeader", "IWAD" + std::string(4, '\0'), GoodPatchSet(), {},
                    "\nError...\nReason:Filename:DOOM.WAD - Error:No Index size of New Wad file.\n"
                    "DOOM.WAD is cut short: it ends at byte 8, inside its 12-byte header.\n"},
        MessageCase{"WadWithoutRecords", kHeaderOnly, GoodPatchSet(), {},
                    "\nError...\nReason:Filename:DOOM.WAD - Error:No Index size of New Wad file.\n"
                    "DOOM.WAD holds no records.\n"},
        MessageCase{"EmptyPatchSet", GoodWad(), "", {},
                    "\nError...\nReason:Filename:VORTALIS.FUN - Error:No Index size of New Flex file.\n"
                    "VORTALIS.FUN is empty.\n"},
        MessageCase{"WadCutShort", CutShort(), GoodPatchSet(), {},
                    "\nError...\nReason:Filename:DOOM.WAD - Error:Read Error\n"
                    "DOOM.WAD is cut short: its directory ends at byte 120, the file at byte 110.\n"},
        MessageCase{"WadCutShortInMakeMode", CutShort(), GoodPatchSet(), {"M"},
                    "\nError...\nReason:Filename:DOOM.WAD - Error:Read Error\n"
                    "DOOM.WAD is cut short: its directory ends at byte 120, the file at byte 110.\n"},
        MessageCase{"EmptyWadInMakeMode", "", GoodPatchSet(), {"M"},
                    "\nError...\nReason:Filename:DOOM.WAD - Error:No Index size of New Wad file.\n"
                    "DOOM.WAD is empty.\n"}),
    [](const testing::TestParamInfo<MessageCase>& p) { return std::string(p.param.name); });

// A folder nothing can be made in, for root too: a small file system
// mounted read-only; for anyone else a folder without the write bit.
class ReadOnlyFolder {
public:
    ReadOnlyFolder(const std::string& at, const std::vector<std::pair<std::string, std::string>>& files) : at_(at)
    {
        mkdir(at.c_str(), 0755);
        // Root is not held back by permission bits, so a folder without the write bit would prove
        // nothing there; hence the mount.
        const bool root = geteuid() == 0;
        if (root) {
            if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0) {
                // Leaves ok_ and mounted_ false: the test is skipped and the destructor has
                // nothing to unmount.
                return;
            }
            // Set before the remount below, so a file system that could not be made read-only is
            // still unmounted at the end.
            mounted_ = true;
        }
        // The files go in while the folder is still writable; after the next step nothing can be
        // added.
        for (const auto& [name, bytes] : files) {
            testsupport::WriteFileBytes(at + "/" + name, bytes);
        }
        ok_ = root ? mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0
                   : chmod(at.c_str(), 0555) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (mounted_) {
            umount(at_.c_str());
        } else {
            // Gives the write bit back so that the temporary folder around this one can be emptied
            // and removed.
            chmod(at_.c_str(), 0755);
        }
    }
    // A copy's destructor would unmount or reopen the folder while the first object still relies
    // on it.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ok() const { return ok_; }

private:
    std::string at_;
    bool mounted_ = false;
    bool ok_ = false;
};

TEST_F(Messages, MakeModeInAReadOnlyFolderSaysSo)
{
    const ReadOnlyFolder folder(dir / "ro", {{"DOOM.WAD", GoodWad()}, {"VORTALIS.CFG", "1\nA 2\n"}});
    if (!folder.ok()) {
        GTEST_SKIP() << "no read-only folder to be had here";
    }
    testsupport::RunOptions options;
    options.input = kBuildKeys;
    // Run() works in the temporary folder itself, so this test sets its own working folder to the
    // read-only one inside it.
    options.workDir = dir / "ro";
    const ProcessResult result = testsupport::RunProcess({testsupport::ProgramPath(), "M"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nError...\nReason:Filename:VORTALIS.FU$ - Error:Write Error\n"
                          "Cannot create VORTALIS.FU$ beside VORTALIS.FUN: read-only folder.\n");
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "ro/DOOM.WAD"), GoodWad());
}

TEST_F(Messages, AnInstallThatWouldGrowTheWadPastTwoGiBIsRefusedBeforeAnyWrite)
{
    // A sparse IWAD just short of the limit: record A at the start, record B
    // and the directory at the end. A's replacement is larger, so it would
    // go to the end.
    const int32_t directory = 0x7FFFFF00 - 32;
    const std::string head = "IWAD" + Le32(2) + Le32(static_cast<uint32_t>(directory)) + std::string(10, 'a');
    // B's 20 bytes, then two records of offset, size and 8-byte name: A at 12 with 10 bytes, B
    // just before the directory. The explicit length 8 keeps the NULs that pad each name.
    const std::string tail = std::string(20, 'b') + Le32(12) + Le32(10) + std::string("A\0\0\0\0\0\0\0", 8) +
                             Le32(static_cast<uint32_t>(directory - 20)) + Le32(20) +
                             std::string("B\0\0\0\0\0\0\0", 8);
    const int fd = open((dir / "DOOM.WAD").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writing at two far-apart offsets leaves a hole between them, so the file takes little disk
    // space where sparse files are supported.
    const bool made = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                      pwrite(fd, tail.data(), tail.size(), directory - 20) == static_cast<ssize_t>(tail.size());
    close(fd);
    if (!made) {
        GTEST_SKIP() << "no room for a sparse file of 2 GiB here";
    }
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"A", 1, 1}}), std::string(300, 'Z')}));
    const ProcessResult result = Run(kInstallKeys);
    EXPECT_EQ(result.status, 1);
    // The reported size is the old end plus the 300-byte frame plus a new 32-byte directory:
    // 2147483392 + 300 + 32 = 2147483724.
    EXPECT_EQ(result.out, "\nError...\nReason:Filename:DOOM.WAD - Error:Write Error\n"
                          "DOOM.WAD cannot take these frames: the WAD would grow past the format's 2 GiB limit, "
                          "to 2147483724 bytes.\n");
    EXPECT_FALSE(Exists("BACKUP.WAD"));
    struct stat info {};
    ASSERT_EQ(stat((dir / "DOOM.WAD").c_str(), &info), 0);
    // The size and the first 22 bytes stand in for a full comparison, which would have to read 2
    // GiB.
    EXPECT_EQ(info.st_size, directory + 32);
    std::string start(head.size(), '\0');
    const int in = open((dir / "DOOM.WAD").c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    EXPECT_EQ(pread(in, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    close(in);
    EXPECT_EQ(start, head);
}

} // namespace
