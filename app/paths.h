#pragma once
// The paths the main window shows and edits (app/mainwindow.cpp holds
// them); the procedures open the files they name. A path holds up to 255
// characters, as a Linux file name may.
constexpr int kPathBufferSize = 256;
extern char wadPath[kPathBufferSize];
extern char funPath[kPathBufferSize];
// Restore mode's backup; the install always writes kBackupName.
extern char backupPath[kPathBufferSize];

constexpr const char* kBackupName = "BACKUP.WAD";
constexpr const char* kConfigName = "VORTALIS.CFG";
