// The screen on a real terminal: a tmux pane of 80 x 25 runs the driver (or
// the program) and the tests read back what the pane shows.
#include "tmuxpane.h"

#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using screentest::Glyphs;
using screentest::Lines;
using screentest::ParseCapture;
using screentest::Quote;
using screentest::ShownCell;
using screentest::TmuxPane;
using testsupport::DriverPath;
using testsupport::ProcessIo;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WaitUntil;

// stty -g writes its one line in one go, once the shell gets to it.
bool SttyWritten(const std::string& path)
{
    // The redirection creates the file empty before stty runs, so its existence proves nothing.
    // The closing line break is what marks the text as complete.
    return WaitUntil([&] {
        const std::string text = ReadFileBytes(path);
        return !text.empty() && text.back() == '\n';
    });
}

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test's
// body, before the first pane is made.
#define REQUIRE_TMUX()                                                                        \
    if (!TmuxPane::Available()) {                                                             \
        GTEST_SKIP() << "tmux is not installed";                                              \
    }

// The paths are quoted because the result is read by a shell; mode goes in bare and must be a
// plain word.
std::string Driver(const std::string& mode, const std::string& log)
{
    return Quote(DriverPath("screen_show")) + " " + mode + " " + Quote(log);
}

// The pane gets its TERM from tmux, so env replaces it for this command alone. The command has to
// be something env can start: a script with several steps must be wrapped in sh -c or bash -c
// first.
std::string InTerminal(const std::string& term, const std::string& command)
{
    return "env TERM=" + term + " LANG=C.UTF-8 " + command;
}

// Needed for the frame characters: "─" takes three bytes in UTF-8, so the std::string constructor
// that repeats one char can't build a run of them.
std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// The expected colours use the numbers ParseCapture gives: 0 to 7 for the dark colours and 8 to 15
// for the light ones.
struct BannerLook {
    const char* term;
    int frameFg;
    int titleFg;
    int companyFg;
    bool bold;
};

void PrintTo(const BannerLook& c, std::ostream* os)
{
    *os << c.term;
}

class Banner : public testing::TestWithParam<BannerLook> {};

TEST_P(Banner, FrameTextsAndColoursOnTheTerminal)
{
    REQUIRE_TMUX();
    const BannerLook& look = GetParam();
    TempDir dir;
    // The program itself, waiting in its menu below the banner.
    TmuxPane pane(InTerminal(look.term, "sh -c " + Quote("cd " + Quote(dir.Path()) + " && exec " +
                                                         Quote(testsupport::ProgramPath()))));
    ASSERT_TRUE(pane.WaitFor("Morvex Software Inc.")) << pane.Capture();

    const std::vector<std::string> lines = Lines(pane.Capture());
    ASSERT_GE(lines.size(), 5u);
    // Two corners and 78 line pieces make the full 80 columns. The rows with text add up the same
    // way inside the frame: 32 + 14 + 32 and 29 + 20 + 29 are both 78.
    EXPECT_EQ(lines[0], "┌" + Repeat("─", 78) + "┐");
    EXPECT_EQ(lines[1], "│" + std::string(32, ' ') + "VORTALIS V1.00" + std::string(32, ' ') + "│");
    EXPECT_EQ(lines[2], "│" + std::string(78, ' ') + "│");
    EXPECT_EQ(lines[3], "│" + std::string(29, ' ') + "Morvex Software Inc." + std::string(29, ' ') + "│");
    EXPECT_EQ(lines[4], "└" + Repeat("─", 78) + "┘");

    // The first capture was plain text; this one keeps the escape sequences and so the colours.
    // Its rows are indexed by cell, so a frame character counts as one column despite its three
    // bytes.
    const auto rows = ParseCapture(pane.Capture(true));
    ASSERT_GE(rows.size(), 5u);
    ASSERT_GE(rows[1].size(), 80u);
    EXPECT_EQ(Glyphs(rows[1], 33, 14), "VORTALIS V1.00");
    EXPECT_EQ(Glyphs(rows[3], 30, 20), "Morvex Software Inc.");
    struct Expect {
        size_t row;
        size_t column;
        int fg;
    };
    // Looks at the first and last cell of each text: the title starts after the frame and 32
    // blanks, at column 33, and ends at 33 + 14 - 1 = 46. The company line likewise runs from 30
    // to 49. The other four cells belong to the frame.
    for (const Expect& e : {Expect{0, 0, look.frameFg}, Expect{0, 40, look.frameFg},
                            Expect{4, 79, look.frameFg}, Expect{2, 0, look.frameFg},
                            Expect{1, 33, look.titleFg}, Expect{1, 46, look.titleFg},
                            Expect{3, 30, look.companyFg}, Expect{3, 49, look.companyFg}}) {
        const ShownCell& cell = rows[e.row][e.column];
        EXPECT_EQ(cell.fg, e.fg) << "row " << e.row << " column " << e.column;
        EXPECT_EQ(cell.bg, 4) << "row " << e.row << " column " << e.column; // blue
        // With eight colours a light one is shown as its dark partner in bold: yellow is 11 with
        // sixteen colours, but 3 and bold with eight.
        EXPECT_EQ(cell.bold, look.bold) << "row " << e.row << " column " << e.column;
    }
    // Blanks inside the banner are blue too.
    EXPECT_EQ(rows[2][40].bg, 4);
    pane.Keys({"Escape"});
    EXPECT_TRUE(pane.WaitForExit()) << pane.Capture();
}

