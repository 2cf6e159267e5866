#pragma once
// The journal found from the WAD: while an install or a restore may leave
// a WAD unfinished, a marker beside it names the backup whose journals say
// how to finish it, so that any later start about to touch the WAD finds
// them, whatever its folder and whatever backup path it was given.
//
// The marker is the WAD's path with its last character changed to '%'
// ("DOOM.WA%"): "VRMI" (an install's) or "VRM1" (a restore's), the CRC-32
// of what follows, the length of the path, the backup's absolute path. It
// is made and synced before the first write of the run, and removed once
// nothing about the backup is left unfinished. A marker that does not read
// whole was cut short before the run wrote anything: it is removed. An
// install's marker over a backup that holds no journal at all names a file
// the install was still making when it was cut short: DOOM.WAD was never
// written, and that file holds nothing anyone needs, so it goes too.
#include "file/filehandler.h"
#include "journal/recovery.h"

#include <string>

std::string JRN_MarkerPath(const char* wadPath);

enum class MarkerRead : uint8_t { none, named, damaged, failed };
// Which run made the marker: only an install makes its backup anew.
enum class MarkerKind : uint8_t { install, restore };
MarkerRead JRN_ReadMarker(FileHandler& handler, const char* wadPath, std::string& backupPath,
                          MarkerKind* kind = nullptr);

// The marker made and synced, naming backupPath; until the process ends an
// exit function removes it whenever nothing is left unfinished. A fatal
// report naming the marker when it cannot be made.
void JRN_MarkWad(FileHandler& handler, const char* wadPath, const char* backupPath, MarkerKind kind);
// The marker beside wadPath removed when the backup it names has nothing
// unfinished (no marker: true). False when it stays. backupFinished: this
// run has just marked the backup the marker names complete or undone itself
// and synced it, so only its side files are looked at, not its journal again.
bool JRN_UnmarkWad(FileHandler& handler, const char* wadPath, bool backupFinished = false);

// Some journal about the backup at backupPath is not finished: a begun
// install, a restore or an install over an old backup not yet put in order,
// or a file that could not be read to tell.
bool JRN_Unfinished(FileHandler& handler, const char* backupPath);

// What a run found when it claimed a WAD and its backup.
struct Claim {
    // A lock another run holds (LCK_LastRefusal says which and whose): the
    // run writes nothing.
    bool busy = false;
    Recovery recovery;
};
// Before a run reads or writes wadPath (and, unless null, the backup at
// backupPath): both locked for the rest of the process; then whatever the
// WAD's marker names finished, and the backup's own journals. Through the
// handler alone.
Claim JRN_Claim(FileHandler& handler, const char* wadPath, const char* backupPath);
