#include "app/mainwindow.h"

#include "app/build.h"
#include "app/configparse.h"
#include "app/install.h"
#include "app/memory.h"
#include "app/mode.h"
#include "app/notices.h"
#include "app/procedure.h"
#include "app/restore.h"
#include "screen/console.h"
#include "screen/terminal.h"
#include "screen/tvport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

const char* const menuItems[4] = {"Abort Installation", "Change Doom WadFile", "Change Morvex FunFile",
                                  "Install"};

const char* MenuItem(int16_t index)
{
    // Restore mode reads a backup instead of a patch set; the items keep
    // their places, so the keys that install restore there.
    if (restoreMode && index == 2) {
        return "Change Backup WadFile";
    }
    if (restoreMode && index == 3) {
        return "Restore";
    }
    return menuItems[index];
}

// Month, day and year as in "Apr 26 1994": the compiler's own date, or the
// one the build was given (SOURCE_DATE_EPOCH) so that two builds match.
#ifdef VORTALIS_BUILD_DATE
const char* const kBuildDate = VORTALIS_BUILD_DATE;
#else
const char* const kBuildDate = __DATE__;
#endif

namespace {
constexpr uint8_t kMainFrameColor = 19;
constexpr uint8_t kMainTextColor = 30;
constexpr uint8_t kMenuColor = 95;
constexpr uint8_t kHighlightColor = 48;
constexpr uint8_t kFieldXor = 81;
constexpr uint8_t kProgressColor = 0x30;

constexpr int kKeyBackspace = 8;
constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;
constexpr int kScanHome = 71;
constexpr int kScanUp = 72;
constexpr int kScanLeft = 75;
constexpr int kScanRight = 77;
constexpr int kScanEnd = 79;
constexpr int kScanDown = 80;
constexpr int kScanDelete = 83;

constexpr int kMaxPathLength = kPathBufferSize - 1;
// Cells the field first paints in its colour.
constexpr int kBlankedCells = 40;
// The paths start at interior column 19; the field runs to the interior's
// last column, whose cell is kept for the cursor after the text.
constexpr int kPathColumn = 19;
constexpr int kShownCharacters = 78 - kPathColumn - 1;

// Every printable character a file name may hold; never a control
// character, and nothing beyond ASCII, whose code page byte would name
// another file than the one the player sees.
bool AcceptedInPath(int key)
{
    return key >= 0x20 && key <= 0x7E;
}

char Upper(int key)
{
    return static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
}

// The end of a path too long for its row, so that the file name shows.
const char* ShownPath(const char* path)
{
    const size_t length = std::strlen(path);
    return length > kShownCharacters ? path + (length - kShownCharacters) : path;
}

// A record's line up to its state, as "File:%-8s :" prints the name from
// its field: at most 8 characters, no control byte reaching the console
// (ShownChar), blanks after a shorter one; then the state, in the
// same write.
struct NameLine {
    NameLine(const char* field, const char* state)
    {
        std::memcpy(text, "File:", 5);
        // Nothing of the field is read after its NUL.
        bool ended = false;
        for (size_t i = 0; i < 8; ++i) {
            ended = ended || field[i] == '\0';
            text[5 + i] = ended ? ' ' : ShownChar(static_cast<unsigned char>(field[i]));
        }
        std::memcpy(text + 13, " :", 2);
        const size_t stateLength = std::min(std::strlen(state), sizeof text - 16);
        std::memcpy(text + 15, state, stateLength);
        text[15 + stateLength] = '\0';
    }
    char text[32];
};
// A notice's lines, split at '\n'; none for an empty one.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; !text.empty() && at != std::string::npos;) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : end + 1;
    }
    return lines;
}
} // namespace

InstallWindow::InstallWindow()
{
    rect.Set(1, 6, 80, 24);
}

InstallWindow::~InstallWindow() = default;