TEST(Terminal, TheCursorShowsWhereTheConsoleCursorIs)
{
    REQUIRE_TMUX();
    TempDir dir;
    TmuxPane pane(InTerminal("xterm-256color", Driver("show", dir / "log")));
    ASSERT_TRUE(pane.WaitFor("ready")) << pane.Capture();
    // After "ready\n\r" in the window below the banner.
    EXPECT_EQ(pane.Query("#{cursor_x},#{cursor_y} #{cursor_flag} #{alternate_on}"), "1,7 1 1");
    pane.Keys({"a"});
    ASSERT_TRUE(pane.WaitFor("key 97")) << pane.Capture();
    // The driver ends its answer with a line break too, so the cursor is one row further down.
    EXPECT_EQ(pane.Query("#{cursor_x},#{cursor_y}"), "1,8");
}

INSTANTIATE_TEST_SUITE_P(
    Screen, Banner,
    testing::Values(
        // White, yellow and light cyan as colours of their own.
        BannerLook{"xterm-256color", 15, 11, 14, false},
        // Eight colours: the dark ones in bold.
        BannerLook{"screen", 7, 3, 6, true}),
    [](const testing::TestParamInfo<BannerLook>& p) {
        // The terminal's name can't serve as the test's name, as googletest doesn't accept the
        // hyphen in "xterm-256color".
        return std::string(p.param.term).substr(0, 5) == "xterm" ? std::string("SixteenColours")
                                                                 : std::string("EightColours");
    });

// The attributes of one cell of the "look" picture, found by its text.
ShownCell CellOf(const std::vector<std::vector<ShownCell>>& rows, size_t row,
                 const std::string& text)
{
    // Compares cell by cell and returns the first match. The length of text is taken as a number
    // of cells, so text must be plain ASCII. A row shorter than text gives no match, but the row
    // itself must exist, which the callers check first.
    for (size_t column = 0; column + text.size() <= rows[row].size(); ++column) {
        if (Glyphs(rows[row], column, text.size()) == text) {
            return rows[row][column];
        }
    }
    // A function that returns a value can't use the ASSERT macros, so the failure is recorded here
    // and a default cell lets the caller carry on.
    ADD_FAILURE() << text << " not on row " << row;
    return {};
}

TEST(Terminal, WithoutColoursTheHighlightAndTheEntryFieldStandOut)
{
    REQUIRE_TMUX();
    // vt100: bold, reverse and blink, no colours.
    TmuxPane pane(InTerminal("vt100", Quote(DriverPath("screen_show")) + " look"));
    ASSERT_TRUE(pane.WaitFor("Change Doom WadFile")) << pane.Capture();
    const auto rows = ParseCapture(pane.Capture(true));
    ASSERT_GE(rows.size(), 15u);
    // Rows count from 0 here. The main window's frame is on row 5 and its text starts on row 6, so
    // the driver's text row 1 lands on row 7 and row 3 on row 9. The menu's frame is on row 10,
    // which puts its text rows 2 and 3 on rows 13 and 14.
    const ShownCell label = CellOf(rows, 7, "Doom WadFile");
    const ShownCell field = CellOf(rows, 7, "DOOM.WAD");
    const ShownCell item = CellOf(rows, 13, "Abort Installation");
    const ShownCell highlight = CellOf(rows, 14, "Change Doom WadFile");
    // Each pair needs a visible difference: the entry field against its label, and the chosen menu
    // item against the one above it.
    EXPECT_FALSE(label.reverse);
    EXPECT_TRUE(field.reverse);
    EXPECT_FALSE(item.reverse);
    EXPECT_TRUE(highlight.reverse);
    EXPECT_TRUE(CellOf(rows, 9, "blinking").blink);
    // -1 is the terminal's default colour, so no colour may have been sent for the field.
    EXPECT_EQ(field.fg, -1);
    EXPECT_EQ(field.bg, -1);
}

