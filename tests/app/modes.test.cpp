// The modes of the files a run makes: the backup and a new patch set hold
// DOOM.WAD's data and are open to no more people than DOOM.WAD; a file
// replaced by rename keeps its mode, owner and group.
#include "file/faultplan.h"
#include "tests/app/scenario.h"
#include "tests/screen/tmuxpane.h"
#include "tests/support/process.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace apptest;
using screentest::Quote;
using testsupport::ProcessResult;

namespace {

const std::vector<Lump> kLumps = {{"A", "aaaaaaaaaa"}, {"B", std::string(20, 'b')}, {"C", std::string(30, 'c')}};

class FileModes : public InTempDir {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        Put("DOOM.WAD", MakeWad(kLumps));
        Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"B", 2, 1}}), std::string(25, 'B'), "CC"}));
        Put("VORTALIS.CFG", "1\nA 2\n");
    }

    // The program (or the test driver, with env) under the umask, headless.
    ProcessResult Run(unsigned umaskBits, const std::string& keys, const std::string& args = "",
                      const std::string& driverEnv = "") const
    {
        char mask[8];
        std::snprintf(mask, sizeof mask, "%03o", umaskBits);
        testsupport::RunOptions options;
        options.input = keys;
        options.workDir = dir.Path();
        const std::string program = driverEnv.empty() ? "exec " + Quote(testsupport::ProgramPath())
                                                      : driverEnv + " exec " + Quote(testsupport::DriverPath("app_run"));
        return testsupport::RunProcess({"/bin/sh", "-c", std::string("umask ") + mask + "; " + program + args},
                                       options);
    }

    struct stat Stat(const std::string& name) const
    {
        struct stat info {};
        EXPECT_EQ(stat((dir / name).c_str(), &info), 0) << name;
        return info;
    }

    unsigned ModeOf(const std::string& name) const { return Stat(name).st_mode & 07777; }

    void SetMode(const std::string& name, unsigned mode) const
    {
        ASSERT_EQ(chmod((dir / name).c_str(), mode), 0) << name;
    }
};

std::string Octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

struct ModeCase {
    unsigned umask;
    unsigned doomMode;
    unsigned expected;  // BACKUP.WAD's, and a new VORTALIS.FUN's
};

void PrintTo(const ModeCase& c, std::ostream* out)
{
    *out << "umask " << Octal(c.umask) << ", DOOM.WAD " << Octal(c.doomMode) << " -> " << Octal(c.expected);
}

class NewFileMode : public FileModes, public testing::WithParamInterface<ModeCase> {};

TEST_P(NewFileMode, TheBackupIsOpenToNoMoreThanDoomWad)
{
    const ModeCase& c = GetParam();
    SetMode("DOOM.WAD", c.doomMode);
    const ProcessResult result = Run(c.umask, kInstallKeys);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(Octal(ModeOf("BACKUP.WAD")), Octal(c.expected));
    EXPECT_EQ(Octal(ModeOf("DOOM.WAD")), Octal(c.doomMode));
}

TEST_P(NewFileMode, ANewPatchSetIsOpenToNoMoreThanTheWadItIsMadeFrom)
{
    const ModeCase& c = GetParam();
    std::remove((dir / "VORTALIS.FUN").c_str());
    SetMode("DOOM.WAD", c.doomMode);
    const ProcessResult result = Run(c.umask, kBuildKeys, " M");
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(Octal(ModeOf("VORTALIS.FUN")), Octal(c.expected));
}

