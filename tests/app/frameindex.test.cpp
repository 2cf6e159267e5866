// The frame index a built patch set carries, and the checks an install
// makes with it before it writes: sets made from another WAD, damaged
// sets, runs over markers, records that share their bytes. Whole runs of
// the program, keys piped in, checked on the files byte for byte.
#include "app/install.h"
#include "file/faultplan.h"
#include "tests/app/scenario.h"
#include "tests/support/process.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace apptest;
using testsupport::ProcessResult;

namespace {

class FrameIndexRun : public InTempDir {
protected:
    // driver: the test driver, which tells its file calls on standard error.
    ProcessResult Run(const std::string& keys, std::vector<std::string> args = {}, bool driver = false)
    {
        std::vector<std::string> argv = {driver ? testsupport::DriverPath("app_run") : testsupport::ProgramPath()};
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
    Outcome Install(const std::string& doom, const std::string& patchSet, bool driver = false)
    {
        std::remove((dir / "BACKUP.WAD").c_str());
        Put("DOOM.WAD", doom);
        Put("VORTALIS.FUN", patchSet);
        Outcome outcome;
        outcome.result = Run(kInstallKeys, {}, driver);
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
// The start's notice reads a set's header and index at once, and its
// table with the frame index behind it at once; a read of the two that
// fails is made apart again, so the notice says what reading them apart
// would.
TEST_F(FrameIndexRun, TheNoticeReadsTheSetInTwoAndSaysTheSameWhenOneFails)
{
    const std::string notice = "This patch set has no frame index: it cannot be checked against this WAD.";
    const std::string built = Build(SharedScenario().doom, SharedScenario().config);
    // No index, but a last entry with data behind the table.
    const std::string unindexed = MakeFlex({MakeFrameTable({{"b", 2, 1}}), std::string(25, 'B'), "unused"});
    struct Case {
        const char* name;
        const std::string* set;
        const char* faults;
        std::string said;
        uint32_t reads;
    };
    const Case cases[] = {
        {"Built", &built, "", "", 2},
        {"BuiltTogetherFails", &built, "read:2", "", 4},
        {"Unindexed", &unindexed, "", notice, 2},
        {"UnindexedTogetherFails", &unindexed, "read:2", notice, 3},
        {"HeaderFails", &unindexed, "read:1", "", 1},
    };
    for (const Case& c : cases) {
        Put("VORTALIS.FUN", *c.set);
        FaultPlan plan;
        ASSERT_TRUE(plan.Parse(c.faults)) << c.name;
        plan.Install();
        EXPECT_EQ(INS_IndexNotice((dir / "VORTALIS.FUN").c_str()), c.said) << c.name;
        EXPECT_EQ(plan.Count(FileCall::Read), c.reads) << c.name;
    }
}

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
    const Outcome walked = Install(MakeWad(kTarget), unread, true);
    ASSERT_EQ(walked.result.status, 0) << walked.result.out;
    EXPECT_EQ(walked.doom, before.doom);
    const ParsedWad backup = ParseWad(before.backup);
    ASSERT_TRUE(backup.valid) << backup.why;
    std::string grown = before.backup;
    grown.replace(4, 4, Le32(static_cast<uint32_t>(backup.records.size() + 1)));
    grown += std::string(16, '\0');
    EXPECT_TRUE(walked.backup == grown);

    const Outcome read = Install(MakeWad(kTarget), built, true);
    ASSERT_EQ(read.result.status, 0) << read.result.out;
    EXPECT_EQ(read.doom, before.doom);
    EXPECT_TRUE(read.backup == before.backup);
    // With the index's CRCs the fingerprint needs no pass of its own over
    // the replacements: they are read once, as they are written.
    EXPECT_LT(CountsOf(read.result.err).reads, CountsOf(walked.result.err).reads) << read.result.err
                                                                                  << walked.result.err;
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

// One flipped byte anywhere in a frame's bytes: the install is refused, and
// DOOM.WAD is as it was, whether the check came before the first write (a
// frame of one chunk) or after some (the second run, or the later chunks
// of a frame longer than one). A flip in the index itself is refused too.
TEST_F(FrameIndexRun, AFlippedByteInAFrameIsRefusedOrUndone)
{
    const std::vector<Lump> source = {
        {"S_START", ""},           {"A1", Pattern(7, 1)},       {"A2", Pattern(5, 2)},
        {"A3", Pattern(1200000, 3)}, {"A4", Pattern(4, 4)},     {"S_END", ""},
        {"B1", Pattern(6, 5)},     {"B2", Pattern(3, 6)},
    };
    std::vector<Lump> target = source;
    for (size_t i = 0; i < target.size(); ++i) {
        target[i].data = target[i].data.empty() ? "" : Pattern(i % 2 == 0 ? 3 : 9, static_cast<unsigned>(20 + i));
    }
    const std::string doom = MakeWad(target);
    const std::string built = Build(MakeWad(source), "2 A1 4 B1 2");
    const ParsedFlex flex = ParseFlex(built);
    ASSERT_TRUE(flex.valid) << flex.why;
    ASSERT_EQ(flex.entries.size(), 8u);

    struct Flip {
        size_t at;
        std::string frame;  // as the report names it, or "" for the index
    };
    std::vector<Flip> flips;
    const char* const frames[] = {"frame 1 of run A1", "frame 2 of run A1", "frame 3 of run A1",
                                  "frame 4 of run A1", "frame 1 of run B1", "frame 2 of run B1"};
    for (size_t entry = 1; entry <= 6; ++entry) {
        const FlexEntryBytes& bytes = flex.entries[entry];
        if (bytes.size > 1000) {
            for (size_t within : {size_t{0}, size_t{bytes.size} / 2, size_t{bytes.size} - 1}) {
                flips.push_back({bytes.offset + within, frames[entry - 1]});
            }
            continue;
        }
        for (size_t within = 0; within < bytes.size; ++within) {
            flips.push_back({bytes.offset + within, frames[entry - 1]});
        }
    }
    flips.push_back({flex.entries[7].offset + 21, ""});

    for (const Flip& flip : flips) {
        SCOPED_TRACE("byte " + std::to_string(flip.at) + " (" + flip.frame + ")");
        std::string damaged = built;
        damaged[flip.at] = static_cast<char>(damaged[flip.at] ^ 0x10);
        const Outcome outcome = Install(doom, damaged);
        EXPECT_EQ(outcome.result.status, 1);
        const std::string said = flip.frame.empty()
                                     ? "Filename:VORTALIS.FUN - Error:its frame index is damaged."
                                     : "VORTALIS.FUN is damaged: the bytes of " + flip.frame +
                                           " differ from its frame index.";
        EXPECT_NE(outcome.result.out.find(said), std::string::npos) << outcome.result.out;
        EXPECT_TRUE(outcome.doom == doom);
    }
    // The set as built installs, and every frame is in.
    const Outcome clean = Install(doom, built);
    ASSERT_EQ(clean.result.status, 0) << clean.result.out;
    const ParsedWad after = ParseWad(clean.doom);
    ASSERT_TRUE(after.valid) << after.why;
    for (size_t i = 0; i < source.size(); ++i) {
        EXPECT_TRUE(after.records[i].data == (source[i].data.empty() ? target[i].data : source[i].data))
            << source[i].name;
    }
}

// Records that share bytes, as lump-merging tools leave WADs: a replaced
// one gets its replacement appended, so the other keeps its data; the
// restore gives the WAD back byte for byte.
struct SharedCase {
    const char* name;
    const char* config;
    std::vector<std::string> replaced;
};

class SharedBytes : public FrameIndexRun, public testing::WithParamInterface<SharedCase> {};

TEST_P(SharedBytes, StayWithTheRecordsNotReplaced)
{
    // SPR02A0 and SPR05A0 are one stretch; SPR04A0 is the second half of
    // SPR01A0's.
    const std::vector<std::string> names = {"S_START", "SPR01A0", "SPR02A0", "SPR03A0", "SPR04A0", "SPR05A0", "S_END"};
    const std::string one = Pattern(40, 1);
    const std::string two = Pattern(24, 2);
    const std::string three = Pattern(16, 3);
    const std::string body = one + two + three;
    struct Place {
        uint32_t offset;
        uint32_t size;
    };
    const std::vector<Place> places = {{0, 0}, {12, 40}, {52, 24}, {76, 16}, {32, 20}, {52, 24}, {0, 0}};
    std::string doom = "IWAD" + Le32(7) + Le32(static_cast<uint32_t>(12 + body.size())) + body;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        name.resize(8, '\0');
        doom += Le32(places[i].offset) + Le32(places[i].size) + name;
    }
    const ParsedWad before = ParseWad(doom);
    ASSERT_TRUE(before.valid) << before.why;

    std::vector<Lump> source;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool marker = i == 0 || i + 1 == names.size();
        source.push_back({names[i], marker ? "" : Pattern(10 + 7 * i, static_cast<unsigned>(50 + i))});
    }
    const std::string patchSet = Build(MakeWad(source), GetParam().config);
    const Outcome outcome = Install(doom, patchSet);
    ASSERT_EQ(outcome.result.status, 0) << outcome.result.out;
    const ParsedWad after = ParseWad(outcome.doom);
    ASSERT_TRUE(after.valid) << after.why;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool replaced = std::find(GetParam().replaced.begin(), GetParam().replaced.end(), names[i]) !=
                              GetParam().replaced.end();
        EXPECT_TRUE(after.records[i].data == (replaced ? source[i].data : before.records[i].data)) << names[i];
    }

