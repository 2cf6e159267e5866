#pragma once
#include "app/frametable.h"
#include "app/progress.h"
#include "screen/window.h"

#include <cstdint>
#include <string>

class TransferBuffer;

// The two path buffers, edited on the main window; the install and the build
// open the files they name. A path holds up to 255 characters, as a Linux
// file name may.
constexpr int kPathBufferSize = 256;
extern char wadPath[kPathBufferSize];
extern char funPath[kPathBufferSize];
// Restore mode's backup; the install always writes kBackupName.
extern char backupPath[kPathBufferSize];

extern const char* const menuItems[4];
// The item as the current mode shows it.
const char* MenuItem(int16_t index);

constexpr const char* kBackupName = "BACKUP.WAD";
constexpr const char* kConfigName = "VORTALIS.CFG";

// The main window below the banner. It carries the state that the
// configuration reader, the install and the build share.
class InstallWindow : public Window {
public:
    InstallWindow();
    ~InstallWindow() override;
    void Draw() override;

    // 1 when Install was chosen, 0 for Abort Installation or Esc.
    int16_t RunMainMenu();
    void EditFileName(int16_t column, int16_t row, char* path);
    void ReadConfig();
    // Always 1.
    int16_t Install();

    int16_t entryCount = 0;
    // One line under the menu, set at start (see APP_FinishInstall).
    const char* notice = nullptr;
    // One line below it: what the chosen run will do with the backup there
    // is (see APP_BackupNotice), kept up with the paths.
    std::string backupNotice;
    // The frame table (see frametable.h); empty while none is loaded.
    FrameTable frameTable;

private:
    struct Files;
    void InstallBranch(Window& progressWindow, TransferBuffer& transferBuffer, Files& files);
    void BuildBranch(Window& progressWindow, TransferBuffer& transferBuffer, Files& files);
};

// The window the runs print their progress into.
class ProgressWindow final : public Window, public ProgressSink {
public:
    ProgressWindow();
    void Reading(const char* name) override;
    void Writing() override;
    void NotFound(const char* name) override;
    void Done() override;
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

// The most frames one patch set takes: its index holds one entry more, and
// the backup gets as many slots as the index has entries.
int32_t APP_MaxPatchFrames();
