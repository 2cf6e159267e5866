// The kinds of terminal the installer meets (tmux panes): one it cannot
// draw on is refused before anything is done; the picture goes to the
// terminal the keys come from, wherever standard output goes; NO_COLOR and
// eight colours keep the highlight visible; a larger terminal shows the
// picture centred.
#include "tests/app/scenario.h"
#include "tests/screen/tmuxpane.h"
#include "tests/support/process.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace apptest;
using screentest::Glyphs;
using screentest::Lines;
using screentest::ParseCapture;
using screentest::Quote;
using screentest::TmuxPane;

namespace {

// Runs the installer inside tmux panes and judges it by the captured cells, the files left in the
// test's folder and the status line the shell prints after the program. The fixture lays down a
// small WAD and a patch set, and its command string wraps the program in a shell that outlives it.
// The program draws in its own time, so the tests wait for a known text before they send keys or
// read cells. The tmux check is a macro because GTEST_SKIP returns from the function it stands in:
// inside a helper it would leave the test running.
#define REQUIRE_TMUX()                                                                                  \
    if (!TmuxPane::Available()) {                                                                       \
        GTEST_SKIP() << "tmux is not installed";                                                        \
    }

using Rows = std::vector<std::vector<screentest::ShownCell>>;

// The pane's cells once done(cells) holds, or as they are at the deadline.
template <typename Done>
Rows WaitForRows(const TmuxPane& pane, Done done, int timeoutMs = 10000)
{
    // At least one capture is taken even with a timeout of 0. A timeout is not reported: the last
    // capture comes back as it is, so callers must check its size and content themselves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Rows rows = ParseCapture(pane.Capture(true));
    while (!done(rows) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's pace
        rows = ParseCapture(pane.Capture(true));
    }
    return rows;
}

// The patch set below replaces two lumps from B on: B grows from 20 to 25 bytes and C shrinks from
// 30 to 2, so one install covers both directions.
const std::vector<Lump> kLumps = {{"A", "aaaaaaaaaa"}, {"B", std::string(20, 'b')}, {"C", std::string(30, 'c')}};

class Terminals : public InTempDir {
protected:
    void SetUp() override
    {
        // GoogleTest calls only this override, so the base's set-up has to be called from here.
        InTempDir::SetUp();
        doom = MakeWad(kLumps);
        patchSet = MakeFlex({MakeFrameTable({{"B", 2, 1}}), std::string(25, 'B'), "CC"});
        Put("DOOM.WAD", doom);
        Put("VORTALIS.FUN", patchSet);
    }

    // The program in the test's folder with the environment given, then its
    // status; the shell stays so that the pane can be read.
    std::string Command(const std::string& env, const std::string& tail = "") const
    {
        // The tail stands right behind the program, so a redirection in it moves the program's
        // output only; the status line still reaches the pane.
        const std::string script = "cd " + Quote(dir.Path()) + "; " + Quote(testsupport::ProgramPath()) + tail +
                                   "; echo \"status=$?\"; exec sleep 600";
        // The environment text stays unquoted so that the shell splits it into words: it may hold
        // several assignments or an option such as "-u TERM". That option is needed for the unset
        // case because tmux itself sets TERM in its panes.
        return "env " + env + " LANG=C.UTF-8 sh -c " + Quote(script);
    }

