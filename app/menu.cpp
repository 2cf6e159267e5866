/*
 * Shows the main window with its two editable paths and lays the menu over it. RunMainMenu goes
 * back and forth between them: the menu returns an index, 1 and 2 open an editor on a path and
 * then the menu comes back, while 0 and 3 end the loop. The paths are global buffers, so an
 * accepted edit shows at the next Draw. Draw also leaves the text colour set, which EditFileName
 * relies on when it flips that colour for its field.
 */
#include "app/app.h"
#include "app/install.h"
#include "app/memory.h"
#include "screen/console.h"

#include <cstring>

char wadPath[kPathBufferSize] = "DOOM.WAD";
char funPath[kPathBufferSize] = "VORTALIS.FUN";

// The order matters: RunMainMenu switches on these positions, and DrawItems and the wrap in
// MainMenu::Run count on exactly four.
const char* const menuItems[4] = {"Abort Installation", "Change Doom WadFile", "Change Morvex FunFile",
                                  "Install"};

// The compiler's own date, month, day and year as in "Apr 26 1994".
const char* const kBuildDate = __DATE__;

namespace {
constexpr uint8_t kMainFrameColor = 19;
constexpr uint8_t kMainTextColor = 30;
constexpr uint8_t kMenuColor = 95;
constexpr uint8_t kHighlightColor = 48;
constexpr uint8_t kFieldXor = 81;

constexpr int kKeyBackspace = 8;
constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;
constexpr int kScanUp = 72;
constexpr int kScanDown = 80;

// 47 characters and the terminator. EditFileName copies all 48 bytes back, so a buffer given to it
// must hold at least that many.
constexpr int kWorkSize = 48;
constexpr int kMaxPathLength = kWorkSize - 1;

// Other keys are dropped without a sign: MY-WAD typed comes out as MYWAD.
bool AcceptedInPath(int key)
{
    // "/" separates directories on this host as "\" does.
    return (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z') || (key >= '0' && key <= '9') ||
           key == '.' || key == ':' || key == '\\' || key == '/';
}

char Upper(int key)
{
    return static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
}
} // namespace

InstallWindow::InstallWindow()
{
    rect.Set(1, 6, 80, 24);
}

InstallWindow::~InstallWindow()
{
    // In normal mode the install releases the table it loaded itself.
    if (makeMode && frameTable) {
        APP_Release(frameTable);
        frameTable = nullptr;
    }
}

void InstallWindow::Draw()
{
    color = kMainFrameColor;
    Window::Draw();
    // What the procedures print into this window afterwards comes out in it.
    color = kMainTextColor;
    PrintAt(0, 1, "     Doom WadFile: %s", wadPath);
    PrintAt(0, 2, "   Morvex FunFile: %s", funPath);
    if (notice) {
        PrintAt(0, 14, "%s", notice);
    }
    PrintAt(0, 16, "Compiled: %s", kBuildDate);
}

int16_t InstallWindow::RunMainMenu()
{
    if (makeMode) {
        ReadConfig();
    }
    // Made once, outside the loop, so the selection stays on the edited item when the menu
    // returns.
    MainMenu menu;
    Draw();
    for (;;) {
        switch (menu.Run()) {
        case 1:
            Draw();
            // Column 19 is where the label in Draw ends: five spaces and the 14 characters of
            // "Doom WadFile: ".
            EditFileName(19, 1, wadPath);
            break;
        case 2:
            Draw();
            EditFileName(19, 2, funPath);
            break;
        case 3:
            return 1;
        default:
            return 0;
        }
    }
}

void InstallWindow::EditFileName(int16_t column, int16_t row, char* path)
{
    char work[kWorkSize] = {};
    // The last byte stays zero from the initializer, so the copy is terminated even when the path
    // is cut at 47 characters.
    std::strncpy(work, path, kMaxPathLength);
    auto len = static_cast<int>(std::strlen(work));
    bool firstKey = true;

    // XOR undoes itself: 30 ^ 81 = 79 for the field, 79 ^ 81 = 30 again.
    color ^= kFieldXor;
    curCol = static_cast<uint8_t>(column);
    curRow = static_cast<uint8_t>(row);
    for (int i = 0; i < 4; ++i) {
        Print("          ");
    }

    for (;;) {
        curCol = static_cast<uint8_t>(column);
        curRow = static_cast<uint8_t>(row);
        Print("%s", work);
        const int key = ConReadKey();
        // Zero announces a key without a character. Its scan code must be read here too, or the up
        // arrow's 72 would be typed as 'H'.
        if (key == 0) {
            ConReadKey();
            continue;
        }
        if (key == kKeyBackspace) {
            if (len > 0) {
                work[--len] = '\0';
                --curCol;
                Print(" ");
                firstKey = false;
            }
            continue;
        }
        if (key == kKeyEnter) {
            std::memcpy(path, work, kWorkSize);
            Draw();
            return;
        }
        if (key == kKeyEsc) {
            color ^= kFieldXor;
            Draw();
            return;
        }
        if (firstKey) {
            // The first key typed replaces the old text, even one refused.
            firstKey = false;
            // Print moves the cursor on by one, hence the second step back before the next
            // character is blanked.
            while (len > 0) {
                work[--len] = '\0';
                --curCol;
                Print(" ");
                --curCol;
            }
        }
        if (!AcceptedInPath(key) || len == kMaxPathLength) {
            continue;
        }
        work[len++] = Upper(key);
        work[len] = '\0';
    }
}

MainMenu::MainMenu() : Window(Rect(20, 11, 60, 18), kMenuColor) {}

MainMenu::~MainMenu() = default;

void MainMenu::Draw()
{
    Window::Draw();
    PrintAligned(0, 0, 'c', "Vortalis Main Menu");
    DrawItems();
}

void MainMenu::DrawItems()
{
    const uint8_t saved = color;
    for (int16_t i = 0; i < 4; ++i) {
        color = i == selection ? kHighlightColor : saved;
        PrintAligned(0, i + 2, 'c', "%s", menuItems[i]);
    }
    color = saved;
}

int16_t MainMenu::Run()
{
    Draw();
    for (;;) {
        DrawItems();
        const int key = ConReadKey();
        if (key == kKeyEnter) {
            return selection;
        }
        if (key == kKeyEsc) {
            selection = 0;
            return 0;
        }
        if (key != 0) {
            continue;
        }
        const int scan = ConReadKey();
        if (scan == kScanUp) {
            // Wraps at both ends: up from 0 gives 3, down from 3 gives 0.
            selection = selection == 0 ? 3 : static_cast<int16_t>(selection - 1);
        } else if (scan == kScanDown) {
            selection = selection == 3 ? 0 : static_cast<int16_t>(selection + 1);
        }
    }
}
