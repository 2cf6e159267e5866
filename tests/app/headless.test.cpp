// The program run headless, keys piped in: whole runs checked on the files
// byte for byte, the exit status and the fatal reports, and each guard
// against lost data shown on the files it protects.
#include "tests/app/scenario.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;
using testsupport::FilesIn;
using testsupport::ProcessResult;

namespace {

// Fixture for whole runs. The keys go in as the child's standard input and the temporary directory
// is its working directory, so plain names such as DOOM.WAD in the keys, the reports and Put()
// mean the same files. The derived fixtures add only a table of cases.
class Headless : public InTempDir {
protected:
    // With `driver` set the test driver app_run is started in place of the program. The tests that
    // pass VORTALIS_TEST_ variables, or read call counts from the error output, set it.
    ProcessResult Run(const std::string& keys, std::vector<std::string> args = {},
                      std::vector<std::string> env = {}, bool driver = false)
    {
        std::vector<std::string> argv = {driver ? testsupport::DriverPath("app_run") : testsupport::ProgramPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::RunOptions options;
        options.input = keys;
        options.workDir = dir.Path();
        options.env = std::move(env);
        return testsupport::RunProcess(argv, options);
    }

    // The screen as the driver left it at the end: 25 rows of text.
    std::vector<std::string> ScreenAtEnd(const std::string& keys, std::vector<std::string> args = {})
    {
        // The exit status is not looked at here. If the driver wrote no screen file the result is
        // an empty vector, so callers assert the number of rows before they index it.
        const ProcessResult result = Run(keys, std::move(args), {"VORTALIS_TEST_SCREEN=" + (dir / "screen.txt")}, true);
        std::ifstream in(dir / "screen.txt");
        std::vector<std::string> rows;
        std::string line;
        // 50 lines are the 25 rows of text and then the 25 rows of attributes: the attributes of
        // text row r stand at index 25 + r.
        while (rows.size() < 50 && std::getline(in, line)) {
            rows.push_back(line);
        }
        // A second call in the same test must not read the screen of the first.
        std::remove((dir / "screen.txt").c_str());
        return rows;
    }

    // Takes `from` and `length` in screen columns, not bytes. A row too short for the range gives
    // what there is of it, and trailing blanks go. For a three-byte glyph followed by "AB  ",
    // Cut(row, 0, 5) gives "#AB".
    static std::string Cut(const std::string& row, size_t from, size_t length)
    {
        // Rows are UTF-8; the parts looked at here are plain ASCII between
        // the frames, so count the frame glyphs as one column each.
        std::u32string wide;
        for (size_t i = 0; i < row.size();) {
            const auto c = static_cast<unsigned char>(row[i]);
            // The lead byte tells the length of the sequence: 0xE2 lies below 0xF0, so three bytes
            // are stepped over and one '#' is added. Stepping by single bytes would move each
            // later column.
            const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            wide += c < 0x80 ? static_cast<char32_t>(c) : U'#';
            i += n;
        }
        std::string text;
        for (size_t i = from; i < from + length && i < wide.size(); ++i) {
            text += static_cast<char>(wide[i]);
        }
        // The screen pads its rows with blanks; without them the expected texts can be written as
        // they read. Leading blanks stay, so a text that moved to the right still fails.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    }
};

// Record indices 0 to 5. The data is in lower case and that of SmallPatchSet() in upper case, so
// an installed record cannot pass for an original one. D is empty, which makes an install fill a
// record that had no data.
const std::vector<Lump> kLumps = {
    {"A", "aaaaaaaaaa"}, {"B", std::string(20, 'b')}, {"C", std::string(30, 'c')},
    {"D", ""},           {"E", std::string(40, 'e')}, {"F", std::string(15, 'f')},
};

// Each run is a name, a frame count and its first entry; entry 0 is the table itself. Against
// kLumps, "b" puts entries 1 to 3 into B, C and D, and F puts entry 5 into F, while its second
// frame falls past the last record. That makes 3 + 1 = 4 frames installed. Not found are 2 of
// NOTBUILT, 1 of ZZZ and 1 of F, again 4. E takes no frame.
std::string SmallPatchSet()
{
    return MakeFlex({MakeFrameTable({{"NOTBUILT", 2, -1}, {"b", 3, 1}, {"ZZZ", 1, 4}, {"E", 0, 5}, {"F", 2, 5}}),
                     std::string(25, 'B'), std::string(10, 'C'), "DDDDD", "unused", "", ""});
}

// The menu starts on the Doom WAD's path; two Downs lead to Install and Enter starts it.
TEST_F(Headless, InstallShowsOneLinePerFrameAndWaitsAtTheEnd)
{
    Put("DOOM.WAD", MakeWad(kLumps));
    Put("VORTALIS.FUN", SmallPatchSet());
    // No key for "[HIT A KEY]": the screen is kept as it is then.
    const std::vector<std::string> screen = ScreenAtEnd("\033[B\033[B\r");
    // The attribute rows are read below as well, so 25 rows would not be enough here.
    ASSERT_GE(screen.size(), 50u);
    const std::vector<std::string> lines = {"File:NOTBUILT :NOT FOUND!",
                                            "File:B        :Reading...Writing...",
                                            "File:C        :Reading...Writing...",
                                            "File:D        :Reading...Writing...",
                                            "File:ZZZ      :NOT FOUND!",
                                            "File:F        :Reading...Writing...",
                                            "---DONE!",
                                            "[HIT A KEY]"};
    // The rows must follow one another without a gap from screen row 7. NOTBUILT's two frames
    // share one line, E's run of no frames has none, and F's second frame, past the end of the
    // WAD, adds none.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(Cut(screen[7 + i], 21, 37), lines[i]);
    }
    // Cut() turns every glyph outside ASCII into '#', so this checks that the frame fills 80
    // columns and not which glyphs it is drawn with.
    EXPECT_EQ(Cut(screen[0], 0, 80), "#" + std::string(78, '#') + "#");
    EXPECT_EQ(Cut(screen[1], 33, 14), "VORTALIS V1.00");
    // Attributes: 80 two-digit numbers per row after the 25 text rows.
    EXPECT_EQ(screen[25 + 8].substr(22 * 2, 2), "30");
    // Two digits a column put column 60 at character 120. It lies to the right of the 37 columns
    // of the listing, which end at column 57, whereas column 22 lies within them.
    EXPECT_EQ(screen[25 + 8].substr(60 * 2, 2), "13");
}

// "NOPE 3" is not found and "c 2" takes C and D, although the configuration writes the name in
// lower case. The listing uses the WAD's spelling for the frames it reads.
TEST_F(Headless, BuildWaitsAtANameItCannotFindAndGoesOnInTheSameRow)
{
    Put("DOOM.WAD", MakeWad(kLumps));
    Put("VORTALIS.CFG", "2\nNOPE 3\nc 2\n");
    // The listing's key, Install, the not-found key; none for the end.
    const std::vector<std::string> screen = ScreenAtEnd(" \033[B\033[B\r ", {"M"});
    ASSERT_GE(screen.size(), 25u);
    EXPECT_EQ(Cut(screen[7], 21, 37), "File:NOPE     :NOT FOUND!");
    // No new line follows the prompt, so the next text wraps at the window's 37 columns: 11 for
    // the prompt, 15 for "File:C        :", 10 for "Reading..." and 1 for the "W". The rest of the
    // word starts the row below.
    EXPECT_EQ(Cut(screen[8], 21, 37), "[HIT A KEY]File:C        :Reading...W");
    EXPECT_EQ(Cut(screen[9], 21, 37), "riting...");
    EXPECT_EQ(Cut(screen[10], 21, 37), "File:D        :Reading...Writing...");
    EXPECT_EQ(Cut(screen[11], 21, 37), "---DONE!");
}

// Three ways to leave the menu: Up from the first item goes round to Abort, Esc leaves at once,
// and three Downs reach Abort from above.
TEST_F(Headless, AbortAndEscWriteNothing)
{
    const std::string doom = MakeWad(kLumps);
    Put("DOOM.WAD", doom);
    Put("VORTALIS.FUN", SmallPatchSet());
    for (const char* keys : {"\033[A\r", "\033", "\033[B\033[B\033[B\r"}) {
        const ProcessResult result = Run(keys);
        EXPECT_EQ(result.status, 0) << result.out;
        // Leaving by choice is silent and succeeds. Keys that run out in the menu are another
        // matter: they end in status 1 and "User Abort".
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(Get("DOOM.WAD"), doom);
        EXPECT_EQ(Get("VORTALIS.FUN"), SmallPatchSet());
        EXPECT_FALSE(Exists("BACKUP.WAD"));
    }
}

TEST_F(Headless, InstallAfterEditingBothPaths)
{
    // The stored names are upper case; the files are found all the same.
    ASSERT_EQ(mkdir((dir / "games").c_str(), 0755), 0);
    const std::string doom = MakeWad(kLumps);
    Put("games/doom2.wad", doom);
    Put("set.fun", SmallPatchSet());
    // Enter opens a path, the typed text takes the place of the old one and a second Enter closes
    // it. One Down from the second path is then enough to reach Install, and the last blank
    // answers the wait at the end.
    const ProcessResult result = Run("\rgames/doom2.wad\r\033[B\rset.fun\r\033[B\r ");
    ASSERT_EQ(result.status, 0) << result.out;
    // NOTBUILT and ZZZ, and F's second frame past the end of the WAD.
    EXPECT_EQ(result.out, "vortalis: 4 frames installed into GAMES/DOOM2.WAD, 4 not found; originals in BACKUP.WAD\n");
    // Record 1 grows from 20 to 25 bytes, record 2 shrinks from 30 to 10 and record 3 goes from
    // empty to 5, so the three ways a size can change are covered.
    const ParsedWad after = ParseWad(Get("games/doom2.wad"));
    ASSERT_TRUE(after.valid);
    EXPECT_EQ(after.records[1].data, std::string(25, 'B'));
    EXPECT_EQ(after.records[2].data, std::string(10, 'C'));
    EXPECT_EQ(after.records[3].data, "DDDDD");
    const ParsedWad backup = ParseWad(Get("BACKUP.WAD"));
    ASSERT_TRUE(backup.valid);
    // The backup holds its records in the order they were replaced: its record 0 is the original
    // of B, which is record 1 of the WAD.
    EXPECT_EQ(backup.records[0].data, std::string(20, 'b'));
    EXPECT_EQ(Get("set.fun"), SmallPatchSet());
    // The folder was found under its own spelling; taking the stored upper-case path literally
    // could have made a second one beside it.
    EXPECT_FALSE(Exists("GAMES"));
}

TEST_F(Headless, BuildThenInstallTheScenario)
{
    const Scenario scenario = MakeScenario();
    Put("DOOM.WAD", scenario.doom);
    Put("VORTALIS.CFG", scenario.config);
    ProcessResult result = Run(kBuildKeys, {"m"});
    ASSERT_EQ(result.status, 0) << result.out;
    // Make mode reads the Doom WAD and must leave it byte for byte as it was.
    EXPECT_EQ(Get("DOOM.WAD"), scenario.doom);
    EXPECT_EQ(CheckBuiltPatchSet(ExpectedBuild(scenario), Get("VORTALIS.FUN")), "");
    // A second build over the first gives the same bytes.
    const std::string first = Get("VORTALIS.FUN");
    // "m", "Make" and the "M" of other tests all start make mode.
    result = Run(kBuildKeys, {"Make"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(Get("VORTALIS.FUN"), first);
}

// One completed run and the line it prints, given without its line end. `name` becomes part of the
// test's name, so it has to be unique and made of letters, digits or underscores. `config` is
// written for an install as well, which goes through with an empty one.
struct SummaryCase {
    const char* name;
    std::vector<std::string> args;
    const char* config;
    const char* keys;
    const char* line;
};

class Summary : public Headless, public testing::WithParamInterface<SummaryCase> {};

// The line is compared with the whole output, so nothing may be printed before or after it.
TEST_P(Summary, IsTheLastLineOfACompletedRun)
{
    Put("DOOM.WAD", MakeWad(kLumps));
    Put("VORTALIS.FUN", SmallPatchSet());
    Put("VORTALIS.CFG", GetParam().config);
    const ProcessResult result = Run(GetParam().keys, GetParam().args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(GetParam().line) + "\n");
}

// Counts are of frames, not of names: in Build, "NOPE 3" adds 3 to those not found and "c 2" gives
// the 2 that were built. OneFrame is there for the singular "1 frame".
INSTANTIATE_TEST_SUITE_P(
    Headless, Summary,
    testing::Values(SummaryCase{"Install", {}, "", kInstallKeys,
                                "vortalis: 4 frames installed into DOOM.WAD, 4 not found; originals in BACKUP.WAD"},
                    // A key for the listing, one for NOPE's "NOT FOUND!", one at the end.
                    SummaryCase{"Build", {"M"}, "2\nNOPE 3\nc 2\n", " \033[B\033[B\r  ",
                                "vortalis: 2 frames from DOOM.WAD built into VORTALIS.FUN, 3 not found"},
                    SummaryCase{"OneFrame", {"M"}, "1\nA 1\n", kBuildKeys,
                                "vortalis: 1 frame from DOOM.WAD built into VORTALIS.FUN, 0 not found"}),
    [](const testing::TestParamInfo<SummaryCase>& p) { return std::string(p.param.name); });

// The check answers with a text, and an empty one passes; a failure therefore shows that text in
// the test's output.
TEST_F(Headless, ScenarioInstallIsComplete)
{
    const Scenario scenario = MakeScenario();
    Put("DOOM.WAD", scenario.doom);
    Put("VORTALIS.FUN", scenario.patchSet);
    const ProcessResult result = Run(kInstallKeys);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(CheckInstallOutcome(scenario, Get("DOOM.WAD"), Get("BACKUP.WAD"), true, true), "");
}

// `report` is what follows the "Error..." line, its own line end included.
struct FatalCase {
    const char* name;
    std::vector<std::string> args;
    const char* keys;
    const char* report;
};

class Fatal : public Headless, public testing::WithParamInterface<FatalCase> {};

// Only DOOM.WAD is laid down, so the cases lack a configuration and a patch set unless they say
// otherwise by their keys.
TEST_P(Fatal, ReportAfterTheScreenIsGivenBack)
{
    Put("DOOM.WAD", MakeWad(kLumps));
    const ProcessResult result = Run(GetParam().keys, GetParam().args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, std::string("\nError...\n") + GetParam().report);
}

// NoConfiguration needs no keys because the run ends before it asks for one. In NoDoomWad neither
// file exists and the report names the patch set, which shows that it is looked at before the WAD.
// EndOfInput stops in the menu after one Down.
INSTANTIATE_TEST_SUITE_P(
    Headless, Fatal,
    testing::Values(FatalCase{"NoConfiguration", {"M"}, "", "Reason:VORTALIS.CFG does not exist!\n"},
                    FatalCase{"NoPatchSet", {}, "\033[B\033[B\r",
                              "Reason:Filename:VORTALIS.FUN - Error:File does not exist\n"},
                    FatalCase{"NoDoomWad", {}, "\rnone.wad\r\033[B\033[B\r",
                              "Reason:Filename:VORTALIS.FUN - Error:File does not exist\n"},
                    FatalCase{"EndOfInput", {}, "\033[B", "Reason:User Abort\n"}),
    [](const testing::TestParamInfo<FatalCase>& p) { return std::string(p.param.name); });

// A WAD that stays read-only even for root: on a small file system mounted
// read-only. Empty when that cannot be had.
class ReadOnlyMount {
public:
    // Leaves ok_ false when a mount fails, so the caller has to ask ok() before it relies on the
    // write protection.
    explicit ReadOnlyMount(const std::string& at, const std::string& wad) : at_(at)
    {
        mkdir(at.c_str(), 0755);
        // File permissions bind an ordinary user, so mode 0444 will do. Root may write to such a
        // file all the same, and only a read-only mount stops it.
        if (geteuid() != 0) {
            testsupport::WriteFileBytes(at + "/DOOM.WAD", wad);
            chmod((at + "/DOOM.WAD").c_str(), 0444);
            ok_ = true;
            return;
        }
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0) {
            return;
        }
        mounted_ = true;
        // The WAD has to be written between the two mounts: after the remount nothing can be
        // written there.
        testsupport::WriteFileBytes(at + "/DOOM.WAD", wad);
        ok_ = mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // The test holds this object as a local, so the unmount comes before the fixture's directory
    // is cleared away; a mount still in place could not be removed with it.
    ~ReadOnlyMount()
    {
        if (mounted_) {
            umount(at_.c_str());
        }
    }
    // A copy would unmount the same directory a second time.
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
    bool ok() const { return ok_; }

private:
    std::string at_;
    // Kept apart from ok_: when the remount fails ok_ stays false, yet the first mount is there
    // and must still be undone.
    bool mounted_ = false;
    bool ok_ = false;
};

// `report` starts at the file name, since the test itself puts "Reason:Filename:" before it. The
// path is typed in lower case and reported in upper case.
struct OpenCase {
    const char* name;
    const char* path;  // typed as the Doom WadFile
    const char* report;
};

class DoomWadOpen : public Headless, public testing::WithParamInterface<OpenCase> {};

// A sound patch set and DOOM.WAD lie ready in each case, so the path typed for the WAD is the one
// thing wrong.
TEST_P(DoomWadOpen, SaysWhyAndWritesNothing)
{
    const std::string doom = MakeWad(kLumps);
    Put("DOOM.WAD", doom);
    Put("VORTALIS.FUN", SmallPatchSet());
    ASSERT_EQ(mkdir((dir / "games").c_str(), 0755), 0);
    ReadOnlyMount readOnly(dir / "ro", doom);
    // The other cases do not depend on the write protection and run even where no mount can be
    // made.
    if (std::string(GetParam().name) == "ReadOnly" && !readOnly.ok()) {
        GTEST_SKIP() << "no read-only file system can be mounted here";
    }
    const ProcessResult result = Run(std::string("\r") + GetParam().path + "\r\033[B\033[B\r");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, std::string("\nError...\nReason:Filename:") + GetParam().report + "\n");
    // Opening a missing file for writing could create it, under the typed spelling or the stored
    // one, so both are looked for.
    EXPECT_FALSE(Exists("NONE.WAD"));
    EXPECT_FALSE(Exists("none.wad"));
    EXPECT_FALSE(Exists("BACKUP.WAD"));
    EXPECT_EQ(Get("DOOM.WAD"), doom);
    EXPECT_EQ(Get("ro/DOOM.WAD"), doom);
}

// ReadOnly types "ro/doom.wad" for a file named DOOM.WAD. "Access denied" instead of "File does
// not exist" shows that it was found in spite of the case and refused for its protection.
INSTANTIATE_TEST_SUITE_P(
    Headless, DoomWadOpen,
    testing::Values(OpenCase{"Missing", "none.wad", "NONE.WAD - Error:File does not exist"},
                    OpenCase{"MissingFolder", "nodir/doom.wad", "NODIR/DOOM.WAD - Error:Path not found"},
                    OpenCase{"ADirectory", "games", "GAMES - Error:Is a directory"},
                    OpenCase{"ReadOnly", "ro/doom.wad", "RO/DOOM.WAD - Error:Access denied"}),
    [](const testing::TestParamInfo<OpenCase>& p) { return std::string(p.param.name); });

// ---- guards against lost data ----

TEST_F(Headless, OneRunsFilesMustBeDifferentFiles)
{
    const std::string doom = MakeWad(kLumps);
    const std::string backup = MakeWad({{"OLD", "old backup"}});
    struct Case {
        const char* keys;
        std::vector<std::string> args;
        const char* report;
    };
    // Sameness has to be judged by the file and not by its name: the cases meet one file through
    // another spelling, a symbolic link and a hard link.
    const Case cases[] = {
        // The patch set named as the Doom WAD, in another spelling.
        {"\033[B\rdoom.wad\r\033[B\r", {}, "DOOM.WAD and DOOM.WAD are the same file."},
        // A link to the Doom WAD as the patch set.
        {"\033[B\rlink.fun\r\033[B\r", {}, "DOOM.WAD and LINK.FUN are the same file."},
        // The backup as the Doom WAD.
        {"\rBACKUP.WAD\r\033[B\033[B\r", {}, "BACKUP.WAD and VORTALIS.FUN are the same file."},
        // Make mode: the Doom WAD named as the FunFile, which the build would
        // otherwise replace.
        {" \033[B\rDoom.Wad\r\033[B\r", {"M"}, "DOOM.WAD and DOOM.WAD are the same file."},
    };
    for (const Case& c : cases) {
        Put("DOOM.WAD", doom);
        Put("VORTALIS.FUN", SmallPatchSet());
        Put("VORTALIS.CFG", "1 B 2");
        // Names left by the round before go first: symlink() and link() fail where the name
        // exists, and the hard link of the third case must not stand in for the backup of the
        // fourth.
        std::remove((dir / "LINK.FUN").c_str());
        std::remove((dir / "BACKUP.WAD").c_str());
        ASSERT_EQ(symlink("DOOM.WAD", (dir / "LINK.FUN").c_str()), 0);
        if (std::string(c.keys).find("BACKUP") != std::string::npos) {
            // Here BACKUP.WAD, typed as the Doom WAD, is a second name of the patch set itself. A
            // hard link has no target to follow, so comparing resolved paths would not find this
            // out.
            ASSERT_EQ(link((dir / "VORTALIS.FUN").c_str(), (dir / "BACKUP.WAD").c_str()), 0);
        } else {
            Put("BACKUP.WAD", backup);
        }
        // Taken after the files are laid down because it differs by case: the patch set's bytes
        // through the hard link, otherwise the old backup.
        const std::string backupBefore = Get("BACKUP.WAD");
        const ProcessResult result = Run(c.keys, c.args);
        EXPECT_EQ(result.status, 1) << c.keys;
        EXPECT_EQ(result.out, std::string("\nError...\nReason:") + c.report + "\n");
        EXPECT_EQ(Get("DOOM.WAD"), doom);
        EXPECT_EQ(Get("VORTALIS.FUN"), SmallPatchSet());
        EXPECT_EQ(Get("BACKUP.WAD"), backupBefore);
        // The name a build tries first for its new patch set: the refusal must come before that
        // file is made, or must take it away again.
        EXPECT_FALSE(Exists("VORTALIS.FU$"));
    }
}

// A build writes to a temporary name beside the patch set, VORTALIS.FU$ here, and the old set must
// outlive a failure before that file is begun as well as one after.
TEST_F(Headless, AFailedBuildLeavesTheOldPatchSet)
{
    const std::string older = SmallPatchSet();
    Put("VORTALIS.FUN", older);
    Put("VORTALIS.CFG", "1 B 2");
    // No Doom WAD to build from.
    ProcessResult result = Run(kBuildKeys, {"M"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nError...\nReason:Filename:DOOM.WAD - Error:File does not exist\n");
    EXPECT_EQ(Get("VORTALIS.FUN"), older);
    EXPECT_FALSE(Exists("VORTALIS.FU$"));
    // A write that fails half way through the build.
    Put("DOOM.WAD", MakeWad(kLumps));
    // The plan reads: the third write is cut short after 2 bytes. The report names the temporary
    // file, since that is where the write went.
    result = Run(kBuildKeys, {"M"}, {"VORTALIS_TEST_FAULTS=write:3=short:2"}, true);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nError...\nReason:Filename:VORTALIS.FU$ - Error:Write Error\n");
    EXPECT_EQ(Get("VORTALIS.FUN"), older);
    EXPECT_FALSE(Exists("VORTALIS.FU$"));
}

// The records of a run reach the new patch set in one read of the WAD and
// one write: the read failing or cut short is the WAD's error, the write
// failing or cut short (a full disk) the new patch set's, and either leaves
// the old patch set.
TEST_F(Headless, AFailedReadOrWriteOfARunLeavesTheOldPatchSet)
{
    const std::string older = SmallPatchSet();
    // Different patterns of 30000 and 40000 bytes make a run of 70000. Found as one piece in the
    // built set, they show that both records arrived whole and in order. Z lies outside the run.
    const std::vector<Lump> lumps = {{"R0", Pattern(30000, 1)}, {"R1", Pattern(40000, 2)}, {"Z", "z"}};
    // Called before every run, because a build that succeeds replaces the old patch set and would
    // spoil the comparison of the next round.
    auto prepare = [&] {
        Put("VORTALIS.FUN", older);
        Put("VORTALIS.CFG", "1 R0 2");
        Put("DOOM.WAD", MakeWad(lumps));
    };
    prepare();
    // A run without faults, under the driver so that its calls are counted. The faults below are
    // aimed by position from these counts and so keep hitting the right call when the number of
    // calls changes.
    const ProcessResult clean = Run(kBuildKeys, {"M"}, {}, true);
    ASSERT_EQ(clean.status, 0) << clean.out;
    EXPECT_NE(Get("VORTALIS.FUN").find(lumps[0].data + lumps[1].data), std::string::npos);
    // The run's read is the build's last; its write comes before those of
    // the frame table and of the index.
    const Counts counts = CountsOf(clean.err);
    // Keeps the position writes - 2 at 1 or more.
    ASSERT_GE(counts.writes, 3u);
    const std::string read = "read:" + std::to_string(counts.reads);
    // Two writes follow that of the run: with 5 writes in all, the run's is number 3.
    const std::string write = "write:" + std::to_string(counts.writes - 2);
    const std::string wadError = "Filename:DOOM.WAD - Error:Read Error";
    const std::string patchSetError = "Filename:VORTALIS.FU$ - Error:Write Error";
    struct RunFault {
        std::string plan;
        std::string reason;
    };
    for (const RunFault& c : {RunFault{read, wadError}, RunFault{read + "=short:100", wadError},
                              RunFault{write, patchSetError}, RunFault{write + "=short:1", patchSetError}}) {
        prepare();
        const ProcessResult result = Run(kBuildKeys, {"M"}, {"VORTALIS_TEST_FAULTS=" + c.plan}, true);
        EXPECT_EQ(result.status, 1) << c.plan;
        EXPECT_EQ(result.out, "\nError...\nReason:" + c.reason + "\n") << c.plan;
        EXPECT_EQ(Get("VORTALIS.FUN"), older) << c.plan;
        EXPECT_FALSE(Exists("VORTALIS.FU$")) << c.plan;
    }
}

// The names a build tries for its new patch set, in turn: the patch set's
// own with its last character changed.
std::vector<std::string> TemporaryNames()
{
    std::vector<std::string> names;
    for (const char last : std::string("$~0123456789")) {
        names.push_back(std::string("VORTALIS.FU") + last);
    }
    return names;
}

TEST_F(Headless, ABuildLeavesTheUsersFilesUnderItsTemporaryNamesAlone)
{
    const std::string older = SmallPatchSet();
    Put("DOOM.WAD", MakeWad(kLumps));
    Put("VORTALIS.CFG", "1 B 2");
    Put("VORTALIS.FUN", older);
    // The first two names are taken, one of them in another case.
    Put("VORTALIS.FU$", "the user's own");
    // On a case-sensitive file system VORTALIS.FU~ is still free at this point. It has to count as
    // taken, or the build would use a name that differs from the user's file in case alone.
    Put("vortalis.fu~", "the user's too");
    const std::set<std::string> before = FilesIn(dir.Path());

    // A build that fails half way: its own temporary, the third name, goes.
    ProcessResult result = Run(kBuildKeys, {"M"}, {"VORTALIS_TEST_FAULTS=write:3=short:2"}, true);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nError...\nReason:Filename:VORTALIS.FU0 - Error:Write Error\n");
    EXPECT_EQ(FilesIn(dir.Path()), before);
    EXPECT_EQ(Get("VORTALIS.FUN"), older);

    result = Run(kBuildKeys, {"M"});
    ASSERT_EQ(result.status, 0) << result.out;
    const ParsedFlex built = ParseFlex(Get("VORTALIS.FUN"));
    ASSERT_TRUE(built.valid) << built.why;
    // The frame table is entry 0, the two frames of "1 B 2" are entries 1 and 2, and one more
    // entry follows them.
    ASSERT_EQ(built.entries.size(), 4u);
    EXPECT_EQ(built.entries[1].data, kLumps[1].data);
    EXPECT_EQ(built.entries[2].data, kLumps[2].data);
    // The old patch set was in the listing already, so replacing it adds no name; any other name
    // would be a temporary left behind.
    EXPECT_EQ(FilesIn(dir.Path()), before);
    EXPECT_EQ(Get("VORTALIS.FU$"), "the user's own");
    EXPECT_EQ(Get("vortalis.fu~"), "the user's too");
}

TEST_F(Headless, ABuildWithEveryTemporaryNameTakenStopsBeforeWriting)
{
    const std::string older = SmallPatchSet();
    Put("DOOM.WAD", MakeWad(kLumps));
    Put("VORTALIS.CFG", "1 B 2");
    Put("VORTALIS.FUN", older);
    for (const std::string& name : TemporaryNames()) {
        // Each file holds its own name, so one overwritten or swapped with another would show.
        Put(name, "kept: " + name);
    }
    const std::set<std::string> before = FilesIn(dir.Path());
    const ProcessResult result = Run(kBuildKeys, {"M"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nError...\nReason:No free name for the new patch set beside VORTALIS.FUN.\n");
    EXPECT_EQ(FilesIn(dir.Path()), before);
    EXPECT_EQ(Get("VORTALIS.FUN"), older);
    for (const std::string& name : TemporaryNames()) {
        EXPECT_EQ(Get(name), "kept: " + name);
    }
}

// A's run comes before NOPE, so the build is under way when it stops to wait for a key. Keys that
// end there abort it, and the unfinished set must not take the place of the old one.
TEST_F(Headless, TheEndOfTheInputInTheMiddleOfABuildLeavesTheOldPatchSet)
{
    const std::string doom = MakeWad(kLumps);
    const std::string older = SmallPatchSet();
    Put("DOOM.WAD", doom);
    Put("VORTALIS.FUN", older);
    Put("VORTALIS.CFG", "3\nA 2\nNOPE 1\nE 2\n");
    // No key for the wait at "NOPE".
    const ProcessResult result = Run(" \033[B\033[B\r", {"M"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nError...\nReason:User Abort\n");
    EXPECT_EQ(Get("VORTALIS.FUN"), older);
    EXPECT_EQ(Get("DOOM.WAD"), doom);
    EXPECT_FALSE(Exists("VORTALIS.FU$"));
}

// Unlike the wait in the middle of a build, this one comes when the work is done, so the end of
// the input counts as success and the summary is still printed.
TEST_F(Headless, TheEndOfTheInputAtTheLastKeyFindsTheInstallComplete)
{
    const Scenario scenario = MakeScenario();
    Put("DOOM.WAD", scenario.doom);
    Put("VORTALIS.FUN", scenario.patchSet);
    // The run is complete: the end of the keys ends it as a key would.
    const ProcessResult result = Run("\033[B\033[B\r");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.find("Error"), std::string::npos) << result.out;
    // With a start position of 0, rfind() can match at the very beginning and nowhere else, so
    // this checks the prefix.
    EXPECT_EQ(result.out.rfind("vortalis: ", 0), 0u) << result.out;
    EXPECT_EQ(CheckInstallOutcome(scenario, Get("DOOM.WAD"), Get("BACKUP.WAD"), true, true), "");
}

struct BadSet {
    const char* name;
    std::string patchSet;
    const char* report;
};

class Inconsistent : public Headless, public testing::WithParamInterface<BadSet> {};

// An older backup lies ready too: it must come through unchanged, as the WAD does.
TEST_P(Inconsistent, EndsBeforeAnythingIsWritten)
{
    const std::string doom = MakeWad(kLumps);
    const std::string backup = MakeWad({{"OLD", "old backup"}});
    Put("DOOM.WAD", doom);
    Put("BACKUP.WAD", backup);
    Put("VORTALIS.FUN", GetParam().patchSet);
    const ProcessResult result = Run(kInstallKeys);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, std::string("\nError...\nReason:") + GetParam().report + "\n");
    EXPECT_EQ(Get("DOOM.WAD"), doom);
    EXPECT_EQ(Get("BACKUP.WAD"), backup);
}

// The index begins at byte 64 and has 8 bytes an entry, offset then size, so entry 1 is rewritten
// at byte 72. The length of the file stays the same. The entry must exist in the index, for no
// check is made here.
std::string WithEntry(std::string flex, int entry, uint32_t offset, uint32_t size)
{
    const std::string fields = Le32(offset) + Le32(size);
    flex.replace(64 + 8 * static_cast<size_t>(entry), 8, fields);
    return flex;
}

// A table record takes 13 bytes, so a count of 3 needs 2 + 39 = 41 where entry 0 holds 15. 0xFFFF
// reads as -1 in 16 signed bits. Three frames from entry 1 need entries 1 to 3 where the index
// ends at 2. The two runs of A are each within the index, but their 2 + 2 = 4 frames exceed the 3
// slots. The last case keeps a sound table and gives entry 1 a size of a gigabyte.
INSTANTIATE_TEST_SUITE_P(
    Headless, Inconsistent,
    testing::Values(
        BadSet{"NotFlex", "NOPE" + std::string(100, '\0'),
               "Filename:VORTALIS.FUN - Error:Invalid Flex Format"},
        BadSet{"EmptyTable", MakeFlex({"", "x"}), "Filename:VORTALIS.FUN - Error:entry 0 holds no frame table."},
        BadSet{"CountBeyondEntry0", MakeFlex({Le16(3) + std::string(13, 'A'), "x"}),
               "Filename:VORTALIS.FUN - Error:entry 0 holds no whole frame table."},
        BadSet{"NegativeCount", MakeFlex({Le16(0xFFFF), "x"}),
               "Filename:VORTALIS.FUN - Error:entry 0 holds no whole frame table."},
        BadSet{"RunOutsideTheIndex", MakeFlex({MakeFrameTable({{"B", 3, 1}}), "x", "y"}),
               "Filename:VORTALIS.FUN - Error:the run of 'B' uses entries outside the index."},
        BadSet{"MoreFramesThanSlots", MakeFlex({MakeFrameTable({{"A", 2, 1}, {"A", 2, 1}}), "x", "y"}),
               "Filename:VORTALIS.FUN - Error:4 frames do not fit the 3 slots of BACKUP.WAD."},
        BadSet{"EntryOutsideTheFile", WithEntry(MakeFlex({MakeFrameTable({{"B", 1, 1}}), "x"}), 1, 90, 0x40000000),
               "Filename:VORTALIS.FUN - Error:entry 1 lies outside the file."}),
    [](const testing::TestParamInfo<BadSet>& p) { return std::string(p.param.name); });

TEST_F(Headless, ANameCountsEightCharactersEvenWithoutItsNul)
{
    // Not one NUL in the table's only record, which ends the block.
    std::vector<std::string> entries(514);
    // Nine characters fill the name field. The ninth, 'I', must be ignored for the name to match
    // the record ABCDEFGH.
    entries[0] = Le16(1) + "ABCDEFGHI" + Le16(0x0101) + Le16(0x0101);
    entries[0x0101] = "new";
    Put("DOOM.WAD", MakeWad({{"A", "a"}, {"ABCDEFGH", "old"}}));
    Put("VORTALIS.FUN", MakeFlex(entries));
    const ProcessResult result = Run(kInstallKeys);
    // Of the 257 frames one finds a record, as the WAD ends right after it. The others are not
    // found, which does not make the install fail.
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(ParseWad(Get("DOOM.WAD")).records[1].data, "new");
    EXPECT_EQ(ParseWad(Get("BACKUP.WAD")).records[0].data, "old");
}

TEST_F(Headless, ADoomRecordOutsideItsFileEndsBeforeAnythingIsWritten)
{
    std::string doom = MakeWad(kLumps);
    // Record B's size: a gigabyte.
    const size_t directory = GetLe32(doom, 8);
    doom.replace(directory + 16 + 4, 4, Le32(0x40000000));
    Put("DOOM.WAD", doom);
    Put("VORTALIS.FUN", SmallPatchSet());
    const ProcessResult result = Run(kInstallKeys);
    // The sizes are checked against the file before the backup is begun, so not even an empty
    // BACKUP.WAD may be there afterwards.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "\nError...\nReason:Filename:DOOM.WAD - Error:the record at directory index 1 of the run of 'b' "
              "lies outside the file.\n");
    EXPECT_EQ(Get("DOOM.WAD"), doom);
    EXPECT_FALSE(Exists("BACKUP.WAD"));
}

TEST_F(Headless, AFrameThatCannotBeBackedUpIsNotOverwritten)
{
    const std::string doom = MakeWad(kLumps);
    // Write 1 is the new backup's header, write 2 the first frame's copy,
    // write 4 the second's: every copy comes before DOOM.WAD is touched, so
    // it stays as it was, and the copies of a part of its records go.
    for (const char* fault : {"write:2", "write:2=short:3", "write:4=short:1"}) {
        Put("DOOM.WAD", doom);
        Put("VORTALIS.FUN", SmallPatchSet());
        // Each round starts without a backup, so one found at its end would have been left by the
        // failed run.
        std::remove((dir / "BACKUP.WAD").c_str());
        const ProcessResult result = Run(kInstallKeys, {}, {std::string("VORTALIS_TEST_FAULTS=") + fault}, true);
        EXPECT_EQ(result.status, 1) << fault;
        EXPECT_EQ(result.out, "\nError...\nReason:Filename:BACKUP.WAD - Error:Write Error\n") << fault;
        EXPECT_EQ(Get("DOOM.WAD"), doom) << fault;
        EXPECT_FALSE(Exists("BACKUP.WAD")) << fault;
    }
}

// A set without a frame index cannot be checked against the WAD: the main
// window says so in one line, and says nothing of a set make mode built.
TEST_F(Headless, TheMainWindowSaysWhenASetCannotBeChecked)
{
    const std::string notice = "This patch set has no frame index: it cannot be checked against this WAD.";
    Put("DOOM.WAD", MakeWad(kLumps));
    Put("VORTALIS.FUN", SmallPatchSet());
    // Esc leaves from the menu, so the screen kept is the main window as it stood there.
    std::vector<std::string> screen = ScreenAtEnd("\033");
    ASSERT_GE(screen.size(), 25u);
    EXPECT_EQ(Cut(screen[19], 1, 78), notice);

    Put("VORTALIS.CFG", "1 B 2");
    // The build puts a set with a frame index in the place of the one without, and the same window
    // must now be silent.
    ASSERT_EQ(Run(kBuildKeys, {"M"}).status, 0);
    screen = ScreenAtEnd("\033");
    ASSERT_GE(screen.size(), 25u);
    EXPECT_EQ(Cut(screen[19], 1, 78), "");
    // The notice must not have moved to another row either. The attribute rows are searched as
    // well, but they hold digits and cannot match.
    for (const std::string& row : screen) {
        EXPECT_EQ(row.find("frame index"), std::string::npos) << row;
    }
}

// The start reads the patch set for its notice and the menu may wait any
// time before the install: whatever another program does to the files
// meanwhile is what the install sees.
struct MenuWaitCase {
    const char* name;
    // Called while the program is held at its last file call before the menu. `dir` is the
    // program's directory, `other` the bytes of the second patch set.
    void (*change)(const std::string& dir, const std::string& other);
    // The report the install ends in, or "" for a whole install with the
    // other patch set.
    const char* report;
};

class MenuWait : public Headless, public testing::WithParamInterface<MenuWaitCase> {};

// The patch set `other` is first installed in a directory of its own, which gives the WAD to
// expect. A start that leaves at the menu then tells how many file calls come before the menu. The
// real run is held at the last of those, the files are changed, and the run is let go on with its
// install.
TEST_P(MenuWait, WhatChangesMeanwhileIsSeen)
{
    const MenuWaitCase& c = GetParam();
    const std::string doom = MakeWad(kLumps);
    // The same bytes but for one name of the frame table: its frames go
    // one record further on.
    const std::string other =
        MakeFlex({MakeFrameTable({{"NOTBUILT", 2, -1}, {"c", 3, 1}, {"ZZZ", 1, 4}, {"E", 0, 5}, {"F", 2, 5}}),
                  std::string(25, 'B'), std::string(10, 'C'), "DDDDD", "unused", "", ""});
    // Equal sizes leave a comparison by size blind to the change. With "c" for "b" the three
    // frames go to C, D and E instead of B, C and D, so installing the wrong set gives another
    // WAD.
    ASSERT_EQ(other.size(), SmallPatchSet().size());
    ASSERT_NE(other, SmallPatchSet());
    std::string installed;
    {
        testsupport::TempDir alone;
        testsupport::WriteFileBytes(alone / "DOOM.WAD", doom);
        testsupport::WriteFileBytes(alone / "VORTALIS.FUN", other);
        ASSERT_EQ(RunIn(alone.Path(), {}, kInstallKeys).status, 0);
        installed = testsupport::ReadFileBytes(alone / "DOOM.WAD");
        ASSERT_NE(installed, doom);
    }
    Put("DOOM.WAD", doom);
    Put("VORTALIS.FUN", SmallPatchSet());
    // The start alone, to the menu: its last file call is the notice's.
    const unsigned startCalls = CountsOf(RunIn(dir.Path(), {}, "\033").err).calls;
    ASSERT_GT(startCalls, 0u);
    // Stamped before the clock moved on: what the start reads of it may be
    // kept for the install.
    const std::string patchSet = dir / "VORTALIS.FUN";
    // The coarse clock is the one Linux stamps files from. Once it has passed the change time, a
    // later change gets a different stamp. Where the nanoseconds are 0 the file system may keep
    // whole seconds, so two are waited for: a stamp of 100 is held until the clock reads 102.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        struct stat info {};
        timespec now {};
        return stat(patchSet.c_str(), &info) == 0 && clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
               (info.st_ctim.tv_nsec == 0 ? info.st_ctim.tv_sec + 2 <= now.tv_sec
                                          : info.st_ctim.tv_sec < now.tv_sec ||
                                                (info.st_ctim.tv_sec == now.tv_sec &&
                                                 info.st_ctim.tv_nsec < now.tv_nsec));
    }));
    // The file that lets the run go on is kept in a directory of its own, so the program does not
    // meet it among its files.
    testsupport::TempDir control;
    const std::string go = control / "go";
    testsupport::RunOptions options;
    options.input = kInstallKeys;
    options.workDir = dir.Path();
    options.env = {"VORTALIS_TEST_PAUSE=" + std::to_string(startCalls) + ":" + go};
    testsupport::Child child({testsupport::DriverPath("app_run")}, options);
    // The change must not be made before the child stands at that call, or the start itself would
    // read the new files and the case would prove nothing.
    ASSERT_TRUE(child.WaitForErr("paused at call " + std::to_string(startCalls) + "\n"));
    c.change(dir.Path(), other);
    // Creating this file ends the pause, so it has to come after the change.
    testsupport::WriteFileBytes(go, "");
    const ProcessResult result = child.Finish();
    if (*c.report == '\0') {
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(Get("DOOM.WAD"), installed);
        return;
    }
    EXPECT_EQ(result.status, 1);
    // The cases give a part of the report, hence a search and not a comparison of the whole
    // output.
    EXPECT_NE(result.out.find(c.report), std::string::npos) << result.out;
    EXPECT_EQ(Get("DOOM.WAD"), doom);
}

// Keeps the file and its size, so only the bytes and the times tell that it changed. An ASSERT_ in
// these helpers ends the helper and not the test that called it.
void RewriteInPlace(const std::string& dir, const std::string& other)
{
    const int fd = open((dir + "/VORTALIS.FUN").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    close(fd);
}

// Puts another file under the same name in one step. The temporary name is gone afterwards.
void ReplaceByRename(const std::string& dir, const std::string& other)
{
    testsupport::WriteFileBytes(dir + "/NEW.FUN", other);
    ASSERT_EQ(rename((dir + "/NEW.FUN").c_str(), (dir + "/VORTALIS.FUN").c_str()), 0);
}

// A file of the player's own, named in another case, that the start found
// no sign of.
void MakeABackupOfOnesOwn(const std::string& dir, const std::string&)
{
    // It has records but no restore information, so the install must refuse it and leave the WAD
    // alone.
    testsupport::WriteFileBytes(dir + "/backup.wad", MakeWad(kLumps));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuWait,
    testing::Values(MenuWaitCase{"PatchSetRewrittenInPlace", RewriteInPlace, ""},
                    MenuWaitCase{"PatchSetReplaced", ReplaceByRename, ""},
                    MenuWaitCase{"ABackupOfOnesOwnMade", MakeABackupOfOnesOwn,
                                 "Filename:BACKUP.WAD - Error:has records but no restore information"}),
    [](const testing::TestParamInfo<MenuWaitCase>& p) { return std::string(p.param.name); });

// `report` is what follows "Reason:", without a line end.
struct BadConfigCase {
    const char* name;
    const char* config;
    const char* report;
};

class BadConfiguration : public Headless, public testing::WithParamInterface<BadConfigCase> {};

TEST_P(BadConfiguration, EndsBeforeTheOldPatchSetIsTouched)
{
    Put("DOOM.WAD", MakeWad(kLumps));
    Put("VORTALIS.FUN", SmallPatchSet());
    Put("VORTALIS.CFG", GetParam().config);
    const ProcessResult result = Run(kBuildKeys, {"M"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, std::string("\nError...\nReason:") + GetParam().report + "\n");
    EXPECT_EQ(Get("VORTALIS.FUN"), SmallPatchSet());
    // The whole listing is compared: neither a temporary nor any other new file may be left.
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"DOOM.WAD", "VORTALIS.CFG", "VORTALIS.FUN"}));
}

INSTANTIATE_TEST_SUITE_P(
    Headless, BadConfiguration,
    testing::Values(BadConfigCase{"CountNotANumber", "x A 1", "VORTALIS.CFG, line 1: the record count 'x' is not a number."},
                    BadConfigCase{"FrameCountNotANumber", "1\nA one", "VORTALIS.CFG, line 2: the frame count 'one' of 'A' is not a number from -32768 to 32767."},
                    BadConfigCase{"EndsEarly", "3\nA 1\nB 2\n", "VORTALIS.CFG, line 3: the file ends before record 3 of 3."},
                    BadConfigCase{"CountTooLarge", "5042", "VORTALIS.CFG, line 1: the record count 5042 is outside 1 to 5041."},
                    BadConfigCase{"CountNegative", "-1", "VORTALIS.CFG, line 1: the record count -1 is outside 1 to 5041."},
                    BadConfigCase{"CountZero", "0\n", "VORTALIS.CFG, line 1: the record count 0 is outside 1 to 5041."},
                    BadConfigCase{"MoreRunsThanCounted", "1\nA 1\n\nB 2\n", "VORTALIS.CFG, line 4: the record count says 1, but more runs follow ('B')."},
                    BadConfigCase{"NoRunTakesAFrame", "2\nA 0\nB -3\n", "VORTALIS.CFG: no run takes a frame, so there is nothing to build."},
                    BadConfigCase{"TooManyFrames", "2 A 30000 B 2767", "VORTALIS.CFG, line 1: more than 32765 frames do not fit one patch set."}),
    [](const testing::TestParamInfo<BadConfigCase>& p) { return std::string(p.param.name); });

} // namespace
