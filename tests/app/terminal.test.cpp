// The installer in a real terminal (tmux, an 80 x 25 pane): the menu, a
// path edit, an install and a build, with their texts, places and colours;
// Ctrl-C, Ctrl-\ and a closed pane in the middle of a long install.
#include "app/mainwindow.h"
#include "tests/app/scenario.h"
#include "tests/screen/tmuxpane.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;
using screentest::Glyphs;
using screentest::Lines;
using screentest::ParseCapture;
using screentest::Quote;
using screentest::ShownCell;
using screentest::TmuxPane;

namespace {

#define REQUIRE_TMUX()                                                                                  \
    if (!TmuxPane::Available()) {                                                                       \
        GTEST_SKIP() << "tmux is not installed";                                                        \
    }

// A shell command that runs the program in dir, then tells its status.
std::string InDir(const std::string& dir, const std::string& program, const std::string& args = "",
                  const std::string& tail = "")
{
    const std::string script = "cd " + Quote(dir) + "; " + program + " " + args + tail + "; echo \"status=$?\"; exec sleep 600";
    return "env TERM=xterm-256color LANG=C.UTF-8 sh -c " + Quote(script);
}

const std::vector<Lump> kLumps = {
    {"A", "aaaaaaaaaa"}, {"B", std::string(20, 'b')}, {"C", std::string(30, 'c')},
    {"D", ""},           {"E", std::string(40, 'e')}, {"F", std::string(15, 'f')},
};

class Terminal : public InTempDir {};

TEST_F(Terminal, MenuPathEditAndInstall)
{
    REQUIRE_TMUX();
    const std::string doom = MakeWad(kLumps);
    Put("GAME.WAD", doom);
    const std::string patchSet =
        MakeFlex({MakeFrameTable({{"b", 2, 1}, {"NOPE", 1, -1}}), std::string(25, 'B'), std::string(5, 'C')});
    Put("VORTALIS.FUN", patchSet);
    TmuxPane pane(InDir(dir.Path(), Quote(testsupport::ProgramPath())));
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();

    std::vector<std::string> lines = Lines(pane.Capture());
    ASSERT_GE(lines.size(), 24u);
    EXPECT_EQ(lines[1].find("VORTALIS V1.00"), 32u + 3);  // after the frame's 3-byte glyph
    EXPECT_NE(lines[7].find("     Doom WadFile: DOOM.WAD"), std::string::npos);
    EXPECT_NE(lines[8].find("   Morvex FunFile: VORTALIS.FUN"), std::string::npos);
    EXPECT_NE(lines[22].find(std::string("Compiled: ") + kBuildDate), std::string::npos);
    auto rows = ParseCapture(pane.Capture(true));
    ASSERT_GE(rows.size(), 24u);
    EXPECT_EQ(Glyphs(rows[11], 30, 18), "Vortalis Main Menu");
    EXPECT_EQ(Glyphs(rows[14], 30, 19), "Change Doom WadFile");
    EXPECT_EQ(rows[14][30].bg, 6);  // the highlight: black on cyan
    EXPECT_EQ(rows[14][30].fg, 0);
    EXPECT_EQ(rows[14][29].bg, 5);  // only the text: the menu's magenta around it
    EXPECT_EQ(rows[13][30].fg, 15);
    EXPECT_EQ(rows[15][29].bg, 5);
    EXPECT_EQ(rows[7][19].fg, 11);  // yellow on blue
    EXPECT_EQ(rows[7][19].bg, 4);
    EXPECT_EQ(rows[5][0].fg, 6);  // the main window's frame: cyan on blue
    EXPECT_EQ(rows[5][0].glyph, "┌");

    // Change the Doom WadFile: a red field of 40 cells, the typed name upper case.
    pane.Keys({"Enter"});
    pane.Keys({"g", "a", "m", "e", ".", "w", "a", "d"});
    ASSERT_TRUE(pane.WaitFor("Doom WadFile: GAME.WAD")) << pane.Capture();
    rows = ParseCapture(pane.Capture(true));
    EXPECT_EQ(Glyphs(rows[7], 20, 8), "GAME.WAD");
    EXPECT_EQ(rows[7][20].bg, 1);
    EXPECT_EQ(rows[7][20].fg, 15);
    EXPECT_EQ(rows[7][59].bg, 1);
    EXPECT_EQ(rows[7][60].bg, 4);
    EXPECT_EQ(pane.Query("#{cursor_x},#{cursor_y}"), "28,7");
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    rows = ParseCapture(pane.Capture(true));
    EXPECT_EQ(rows[7][20].bg, 4);
    EXPECT_EQ(rows[14][30].bg, 6);  // the same item still chosen

    pane.Keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane.WaitFor("[HIT A KEY]")) << pane.Capture();
    lines = Lines(pane.Capture());
    EXPECT_NE(lines[7].find("File:B        :Reading...Writing..."), std::string::npos) << lines[7];
    EXPECT_NE(lines[8].find("File:C        :Reading...Writing..."), std::string::npos) << lines[8];
    EXPECT_NE(lines[9].find("File:NOPE     :NOT FOUND!"), std::string::npos) << lines[9];
    EXPECT_NE(lines[10].find("---DONE!"), std::string::npos) << lines[10];
    rows = ParseCapture(pane.Capture(true));
    EXPECT_EQ(Glyphs(rows[7], 21, 5), "File:");
    EXPECT_EQ(rows[7][21].bg, 6);
    EXPECT_EQ(rows[7][21].fg, 0);
    EXPECT_EQ(rows[6][20].glyph, "┌");  // the progress window's frame
    pane.Keys({"Space"});
    ASSERT_TRUE(pane.WaitFor("status=0")) << pane.Capture();

