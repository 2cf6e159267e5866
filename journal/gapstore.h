#pragma once
// Bytes of a file kept between a view and the writes that follow it.
#include "journal/pagebuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace jrn {

// Records that lie this close are read (and written) together, the bytes
// between them with them: the padding that WADs keep between records.
constexpr int64_t kMaxGap = 64;
// Bytes between two spans that are read with them rather than cost a view
// of their own.
constexpr int64_t kJoinGap = 16 * 1024;
// Bytes between two writes that go out again with them, from a store that
// kept them, rather than cost a call of their own: what lies between the
// records a run rewrites in place (a shrunk record's tail, a moved one).
// What a store keeps unless told otherwise; the install's keeps up to
// kJoinGap (Journal::MakeDurable says why).
constexpr int64_t kKeepGap = 1024;

// The padding between the pieces a run writes, kept from a view made before
// the run, so that WriteFilled need not view the file again for it. A gap
// is kept only where no piece of the whole run lands on it: its bytes are
// then the file's still when the gap is written back.
class GapStore {
public:
    // widest: the widest gap the store keeps.
    explicit GapStore(int64_t widest = kKeepGap) : widest_(widest) {}

    // The widest gap the store keeps.
    int64_t Widest() const { return widest_; }
    // A gap the writes will leave: size bytes (at most Widest()) at offset.
    void Want(int64_t offset, uint32_t size);
    // Bytes some piece will write.
    void Forbid(int64_t offset, uint32_t size);
    // The pieces of the run one by one, in the order they will be written:
    // each is forbidden, and a small gap between it and the one before is
    // wanted.
    void AddPiece(int64_t offset, uint32_t size);
    // No more wants or forbids: the gaps to keep are known.
    void Seal();
    // A view's bytes, size of them from the file's offset: each gap wanted
    // that lies wholly inside is kept.
    void Take(int64_t offset, const uint8_t* bytes, uint32_t size);
    // The kept bytes of the gap of size bytes at offset, or null.
    const uint8_t* Find(int64_t offset, uint32_t size) const;

private:
    struct Gap {
        int64_t offset = 0;
        uint32_t size = 0;
        uint32_t at = 0;  // in bytes_
        bool kept = false;
    };
    struct Range {
        int64_t offset = 0;
        int64_t end = 0;
    };
    std::vector<Gap> gaps_;
    std::vector<Range> forbidden_;
    PageBuffer bytes_;
    int64_t pieceEnd_ = -1;
    int64_t widest_ = kKeepGap;
};

} // namespace jrn