    const ProcessResult restored = Run(kInstallKeys, {"R"});
    ASSERT_EQ(restored.status, 0) << restored.out;
    EXPECT_TRUE(Get("DOOM.WAD") == doom);
}

INSTANTIATE_TEST_SUITE_P(
    Install, SharedBytes,
    testing::Values(SharedCase{"OneOfAPair", "1 SPR02A0 1", {"SPR02A0"}},
                    SharedCase{"BothOfAPair", "2 SPR02A0 1 SPR05A0 1", {"SPR02A0", "SPR05A0"}},
                    SharedCase{"APartOfAnother", "1 SPR04A0 1", {"SPR04A0"}},
                    SharedCase{"TheOneCovered", "1 SPR01A0 1", {"SPR01A0"}},
                    SharedCase{"TheWholeRun", "1 SPR01A0 5", {"SPR01A0", "SPR02A0", "SPR03A0", "SPR04A0", "SPR05A0"}}),
    [](const testing::TestParamInfo<SharedCase>& p) { return std::string(p.param.name); });

// Sets that do not fit the WAD they are installed into: each ends before
// anything is written, with the first misfits in words.
struct ForeignCase {
    const char* name;
    std::vector<Lump> target;
    bool indexed;  // the set as make mode builds it, or without its index
    const char* report;
};

class ForeignSet : public FrameIndexRun, public testing::WithParamInterface<ForeignCase> {};

std::vector<Lump> Without(std::vector<Lump> lumps, const std::string& name)
{
    std::erase_if(lumps, [&](const Lump& lump) { return lump.name == name; });
    return lumps;
}

std::vector<Lump> Swapped(std::vector<Lump> lumps, size_t a, size_t b)
{
    std::swap(lumps[a], lumps[b]);
    return lumps;
}

TEST_P(ForeignSet, IsRefusedBeforeAnythingIsWritten)
{
    const ForeignCase& c = GetParam();
    const std::string built = Build(MakeWad(Recoloured(kTarget)), kConfig);
    std::string patchSet = built;
    if (!c.indexed) {
        // As an older build, or another tool, made it: no index, and the
        // first run one frame longer.
        const ParsedFlex flex = ParseFlex(built);
        ASSERT_TRUE(flex.valid) << flex.why;
        std::vector<std::string> entries = {MakeFrameTable({{"TROOA1", 4, 1}, {"WALL1", 2, 5}})};
        for (size_t i = 1; i + 1 < flex.entries.size(); ++i) {
            entries.push_back(flex.entries[i].data);
            if (i == 3) {
                entries.push_back("a picture");
            }
        }
        patchSet = MakeFlex(entries);
    }
    const std::string doom = MakeWad(c.target);
    const Outcome outcome = Install(doom, patchSet);
    EXPECT_EQ(outcome.result.status, 1);
    EXPECT_EQ(outcome.result.out, std::string("\nError...\nReason:") + c.report + "\n");
    EXPECT_EQ(outcome.doom, doom);
    EXPECT_FALSE(Exists("BACKUP.WAD"));
}

INSTANTIATE_TEST_SUITE_P(
    Install, ForeignSet,
    testing::Values(
        ForeignCase{"OtherOrder", Swapped(kTarget, 2, 3), true,
                    "This patch set was made from another WAD: frame 2 of run TROOA1 is TROOB1 in the patch set, "
                    "TROOC1 in DOOM.WAD; frame 3 of run TROOA1 is TROOC1 in the patch set, TROOB1 in DOOM.WAD"},
        ForeignCase{"AMissingRecord", Without(kTarget, "TROOB1"), true,
                    "This patch set was made from another WAD: frame 2 of run TROOA1 is TROOB1 in the patch set, "
                    "TROOC1 in DOOM.WAD; frame 3 of run TROOA1 is TROOC1 in the patch set, S_END in DOOM.WAD"},
        ForeignCase{"ARunPastTheEnd", {kTarget[0], kTarget[1], kTarget[2], kTarget[3], kTarget[4], kTarget[6]}, true,
                    "This patch set was made from another WAD: frame 2 of run WALL1 is WALL2 in the patch set, "
                    "past the end of DOOM.WAD"},
        ForeignCase{"ThreeMisfits", Without(Without(kTarget, "TROOB1"), "WALL2"), true,
                    "This patch set was made from another WAD: frame 2 of run TROOA1 is TROOB1 in the patch set, "
                    "TROOC1 in DOOM.WAD; frame 3 of run TROOA1 is TROOC1 in the patch set, S_END in DOOM.WAD; "
                    "frame 2 of run WALL1 is WALL2 in the patch set, P_END in DOOM.WAD"},
        ForeignCase{"ARunOverAMarker", kTarget, false,
                    "This patch set does not fit DOOM.WAD: frame 4 of run TROOA1 would write picture data over the "
                    "marker S_END"},
        ForeignCase{"ARunOverTwoMarkers", Without(kTarget, "TROOC1"), false,
                    "This patch set does not fit DOOM.WAD: frame 3 of run TROOA1 would write picture data over the "
                    "marker S_END; frame 4 of run TROOA1 would write picture data over the marker P_START"}),
    [](const testing::TestParamInfo<ForeignCase>& p) { return std::string(p.param.name); });

} // namespace
