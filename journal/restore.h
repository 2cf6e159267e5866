#pragma once
// What the journal does beyond one install: a restore that gives DOOM.WAD
// back as it was before the install, an install over a completed one that
// keeps the true originals, and the side files both use, found again at
// the next start.
//
// Side files, beside the backup, its name's last character changed:
//   '$'  the journal of an install over a completed one: an ordinary
//        install journal (originals as DOOM.WAD had them before this
//        install). Once it is complete, the new backup is made from the
//        old one and it under '~', synced, '$' is deleted, and '~' is
//        renamed over the backup in one step: the old backup is never
//        gone before the new one is durable.
//   '~'  that new backup, complete, waiting for the rename.
//   '#'  the journal of a restore by name (a backup without restore
//        information): an ordinary install journal of the records as they
//        are, so that a restore that fails is undone like an install. Once
//        it is complete, the backup is deleted when every record of it
//        went back, and '#' is deleted.
#include "file/filehandler.h"
#include "journal/journal.h"
#include "journal/restoreinfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class SideFile : char { stacked = '$', composed = '~', restore = '#' };
std::string JRN_SidePath(const char* backupPath, SideFile side);

enum class MatchResult : uint8_t { matches, differs, failed };
// Whether the WAD open at handle is the file info's install left; when it
// differs, what differs, in a player's words. Without withData, only its
// length, header and directory (the restore checks the data as it copies
// them).
MatchResult JRN_Match(FileHandler& handler, int16_t handle, const RestoreInfo& info, std::string& difference,
                      bool withData = true);

// What JRN_Recover found and did, for the start-up notice.
struct Recovery {
    PlaybackResult install = PlaybackResult::nothing;
    PlaybackResult stacked = PlaybackResult::nothing;
    PlaybackResult restore = PlaybackResult::nothing;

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

// After an install over a completed one committed: the backup made from
// both journals (see above), each replaced record once with its original
// from before the first. False when a call failed; the next start
// finishes it.
bool JRN_FinishStacked(FileHandler& handler, const char* backupPath);

// What an install finds in the backup it would replace. Only none and
// restored may be replaced, and kept is stacked onto; each other holds
// originals that may still be needed.
enum class OldBackup : uint8_t {
    none,       // no backup, or one that holds nothing (no record, no directory)
    restored,   // its install was given back: its originals are in place again
    kept,       // a completed install of this very file: its originals stay
    unmatched,  // a completed install of this file, which has changed since
    another,    // a completed install of another WAD, not restored
    plain,      // records but no restore information: an older backup, or a file of the user's
    damaged,    // not a WAD, or its restore information damaged
    unreadable  // a file call failed
};
// owner, unless null: the WAD a completed install names.
OldBackup JRN_OldBackup(FileHandler& handler, const char* backupPath, const char* wadPath,
                        std::string* owner = nullptr);

// The restore of a completed install, byte for byte, rolled forward from
// BACKUP.WAD alone: everything checked while nothing is written; BACKUP.WAD
// marked restoring and synced; the originals played back; DOOM.WAD synced;
// BACKUP.WAD marked undone and synced. A run that ends after the mark is
// finished by its exit function, or else by the next start (the marker
// beside the WAD finds it). Each failure is a fatal report.
class ExactRestore {
public:
    ExactRestore() = default;
    ~ExactRestore();
    ExactRestore(const ExactRestore&) = delete;
    ExactRestore& operator=(const ExactRestore&) = delete;

    enum class Check : uint8_t {
        ready,
        changed, // DOOM.WAD is not the file the install left: difference says how
        damaged  // an original's copy is not what the install saved: difference names its record
    };
    // info and stateAt as JRN_Read gave them for backupPath. Both files opened for
    // writing (a fatal report naming the file and the cause when either
    // cannot be), DOOM.WAD measured whole against info, and each original's
    // copy against its CRC-32 where info has them. Nothing is written.
    Check Begin(FileHandler& handler, const char* wadPath, const char* backupPath, const RestoreInfo& info,
                int32_t stateAt, std::string& difference);
    // The records to put back, in install order, each once.
    size_t Records() const { return order_.size(); }
    // The 8-byte name field of the kth.
    const char* Name(size_t k) const { return names_[k].data(); }
    // Where the run of records from k on ends: one move puts them back.
    size_t RunEnd(size_t k) const;
    // BACKUP.WAD marked restoring and synced; from here on a break waits
    // until the restore is whole.
    void Mark();
    // The records from first up to end put back.
    void PutBack(size_t first, size_t end);
    // The directory, the header and the length as they were, synced; then
    // the backup marked undone and synced.
    void Finish();

private:
    static void OnFatalEnd();
    [[noreturn]] static void Fail(const char* path, const char* text);
    int16_t OpenForWriting(const char* path);

    enum class State : uint8_t { idle, marked, done } state_ = State::idle;
    FileHandler* handler_ = nullptr;
    std::string wadPath_;
    std::string backupPath_;
    RestoreInfo info_;
    int32_t stateAt_ = 0;
    int16_t doom_ = 0;
    int16_t backup_ = 0;
    std::vector<uint8_t> directory_;  // DOOM.WAD's, as measured
    std::vector<size_t> order_;       // frames, the first of each record
    std::vector<std::string> names_;  // per record put back, its name field
};

// What a backup without a readable restore record shows of one. Only a
// backup with none is restored by name.
enum class HiddenInfo : uint8_t {
    none,     // no sign of one (or a file call failed)
    damaged,  // a record named "~JOURNAL", a whole restore record no entry
              // names, or the record's magic after the last original
    unready   // a whole install journal that says begun, which no entry
              // names: its install was cut short before it could write
};
HiddenInfo JRN_HiddenInfo(FileHandler& handler, const char* backupPath);

// After a restore's journal is complete: the backup marked restored (or,
// with no restore information, deleted once every record of it is in the
// WAD: a name the WAD lacks, or one met twice, keeps it), then the journal
// deleted.
bool JRN_FinishRestore(FileHandler& handler, const char* backupPath);
