#pragma once
// The journal's transfers: whole runs of records moved between files
// through views, as few calls as the runs allow, every call checked.
// Shared by the journal's files; not for app/.
#include "file/filehandler.h"
#include "journal/gapstore.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// What a run's bytes may take of views of the files at once; a larger run
// goes in pieces.
constexpr uint32_t kJournalRunBytes = 1024 * 1024;
// The same for an install's own copies and writes: each piece costs a map
// and a gathered write on each side, so a full sprite set goes in three
// pieces a side, each within one write's entries. The restore keeps the
// smaller size: it views the originals whole beside its pieces.
constexpr uint32_t kInstallRunBytes = 1536 * 1024;

namespace jrn {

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

// A view already made of the file the spans are read from, offset its
// first byte's place: a chunk that lies wholly inside takes its bytes from
// it and costs no view of its own.
struct HeldView {
    const FileView* view = nullptr;
    int64_t offset = 0;

    bool Holds(int64_t start, uint32_t size) const
    {
        return view != nullptr && start >= offset && start + size <= offset + view->Size();
    }
};

// The spans' bytes, in order, in chunks of at most capacity bytes: spans
// that follow each other in the file, with gaps of at most gap bytes, come
// in one view of the file, and each chunk goes to use while its view lasts.
// False when a view failed or came short, or use said so. Each chunk's
// view also goes to keep, for the gaps it wants; a chunk that held holds
// is taken from there. together: the chunks of up to that many views go to
// use at once, as long as those views take at most capacity bytes in all.
bool ReadSpans(FileHandler& handler, int16_t handle, const Span* spans, size_t count, uint32_t capacity,
               const PartsUse& use, GapStore* keep = nullptr, int64_t gap = kMaxGap,
               const HeldView* held = nullptr, size_t together = 1);

// Each part's bytes carried on into the CRC-32 of its span, crcs[part.span],
// read from its view under ReadViews. False when a view was cut short.
bool AddPartCrcs(const Part* parts, size_t count, uint32_t* crcs);

// The pieces written in order, as few calls as they allow: pieces that follow
// each other go in one gathered write, and those with gaps of at most
// kMaxGap between them (within capacity bytes) in one write, the gaps taken
// from a view of the file so that they keep the bytes the file holds (or
// from known, where it kept them all; there also gaps as wide as it keeps). False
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
// the move as a failed read. The source's bytes come from held where it
// holds them.
MoveFailure MoveSpans(FileHandler& sourceHandler, int16_t source, const Span* spans, const int32_t* targets,
                      size_t count, FileHandler& handler, int16_t handle, uint32_t capacity, const GapStore* known,
                      const PartsUse* check = nullptr, const HeldView* held = nullptr);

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

} // namespace jrn
