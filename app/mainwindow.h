#pragma once
// The main window, its menu and the progress window: what the user sees of
// a run. The runs themselves are the procedures (app/install.h, build.h,
// restore.h).
#include "app/frametable.h"
#include "app/paths.h"
#include "app/progress.h"
#include "screen/window.h"

#include <cstdint>
#include <string>

extern const char* const menuItems[4];
// The item as the current mode shows it.
const char* MenuItem(int16_t index);

// The main window below the banner: it shows and edits the paths the
// procedures are given, and keeps the table the configuration reader made
// for the build.
class InstallWindow : public Window {
public:
    InstallWindow();
    ~InstallWindow() override;
    void Draw() override;

    // The notices below the menu, taken ahead of RunMainMenu, which takes
    // them itself otherwise.
    void TakeNotices();
    // 1 when Install was chosen, 0 for Abort Installation or Esc.
    int16_t RunMainMenu();
    void EditFileName(int16_t column, int16_t row, char* path);
    void ReadConfig();
    // Runs the chosen mode's procedure, its progress in a ProgressWindow.
    // Always 1.
    int16_t Install();

    // The files of the run, as shown.
    RunPaths paths;
    // The configuration's frame total (make mode).
    int16_t entryCount = 0;
    // The lines under the menu, split at '\n', set at start (see
    // APP_FinishInstall).
    std::string notice;
    // The start found the files held by another run.
    bool startedBusy = false;
    // The lines below it, the last on the row above "Compiled": what the
    // chosen run will do with the backup there is (see APP_BackupNotice),
    // kept up with the paths.
    std::string backupNotice;
    // One line above them: a patch set that cannot be checked against the
    // WAD (see INS_IndexNotice), kept up with the FunFile's path.
    std::string indexNotice;
    // The configuration's table (make mode; see frametable.h), empty
    // until it is read.
    FrameTable frameTable;

private:
    bool noticesTaken_ = false;
    void EditPath(int16_t row, char* path, bool noticeDependsOnIt);
    std::string BackupNotice() const;
};

// The window the procedures' progress is drawn in: every progress line and
// prompt of a run is written here.
class ProgressWindow final : public Window, public ProgressSink {
public:
    ProgressWindow();
    void Saving(int32_t done, int32_t total) override;
    void Saved() override;
    void Reading(const char* name) override;
    void Writing() override;
    void NotFound(const char* name) override;
    void Pause() override;
    void Done() override;

private:
    // Where the first pass's lines stand, and when they were last drawn.
    int savingRow_ = -1;
    int savingColumn_ = 0;
    long long savingShownMs_ = 0;
    // The first line after them is shown as it ends, as it would have been
    // after the pause of the first pass.
    bool showNextLine_ = false;
    void ShowIfFirstLine();
};

class MainMenu : public Window {
public:
    MainMenu();
    ~MainMenu() override;
    void Draw() override;
    virtual void DrawItems();
    // The chosen index (0-3) on Enter, 0 on Esc.
    int16_t Run();

    int16_t selection = 1;
};

// The build date: month, day and year, as in "Apr 26 1994".
extern const char* const kBuildDate;

// The most frames one patch set takes: its index holds two entries more, and
// the backup gets as many slots as the index has entries.
int32_t APP_MaxPatchFrames();