    std::string doom;
    std::string patchSet;
};

struct RefusedCase {
    const char* name;
    const char* env;
    const char* line;  // the start of the line on standard error
};

// GoogleTest finds this by its name when it prints a parameter; without it, a failure would show
// the struct's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedTerminal : public Terminals, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTerminal, SaysWhatToSetAndDoesNothing)
{
    REQUIRE_TMUX();
    const RefusedCase& c = GetParam();
    TmuxPane pane(Command(c.env, " 2> " + Quote(dir / "err.txt")));
    // Waiting for the bare "status=" lets a wrong status fail in the next check at once, not after
    // a full timeout.
    ASSERT_TRUE(pane.WaitFor("status=")) << pane.Capture();
    EXPECT_NE(pane.Capture().find("status=1"), std::string::npos) << pane.Capture();
    EXPECT_EQ(Get("err.txt"),
              std::string(c.line) + "; set TERM to your terminal's type (for example TERM=xterm-256color)\n");
    EXPECT_EQ(Get("DOOM.WAD"), doom);
    EXPECT_EQ(Get("VORTALIS.FUN"), patchSet);
    EXPECT_FALSE(Exists("BACKUP.WAD"));
}

// The name function replaces the default numbering, so each name must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    App, RefusedTerminal,
    testing::Values(RefusedCase{"Dumb", "TERM=dumb", "vortalis: the terminal type \"dumb\" cannot place the cursor"},
                    RefusedCase{"Unknown", "TERM=no-such-terminal",
                                "vortalis: the terminal type \"no-such-terminal\" is unknown here"},
                    RefusedCase{"Unset", "-u TERM", "vortalis: TERM is not set, so the screen cannot be drawn"}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

TEST_F(Terminals, WithStandardOutputInAFileThePictureIsOnTheTerminal)
{
    REQUIRE_TMUX();
    TmuxPane pane(Command("TERM=xterm-256color", " > " + Quote(dir / "out.txt")));
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    pane.Keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane.WaitFor("[HIT A KEY]")) << pane.Capture();
    EXPECT_NE(pane.Capture().find("File:B        :Reading...Writing..."), std::string::npos) << pane.Capture();
    pane.Keys({"Space"});
    // The shell prints the status after the program has ended, so the redirected file is complete
    // when it is read.
    ASSERT_TRUE(pane.WaitFor("status=0")) << pane.Capture();
    // Only the summary line went to standard output: no escape, no picture.
    EXPECT_EQ(Get("out.txt"), "vortalis: 2 frames installed into DOOM.WAD, 0 not found; originals in BACKUP.WAD\n");
    EXPECT_NE(Get("DOOM.WAD"), doom);
    EXPECT_TRUE(Exists("BACKUP.WAD"));
}

struct HighlightCase {
    const char* name;
    const char* env;
    bool colours;  // false: monochrome, the highlight in reverse video
};

void PrintTo(const HighlightCase& c, std::ostream* out)
{
    *out << c.name;
}

class Highlight : public Terminals, public testing::WithParamInterface<HighlightCase> {};

TEST_P(Highlight, StaysVisibleInEveryRendering)
{
    REQUIRE_TMUX();
    const HighlightCase& c = GetParam();
    // A column inside the text of every item, which alone is highlighted.
    constexpr size_t kInside = 38;
    TmuxPane pane(Command(c.env));
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    for (int moves = 0; moves < 2; ++moves) {
        const int chosen = 14 + moves;
        const std::string item = moves == 0 ? "Change Doom WadFile" : "Change Morvex FunFile";
        ASSERT_TRUE(pane.WaitFor(item)) << pane.Capture();
        // Both items are on the screen from the start, so waiting for the text does not prove that
        // the highlight has moved. The cell itself is polled, with the sizes checked first because
        // a capture can be short.
        const auto rows = WaitForRows(pane, [&](const Rows& shown) {
            return shown.size() > 16 && shown[chosen].size() > kInside &&
                   (c.colours ? shown[chosen][kInside].bg == 6 : shown[chosen][kInside].reverse);
        });
        ASSERT_GT(rows.size(), 16u);
        EXPECT_NE(Glyphs(rows[chosen], 20, 40).find(item), std::string::npos);
        // Row 13 lies above the first item (row 14) and row 16 holds the third, so a highlight
        // that spills over or stays behind is caught.
        for (int row = 13; row <= 16; ++row) {
            const auto& cell = rows[static_cast<size_t>(row)][kInside];
            const bool highlighted = row == chosen;
            if (c.colours) {
                EXPECT_EQ(cell.bg, highlighted ? 6 : 5) << "row " << row;
            } else {
                // Without colours, reverse video alone must mark the item; -1 is expected for both
                // colours in all four rows.
                EXPECT_EQ(cell.reverse, highlighted) << "row " << row;
                EXPECT_EQ(cell.fg, -1) << "row " << row;
                EXPECT_EQ(cell.bg, -1) << "row " << row;
            }
        }
        pane.Keys({"Down"});
    }
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitFor("status=0")) << pane.Capture();
}

// An empty NO_COLOR is expected to act like NO_COLOR=1: being set is enough, whatever the value.
INSTANTIATE_TEST_SUITE_P(App, Highlight,
                         testing::Values(HighlightCase{"EightColours", "TERM=xterm", true},
                                         HighlightCase{"NoColorEmpty", "TERM=xterm-256color NO_COLOR=", false},
                                         HighlightCase{"NoColor", "TERM=xterm-256color NO_COLOR=1", false}),
                         [](const testing::TestParamInfo<HighlightCase>& p) { return std::string(p.param.name); });

