#pragma once
// Transfers of the journal's own, through the handler alone with every call
// checked: no report, no break check, nothing that could stop a playback
// halfway. Shared by the journal's files; not for app/.
#include "file/basefile.h"
#include "file/filehandler.h"
#include "journal/gapstore.h"
#include "journal/journal.h"
#include "journal/restoreinfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace jrn {

inline std::unique_ptr<uint8_t[]> Bytes(uint32_t size)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
}

// Raw transfers: the handler alone, every call checked.
inline bool RawReadAt(FileHandler& handler, int16_t handle, int32_t offset, void* buffer, uint32_t size)
{
    return size == 0 || (handler.ReadAt(handle, offset, buffer, size) == size && handler.GetError() == 0);
}

inline bool RawWriteAt(FileHandler& handler, int16_t handle, int32_t offset, const void* buffer, uint32_t size)
{
    return size == 0 || (handler.WriteAt(handle, offset, buffer, size) == size && handler.GetError() == 0);
}

inline bool RawLength(FileHandler& handler, int16_t handle, int32_t& length)
{
    length = handler.Seek(handle, 0, kSeekEnd);
    return handler.GetError() == 0 && length >= 0;
}

inline bool RawSync(FileHandler& handler, int16_t handle)
{
    return handler.Sync(handle) == 1 && handler.GetError() == 0;
}

// A handle closed on every way out of a playback step.
class RawHandle {
public:
    RawHandle(FileHandler& handler, const char* path, int16_t mode) : handler_(handler)
    {
        handle_ = handler.Open(path, mode);
        error_ = handler.GetError();
        if (error_ != 0) {
            handle_ = 0;
        }
    }
    ~RawHandle()
    {
        if (handle_ != 0) {
            handler_.Close(handle_);
            handler_.GetError();
        }
    }
    RawHandle(const RawHandle&) = delete;
    RawHandle& operator=(const RawHandle&) = delete;
    bool Open() const { return handle_ != 0; }
    int16_t Get() const { return handle_; }
    // Only a file that is not there has no journal; any other failed open
    // may hide one.
    bool Missing() const { return error_ == kDosFileNotFound || error_ == kDosPathNotFound; }

private:
    FileHandler& handler_;
    int16_t handle_ = 0;
    int16_t error_ = 0;
};

// What one run's bytes may take of views at once in the journal's own
// transfers; a run larger than this is moved in pieces.
constexpr uint32_t kRunBytes = kJournalRunBytes;

// size bytes of a file at offset.
struct Span {
    int32_t offset = 0;
    uint32_t size = 0;
};
// What a chunk holds of one span: size bytes from within on.
struct Part {
    size_t span = 0;
    uint32_t within = 0;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint32_t at = 0;  // where in the chunk's view
};
using PartsUse = std::function<bool(const Part* parts, size_t count)>;

// The spans' bytes, in order, in chunks of at most capacity bytes: spans
// that follow each other in the file, with gaps of at most gap bytes, come
// in one view of the file, and each chunk goes to use while its view lasts.
// False when a view failed or came short, or use said so. Each chunk's
// view also goes to keep, for the gaps it wants.
bool ReadSpans(FileHandler& handler, int16_t handle, const Span* spans, size_t count, uint32_t capacity,
               const PartsUse& use, GapStore* keep = nullptr, int64_t gap = kMaxGap);

// Each part's bytes carried on into the CRC-32 of its span, crcs[part.span],
// read from its view under ReadViews. False when a view was cut short.
bool AddPartCrcs(const Part* parts, size_t count, uint32_t* crcs);

// The pieces written in order, as few calls as they allow: pieces that follow
// each other go in one gathered write, and those with gaps of at most
// kMaxGap between them (within capacity bytes) in one write, the gaps taken
// from a view of the file so that they keep the bytes the file holds (or
// from known, where it kept them all; there also gaps up to kKeepGap). False
// when a call failed (readFailed when it was the view).
bool WriteFilled(FileHandler& handler, int16_t handle, const FilePiece* pieces, size_t count, uint32_t capacity,
                 bool& readFailed, const GapStore* known = nullptr);

// Which file a MoveSpans failed on: the source's read, the destination's
// write, or the destination's view of the padding.
enum class MoveFailure : uint8_t { none, source, destination, destinationRead };

// Each span's bytes from one file written over another at targets[k], chunk
// by chunk as ReadSpans views them and WriteFilled writes them (the padding
// from known where it kept it), each chunk started for the disk at once. A
// chunk's pieces go in order of place unless two of them overlap.
// check, when given, sees each chunk before it is written; its false ends
// the move as a failed read.
MoveFailure MoveSpans(FileHandler& sourceHandler, int16_t source, const Span* spans, const int32_t* targets,
                      size_t count, FileHandler& handler, int16_t handle, uint32_t capacity, const GapStore* known,
                      const PartsUse* check = nullptr);

// size bytes from one file's from to another's to.
struct Move {
    int32_t from = 0;
    int32_t to = 0;
    uint32_t size = 0;
};
// The moves, in the kernel where it can: one copy for moves that follow each
// other in both files. False when a copy failed or the source ended first
// (sourceEnded set).
bool CopyMoves(FileHandler& handler, int16_t from, int16_t to, const Move* moves, size_t count, bool& sourceEnded);

// The journal's state field rewritten and synced.
bool MarkState(FileHandler& handler, int16_t handle, int32_t stateAt, JournalState state);
// Whether the copies of the originals in the backup are those the restore
// information's CRCs were taken of (intact also when it has none). False
// when a call failed.
bool OriginalsIntact(FileHandler& handler, int16_t backup, const RestoreInfo& info, bool& intact);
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
MoveFailure PutBackRun(FileHandler& handler, int16_t doom, int16_t backup, const RestoreInfo& info,
                       const std::vector<size_t>& order, size_t first, size_t end);
// The directory, the header and the length as they were, synced.
bool PutBackLayout(FileHandler& handler, int16_t doom, const RestoreInfo& info, const uint8_t* directory = nullptr);
// The fingerprint's records: each record some frame wrote, in record
// order, with the last frame that wrote it.
using Written = std::vector<std::pair<int16_t, size_t>>;
Written WrittenRecords(const std::vector<JournalFrame>& frames);
// Whether record is in the list.
bool Wrote(const Written& written, int16_t record);
uint32_t FingerprintStart(uint32_t length, const uint8_t* directory, uint32_t bytes);
// The CRC-32 of each span's bytes as the file holds them, viewed in chunks
// of at most capacity bytes, and the fingerprint they make after the length
// and the directory. False when a view failed.
bool SpanFingerprint(FileHandler& handler, int16_t handle, const std::vector<Span>& spans, uint32_t capacity,
                     uint32_t length, const uint8_t* directory, uint32_t directoryBytes,
                     std::vector<uint32_t>& crcs, uint32_t& fingerprint);

} // namespace jrn
