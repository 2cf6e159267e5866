// The main window, the menu's keys and every rule of the file-name entry,
// on the screen's cells.
#include "app/mainwindow.h"
#include "screen/screentext.h"
#include "tests/app/session.h"

#include <cstring>
#include <regex>
#include <gtest/gtest.h>

using apptest::Session;

namespace {

// Each window starts with the default paths.
class Front : public Session {};

TEST_F(Front, MainWindowShowsPathsAndBuildDateInItsColours)
{
    InstallWindow window;
    EXPECT_EQ(window.color, 0x70);
    window.Draw();
    EXPECT_EQ(Row(7), "\u2502     Doom WadFile: DOOM.WAD" + std::string(51, ' ') + "\u2502");
    EXPECT_EQ(Find("VORTALIS.FUN", 8), 20);  // both paths start at interior column 19
    EXPECT_EQ(Find("DOOM.WAD", 7), 20);
    EXPECT_EQ(Find(std::string("Compiled: ") + kBuildDate, 22), 1);
    EXPECT_TRUE(std::regex_match(kBuildDate, std::regex("[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}"))) << kBuildDate;
    EXPECT_EQ(Attr(20, 7), 0x1E);
    EXPECT_EQ(Attr(60, 12), 0x13);  // the blue interior
    EXPECT_EQ(Attr(0, 5), 0x13);    // the frame
    EXPECT_EQ(Attr(79, 23), 0x13);
    EXPECT_EQ(Row(5).substr(0, 3), "\u250C");
    EXPECT_EQ(window.color, 30);  // what the procedures print comes out yellow
}

struct MenuCase {
    const char* name;
    const char* keys;
    int16_t result;
    int16_t highlighted;  // the last highlight drawn before the choice
};

class MenuKeys : public Front, public testing::WithParamInterface<MenuCase> {};

TEST_P(MenuKeys, MoveWrapAndChoose)
{
    MainMenu menu;
    EXPECT_EQ(menu.selection, 1);
    Keys(GetParam().keys);
    EXPECT_EQ(menu.Run(), GetParam().result);
    EXPECT_EQ(menu.selection, GetParam().result);
    // Only the chosen item's text is highlighted; its row is not.
    for (int16_t i = 0; i < 4; ++i) {
        const int row = 13 + i;
        const int column = Find(menuItems[i], row);
        ASSERT_EQ(column, 19 + (41 - static_cast<int>(std::strlen(menuItems[i]))) / 2) << menuItems[i];
        EXPECT_EQ(Attr(column, row), i == GetParam().highlighted ? 0x30 : 0x5F) << menuItems[i];
        EXPECT_EQ(Attr(column - 1, row), 0x5F);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Menu, MenuKeys,
    testing::Values(MenuCase{"EnterOnTheFirstHighlight", "\r", 1, 1}, MenuCase{"Up", "\033[A\r", 0, 0},
                    MenuCase{"UpOnAbortWrapsToInstall", "\033[A\033[A\r", 3, 3},
                    MenuCase{"DownTwiceIsInstall", "\033[B\033[B\r", 3, 3},
                    MenuCase{"DownOnInstallWrapsToAbort", "\033[B\033[B\033[B\r", 0, 0},
                    MenuCase{"EscIsAbort", "\033[B\033", 0, 2},
                    MenuCase{"OtherKeysDoNothing", "aZ5 \t!\033[11~\033OQ\033[C\033[D\b\r", 1, 1}),
    [](const testing::TestParamInfo<MenuCase>& p) { return std::string(p.param.name); });

TEST_F(Front, MenuFrameAndTitle)
{
    MainMenu menu;
    menu.Draw();
    EXPECT_EQ(Find("Vortalis Main Menu", 11), 19 + (41 - 18) / 2);
    EXPECT_EQ(VP_CellChar(19, 10), 218);
    EXPECT_EQ(VP_CellChar(59, 17), 217);
    EXPECT_EQ(Attr(19, 10), 0x5F);
    EXPECT_EQ(Attr(40, 12), 0x5F);
}

struct EditCase {
    const char* name;
    const char* before;
    const char* keys;
    const char* after;
};

class EditKeys : public Front, public testing::WithParamInterface<EditCase> {};

TEST_P(EditKeys, StoresWhatTheRulesAllow)
{
    InstallWindow window;
    window.Draw();
    std::strcpy(window.paths.wad, GetParam().before);
    Keys(GetParam().keys);
    window.EditFileName(19, 1, window.paths.wad);
    EXPECT_STREQ(window.paths.wad, GetParam().after);
    // The window is drawn again in its own colours, showing the path.
    EXPECT_EQ(window.color, 30);
    EXPECT_EQ(Row(7), "\u2502     Doom WadFile: " + std::string(GetParam().after) +
                          std::string(59 - std::strlen(GetParam().after), ' ') + "\u2502");
    EXPECT_EQ(Attr(20, 7), std::strlen(GetParam().after) ? 0x1E : 0x13);
}

INSTANTIATE_TEST_SUITE_P(
    Edit, EditKeys,
    testing::Values(
        EditCase{"EnterFirstKeeps", "DOOM.WAD", "\r", "DOOM.WAD"},
        EditCase{"FirstKeyErases", "DOOM.WAD", "X.WAD\r", "X.WAD"},
        EditCase{"RefusedTabFirstStillErases", "DOOM.WAD", "\t\r", ""},
        EditCase{"RefusedControlFirstStillErases", "DOOM.WAD", "\x01" "AB\x02\r", "AB"},
        EditCase{"WhatLinuxNamesHold", "DOOM.WAD", "~/my_games/doom-2 x/+,@'!#$%&()=[]{};^`|\"<>?*.wad\r",
                 "~/MY_GAMES/DOOM-2 X/+,@'!#$%&()=[]{};^`|\"<>?*.WAD"},
        EditCase{"BackspaceFirstDeletesTheLast", "DOOM.WAD", "\bX\r", "DOOM.WAX"},
        EditCase{"DelIsBackspaceToo", "DOOM.WAD", "\x7f\x7f" "D\r", "DOOM.WD"},
        EditCase{"LowerCaseIsStoredUpper", "DOOM.WAD", "c:\\doom\\doom.wad\r", "C:\\DOOM\\DOOM.WAD"},
        EditCase{"SlashSeparatesHere", "DOOM.WAD", "games/doom2.wad\r", "GAMES/DOOM2.WAD"},
        EditCase{"EscKeepsWhateverWasTyped", "DOOM.WAD", "XYZ\033", "DOOM.WAD"},
        EditCase{"UpAndDownAreDropped", "DOOM.WAD", "\033[A\033[B" "Q\r", "Q"},
        // Moving in the text edits it: what is typed then goes in there.
        EditCase{"LeftThenTypedInserts", "DOOM.WAD", "\033[D\033[D\033[D\033[D" "2\r", "DOOM2.WAD"},
        EditCase{"RightAtTheEndAppends", "DOOM.WAD", "\033[C" "Q\r", "DOOM.WADQ"},
        EditCase{"HomeThenTyped", "DOOM.WAD", "\033[Hgames/\r", "GAMES/DOOM.WAD"},
        EditCase{"HomeDeleteEnd", "DOOM.WAD", "\033[H\033[3~\033[3~\033[FS\r", "OM.WADS"},
        EditCase{"DeleteAtTheEndDoesNothing", "DOOM.WAD", "\033[3~\r", "DOOM.WAD"},
        EditCase{"BackspaceInTheMiddle", "DOOM.WAD", "\033[D\033[D\033[D\b\r", "DOOMWAD"},
        EditCase{"BackspaceAtTheStartDoesNothing", "DOOM.WAD", "\033[H\b\r", "DOOM.WAD"},
        EditCase{"LeftStopsAtTheStartRightAtTheEnd", "AB", "\033[D\033[D\033[D" "1\033[C\033[C\033[C" "2\r",
                 "1AB2"},
        EditCase{"BeyondAsciiIsRefused", "DOOM.WAD", "\xc3\xa9" "A\xc3\xbc\r", "A"},
        EditCase{"BackspaceOnEmptyDoesNothing", "", "\b\bAB\bC\r", "AC"},
        EditCase{"EmptyFieldIsStored", "DOOM.WAD", "\b\b\b\b\b\b\b\b\r", ""}),
    [](const testing::TestParamInfo<EditCase>& p) { return std::string(p.param.name); });

TEST_F(Front, LongPathRunsPastTheBlankedCellsInsideTheWindow)
{
    InstallWindow window;
    window.Draw();
    Keys(std::string(47, 'b') + "\r");
    window.EditFileName(19, 1, window.paths.wad);
    EXPECT_EQ(std::strlen(window.paths.wad), 47u);
    EXPECT_EQ(VP_CellChar(20 + 46, 7), 'B');  // ends by interior column 65
    EXPECT_EQ(VP_CellChar(20 + 47, 7), ' ');
}

TEST_F(Front, APathLongerThanTheFieldShowsItsEndAndTheCursor)
{
    InstallWindow window;
    window.Draw();
    std::string typed;
    for (int i = 0; i < 254; ++i) {
        typed += static_cast<char>('a' + i % 26);
    }
    const std::string stored = [&] {
        std::string upper = typed + "Z";
        for (char& c : upper) {
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        return upper;
    }();
    // The 256th character is refused as it is typed; Enter keeps 255.
    Keys(typed + "z!\r");
    window.EditFileName(19, 1, window.paths.wad);
    EXPECT_EQ(std::string(window.paths.wad), stored);
    // Shown from the main window too: its last 58 characters.
    EXPECT_EQ(Row(7).substr(3 + 19), stored.substr(255 - 58) + " \u2502");

    // Nothing ran past the window's frame or onto the next rows.
    EXPECT_EQ(Find("Morvex FunFile: VORTALIS.FUN", 8), 4);
    EXPECT_EQ(Row(9), "\u2502" + std::string(78, ' ') + "\u2502");
}

TEST_F(Front, MenuComesBackWithTheEditedItemStillChosen)
{
    InstallWindow window;
    // Change the Doom WadFile twice (Enter on the same item), then the
    // FunFile, then Esc.
    Keys("\rone.wad\r\rTWO.WAD\r\033[B\rx/y.fun\r\033");
    EXPECT_EQ(window.RunMainMenu(), 0);
    EXPECT_STREQ(window.paths.wad, "TWO.WAD");
    EXPECT_STREQ(window.paths.patchSet, "X/Y.FUN");
    EXPECT_EQ(Find("Doom WadFile: TWO.WAD", 7), 6);
}

TEST_F(Front, InstallIsChosenWithResultOne)
{
    InstallWindow window;
    Keys("\033[B\033[B\r");
    EXPECT_EQ(window.RunMainMenu(), 1);
}

// The progress window's interior row (0-based from its top) as the cells'
// bytes.
std::string ProgressRow(int row)
{
    std::string text;
    for (int column = 21; column < 58; ++column) {
        text += static_cast<char>(VP_CellChar(column, 7 + row));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

struct NameCase {
    const char* what;
    const char field[9];  // the record's 8-byte name field, then a NUL of our own
    const char* shown;
};

// Whatever a WAD's name field holds, its line keeps its columns and no
// control byte reaches the console; a byte beyond ASCII is a glyph.
TEST_F(Front, ProgressLinesShowTheNameFieldFitForTheScreen)
{
    const NameCase cases[] = {
        {"short", "POSSA1", "POSSA1  "},
        {"empty", "", "        "},
        {"eight, unterminated", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}, "ABCDEFGH"},
        {"control and delete", "A\x01" "B\x7F\x1B", "A?B??   "},
        {"beyond ASCII", "\xC4\xFF", "\xC4\xFF      "},
    };
    ProgressWindow window;
    window.Draw();
    int row = 0;
    for (const NameCase& c : cases) {
        window.Reading(c.field);
        window.Writing();
        window.NotFound(c.field);
        const std::string name = "File:" + std::string(c.shown) + " :";
        EXPECT_EQ(ProgressRow(row++), name + "Reading...Writing...") << c.what;
        EXPECT_EQ(ProgressRow(row++), name + "NOT FOUND!") << c.what;
    }
    EXPECT_EQ(window.curCol, 0);
    EXPECT_EQ(window.curRow, row);
}

} // namespace
