#include "app/app.h"

#include "app/mainwindow.h"
#include "app/summary.h"
#include "app/usage.h"
#include "core/break_posix.h"
#include "core/error.h"
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "file/filelock.h"
#include "journal/journalfile.h"
#include "journal/marker.h"
#include "journal/match.h"
#include "journal/recovery.h"
#include "screen/tvport.h"
#include "screen/window.h"

#include <climits>
#include <new>
#include <string>

int16_t makeMode = 0;
int16_t restoreMode = 0;
Window* bannerWindow = nullptr;
InstallWindow* mainWindow = nullptr;

namespace {
// The start-up found the files locked by another run.
bool startedBusy = false;

constexpr const char* kWayOut = "restore it first with vortalis R, or move BACKUP.WAD away";
constexpr const char* kWayOutLine = "Restore it first with vortalis R, or move BACKUP.WAD away.";

// Paths come from the player's typing or from a file: nothing but
// printable text goes to the screen.
std::string PrintableText(const std::string& text)
{
    std::string shown = text;
    for (char& c : shown) {
        const auto u = static_cast<unsigned char>(c);
        c = u >= 0x20 && u < 0x7F ? c : '?';
    }
    return shown;
}

// The end of a path, where the file's name is, in at most room characters.
std::string ShownTail(const std::string& path, size_t room)
{
    return path.size() <= room ? path : "..." + path.substr(path.size() - (room - 3));
}
} // namespace

void APP_Init()
{
    // First, so that every later failure finds the screen given back.
    EXIT_Add(exitList, APP_Exit);
    VP_Init();
    TC_Init();
    bannerWindow = new (std::nothrow) Window(Rect(1, 1, 80, 5), 0x70);
    if (!bannerWindow) {
        ERR_OutOfMemory("MAIN", 40);
    }
    bannerWindow->SetColor(0x1F);
    bannerWindow->Draw();
    bannerWindow->SetColor(0x1E);
    bannerWindow->PrintAligned(0, 0, 'c', "VORTALIS V1.00");
    bannerWindow->SetColor(0x1B);
    bannerWindow->PrintAligned(0, 2, 'c', "Morvex Software Inc.");

    // Drawn by the menu; it lives until the process ends.
    mainWindow = new (std::nothrow) InstallWindow();
    if (!mainWindow) {
        ERR_OutOfMemory("INSTALL", 120);
    }
    APP_FinishInstall();
}

void APP_FinishInstall()
{
    // An install that could not undo itself (killed, the power lost, its
    // repair failing too) is finished before any key is read: the WAD and
    // the backup are locked first, so that it is never one another run is
    // still writing. The playback may be cut short and run again at any
    // point, so a break request waits for its end.
    BRK_Install(nullptr);
    const Claim claim = [] {
        DosLookupScope lookups;
        return JRN_Claim(dosFileHandler, wadPath, kBackupName);
    }();
    BRK_Install(ERR_UserAbort);
    if (claim.busy) {
        startedBusy = true;
        const LockRefusal& refusal = LCK_LastRefusal();
        mainWindow->notice = PrintableText(ShownTail(std::string(refusal.path), 40)) + ": " +
                             LCK_RefusalText(refusal) + ".\nInstall and Restore are refused while it runs.";
        return;
    }
    const Recovery& recovery = claim.recovery;
    switch (recovery.restore) {
    case PlaybackResult::undone:
        mainWindow->notice = "An unfinished restore was undone: its WAD file is as it was before it.";
        return;
    case PlaybackResult::completed:
        mainWindow->notice = "An unfinished restore was found whole and is kept.";
        return;
    case PlaybackResult::finished:
        mainWindow->notice = "An unfinished restore was finished: its WAD file is as it was before the install.";
        return;
    case PlaybackResult::failed:
        mainWindow->notice = "An unfinished restore could not be finished yet: Install and Restore are refused.";
        return;
    case PlaybackResult::damaged:
        mainWindow->notice = "An unfinished restore's journal is damaged: its WAD file is left as it is.";
        return;
    case PlaybackResult::nothing:
        break;
    }
    const PlaybackResult result =
        recovery.install != PlaybackResult::nothing ? recovery.install : recovery.stacked;
    switch (result) {
    case PlaybackResult::undone:
        mainWindow->notice = "An unfinished install was undone: its WAD file is as it was before.";
        break;
    case PlaybackResult::completed:
    case PlaybackResult::finished:
        mainWindow->notice = "An unfinished install was found whole and is kept.";
        break;
    case PlaybackResult::failed:
        mainWindow->notice = "An unfinished install could not be undone yet: Install is refused.";
        break;
    case PlaybackResult::damaged:
        mainWindow->notice = "An unfinished install's backup is damaged: its WAD file is left as it is.";
        break;
    case PlaybackResult::nothing:
        break;
    }
}

