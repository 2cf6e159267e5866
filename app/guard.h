#pragma once
// Exit functions that run while an install or a build is under way, so that
// a fatal end (the break key, a failed file call, memory running out) leaves
// the user's files consistent: the exit list runs them on every way out.
#include <cstdint>

class WadFile;
class TransferBuffer;

// The install: the Doom WAD's directory on disk comes to say exactly which
// records were replaced, a record whose in-place replacement was cut short
// gets its original bytes back from the backup, and "BACKUP.WAD" gets a
// directory of what it holds.
namespace InstallGuard {
void Begin(WadFile& doom, WadFile& backup, TransferBuffer& buffer);
void BackupOpened();
// The frame's original goes to the backup's slot.
void StartBackup(int16_t slot);
void BackupWritten();
// The replacement goes over the record (inPlace: over its old bytes).
void StartReplace(int16_t record, int16_t slot, bool inPlace);
void ReplaceWritten();
void DoomClosed();
void End();
} // namespace InstallGuard

// The build: the new patch set is made under a temporary name of its own
// (a file it made), removed on a fatal end, so the old patch set stays as it
// was.
namespace BuildGuard {
void Begin(const char* temporaryPath);
void End();
} // namespace BuildGuard

// Registers an exit function ahead of every other one: the files are put in
// order before the screen is given back, which may fail on a lost terminal.
void APP_AddExitFirst(void (*function)());