    const ParsedWad after = ParseWad(Get("GAME.WAD"));
    ASSERT_TRUE(after.valid);
    EXPECT_EQ(after.records[1].data, std::string(25, 'B'));
    EXPECT_EQ(after.records[2].data, std::string(5, 'C'));
    EXPECT_EQ(ParseWad(Get("BACKUP.WAD")).records[1].data, std::string(30, 'c'));
}

TEST_F(Terminal, RestoreModeShowsTheBackupAndRestoresWithTheInstallKeys)
{
    REQUIRE_TMUX();
    const std::string doom = MakeWad(kLumps);
    Put("DOOM.WAD", doom);
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"B", 2, 1}}), std::string(25, 'B'), std::string(5, 'C')}));
    testsupport::RunOptions options;
    options.input = kInstallKeys;
    options.workDir = dir.Path();
    ASSERT_EQ(testsupport::RunProcess({testsupport::ProgramPath()}, options).status, 0);
    ASSERT_NE(Get("DOOM.WAD"), doom);

    TmuxPane pane(InDir(dir.Path(), Quote(testsupport::ProgramPath()), "R"));
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    std::vector<std::string> lines = Lines(pane.Capture());
    ASSERT_GE(lines.size(), 24u);
    EXPECT_NE(lines[7].find("     Doom WadFile: DOOM.WAD"), std::string::npos);
    EXPECT_NE(lines[8].find("   Backup WadFile: BACKUP.WAD"), std::string::npos) << lines[8];
    auto rows = ParseCapture(pane.Capture(true));
    EXPECT_EQ(Glyphs(rows[15], 29, 21), "Change Backup WadFile");
    EXPECT_EQ(Glyphs(rows[16], 36, 7), "Restore");

    pane.Keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane.WaitFor("[HIT A KEY]")) << pane.Capture();
    lines = Lines(pane.Capture());
    EXPECT_NE(lines[7].find("File:B        :Reading...Writing..."), std::string::npos) << lines[7];
    EXPECT_NE(lines[8].find("File:C        :Reading...Writing..."), std::string::npos) << lines[8];
    EXPECT_NE(lines[9].find("---DONE!"), std::string::npos) << lines[9];
    pane.Keys({"Space"});
    ASSERT_TRUE(pane.WaitFor("status=0")) << pane.Capture();
    EXPECT_TRUE(pane.WaitFor("vortalis: 2 records restored into DOOM.WAD from BACKUP.WAD")) << pane.Capture();
    EXPECT_EQ(Get("DOOM.WAD"), doom);
}