void InstallWindow::Draw()
{
    color = kMainFrameColor;
    Window::Draw();
    // What the procedures print into this window afterwards comes out in it.
    color = kMainTextColor;
    PrintAt(0, 1, "     Doom WadFile: %s", ShownPath(paths.wad));
    if (restoreMode) {
        PrintAt(0, 2, "   Backup WadFile: %s", ShownPath(paths.backup));
    } else {
        PrintAt(0, 2, "   Morvex FunFile: %s", ShownPath(paths.patchSet));
    }
    // The backup's lines end on row 15; the notice's stand above them.
    const std::vector<std::string> below = Lines(backupNotice);
    std::vector<std::string> lines = Lines(notice);
    if (below.empty()) {
        lines.emplace_back();
    }
    lines.insert(lines.end(), below.begin(), below.end());
    auto row = static_cast<int16_t>(16 - static_cast<int16_t>(lines.size()));
    // What a set without a frame index cannot promise stands above them all.
    if (!indexNotice.empty()) {
        PrintAt(0, std::min<int16_t>(13, static_cast<int16_t>(row - 1)), "%s", indexNotice.c_str());
    }
    for (const std::string& line : lines) {
        if (!line.empty()) {
            PrintAt(0, row, "%s", line.c_str());
        }
        ++row;
    }
    PrintAt(0, 16, "Compiled: %s", kBuildDate);
}

int16_t InstallWindow::Install()
{
    ProgressWindow progressWindow;
    TransferBuffer transferBuffer;
    APP_Reserve(transferBuffer, TransferBuffer::kInitialSize);
    Draw();
    progressWindow.Draw();
    if (restoreMode) {
        RST_Run(progressWindow, paths);
    } else if (makeMode) {
        BLD_Run(progressWindow, paths, transferBuffer, frameTable, entryCount);
    } else {
        INS_Run(progressWindow, paths);
    }
    transferBuffer.Release();
    Draw();
    return 1;
}

// The backup's notice measures DOOM.WAD against the journal: taken again
// only when a path it depends on has changed.
void InstallWindow::EditPath(int16_t row, char* path, bool noticeDependsOnIt)
{
    const std::string before = path;
    Draw();
    EditFileName(kPathColumn, row, path);
    if (noticeDependsOnIt && before != path) {
        backupNotice = BackupNotice();
    }
    if (path == paths.patchSet && !restoreMode && !makeMode && before != path) {
        indexNotice = INS_IndexNotice(paths.patchSet);
    }
    Draw();
}

std::string InstallWindow::BackupNotice() const
{
    // Another run may be writing the files: what they hold now says nothing.
    return makeMode || startedBusy ? "" : APP_BackupNotice(paths, restoreMode != 0);
}

void InstallWindow::TakeNotices()
{
    backupNotice = BackupNotice();
    if (!restoreMode && !makeMode) {
        indexNotice = INS_IndexNotice(paths.patchSet);
    }
    noticesTaken_ = true;
}