TEST(Terminal, ProgramColoursAndBlink)
{
    REQUIRE_TMUX();
    TmuxPane pane(InTerminal("xterm-256color", Quote(DriverPath("screen_show")) + " look"));
    ASSERT_TRUE(pane.WaitFor("Change Doom WadFile")) << pane.Capture();
    const auto rows = ParseCapture(pane.Capture(true));
    ASSERT_GE(rows.size(), 15u);
    struct Look {
        size_t row;
        const char* text;
        int fg;
        int bg;
        bool blink;
    };
    // Curses numbers: 1 red, 3 brown (11 yellow), 4 blue, 5 magenta, 6 cyan.
    for (const Look& l : {Look{7, "Doom WadFile", 11, 4, false}, Look{7, "DOOM.WAD", 15, 1, false},
                          Look{9, "blinking", 11, 4, true}, Look{13, "Abort Installation", 15, 5, false},
                          Look{14, "Change Doom WadFile", 0, 6, false}}) {
        const ShownCell cell = CellOf(rows, l.row, l.text);
        EXPECT_EQ(cell.fg, l.fg) << l.text;
        EXPECT_EQ(cell.bg, l.bg) << l.text;
        EXPECT_EQ(cell.blink, l.blink) << l.text;
        // Where colours exist they must do the work alone; reverse is for terminals without them.
        EXPECT_FALSE(cell.reverse) << l.text;
    }
    // The main window's frame: cyan on blue.
    EXPECT_EQ(rows[5][0].fg, 6);
    EXPECT_EQ(rows[5][0].bg, 4);
}

TEST(Terminal, WithoutUnicodeTheFrameIsLineGraphics)
{
    REQUIRE_TMUX();
    TempDir dir;
    // InTerminal would ask for UTF-8, so the environment is written out here. LC_ALL is set as
    // well because it overrides LANG and the other locale variables.
    TmuxPane pane("env TERM=xterm-256color LANG=C LC_ALL=C " + Driver("show", dir / "log"));
    ASSERT_TRUE(pane.WaitFor("ready")) << pane.Capture();
    // tmux keeps the line graphics as the letters behind them, shifted in.
    const std::string shown = pane.Capture(true);
    // The byte 0x0E switches to the line graphics, where l and k are the upper corners and q is
    // the horizontal line. The hex escape ends before the l, as that is not a hex digit; a letter
    // from a to f in its place would be taken into the number.
    EXPECT_NE(shown.find("\x0el" + Repeat("q", 78) + "k"), std::string::npos) << shown;
    EXPECT_NE(Lines(pane.Capture())[1].find("VORTALIS V1.00"), std::string::npos);
}

// One way for the driver to end, with the exit status and the report it must leave behind. An
// empty report means that no error text may appear. The signal is used only when keys is empty, so
// the rows with keys leave it at 0.
struct WayOut {
    const char* name;
    std::vector<std::string> keys; // empty: a signal instead
    int signal;
    const char* status;
    const char* report;
};

void PrintTo(const WayOut& c, std::ostream* os)
{
    *os << c.name;
}

class GivenBack : public testing::TestWithParam<WayOut> {};

