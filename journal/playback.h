#pragma once
// Playback: a journal that did not reach its end brought to one, and the
// install's undo it is made of. Through the handler alone: no report, no
// break check, nothing that could stop it halfway.
#include "file/filehandler.h"
#include "journal/restoreinfo.h"
#include "journal/transfer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class PlaybackResult : uint8_t {
    nothing,   // no journal, or none that needs anything
    undone,    // DOOM.WAD was put back as it was
    completed, // every write had reached DOOM.WAD: made durable, kept
    finished,  // a restore begun was carried to its end
    failed,    // a call failed: the journal still says begun
    damaged    // the journal's copies of the originals fail their CRCs:
               // DOOM.WAD left as it is, the journal still says begun
};

// The one playback, for the exit path and for the next start: a journal
// that says begun is undone; with mayComplete (the next start), an install
// whose every write is in DOOM.WAD (its fingerprint matches) is synced and
// marked complete instead. Without it (the exit path of an install that did
// not commit) a journal that says complete is undone too. One that says
// restoring is played back to the end either way, into wadPath when given
// (the WAD the restore is of).
PlaybackResult JRN_Playback(FileHandler& handler, const char* backupPath, bool mayComplete,
                            const char* wadPath = nullptr);

namespace jrn {

// JRN_Playback of a journal its caller has just read: info and stateAt as
// JRN_Read gave them for backupPath.
PlaybackResult PlaybackOf(FileHandler& handler, const char* backupPath, const RestoreInfo& info, int32_t stateAt,
                          bool mayComplete, const char* wadPath = nullptr);

// Whether the copies of the originals in the backup are those the restore
// information's CRCs were taken of: damaged, the first frame whose copy is
// not, else info.frames.size() (also when it has no CRCs). False when a
// call failed. The copies come from held where it holds them.
bool OriginalsIntact(FileHandler& handler, int16_t backup, const RestoreInfo& info, size_t& damaged,
                     const HeldView* held = nullptr);
// DOOM.WAD given back as the restore information had it before the
// install: each record's original once, run by run, then the layout.
// directory, unless null: DOOM.WAD's directory as read before, where the
// header before the install puts it.
bool Undo(FileHandler& handler, int16_t doom, int16_t backup, const RestoreInfo& info,
          const uint8_t* directory = nullptr);
// Undo's parts. The frames whose copies go back, in install order: of each
// record its first, the true original.
std::vector<size_t> FirstFrames(const RestoreInfo& info);
// Where the run of order's frames from k on ends: originals that follow
// each other in the backup and lie together in DOOM.WAD (the padding
// between them aside), so that one move puts them back.
size_t RunEnd(const RestoreInfo& info, const std::vector<size_t>& order, size_t k);
// known, unless null: the padding between the originals' places, kept
// where no original lands on it (a GapStore that saw DOOM.WAD before the
// first run was put back); the rest is viewed as it is when written. The
// originals come from held where it holds them.
MoveFailure PutBackRun(FileHandler& handler, int16_t doom, int16_t backup, const RestoreInfo& info,
                       const std::vector<size_t>& order, size_t first, size_t end, const GapStore* known = nullptr,
                       const HeldView* held = nullptr);
// The directory, the header and the length as they were, synced.
bool PutBackLayout(FileHandler& handler, int16_t doom, const RestoreInfo& info, const uint8_t* directory = nullptr);

} // namespace jrn
