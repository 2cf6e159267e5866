#pragma once
// The files a run names: the main window shows and edits them and hands
// them to the procedure, which opens them. A path holds up to 255
// characters, as a Linux file name may.
constexpr int kPathBufferSize = 256;

constexpr const char* kBackupName = "BACKUP.WAD";
constexpr const char* kConfigName = "VORTALIS.CFG";

struct RunPaths {
    char wad[kPathBufferSize] = "DOOM.WAD";
    char patchSet[kPathBufferSize] = "VORTALIS.FUN";
    // Restore mode's backup; the install always writes kBackupName.
    char backup[kPathBufferSize] = "BACKUP.WAD";
};