int16_t InstallWindow::RunMainMenu()
{
    if (makeMode) {
        ReadConfig();
    }
    MainMenu menu;
    if (!noticesTaken_) {
        TakeNotices();
    }
    noticesTaken_ = false;
    Draw();
    for (;;) {
        switch (menu.Run()) {
        case 1:
            EditPath(1, paths.wad, true);
            break;
        case 2:
            // The FunFile has no part in the backup's notice.
            EditPath(2, restoreMode ? paths.backup : paths.patchSet, restoreMode != 0);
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
    char work[kPathBufferSize] = {};
    std::strncpy(work, path, kMaxPathLength);
    int len = static_cast<int>(std::strlen(work));
    // The cursor's place in the text, and the first character shown.
    int at = len;
    int first = 0;
    int painted = kBlankedCells;
    bool firstKey = true;
    const int shownMax = std::max(0, std::min(kShownCharacters, 78 - 1 - column));

    color ^= kFieldXor;
    curCol = static_cast<uint8_t>(column);
    curRow = static_cast<uint8_t>(row);
    for (int i = 0; i < 4; ++i) {
        Print("          ");
    }

    for (;;) {
        // The cursor stays in view; a text longer than the field shows as
        // much of its end as fits.
        first = std::min({first, at, std::max(0, len - shownMax)});
        first = std::max(first, at - shownMax);
        const int shown = std::min(len - first, shownMax);
        curCol = static_cast<uint8_t>(column);
        curRow = static_cast<uint8_t>(row);
        Print("%.*s", shown, work + first);
        // What was shown before and is no longer: blank, in the field's colour.
        if (shown < painted) {
            Print("%*s", painted - shown, "");
        }
        painted = std::max(painted, shown);
        curCol = static_cast<uint8_t>(column + at - first);
        Print("%s", "");

        const int key = ConReadKey();
        if (key == 0) {
            const int scan = ConReadKey();
            // Moving in the text means editing it: it is no longer replaced.
            switch (scan) {
            case kScanLeft:
                at = std::max(0, at - 1);
                break;
            case kScanRight:
                at = std::min(len, at + 1);
                break;
            case kScanHome:
                at = 0;
                break;
            case kScanEnd:
                at = len;
                break;
            case kScanDelete:
                if (at < len) {
                    std::memmove(work + at, work + at + 1, static_cast<size_t>(len - at));
                    --len;
                }
                break;
            default:
                continue;
            }
            firstKey = false;
            continue;
        }
        if (key == kKeyBackspace) {
            if (at > 0) {
                std::memmove(work + at - 1, work + at, static_cast<size_t>(len - at + 1));
                --len;
                --at;
                firstKey = false;
            }
            continue;
        }
        if (key == kKeyEnter) {
            std::memcpy(path, work, kPathBufferSize);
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
            std::memset(work, 0, sizeof work);
            len = 0;
            at = 0;
            first = 0;
        }
        // Refused as typed, never cut later.
        if (!AcceptedInPath(key) || len == kMaxPathLength) {
            continue;
        }
        std::memmove(work + at + 1, work + at, static_cast<size_t>(len - at + 1));
        work[at++] = Upper(key);
        ++len;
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
        PrintAligned(0, i + 2, 'c', "%s", MenuItem(i));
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
            selection = selection == 0 ? 3 : static_cast<int16_t>(selection - 1);
        } else if (scan == kScanDown) {
            selection = selection == 3 ? 0 : static_cast<int16_t>(selection + 1);
        }
    }
}

ProgressWindow::ProgressWindow() : Window(Rect(21, 7, 59, 23), kProgressColor) {}

namespace {
constexpr const char* kSavingLine = "Saving the originals to BACKUP.WAD";
// The count is drawn at most this often: drawing is not the work.
constexpr long long kSavingEveryMs = 250;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void ProgressWindow::Saving(int32_t done, int32_t total)
{
    const long long now = NowMs();
    if (savingRow_ < 0) {
        savingRow_ = curRow;
        savingColumn_ = curCol;
        PrintAt(0, savingRow_, "%s", kSavingLine);
    } else if (done != total && now - savingShownMs_ < kSavingEveryMs) {
        return;
    }
    savingShownMs_ = now;
    // The count on the next row, where there is one; the first pass starts
    // in an empty window, so there is.
    if (savingRow_ + 1 < rect.Height() - 2) {
        PrintAt(0, savingRow_ + 1, "%d of %d frames", done, total);
    }
    curCol = static_cast<uint8_t>(savingColumn_);
    curRow = static_cast<uint8_t>(savingRow_);
    TERM_Show();
}

void ProgressWindow::Saved()
{
    if (savingRow_ < 0) {
        return;
    }
    // Blank again, as the lines that follow expect their rows.
    const std::string blank(std::strlen(kSavingLine), ' ');
    PrintAt(0, savingRow_, "%s", blank.c_str());
    if (savingRow_ + 1 < rect.Height() - 2) {
        PrintAt(0, savingRow_ + 1, "%s", blank.c_str());
    }
    curCol = static_cast<uint8_t>(savingColumn_);
    curRow = static_cast<uint8_t>(savingRow_);
    savingRow_ = -1;
    showNextLine_ = true;
}

void ProgressWindow::ShowIfFirstLine()
{
    if (showNextLine_) {
        showNextLine_ = false;
        TERM_Show();
    }
}

void ProgressWindow::Reading(const char* name)
{
    Write(NameLine(name, "Reading...").text);
}

void ProgressWindow::Writing()
{
    Write("Writing...\n\r");
    ShowIfFirstLine();
}

void ProgressWindow::NotFound(const char* name)
{
    Write(NameLine(name, "NOT FOUND!\n\r").text);
    ShowIfFirstLine();
}

void ProgressWindow::Pause()
{
    Print("[HIT A KEY]");
    WaitKey();
}

void ProgressWindow::Done()
{
    Print("---DONE!\n\r");
    Pause();
}