TEST_F(Terminal, MakeModeBuild)
{
    REQUIRE_TMUX();
    const std::string doom = MakeWad(kLumps);
    Put("DOOM.WAD", doom);
    Put("VORTALIS.CFG", "2\nA 2\nNOPE 1\n");
    TmuxPane pane(InDir(dir.Path(), Quote(testsupport::ProgramPath()), "M"));
    ASSERT_TRUE(pane.WaitFor("[HIT A KEY]")) << pane.Capture();
    std::vector<std::string> lines = Lines(pane.Capture());
    auto rows = ParseCapture(pane.Capture(true));
    EXPECT_EQ(Glyphs(rows[6], 27, 7), "Files:2");
    EXPECT_EQ(Glyphs(rows[7], 27, 26), std::string(26, '-'));
    EXPECT_EQ(Glyphs(rows[8], 27, 24), "FILE:A        - Frames:2");
    EXPECT_EQ(Glyphs(rows[9], 27, 24), "FILE:NOPE     - Frames:1");
    EXPECT_EQ(Glyphs(rows[11], 27, 11), "[HIT A KEY]");
    EXPECT_EQ(rows[6][27].bg, 6);
    EXPECT_EQ(rows[6][27].fg, 0);
    pane.Keys({"Space"});
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    pane.Keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane.WaitFor("NOT FOUND!")) << pane.Capture();
    pane.Keys({"Space"});
    ASSERT_TRUE(pane.WaitFor("---DONE!")) << pane.Capture();
    rows = ParseCapture(pane.Capture(true));
    EXPECT_EQ(Glyphs(rows[7], 21, 35), "File:A        :Reading...Writing...");
    EXPECT_EQ(Glyphs(rows[8], 21, 35), "File:B        :Reading...Writing...");
    EXPECT_EQ(Glyphs(rows[9], 21, 25), "File:NOPE     :NOT FOUND!");
    // The wait's prompt ends without a line break: what follows goes on behind it.
    EXPECT_EQ(Glyphs(rows[10], 21, 19), "[HIT A KEY]---DONE!");
    EXPECT_EQ(Glyphs(rows[11], 21, 11), "[HIT A KEY]");
    pane.Keys({"Space"});
    ASSERT_TRUE(pane.WaitFor("status=0")) << pane.Capture();
    EXPECT_EQ(Get("DOOM.WAD"), doom);
    const ParsedFlex flex = ParseFlex(Get("VORTALIS.FUN"));
    ASSERT_TRUE(flex.valid);
    EXPECT_EQ(flex.entries.size(), 5u);
    EXPECT_EQ(flex.entries[1].data, kLumps[0].data);
    EXPECT_EQ(flex.entries[2].data, kLumps[1].data);
}

TEST_F(Terminal, NoKeyCountsBehindTheTooSmallNotice)
{
    REQUIRE_TMUX();
    const std::string doom = MakeWad(kLumps);
    Put("DOOM.WAD", doom);
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"b", 1, 1}}), "new"}));
    TmuxPane pane(InDir(dir.Path(), Quote(testsupport::ProgramPath())));
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    const std::string before = pane.Capture(true);
    pane.Resize(70, 20);
    ASSERT_TRUE(pane.WaitFor("at least 80 x 25")) << pane.Capture();
    // Down, Down, Enter would install; typed keys would edit a path.
    const int program = pane.ProgramPid();
    const long long readBefore = testsupport::ProcessIo(program, "rchar");
    ASSERT_GE(readBefore, 0);
    pane.Keys({"Down", "Down", "Enter", "x", "Enter"});
    // Every byte of them (3 for each arrow) taken while the notice shows.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::ProcessIo(program, "rchar") >= readBefore + 9; }));
    pane.Resize(80, 25);
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    EXPECT_EQ(pane.Capture(true), before);
    EXPECT_FALSE(Exists("BACKUP.WAD"));
    EXPECT_EQ(Get("DOOM.WAD"), doom);
    // The keys count again.
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitFor("status=0")) << pane.Capture();
}