void APP_Run(int argc, const char* const* argv)
{
    APP_Init();
    APP_ParseArgs(static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc), argv);
    if (mainWindow->RunMainMenu() != 0) {
        mainWindow->Install();
    }
    EXIT_Normal();
}

void APP_ParseArgs(int16_t argc, const char* const* argv)
{
    if (argc < 2 || !argv[1]) {
        return;
    }
    const char* first = argv[1];
    if (first[0] == 'M' || first[0] == 'm' || APP_ModeOption(first, "--make")) {
        makeMode = 1;
    }
    if (first[0] == 'R' || first[0] == 'r' || APP_ModeOption(first, "--restore")) {
        restoreMode = 1;
    }
}

void APP_Exit()
{
    // Off the list first: a report raised from here must not run it again.
    EXIT_Remove(exitList, APP_Exit);
    TC_Done();
    VP_Done();
    // On the normal screen, where it stays.
    SUM_Print();
    // Nothing is drawn: the screen is already given back.
    delete bannerWindow;
    bannerWindow = nullptr;
}

std::string APP_BackupRefusal(OldBackup old, const std::string& owner)
{
    switch (old) {
    case OldBackup::another:
        return "holds the originals of " + PrintableText(owner) + ", not restored: " + kWayOut;
    case OldBackup::unmatched:
        return "holds originals of " + PrintableText(owner) +
               " from an install that the file no longer matches: move BACKUP.WAD away to keep them";
    case OldBackup::plain:
        return std::string("has records but no restore information (an older backup, or a file of your own): ") +
               kWayOut;
    case OldBackup::damaged:
        return "is damaged or not a WAD file, and may hold originals: move BACKUP.WAD away";
    case OldBackup::unreadable:
        return "Read Error";
    case OldBackup::none:
    case OldBackup::restored:
    case OldBackup::kept:
        break;
    }
    return "";
}

std::string APP_BackupNotice()
{
    DosLookupScope lookups;
    std::string line;
    // Another run may be writing the files: what they hold now says nothing.
    if (makeMode || startedBusy) {
        return line;
    }
    if (restoreMode) {
        RestoreInfo info;
        int32_t stateAt = 0;
        InfoProblem why = InfoProblem::none;
        if (!JRN_Read(dosFileHandler, backupPath, info, stateAt, why) && why == InfoProblem::missing &&
            FileExists(backupPath)) {
            line = "This backup restores the records but not the file's exact layout.";
        }
        return line;
    }
    std::string owner;
    switch (JRN_OldBackup(dosFileHandler, kBackupName, wadPath, &owner)) {
    case OldBackup::kept:
        line = "BACKUP.WAD holds this WAD file's originals: Install keeps them.";
        break;
    case OldBackup::unmatched:
        line = "Install is refused: the old BACKUP.WAD no longer matches this WAD file.\n"
               "Its originals may still be needed: move BACKUP.WAD away first.";
        break;
    case OldBackup::another:
        line = "Install is refused: BACKUP.WAD holds the originals of another WAD file,\n  " +
               PrintableText(ShownTail(owner, 76)) + ", not restored.\n" + kWayOutLine;
        break;
    case OldBackup::plain:
        line = std::string("Install is refused: BACKUP.WAD has records but no restore information.\n") + kWayOutLine;
        break;
    case OldBackup::damaged:
        line = "Install is refused: BACKUP.WAD is damaged or not a WAD file.\n"
               "It may hold originals: move BACKUP.WAD away first.";
        break;
    case OldBackup::unreadable:
        line = "Install is refused: BACKUP.WAD cannot be read.";
        break;
    case OldBackup::none:
    case OldBackup::restored:
        break;
    }
    return line;
}