TEST_P(GivenBack, TheTerminalIsAsBeforeAndTheReportVisible)
{
    REQUIRE_TMUX();
    const WayOut& way = GetParam();
    TempDir dir;
    // The shell outlives the driver so that it can print the exit status and save the terminal
    // modes from both before and after. The final sleep keeps a process in the pane while the test
    // reads it. The line printed first lies on the normal screen and must be visible again at the
    // end.
    const std::string script = "printf 'before the program\\n'; stty -g > " + Quote(dir / "stty.before") +
                               "; " + Driver("show", dir / "log") + "; echo \"status=$?\"; stty -g > " +
                               Quote(dir / "stty.after") + "; exec sleep 600";
        // bash goes on after a child that caught Ctrl-C itself.
    TmuxPane pane(InTerminal("xterm-256color", "bash --norc --noprofile -c " + Quote(script)));
    ASSERT_TRUE(pane.WaitFor("ready")) << pane.Capture();
    // Makes sure the alternate screen was really taken; otherwise finding it off at the end would
    // prove nothing.
    EXPECT_EQ(pane.Query("#{alternate_on}"), "1");
    if (way.keys.empty()) {
        const int pid = pane.ChildPid();
        // ChildPid returns -1 when it finds no child, and kill with -1 would signal every process
        // this user may signal.
        ASSERT_GT(pid, 0);
        kill(pid, way.signal);
    } else {
        pane.Keys(way.keys);
    }
    ASSERT_TRUE(pane.WaitFor("status=")) << pane.Capture();
    const std::string shown = pane.Capture();
    EXPECT_NE(shown.find(std::string("status=") + way.status), std::string::npos) << shown;
    EXPECT_NE(shown.find("before the program"), std::string::npos) << shown;
    if (*way.report) {
        // Matching across the line breaks fixes the order as well: the report comes directly
        // before the status, which starts on a line of its own.
        EXPECT_NE(shown.find(std::string("Error...\nReason:") + way.report + "\nstatus="),
                  std::string::npos)
            << shown;
    } else {
        EXPECT_EQ(shown.find("Error..."), std::string::npos) << shown;
    }
    // Nothing of the program's screen is left, and the modes are back.
    EXPECT_EQ(shown.find("VORTALIS"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("─"), std::string::npos) << shown;
    // In order: normal screen, cursor visible, both keypad modes off, insert mode off and line
    // wrap on.
    EXPECT_EQ(pane.Query("#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag} "
                         "#{insert_flag} #{wrap_flag}"),
              "0 1 0 0 0 1");
    ASSERT_TRUE(pane.WaitFor("status=")); // stty.after is written right after
    ASSERT_TRUE(SttyWritten(dir / "stty.after"));
    // The saved settings are compared as text, so one terminal mode left changed is enough to
    // fail.
    EXPECT_EQ(ReadFileBytes(dir / "stty.after"), ReadFileBytes(dir / "stty.before"));
    EXPECT_FALSE(ReadFileBytes(dir / "stty.before").empty());
}

// The keys and the signals both have to end in the same orderly way, with the abort report and
// status 1. Only the normal end gives 0.
INSTANTIATE_TEST_SUITE_P(
    Screen, GivenBack,
    testing::Values(WayOut{"NormalEnd", {"q"}, 0, "0", ""},
                    WayOut{"FatalReport", {"f"}, 0, "1", "Filename:DOOM.WAD - Error:Read Error"},
                    WayOut{"BreakKey", {"C-c"}, 0, "1", "User Abort"},
                    WayOut{"QuitKey", {"C-\\"}, 0, "1", "User Abort"},
                    WayOut{"Sigquit", {}, SIGQUIT, "1", "User Abort"},
                    WayOut{"Sigterm", {}, SIGTERM, "1", "User Abort"},
                    WayOut{"Sighup", {}, SIGHUP, "1", "User Abort"}),
    [](const testing::TestParamInfo<WayOut>& p) { return std::string(p.param.name); });

TEST(Terminal, RealProgramGivesTheTerminalBack)
{
    REQUIRE_TMUX();
    TempDir dir;
    // Runs in the empty temporary directory, where the stty files also go. Plain sh is enough
    // here, as the program is left with Escape and no interrupt reaches the shell.
    const std::string script = "cd " + Quote(dir.Path()) + "; stty -g > stty.before; " +
                               Quote(testsupport::ProgramPath()) +
                               "; echo \"status=$?\"; stty -g > stty.after; exec sleep 600";
    TmuxPane pane(InTerminal("xterm-256color", "sh -c " + Quote(script)));
    ASSERT_TRUE(pane.WaitFor("Vortalis Main Menu")) << pane.Capture();
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitFor("status=")) << pane.Capture();
    ASSERT_TRUE(SttyWritten(dir / "stty.after"));
    const std::string shown = pane.Capture();
    EXPECT_NE(shown.find("status=0"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("VORTALIS"), std::string::npos) << shown;
    EXPECT_EQ(pane.Query("#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"),
              "0 1 0 0");
    EXPECT_EQ(ReadFileBytes(dir / "stty.after"), ReadFileBytes(dir / "stty.before"));
}

TEST(Terminal, SmallTerminalShowsANoticeUntilItIsLargeEnough)
{
    REQUIRE_TMUX();
    TempDir dir;
    // 60 x 20 is too small in both directions.
    TmuxPane pane(InTerminal("xterm-256color", Driver("show", dir / "log")), 60, 20);
    ASSERT_TRUE(pane.WaitFor("at least 80 x 25")) << pane.Capture();
    EXPECT_EQ(pane.Capture().find("─"), std::string::npos);
    const int program = pane.ProgramPid();
    // Read before the resize, so that any growth afterwards comes from the redraw. The counter
    // holds the bytes the program has passed to write calls.
    long long written = ProcessIo(program, "wchar");
    // One row short of what is needed, to test the limit itself.
    pane.Resize(80, 24);
    // Drawn again for the new size: still the notice.
    ASSERT_TRUE(WaitUntil([&] { return ProcessIo(program, "wchar") > written; }));
    EXPECT_NE(pane.Capture().find("at least 80 x 25"), std::string::npos) << pane.Capture();
    pane.Resize(80, 25);
    ASSERT_TRUE(pane.WaitFor("VORTALIS V1.00")) << pane.Capture();
    EXPECT_EQ(pane.Capture().find("at least"), std::string::npos);
    EXPECT_EQ(Lines(pane.Capture())[0], "┌" + Repeat("─", 78) + "┐");
    // Larger: the screen is centred, (100 - 80) / 2 columns and (30 - 25) / 2
    // rows in.
    pane.Resize(100, 30);
    const std::string left(10, ' ');
    // The title alone is already in the pane from the 80 x 25 size, so the wait includes the ten
    // blanks of the new left margin.
    ASSERT_TRUE(pane.WaitFor(left + "│" + std::string(32, ' ') + "VORTALIS V1.00")) << pane.Capture();
    const std::vector<std::string> lines = Lines(pane.Capture());
    // (capture-pane leaves out the blanks at the ends of the rows)
    ASSERT_GE(lines.size(), 30u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], left + "┌" + Repeat("─", 78) + "┐");
    EXPECT_EQ(lines[3], left + "│" + std::string(32, ' ') + "VORTALIS V1.00" + std::string(32, ' ') + "│");
    // The lower edge of the key window is on screen row 23, and 23 + 2 = 25. The screen ends on
    // row 26, which leaves row 27 in the empty margin.
    EXPECT_EQ(lines[25], left + "└" + Repeat("─", 78) + "┘");
    EXPECT_EQ(lines[27], "");
    // Keys still work after all that.
    pane.Keys({"x"});
    EXPECT_TRUE(pane.WaitFor("key 120")) << pane.Capture();
}

