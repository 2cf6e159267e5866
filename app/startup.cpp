#include "app/app.h"

#include "app/mainwindow.h"
#include "app/notices.h"
#include "app/summary.h"
#include "app/usage.h"
#include "core/break_posix.h"
#include "core/error.h"
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "journal/marker.h"
#include "screen/tvport.h"
#include "screen/window.h"

#include <climits>
#include <new>

Window* bannerWindow = nullptr;
InstallWindow* mainWindow = nullptr;

void APP_Init()
{
    // First, so that every later failure finds the screen given back.
    EXIT_Add(exitList, APP_Exit);
    VP_Init();
    TC_Init();
    bannerWindow = new (std::nothrow) Window(Rect(1, 1, 80, 5), 0x70);
    if (!bannerWindow) {
        ERR_OutOfMemory();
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
        ERR_OutOfMemory();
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
        return JRN_Claim(dosFileHandler, mainWindow->paths.wad, kBackupName);
    }();
    BRK_Install(ERR_UserAbort);
    mainWindow->startedBusy = claim.busy;
    mainWindow->notice = APP_StartNotice(claim);
}

void APP_Run(int argc, const char* const* argv)
{
    {
        // The start looks at the folders once: the claim, then the menu's
        // notices, all before the first key is read.
        DosLookupScope startUp;
        APP_Init();
        APP_ParseArgs(static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc), argv);
        mainWindow->TakeNotices();
    }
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