TEST_F(Terminal, ALongPathWithSpacesInTheHomeFolderThenCtrlCAtTheLastKey)
{
    REQUIRE_TMUX();
    ASSERT_EQ(mkdir((dir / "my_games").c_str(), 0755), 0);
    const std::string folder = "my_games/" + std::string(60, 'f') + " x-2";
    ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
    const std::string doom = MakeWad(kLumps);
    Put(folder + "/doom.wad", doom);
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"b", 2, 1}}), "new b", "new c"}));
    // Ctrl-C reaches the shell too: it is told to ignore it, the program is not.
    TmuxPane pane(InDir(dir.Path(), "trap '' INT; HOME=" + Quote(dir.Path()) + " " +
                                        Quote(testsupport::ProgramPath())));
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    pane.Keys({"Enter"});
    const std::string typed = "~/" + folder + "/doom.wad";
    pane.Bytes(typed);
    std::string stored = typed;
    for (char& c : stored) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Longer than the field's 58 characters.
    ASSERT_EQ(stored.size(), 84u);
    const std::string end = stored.substr(84 - 58);
    // The field shows the path's end, the cursor in the cell after it.
    ASSERT_TRUE(pane.WaitFor(end)) << pane.Capture();
    auto rows = ParseCapture(pane.Capture(true));
    EXPECT_EQ(Glyphs(rows[7], 20, 58), end);
    EXPECT_EQ(rows[7][77].bg, 1);
    EXPECT_EQ(pane.Query("#{cursor_x},#{cursor_y}"), "78,7");
    // Home shows its start; Right moves the cursor in it.
    pane.Keys({"Home", "Right"});
    ASSERT_TRUE(pane.WaitFor("Doom WadFile: " + stored.substr(0, 20))) << pane.Capture();
    EXPECT_EQ(pane.Query("#{cursor_x},#{cursor_y}"), "21,7");
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    // The main window shows the end as well.
    EXPECT_NE(Lines(pane.Capture())[7].find(end + " "), std::string::npos) << pane.Capture();

    pane.Keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane.WaitFor("[HIT A KEY]")) << pane.Capture();
    pane.Keys({"C-c"});
    ASSERT_TRUE(pane.WaitFor("status=0")) << pane.Capture();
    const std::string shown = pane.Capture();
    EXPECT_NE(shown.find("vortalis: 2 frames installed into " + stored.substr(0, 40)), std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("Error"), std::string::npos) << shown;
    EXPECT_EQ(pane.Query("#{alternate_on}"), "0");
    EXPECT_EQ(ParseWad(Get(folder + "/doom.wad")).records[1].data, "new b");
    EXPECT_EQ(ParseWad(Get("BACKUP.WAD")).records[1].data, std::string(30, 'c'));
}

TEST_F(Terminal, ADoomWadThatCannotBeOpenedIsNamedWithTheCause)
{
    REQUIRE_TMUX();
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"b", 1, 1}}), "new"}));
    ASSERT_EQ(mkdir((dir / "games").c_str(), 0755), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"doom2.wad", "Filename:DOOM2.WAD - Error:File does not exist"},
        {"games", "Filename:GAMES - Error:Is a directory"},
    };
    for (const auto& [path, report] : cases) {
        TmuxPane pane(InDir(dir.Path(), Quote(testsupport::ProgramPath())));
        ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
        pane.Keys({"Enter"});
        pane.Bytes(std::string(path) + "\r");
        pane.Keys({"Down", "Down", "Enter"});
        ASSERT_TRUE(pane.WaitFor("status=1")) << pane.Capture();
        EXPECT_NE(pane.Capture().find(std::string("Error...\nReason:") + report), std::string::npos) << pane.Capture();
        EXPECT_FALSE(Exists("DOOM2.WAD"));
        EXPECT_FALSE(Exists("BACKUP.WAD"));
    }
}

