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
//   '#'  the journal of a restore: the records as the install left them,
//        so that a restore that fails is undone like an install. Once it
//        is complete, the backup is marked restored (or, with no restore
//        information, deleted) and '#' is deleted.
#include "file/filehandler.h"
#include "journal/gapstore.h"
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
        return install == PlaybackResult::failed || stacked == PlaybackResult::failed ||
               restore == PlaybackResult::failed;
    }
};
// Every journal about the backup at backupPath brought to an end: an
// unfinished restore, an unfinished install over an old backup, an
// unfinished install. Through the handler alone.
Recovery JRN_Recover(FileHandler& handler, const char* backupPath);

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

// The restore of a completed install, byte for byte. Each failure is a
// fatal report; from Begin on, a fatal end plays the restore's own journal
// back, so DOOM.WAD is as it was before the restore.
class ExactRestore {
public:
    ExactRestore() = default;
    ~ExactRestore();
    ExactRestore(const ExactRestore&) = delete;
    ExactRestore& operator=(const ExactRestore&) = delete;

    // info as JRN_Read gave it for backupPath, whose install JRN_Match
    // found in the file at wadPath, its data aside: they are checked as
    // the restore's journal copies them. When they differ, false, with
    // what differs, and nothing is left written.
    bool Begin(FileHandler& handler, const char* wadPath, const char* backupPath, const RestoreInfo& info,
               std::string& difference);
    // The records to put back, in install order, each once.
    size_t Records() const { return order_.size(); }
    // The 8-byte name field of the kth.
    const char* Name(size_t k) const { return names_[order_[k]].data(); }
    // Where the run of records from k on ends: their originals follow each
    // other in both files, so that one copy puts them back.
    size_t RunEnd(size_t k) const;
    // The records from first up to end put back.
    void PutBack(size_t first, size_t end);
    // The directory, the header and the length as they were, synced; then
    // the backup marked restored.
    void Finish();

private:
    static void OnFatalEnd();
    [[noreturn]] void Fail(const char* path, const char* text);

    enum class State : uint8_t { idle, writing, done } state_ = State::idle;
    FileHandler* handler_ = nullptr;
    std::string wadPath_;
    std::string backupPath_;
    std::string journalPath_;
    RestoreInfo original_;  // the backup's
    RestoreInfo info_;      // the restore's own journal
    bool wrote_ = false;
    int16_t doom_ = 0;
    int16_t backup_ = 0;
    std::vector<std::string> names_;  // per frame, its record's name field
    std::vector<size_t> order_;       // frames, the first of each record
    jrn::GapStore gaps_;              // the padding between the originals put back
};

// After a restore's journal is complete: the backup marked restored (or,
// with no restore information, deleted once every record of it is in the
// WAD: a name the WAD lacks, or one met twice, keeps it), then the journal
// deleted.
bool JRN_FinishRestore(FileHandler& handler, const char* backupPath);
