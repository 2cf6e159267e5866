#include "journal/gapstore.h"

#include <algorithm>
#include <cstring>

namespace jrn {
namespace {
// What a store keeps at most: small gaps beyond it are viewed again when
// written, large ones cost a write of their own.
constexpr size_t kMaxKeptBytes = 2 * 1024 * 1024;
} // namespace

void GapStore::Want(int64_t offset, uint32_t size)
{
    if (size > 0 && size <= widest_ && offset >= 0) {
        gaps_.push_back({offset, size, 0, false});
    }
}

void GapStore::Forbid(int64_t offset, uint32_t size)
{
    if (size > 0) {
        forbidden_.push_back({offset, offset + size});
    }
}

void GapStore::AddPiece(int64_t offset, uint32_t size)
{
    if (size == 0) {
        return;
    }
    if (pieceEnd_ >= 0 && offset > pieceEnd_ && offset - pieceEnd_ <= widest_) {
        Want(pieceEnd_, static_cast<uint32_t>(offset - pieceEnd_));
    }
    Forbid(offset, size);
    pieceEnd_ = offset + size;
}

void GapStore::Seal()
{
    std::sort(gaps_.begin(), gaps_.end(), [](const Gap& a, const Gap& b) { return a.offset < b.offset; });
    std::sort(forbidden_.begin(), forbidden_.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
    // The furthest end among the ranges that start before each one's end.
    std::vector<int64_t> reach(forbidden_.size());
    int64_t furthest = INT64_MIN;
    for (size_t i = 0; i < forbidden_.size(); ++i) {
        furthest = std::max(furthest, forbidden_[i].end);
        reach[i] = furthest;
    }
    std::erase_if(gaps_, [&](const Gap& gap) {
        const int64_t end = gap.offset + gap.size;
        const auto before = std::lower_bound(forbidden_.begin(), forbidden_.end(), end,
                                             [](const Range& range, int64_t at) { return range.offset < at; });
        const auto n = static_cast<size_t>(before - forbidden_.begin());
        return n > 0 && reach[n - 1] > gap.offset;
    });
    forbidden_.clear();
    forbidden_.shrink_to_fit();
    // Room for the gaps left, in order of place, up to the bound; each byte
    // is written by a view's copy before it is read.
    uint32_t total = 0;
    const auto fits = std::find_if(gaps_.begin(), gaps_.end(), [&](Gap& gap) {
        if (total + gap.size > kMaxKeptBytes) {
            return true;
        }
        gap.at = total;
        total += gap.size;
        return false;
    });
    gaps_.erase(fits, gaps_.end());
    // Filled whole by the views that follow: its pages at once.
    bytes_ = PageBuffer(total);
    if (!bytes_.Data()) {
        gaps_.clear();
    }
}

void GapStore::Take(int64_t offset, const uint8_t* bytes, uint32_t size)
{
    auto it = std::lower_bound(gaps_.begin(), gaps_.end(), offset,
                               [](const Gap& gap, int64_t at) { return gap.offset < at; });
    for (; it != gaps_.end() && it->offset + it->size <= offset + size; ++it) {
        if (!it->kept) {
            std::memcpy(bytes_.Data() + it->at, bytes + (it->offset - offset), it->size);
            it->kept = true;
        }
    }
}

const uint8_t* GapStore::Find(int64_t offset, uint32_t size) const
{
    auto it = std::lower_bound(gaps_.begin(), gaps_.end(), offset,
                               [](const Gap& gap, int64_t at) { return gap.offset < at; });
    for (; it != gaps_.end() && it->offset == offset; ++it) {
        if (it->size == size && it->kept) {
            return bytes_.Data() + it->at;
        }
    }
    return nullptr;
}

} // namespace jrn
