#pragma once
// The exact restore: a completed install given back byte for byte from its
// backup.
#include "file/filehandler.h"
#include "journal/gapstore.h"
#include "journal/match.h"
#include "journal/restoreinfo.h"
#include "journal/transfer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What of BACKUP.WAD the exact restore holds in view from its check of the
// originals' copies to their put-back, where some run is written from
// them: more is viewed again for the put-back, so that the peak memory
// stays flat in the originals' size.
constexpr uint32_t kRestoreHeldBytes = 5 * 1024 * 1024;

// The restore of a completed install, byte for byte, rolled forward from
// BACKUP.WAD alone: everything checked while nothing is written; BACKUP.WAD
// marked restoring and synced; the originals played back; DOOM.WAD synced;
// BACKUP.WAD marked undone and synced. A run that ends after the mark is
// finished by its exit function, or else by the next start (the marker
// beside the WAD finds it). Each failure is a fatal report.
class ExactRestore {
public:
    // heldBytes: what of BACKUP.WAD may stay in view from the check to the
    // put-back.
    explicit ExactRestore(uint32_t heldBytes = kRestoreHeldBytes) : heldBytes_(heldBytes) {}
    ~ExactRestore();
    ExactRestore(const ExactRestore&) = delete;
    ExactRestore& operator=(const ExactRestore&) = delete;

    enum class Check : uint8_t {
        ready,
        changed, // DOOM.WAD is not the file the install left: difference says how
        damaged  // an original's copy is not what the install saved: difference.record names its record
    };
    // info and stateAt as JRN_Read gave them for backupPath. Both files opened for
    // writing (a fatal report naming the file and the cause when either
    // cannot be), DOOM.WAD measured whole against info, and each original's
    // copy against its CRC-32 where info has them. Nothing is written.
    Check Begin(FileHandler& handler, const char* wadPath, const char* backupPath, const RestoreInfo& info,
                int32_t stateAt, Difference& difference);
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
    bool ViewOriginals();
    bool AnyRunWithGaps() const;
    void KeepPadding();

    enum class State : uint8_t { idle, marked, done } state_ = State::idle;
    uint32_t heldBytes_ = kRestoreHeldBytes;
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
    jrn::GapStore padding_;           // DOOM.WAD's, between the originals' places, from the measure's views
    // The originals' copies in BACKUP.WAD, viewed once for their check and
    // held for the put-back, where they lie within a bound (else none).
    FileView originals_;
    jrn::HeldView held_;
};
