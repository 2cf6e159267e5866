#pragma once
// The install's journal: the one owner of the order of the writes to
// DOOM.WAD and to BACKUP.WAD, which is the journal's file. BACKUP.WAD stays
// an IWAD whose records are the originals, in install order, followed by
// one record of restore information (restoreinfo.h).
//
// States of the Journal object, in order:
//   idle       nothing begun, or the install committed
//   copying    BACKUP.WAD is filled with originals; DOOM.WAD untouched
//   durable    BACKUP.WAD holds every original and the restore information,
//              and is synced: DOOM.WAD may be overwritten from here on
//   writing    DOOM.WAD has been written to
//   committed  DOOM.WAD synced, then the journal marked complete and synced
// Invariants:
//   - no byte of DOOM.WAD is written before durable;
//   - the journal says complete only of a DOOM.WAD that was synced before;
//   - a fatal end in copying leaves DOOM.WAD as it was (the partial backup
//     is removed); in durable and writing the exit function plays the
//     journal back; from committed on nothing undoes the install;
//   - playback writes only bytes the original file had, at their places,
//     then cuts the file to its old length: it needs no new space, and it
//     may be cut short and run again from its start any number of times.
#include "file/filehandler.h"
#include "format/wadfile.h"
#include "journal/gapstore.h"
#include "journal/restoreinfo.h"
#include "journal/transfer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The backup made anew, with slots empty records: the old file deleted first
// (an old one left in place would be written into as if it were new; a
// fatal report when it cannot be deleted). False when the new one did not
// open whole.
bool JRN_NewBackup(FileHandler& handler, WadFile& backup, const char* backupPath, int16_t slots);

class Journal {
public:
    enum class State : uint8_t { idle, copying, durable, writing, committed };

    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // doom open for writing; the frames' replacements are read from source,
    // at most runBytes at a time (a run larger than that moves in pieces).
    // An unfinished install in the old BACKUP.WAD is played back first (a
    // fatal report when it cannot be), then the old file makes way for a new
    // one of slots records (at least one more than the frames to come). Each
    // failure below is a fatal report naming the file.
    void Begin(WadFile& doom, WadFile& backup, const char* journalPath, int16_t slots, BaseFile& source,
               uint32_t runBytes = kInstallRunBytes);
    // The next frame: the record's original will go to the next slot, and
    // the replacement is the replacementSize bytes at from in the source. A
    // replacement of no data leaves the record as it is, unless emptied (a
    // restore by name putting back an empty original): then it is empty.
    // A shared record (another directory entry covers some of its bytes)
    // gets its replacement appended while it still points at those bytes,
    // so the other keeps its data.
    void BackUp(int16_t record, int32_t from, uint32_t replacementSize, bool emptied = false, bool shared = false);
    // The last frame's replacement must have this CRC-32: the fingerprint
    // takes it without reading the bytes, and Replace checks them as they
    // pass, before each piece is written.
    void ExpectCrc(uint32_t crc);
    // Called with the frame whose bytes differ from what ExpectCrc said (a
    // fatal report is expected of it; the journal undoes the install).
    void OnDamage(std::function<void(size_t frame)> report) { damage_ = std::move(report); }
    // The frames whose replacements the fingerprint takes, in that order.
    std::vector<size_t> FingerprintFrames() const;
    // The originals copied to their slots, where they lie together in one
    // copy; the restore information behind them, the directory, a sync.
    void MakeDurable();
    // Told by MakeDurable, as the originals reach the backup, how many of
    // them are there so far (at the end, all).
    void OnCopied(std::function<void(size_t copied)> tell) { onCopied_ = std::move(tell); }
    // count frames from first on over their records, as BackUp planned
    // them: the replacements read where they lie together in one read, and
    // written where they lie together in one write.
    void Replace(size_t first, size_t count = 1);
    // DOOM.WAD synced, then the journal marked complete and synced.
    void Commit();

private:
    static void OnFatalEnd();
    [[noreturn]] static void Fail(BaseFile& file, const char* text);
    // The view of the source that frames first.. take their bytes from.
    jrn::HeldView SourceView(size_t first, size_t count);

    State state_ = State::idle;
    WadFile* doom_ = nullptr;
    WadFile* backup_ = nullptr;
    BaseFile* source_ = nullptr;
    uint32_t runBytes_ = 0;
    // Per frame, where its replacement lies in the source, and the CRC-32
    // it must have where one was given.
    std::vector<int32_t> sourceOffsets_;
    std::vector<uint8_t> crcKnown_;
    std::vector<uint32_t> crcs_;
    std::function<void(size_t frame)> damage_;
    // A view of the source over the replacements of the runs that lie
    // together there: the runs that follow one another share it.
    FileView sourceView_;
    int64_t sourceViewAt_ = 0;
    // The padding between the replacements, kept from the backup's copy.
    jrn::GapStore gaps_;
    std::string backupPath_;
    RestoreInfo info_;
    // The directory as the frames planned so far leave it, and the length.
    std::vector<WadRecord> planned_;
    int32_t plannedEnd_ = 0;
    bool plannedChanged_ = false;
    int32_t stateAt_ = 0;
    std::function<void(size_t)> onCopied_;
};
