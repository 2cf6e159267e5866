// The frame index a built patch set carries, and the checks an install
// makes with it before it writes: sets made from another WAD, damaged
// sets, runs over markers, records that share their bytes. Whole runs of
// the program, keys piped in, checked on the files byte for byte.
#include "tests/app/scenario.h"
#include "tests/support/process.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace apptest;
using testsupport::ProcessResult;

namespace {

class FrameIndexRun : public InTempDir {
protected:
    ProcessResult Run(const std::string& keys, std::vector<std::string> args = {})
    {
        std::vector<std::string> argv = {testsupport::ProgramPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::RunOptions options;
        options.input = keys;
        options.workDir = dir.Path();
        return testsupport::RunProcess(argv, options);
    }

    // The patch set make mode builds from source for config.
    std::string Build(const std::string& source, const std::string& config)
    {
        Put("DOOM.WAD", source);
        Put("VORTALIS.CFG", config);
        const ProcessResult result = Run(kBuildKeys, {"M"});
        EXPECT_EQ(result.status, 0) << result.out;
        return Get("VORTALIS.FUN");
    }

    // An install of patchSet into doom from a clean directory: the status,
    // and DOOM.WAD and BACKUP.WAD after it.
    struct Outcome {
        ProcessResult result;
        std::string doom;
        std::string backup;
    };
    Outcome Install(const std::string& doom, const std::string& patchSet)
    {
        std::remove((dir / "BACKUP.WAD").c_str());
        Put("DOOM.WAD", doom);
        Put("VORTALIS.FUN", patchSet);
        Outcome outcome;
        outcome.result = Run(kInstallKeys);
        outcome.doom = Get("DOOM.WAD");
        outcome.backup = Exists("BACKUP.WAD") ? Get("BACKUP.WAD") : "";
        return outcome;
    }
};

const std::vector<Lump> kTarget = {
    {"S_START", ""},
    {"TROOA1", std::string(30, 't')},
    {"TROOB1", std::string(40, 'u')},
    {"TROOC1", std::string(20, 'v')},
    {"S_END", ""},
    {"P_START", ""},
    {"WALL1", std::string(64, 'w')},
    {"WALL2", std::string(64, 'x')},
    {"P_END", ""},
};

// The same names, other pictures: what a modder builds from.
std::vector<Lump> Recoloured(std::vector<Lump> lumps)
{
    for (Lump& lump : lumps) {
        for (char& c : lump.data) {
            c = static_cast<char>(c ^ 0x20);
        }
        if (!lump.data.empty()) {
            lump.data += "!";
        }
    }
    return lumps;
}

constexpr const char* kConfig = "2 TROOA1 3 WALL1 2";

// A reader that walks the frame table alone (every install before the
// index, and this one when the index cannot be read) installs a new set as
// the set without it: the same DOOM.WAD, and a BACKUP.WAD of one slot
// more. Read, the index changes nothing of either.
TEST_F(FrameIndexRun, AReaderOfTheTableAloneInstallsANewSetAsBefore)
{
    const std::string built = Build(MakeWad(Recoloured(kTarget)), kConfig);
    const ParsedFlex flex = ParseFlex(built);
    ASSERT_TRUE(flex.valid) << flex.why;
    ASSERT_EQ(flex.entries.size(), 7u);
    EXPECT_EQ(CheckFrameIndex(flex, {"TROOA1", "TROOB1", "TROOC1", "WALL1", "WALL2"}, 9), "");

    // The set as it was built before the index: the table and the frames.
    std::vector<std::string> entries;
    for (size_t i = 0; i + 1 < flex.entries.size(); ++i) {
        entries.push_back(flex.entries[i].data);
    }
    const Outcome before = Install(MakeWad(kTarget), MakeFlex(entries));
    ASSERT_EQ(before.result.status, 0) << before.result.out;

    // The index's first byte changed: no reader takes it for one.
    std::string unread = built;
    unread[flex.entries.back().offset] = 'X';
    const Outcome walked = Install(MakeWad(kTarget), unread);
    ASSERT_EQ(walked.result.status, 0) << walked.result.out;
    EXPECT_EQ(walked.doom, before.doom);
    const ParsedWad backup = ParseWad(before.backup);
    ASSERT_TRUE(backup.valid) << backup.why;
    std::string grown = before.backup;
    grown.replace(4, 4, Le32(static_cast<uint32_t>(backup.records.size() + 1)));
    grown += std::string(16, '\0');
    EXPECT_TRUE(walked.backup == grown);

    const Outcome read = Install(MakeWad(kTarget), built);
    ASSERT_EQ(read.result.status, 0) << read.result.out;
    EXPECT_EQ(read.doom, before.doom);
    EXPECT_TRUE(read.backup == before.backup);
    EXPECT_NE(read.result.out.find("vortalis: 5 frames installed into DOOM.WAD, 0 not found"), std::string::npos)
        << read.result.out;
}

// A PWAD of the same records builds the very set its IWAD does; the install
// still takes an IWAD only, and a file that is no WAD is named.
TEST_F(FrameIndexRun, APwadSourceBuildsTheSetItsIwadWould)
{
    const std::string iwad = MakeWad(Recoloured(kTarget));
    const std::string fromIwad = Build(iwad, kConfig);
    const std::string pwad = "PWAD" + iwad.substr(4);
    EXPECT_TRUE(Build(pwad, kConfig) == fromIwad);
    EXPECT_EQ(Get("DOOM.WAD"), pwad);

    const Outcome into = Install(pwad, fromIwad);
    EXPECT_EQ(into.result.status, 1);
    EXPECT_EQ(into.result.out, "\nError...\nReason:DOOM.WAD is a PWAD, not an IWAD.\n");
    EXPECT_EQ(into.doom, pwad);
    EXPECT_FALSE(Exists("BACKUP.WAD"));

    Put("DOOM.WAD", fromIwad);
    const ProcessResult swapped = Run(kBuildKeys, {"M"});
    EXPECT_EQ(swapped.status, 1);
    EXPECT_EQ(swapped.out, "\nError...\nReason:DOOM.WAD is not a WAD file: it starts with \"FLIP\".\n");
    EXPECT_TRUE(Get("VORTALIS.FUN") == fromIwad);
}

} // namespace
