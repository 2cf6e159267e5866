#include "journal/transfer.h"

#include "journal/crc32.h"
#include "journal/rawfile.h"

#include <cstring>
#include <deque>

namespace jrn {
namespace {
// One chunk's worth of pieces, well inside what one system call takes.
constexpr size_t kMaxParts = 512;
// One gathered write's entries: a chunk's pieces and the gaps between them,
// as many as one system call takes (IOV_MAX), so that a chunk's padding does
// not cost it a second write.
constexpr size_t kMaxEntries = 2 * kMaxParts;

// Whether a span that starts at next joins a read or write that has reached
// end: after it, with a gap of at most kMaxGap, and room left.
bool Joins(int64_t end, int64_t next, int64_t room, int64_t gap = kMaxGap)
{
    return next >= end && next - end <= gap && next - end < room;
}

// One chunk's CRCs, read from its view where nothing needs freeing.
struct PartCrcs {
    const Part* parts = nullptr;
    size_t count = 0;
    uint32_t* crcs = nullptr;
};

bool AddCrcs(void* context)
{
    const auto& chunk = *static_cast<const PartCrcs*>(context);
    for (size_t i = 0; i < chunk.count; ++i) {
        const Part& part = chunk.parts[i];
        chunk.crcs[part.span] = JRN_Crc32(chunk.crcs[part.span], part.bytes, part.size);
    }
    return true;
}
} // namespace

bool AddPartCrcs(const Part* parts, size_t count, uint32_t* crcs)
{
    PartCrcs chunk{parts, count, crcs};
    return ReadViews(AddCrcs, &chunk);
}

bool ReadSpans(FileHandler& handler, int16_t handle, const Span* spans, size_t count, uint32_t capacity,
               const PartsUse& use, GapStore* keep, int64_t gap, const HeldView* held, size_t together)
{
    if (capacity == 0) {
        return false;
    }
    // What goes to use: one chunk, or together the chunks of the views held.
    std::vector<Part> parts;
    std::vector<Part> chunk;
    std::deque<FileView> views;
    uint32_t viewed = 0;
    auto deliver = [&]() {
        const bool ok = parts.empty() || use(parts.data(), parts.size());
        parts.clear();
        views.clear();
        viewed = 0;
        return ok;
    };
    size_t k = 0;
    uint32_t within = 0;
    while (k < count) {
        if (spans[k].size == 0) {
            ++k;
            continue;
        }
        const int64_t start = int64_t{spans[k].offset} + within;
        uint32_t fill = 0;
        chunk.clear();
        while (k < count && fill < capacity && chunk.size() < kMaxParts) {
            const Span& span = spans[k];
            if (span.size == 0) {
                ++k;
                continue;
            }
            const int64_t at = int64_t{span.offset} + within;
            if (at != start + fill) {
                // A small gap is read over: one read is cheaper than two.
                if (within != 0 || !Joins(start + fill, at, capacity - fill, gap)) {
                    break;
                }
                fill += static_cast<uint32_t>(at - (start + fill));
            }
            const uint32_t take = std::min(span.size - within, capacity - fill);
            // Where in the chunk for now; the view's address once it is made.
            chunk.push_back({k, within, nullptr, take, fill});
            fill += take;
            within += take;
            if (within == span.size) {
                ++k;
                within = 0;
            }
        }
        // The chunks held so far go first where this one would take them
        // past the bounds.
        const bool inHeld = held && held->Holds(start, fill);
        if ((viewed + uint64_t{fill} > capacity || (!inHeld && views.size() >= together) ||
             parts.size() + chunk.size() > kMaxParts) &&
            !deliver()) {
            return false;
        }
        const uint8_t* bytes = nullptr;
        if (inHeld) {
            bytes = held->view->Bytes() + (start - held->offset);
        } else {
            FileView& view = views.emplace_back();
            if (start < 0 || start > INT32_MAX || handler.View(handle, static_cast<int32_t>(start), fill, view) != 1 ||
                handler.GetError() != 0) {
                return false;
            }
            bytes = view.Bytes();
            viewed += fill;
        }
        for (Part& part : chunk) {
            part.bytes = bytes + part.at;
            parts.push_back(part);
        }
        if (keep) {
            keep->Take(start, bytes, fill);
        }
        if (together <= 1 && !deliver()) {
            return false;
        }
    }
    return deliver();
}

bool WriteFilled(FileHandler& handler, int16_t handle, const FilePiece* pieces, size_t count, uint32_t capacity,
                 bool& readFailed, const GapStore* known)
{
    readFailed = false;
    // What goes out in one gathered write: the pieces as they are, and the
    // gaps between them from views of the file itself.
    std::vector<FilePiece> out;
    std::deque<FileView> views;
    // A group's gaps as the store kept them, in order.
    std::vector<const uint8_t*> kept;
    uint32_t used = 0;
    uint64_t total = 0;
    auto flush = [&]() {
        const bool ok = out.empty() ||
                        (handler.WriteGather(handle, out.data(), static_cast<uint16_t>(out.size())) == total &&
                         handler.GetError() == 0);
        out.clear();
        views.clear();
        used = 0;
        total = 0;
        return ok;
    };
    for (size_t k = 0; k < count;) {
        if (pieces[k].size == 0) {
            ++k;
            continue;
        }
        const size_t first = k;
        const int64_t start = pieces[k].offset;
        int64_t end = start + pieces[k].size;
        // The gaps' bytes: from the first gap's start to the last one's end.
        int64_t gapStart = -1;
        int64_t readEnd = start;
        // What the group takes of a gathered write: its pieces and its gaps.
        size_t entries = 1;
        for (++k; k < count && entries + 2 <= kMaxEntries; ++k) {
            if (pieces[k].size == 0) {
                continue;
            }
            // A group with gaps is one read of them into scratch: it must fit.
            const int64_t next = pieces[k].offset;
            const int64_t from = gapStart < 0 ? end : gapStart;
            // A gap beyond kMaxGap joins only where the store kept it.
            const bool keptWide = known != nullptr && next > end && next - end > kMaxGap && next - end <= known->Widest() &&
                                  known->Find(end, static_cast<uint32_t>(next - end)) != nullptr;
            if (next != end && (!(keptWide || Joins(end, next, int64_t{capacity})) || next - from > capacity)) {
                break;
            }
            if (next != end) {
                if (gapStart < 0) {
                    gapStart = end;
                }
                readEnd = next;
                ++entries;
            }
            end = next + pieces[k].size;
            ++entries;
        }
        const auto span = static_cast<uint32_t>(end - start);
        if (gapStart < 0) {
            // No gap: the pieces themselves.
            if (out.size() + entries > kMaxEntries && !flush()) {
                return false;
            }
            for (size_t i = first; i < k; ++i) {
                if (pieces[i].size > 0) {
                    out.push_back(pieces[i]);
                }
            }
            total += span;
            continue;
        }
        // The gaps keep the bytes the file holds there: kept from before
        // the run where the store has them all, else viewed now. The pieces
        // go from where they are, in the same gathered write.
        kept.clear();
        bool allKept = known != nullptr;
        for (int64_t at = start, i = static_cast<int64_t>(first); allKept && i < static_cast<int64_t>(k); ++i) {
            const FilePiece& piece = pieces[i];
            if (piece.size == 0) {
                continue;
            }
            if (piece.offset != at) {
                kept.push_back(known->Find(at, static_cast<uint32_t>(piece.offset - at)));
                allKept = kept.back() != nullptr;
            }
            at = int64_t{piece.offset} + piece.size;
        }
        const auto gapBytes = allKept ? 0u : static_cast<uint32_t>(readEnd - gapStart);
        if ((capacity - used < gapBytes || out.size() + entries > kMaxEntries) && !flush()) {
            return false;
        }
        const uint8_t* image = nullptr;
        if (!allKept) {
            FileView& view = views.emplace_back();
            if (handler.View(handle, static_cast<int32_t>(gapStart), gapBytes, view) != 1 ||
                handler.GetError() != 0) {
                readFailed = true;
                return false;
            }
            image = view.Bytes();
        }
        int64_t at = start;
        size_t gap = 0;
        for (size_t i = first; i < k; ++i) {
            if (pieces[i].size == 0) {
                continue;
            }
            if (pieces[i].offset != at) {
                out.push_back({static_cast<int32_t>(at), allKept ? kept[gap++] : image + (at - gapStart),
                               static_cast<uint32_t>(pieces[i].offset - at)});
            }
            out.push_back(pieces[i]);
            at = int64_t{pieces[i].offset} + pieces[i].size;
        }
        used += gapBytes;
        total += span;
    }
    return flush();
}

MoveFailure MoveSpans(FileHandler& sourceHandler, int16_t source, const Span* spans, const int32_t* targets,
                      size_t count, FileHandler& handler, int16_t handle, uint32_t capacity, const GapStore* known,
                      const PartsUse* check, const HeldView* held)
{
    std::vector<FilePiece> pieces;
    std::vector<FilePiece> sorted;
    bool wrote = true;
    bool gapUnread = false;
    const bool read = ReadSpans(sourceHandler, source, spans, count, capacity, [&](const Part* parts, size_t n) {
        if (check && !(*check)(parts, n)) {
            return false;
        }
        pieces.clear();
        for (size_t i = 0; i < n; ++i) {
            pieces.push_back(
                {targets[parts[i].span] + static_cast<int32_t>(parts[i].within), parts[i].bytes, parts[i].size});
        }
        // In order of place where no two overlap: the pieces left in place
        // then join over what lies between them, the appended ones follow
        // each other. Where two overlap, the later must land last.
        const auto byPlace = [](const FilePiece& a, const FilePiece& b) { return a.offset < b.offset; };
        if (!std::is_sorted(pieces.begin(), pieces.end(), byPlace)) {
            sorted.assign(pieces.begin(), pieces.end());
            std::stable_sort(sorted.begin(), sorted.end(), byPlace);
            bool overlap = false;
            for (size_t i = 1; i < sorted.size() && !overlap; ++i) {
                overlap = int64_t{sorted[i - 1].offset} + sorted[i - 1].size > sorted[i].offset;
            }
            if (!overlap) {
                pieces.swap(sorted);
            }
        }
        wrote = WriteFilled(handler, handle, pieces.data(), pieces.size(), capacity, gapUnread, known);
        // On its way to the disk while the next chunk is moved and shown.
        handler.StartSync(handle);
        return wrote;
    }, nullptr, kMaxGap, held);
    if (!wrote) {
        return gapUnread ? MoveFailure::destinationRead : MoveFailure::destination;
    }
    return read ? MoveFailure::none : MoveFailure::source;
}

bool CopyMoves(FileHandler& handler, int16_t from, int16_t to, const Move* moves, size_t count, bool& sourceEnded)
{
    sourceEnded = false;
    for (size_t k = 0; k < count;) {
        if (moves[k].size == 0) {
            ++k;
            continue;
        }
        const Move first = moves[k];
        uint64_t size = 0;
        for (; k < count; ++k) {
            if (moves[k].size == 0) {
                continue;
            }
            if (int64_t{moves[k].from} != first.from + static_cast<int64_t>(size) ||
                int64_t{moves[k].to} != first.to + static_cast<int64_t>(size) || size + moves[k].size > UINT32_MAX) {
                break;
            }
            size += moves[k].size;
        }
        const auto bytes = static_cast<uint32_t>(size);
        const uint32_t copied = handler.CopyRange(from, first.from, to, first.to, bytes);
        const int16_t error = handler.GetError();
        if (copied != bytes || error != 0) {
            sourceEnded = error == kDosHandleEof;
            return false;
        }
    }
    return true;
}
} // namespace jrn