TEST_F(Terminals, ALargerTerminalShowsThePictureCentred)
{
    REQUIRE_TMUX();
    TmuxPane pane(Command("TERM=xterm-256color"), 200, 60);
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    // (200 - 80) / 2 columns and (60 - 25) / 2 rows before it.
    const size_t left = 60;
    // Integer division rounds the odd remainder down: 35 / 2 gives 17, so the spare row goes below
    // the picture.
    const size_t top = 17;
    const auto rows = ParseCapture(pane.Capture(true));
    ASSERT_GT(rows.size(), top + 24);
    // A capture leaves out a row's blanks at its end.
    const auto glyphAt = [&rows](size_t row, size_t column) {
        return column < rows[row].size() ? rows[row][column].glyph : std::string(" ");
    };
    EXPECT_EQ(glyphAt(top, left), "┌");
    EXPECT_EQ(glyphAt(top, left - 1), " ");
    EXPECT_EQ(glyphAt(top, left + 79), "┐");
    EXPECT_EQ(glyphAt(top, left + 80), " ");
    // The frame covers 24 of the picture's 25 rows, top to top + 23, which leaves the last one
    // blank here.
    EXPECT_EQ(glyphAt(top + 23, left), "└");
    EXPECT_EQ(glyphAt(top - 1, left), " ");
    EXPECT_EQ(glyphAt(top + 24, left), " ");
    EXPECT_EQ(Glyphs(rows[top + 1], left + 33, 14), "VORTALIS V1.00");
    EXPECT_EQ(Glyphs(rows[top + 11], left + 30, 18), "Vortalis Main Menu");
    EXPECT_EQ(rows[top + 14][left + 30].bg, 6);
    // The path field's cursor moves with the picture.
    pane.Keys({"Enter"});
    pane.Keys({"x"});
    ASSERT_TRUE(pane.WaitFor("Doom WadFile: X")) << pane.Capture();
    // The field starts at column 20 of the picture, so one typed letter puts the cursor at 21:
    // "81,24" in this pane.
    EXPECT_EQ(pane.Query("#{cursor_x},#{cursor_y}"), std::to_string(left + 21) + "," + std::to_string(top + 7));
    // The first Escape leaves the path field, the second the menu.
    pane.Keys({"Escape", "Escape"});
    ASSERT_TRUE(pane.WaitFor("status=0")) << pane.Capture();
}


TEST_F(Terminals, ASlowFirstPassSaysItSavesTheOriginalsThenLeavesTheLinesAsTheyWere)
{
    REQUIRE_TMUX();
    // Every write takes a fifth of a second, as on a slow disk.
    const std::string script = "cd " + Quote(dir.Path()) + "; VORTALIS_TEST_SLOW_WRITES=200000 " +
                               Quote(testsupport::DriverPath("app_run")) +
                               " 2>/dev/null; echo \"status=$?\"; exec sleep 600";
    TmuxPane pane("env TERM=xterm-256color LANG=C.UTF-8 sh -c " + Quote(script));
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    pane.Keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane.WaitFor("Saving the originals to BACKUP.WAD")) << pane.Capture();
    EXPECT_TRUE(pane.WaitFor(" of 2 frames")) << pane.Capture();
    // The lines of the second pass come only once that text is gone.
    const std::string during = pane.Capture();
    // The first pass may already be over when the capture is taken; then there is nothing to
    // compare.
    if (during.find("Saving the originals") != std::string::npos) {
        EXPECT_EQ(during.find("Reading..."), std::string::npos) << during;
    }
    // At a fifth of a second for each write, 30 seconds leave room for 150 writes.
    ASSERT_TRUE(pane.WaitFor("[HIT A KEY]", 30000)) << pane.Capture();
    const std::vector<std::string> lines = Lines(pane.Capture());
    ASSERT_GT(lines.size(), 10u);
    EXPECT_NE(lines[7].find("File:B        :Reading...Writing..."), std::string::npos) << lines[7];
    EXPECT_NE(lines[8].find("File:C        :Reading...Writing..."), std::string::npos) << lines[8];
    EXPECT_NE(lines[9].find("---DONE!"), std::string::npos) << lines[9];
    // Checked before the last key, because the summary printed at the end has " frames" in it too.
    EXPECT_EQ(pane.Capture().find("Saving"), std::string::npos) << pane.Capture();
    EXPECT_EQ(pane.Capture().find(" frames"), std::string::npos) << pane.Capture();
    pane.Keys({"Space"});
    ASSERT_TRUE(pane.WaitFor("status=0")) << pane.Capture();
}

} // namespace