// A shell's file-size limit crossed mid-install (the limit between the size
// of DOOM.WAD and that of the complete install, its signal at the default):
// the write fails, DOOM.WAD is put back, the report follows on the normal
// screen and the terminal's modes are as before.
TEST_F(Terminal, TheFileSizeLimitMidInstallGivesTheTerminalBack)
{
    REQUIRE_TMUX();
    const Scenario scenario = MakeScenario();
    Put("DOOM.WAD", scenario.doom);
    Put("VORTALIS.FUN", scenario.patchSet);
    // POSIX counts the shell's limit in blocks of 512 bytes.
    const size_t blocks = (scenario.doom.size() + 511) / 512;
    const std::string script = "cd " + Quote(dir.Path()) + "; stty -g > stty.before; (ulimit -f " +
                               std::to_string(blocks) + "; exec " + Quote(testsupport::ProgramPath()) +
                               "); echo \"status=$?\"; stty -g > stty.after; echo given-back; exec sleep 600";
    TmuxPane pane("env TERM=xterm-256color LANG=C.UTF-8 sh -c " + Quote(script));
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    pane.Keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane.WaitFor("given-back")) << pane.Capture();
    const std::string shown = pane.Capture();
    EXPECT_NE(shown.find("Error...\nReason:Filename:DOOM.WAD - Error:Write Error\n"
                         "DOOM.WAD was put back as it was.\nstatus=1\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("VORTALIS"), std::string::npos) << shown;
    EXPECT_EQ(pane.Query("#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"), "0 1 0 0");
    EXPECT_FALSE(Get("stty.before").empty());
    EXPECT_EQ(Get("stty.after"), Get("stty.before"));
    EXPECT_TRUE(Get("DOOM.WAD") == scenario.doom) << "DOOM.WAD is not the original";
}

// A long install (each file call slowed a little, the chosen one held until
// a signal comes) ended by the terminal.
class Interrupted : public Terminal, public testing::WithParamInterface<int> {};

TEST_P(Interrupted, CtrlCCtrlBackslashAndAClosedPaneLoseNothing)
{
    REQUIRE_TMUX();
    const Scenario scenario = MakeScenario();
    const int stopAt = GetParam();
    enum class Way { breakKey, quitKey, closedPane };
    for (const Way way : {Way::breakKey, Way::quitKey, Way::closedPane}) {
        Put("DOOM.WAD", scenario.doom);
        Put("VORTALIS.FUN", scenario.patchSet);
        std::remove((dir / "BACKUP.WAD").c_str());
        std::remove((dir / "trace").c_str());
        // The shell outlives Ctrl-\ only with a trap of its own (reset in
        // the program, unlike an ignored signal), and then tells the status.
        auto pane = std::make_unique<TmuxPane>(InDir(
            dir.Path(), std::string(way == Way::quitKey ? "trap : QUIT; " : "") +
                            "env VORTALIS_TEST_TRACE=3000 VORTALIS_TEST_HOLD=" + std::to_string(stopAt) + " " +
                                Quote(testsupport::DriverPath("app_run")),
            "", " 2>trace"));
        ASSERT_TRUE(pane->WaitFor("Vortalis Main Menu")) << pane->Capture();
        const int pid = pane->ChildPid();
        ASSERT_GT(pid, 0);
        pane->Keys({"Down", "Down", "Enter"});
        // Wait for the chosen file call, then stop the program there.
        const std::string mark = "call " + std::to_string(stopAt) + "\n";
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return testsupport::ReadFileBytes(dir / "trace").find(mark) != std::string::npos; }))
            << pane->Capture();
        if (way == Way::closedPane) {
            // The terminal goes away under the program: it gets SIGHUP.
            pane.reset();
        } else {
            // Ctrl-C reaches the shell too, so no status line follows it.
            pane->Keys({way == Way::breakKey ? "C-c" : "C-\\"});
            ASSERT_TRUE(pane->WaitFor("Reason:User Abort")) << pane->Capture();
            if (way == Way::quitKey) {
                ASSERT_TRUE(pane->WaitFor("status=")) << pane->Capture();
            }
            const std::string shown = pane->Capture();
            EXPECT_NE(shown.find("Error...\nReason:User Abort"), std::string::npos) << shown;
            if (way == Way::quitKey) {
                // The report may end in the line that tells the Doom WAD was put back.
                const size_t report = shown.find("Reason:User Abort\n");
                EXPECT_NE(report, std::string::npos) << shown;
                EXPECT_NE(shown.find("\nstatus=1", report), std::string::npos) << shown;
            }
            EXPECT_EQ(shown.find("Vortalis Main Menu"), std::string::npos) << shown;
            EXPECT_EQ(pane->Query("#{alternate_on}"), "0");
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return kill(pid, 0) != 0; })) << "the program is still running";
        const char* wayName = way == Way::breakKey ? "Ctrl-C" : way == Way::quitKey ? "Ctrl-\\" : "closed pane";
        const bool backupExists = Exists("BACKUP.WAD");
        EXPECT_EQ(CheckInstallOutcome(scenario, Get("DOOM.WAD"), backupExists ? Get("BACKUP.WAD") : "",
                                      backupExists, false),
                  "")
            << wayName << " at call " << stopAt;
        EXPECT_EQ(Get("VORTALIS.FUN"), scenario.patchSet);
    }
}

// While the originals are copied, while DOOM.WAD is written, and while the
// install is made durable.
INSTANTIATE_TEST_SUITE_P(Terminal, Interrupted, testing::Values(44, 63, 72));

} // namespace