TEST(Terminal, CtrlZGivesTheTerminalBackAndResumingRedraws)
{
    REQUIRE_TMUX();
    TempDir dir;
    // Ctrl-Z needs a shell with job control, hence -i. The fixed prompt and the skipped start-up
    // files give the same text to wait for on every machine.
    TmuxPane pane(InTerminal("xterm-256color", "env PS1='$ ' bash --norc --noprofile -i"));
    ASSERT_TRUE(pane.WaitFor("$")) << pane.Capture();
    pane.Keys({Driver("show", dir / "log"), "Enter"});
    ASSERT_TRUE(pane.WaitFor("ready")) << pane.Capture();
    pane.Keys({"C-z"});
    ASSERT_TRUE(pane.WaitFor("Stopped")) << pane.Capture();
    EXPECT_EQ(pane.Capture().find("VORTALIS"), std::string::npos) << pane.Capture();
    EXPECT_EQ(pane.Query("#{alternate_on} #{keypad_cursor_flag}"), "0 0");
    pane.Keys({"fg", "Enter"});
    ASSERT_TRUE(pane.WaitFor("VORTALIS V1.00")) << pane.Capture();
    // The driver prints this word just once, before its key loop, so seeing it again means that
    // the old window contents were redrawn.
    ASSERT_TRUE(pane.WaitFor("ready")) << pane.Capture();
    EXPECT_EQ(pane.Query("#{alternate_on}"), "1");
    pane.Keys({"y"});
    EXPECT_TRUE(pane.WaitFor("key 121")) << pane.Capture();
    pane.Keys({"q"});
    // The pane's own process is the interactive shell, which stays, so the test waits for the
    // picture to go and not for an exit.
    ASSERT_TRUE(pane.WaitForGone("VORTALIS")) << pane.Capture();
    EXPECT_EQ(pane.Query("#{alternate_on}"), "0");
}