// The owner who runs the program keeps read and write on what it made; the
// group's and the others' bits are DOOM.WAD's; the umask takes its share.
INSTANTIATE_TEST_SUITE_P(App, NewFileMode,
                         testing::Values(ModeCase{022, 0644, 0644}, ModeCase{022, 0640, 0640},
                                         ModeCase{022, 0600, 0600}, ModeCase{000, 0640, 0640},
                                         ModeCase{000, 0666, 0666}, ModeCase{000, 0604, 0604},
                                         ModeCase{077, 0666, 0600}, ModeCase{027, 0664, 0640},
                                         ModeCase{022, 0755, 0644}, ModeCase{002, 0466, 0664},
                                         ModeCase{022, 0444, 0644}),
                         [](const testing::TestParamInfo<ModeCase>& p) {
                             return "umask" + Octal(p.param.umask) + "_doom" + Octal(p.param.doomMode);
                         });

// The owner and group a file replaced by rename had; root may give any.
constexpr uid_t kOtherUser = 4321;
constexpr gid_t kOtherGroup = 5432;

TEST_F(FileModes, AStackedInstallsBackupKeepsTheOldOnesModeOwnerAndGroup)
{
    ASSERT_EQ(Run(022, kInstallKeys).status, 0);
    // The second install over a matching backup writes the new one beside
    // it and renames it into its place.
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"C", 1, 1}}), std::string(35, 'Z')}));
    SetMode("BACKUP.WAD", 0600);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir / "BACKUP.WAD").c_str(), kOtherUser, kOtherGroup), 0);
    }
    const ino_t before = Stat("BACKUP.WAD").st_ino;
    const ProcessResult result = Run(000, kInstallKeys);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const struct stat after = Stat("BACKUP.WAD");
    ASSERT_NE(after.st_ino, before) << "not replaced: nothing shown";
    EXPECT_EQ(Octal(after.st_mode & 07777), "0600");
    if (root) {
        EXPECT_EQ(after.st_uid, kOtherUser);
        EXPECT_EQ(after.st_gid, kOtherGroup);
    }
}

// The side files of a second install, as a run killed in its middle leaves
// them: its journal, and the new backup before it takes the old one's place.
TEST_F(FileModes, AStackedInstallsSideFilesTakeDoomWadsBits)
{
    ASSERT_EQ(Run(022, kInstallKeys).status, 0);
    SetMode("DOOM.WAD", 0640);
    SetMode("BACKUP.WAD", 0600);
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"C", 1, 1}}), std::string(35, 'Z')}));
    const std::string pristine = Get("BACKUP.WAD");
    struct Cut {
        const char* plan;
        const char* left;
    };
    // The first sync is the marker beside DOOM.WAD, the second BACKUP.WA$.
    for (const Cut cut : {Cut{"sync:2=die", "BACKUP.WA$"}, Cut{"rename:1=die", "BACKUP.WA~"}}) {
        const ProcessResult result =
            Run(022, kInstallKeys, "", std::string("VORTALIS_TEST_FAULTS=") + cut.plan);
        ASSERT_EQ(result.status, kFaultDeathStatus) << cut.plan << result.out << result.err;
        ASSERT_TRUE(Exists(cut.left)) << cut.plan;
        EXPECT_EQ(Octal(ModeOf(cut.left)), "0640") << cut.plan;
        EXPECT_EQ(Octal(ModeOf("BACKUP.WAD")), "0600") << cut.plan;
        // The next start finishes or undoes what was cut short.
        ASSERT_EQ(Run(022, "\033").status, 0) << cut.plan;
    }
}

TEST_F(FileModes, ARebuiltPatchSetKeepsTheOldOnesModeOwnerAndGroup)
{
    SetMode("VORTALIS.FUN", 0604);
    SetMode("DOOM.WAD", 0600);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir / "VORTALIS.FUN").c_str(), kOtherUser, kOtherGroup), 0);
    }
    const ProcessResult result = Run(077, kBuildKeys, " M");
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const struct stat after = Stat("VORTALIS.FUN");
    EXPECT_EQ(Octal(after.st_mode & 07777), "0604");
    if (root) {
        EXPECT_EQ(after.st_uid, kOtherUser);
        EXPECT_EQ(after.st_gid, kOtherGroup);
    }
}

} // namespace
