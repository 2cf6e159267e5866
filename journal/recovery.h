#pragma once
// The journals found at the start: every one about a backup brought to an
// end (see journalfile.h for the side files), and a restore by name's
// journal folded in once it is complete.
#include "file/filehandler.h"
#include "journal/playback.h"

#include <string>

// What JRN_Recover found and did, for the start-up notice.
struct Recovery {
    PlaybackResult install = PlaybackResult::nothing;
    PlaybackResult stacked = PlaybackResult::nothing;
    PlaybackResult restore = PlaybackResult::nothing;
    // The backup's own journal read (before its playback, which changes
    // its state at most), and the WAD it names.
    bool journalRead = false;
    std::string wadPath;

    // Some journal is still unfinished: its runs are not to be started over.
    bool Failed() const
    {
        for (const PlaybackResult result : {install, stacked, restore}) {
            if (result == PlaybackResult::failed || result == PlaybackResult::damaged) {
                return true;
            }
        }
        return false;
    }
};
// Every journal about the backup at backupPath brought to an end: an
// unfinished restore (by name, or the backup's own), an unfinished install
// over an old backup, an unfinished install. Through the handler alone.
// A restore the backup says is under way is finished into wadPath when
// given (the WAD whose marker named the backup).
Recovery JRN_Recover(FileHandler& handler, const char* backupPath, const char* wadPath = nullptr);

// After a restore's journal is complete: the backup marked restored (or,
// with no restore information, deleted once every record of it is in the
// WAD: a name the WAD lacks, or one met twice, keeps it), then the journal
// deleted.
bool JRN_FinishRestore(FileHandler& handler, const char* backupPath);