TEST(Terminal, KeysBecomeKeystrokes)
{
    REQUIRE_TMUX();
    TempDir dir;
    TmuxPane pane(InTerminal("xterm-256color", Driver("keys", dir / "log")));
    ASSERT_TRUE(pane.WaitFor("ready")) << pane.Capture();
    // Each keystroke is logged with the scan code in the high byte and the character in the low
    // one: Up is 4800 with no character, and a is 1E61. BSpace and C-h are different bytes at the
    // terminal but must give the same 0E08.
    pane.Keys({"Up", "Down", "Left", "Right", "Home", "End", "PPage", "NPage", "IC", "DC", "F1",
               "F5", "F10", "BSpace", "C-h", "Enter", "Tab", "a", "Z", "\\", "C-a"});
    // With -l tmux types the text as it stands. The expected 0082 has a character but no scan
    // code.
    pane.Keys({"-l", "é"});
    // An arrow in the other form than the terminal description's, as when
    // typed ahead before the program switched the keypad mode.
    pane.Bytes("\x1b[B\x1bOA");
    pane.Keys({"q"});
    ASSERT_TRUE(pane.WaitForExit()) << ReadFileBytes(dir / "log");
    EXPECT_EQ(ReadFileBytes(dir / "log"), "4800\n5000\n4B00\n4D00\n4700\n4F00\n4900\n5100\n5200\n"
                                          "5300\n3B00\n3F00\n4400\n0E08\n0E08\n1C0D\n0F09\n1E61\n"
                                          "2C5A\n2B5C\n1E01\n0082\n5000\n4800\n1071\n");
}

TEST(Terminal, LoneEscapeCountsAtOnce)
{
    REQUIRE_TMUX();
    TempDir dir;
    TmuxPane pane(InTerminal("xterm-256color", Driver("keys", dir / "log")));
    ASSERT_TRUE(pane.WaitFor("ready")) << pane.Capture();
    // Started before the key is sent, so the time includes the tmux calls and can only come out
    // longer than the program's own wait.
    const auto start = std::chrono::steady_clock::now();
    pane.Keys({"Escape"});
    ASSERT_TRUE(pane.WaitFor("keystroke 011B")) << pane.Capture();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // ncurses' own default waits a whole second for the rest of a sequence:
    // anything quicker than that is the program's own short wait, however
    // loaded the machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000);
    pane.Keys({"q"});
    ASSERT_TRUE(pane.WaitForExit()) << ReadFileBytes(dir / "log");
    // Escape and q must arrive as two keystrokes, not joined into one.
    EXPECT_EQ(ReadFileBytes(dir / "log"), "011B\n1071\n");
}

TEST(Terminal, WaitingForAKeyUsesNoCpu)
{
    REQUIRE_TMUX();
    TempDir dir;
    TmuxPane pane(InTerminal("xterm-256color", Driver("show", dir / "log")));
    ASSERT_TRUE(pane.WaitFor("ready")) << pane.Capture();
    const int pid = std::stoi(pane.Query("#{pane_pid}"));
    const long before = screentest::CpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long used = screentest::CpuTicks(pid) - before;
    // CpuTicks gives -1 when it can't read the process. Two such results would differ by 0 and
    // pass the check below.
    ASSERT_GE(before, 0);
    // Polling would take the whole half second (50 ticks).
    EXPECT_LE(used, 3) << used << " ticks";
    // Shows that the program was idle because it was waiting, not because it had ended.
    pane.Keys({"a"});
    EXPECT_TRUE(pane.WaitFor("key 97"));
}

TEST(Terminal, LongOutputIsCoalesced)
{
    REQUIRE_TMUX();
    TempDir dir;
    TmuxPane pane(InTerminal("xterm-256color", Driver("show", dir / "log")));
    ASSERT_TRUE(pane.WaitFor("ready")) << pane.Capture();
    // What the program itself wrote: no pipe behind the pane to lag.
    const int program = pane.ProgramPid();
    const long long before = ProcessIo(program, "wchar");
    ASSERT_GE(before, 0);
    pane.Keys({"l"});
    ASSERT_TRUE(pane.WaitFor("long output done")) << pane.Capture();
    // Steps in between may be left out, but the last lines must still reach the terminal.
    EXPECT_NE(pane.Capture().find("line 3000 of the long output"), std::string::npos);
    // Drawn line by line, the 3000 scrolls would send megabytes.
    const long long sent = ProcessIo(program, "wchar") - before;
    // 200 * 1024 bytes over 3000 lines is about 68 bytes a line, far less than redrawing the
    // window for each scroll takes.
    EXPECT_LT(sent, 200 * 1024) << sent << " bytes";
    // A count that didn't move would pass the limit above without measuring anything.
    EXPECT_GT(sent, 0);
    pane.Keys({"q"});
}

} // namespace
