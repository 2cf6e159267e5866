#include "journal/raw.h"

namespace jrn {
namespace {
// One gathered write's worth of pieces, well inside what one system call takes.
constexpr size_t kMaxParts = 512;
} // namespace

bool ReadSpans(FileHandler& handler, int16_t handle, const Span* spans, size_t count, uint8_t* buffer,
               uint32_t capacity, const PartsUse& use)
{
    if (capacity == 0) {
        return false;
    }
    std::vector<Part> parts;
    size_t k = 0;
    uint32_t within = 0;
    while (k < count) {
        if (spans[k].size == 0) {
            ++k;
            continue;
        }
        const int64_t start = int64_t{spans[k].offset} + within;
        uint32_t fill = 0;
        parts.clear();
        while (k < count && fill < capacity && parts.size() < kMaxParts) {
            const Span& span = spans[k];
            if (span.size == 0) {
                ++k;
                continue;
            }
            if (int64_t{span.offset} + within != start + fill) {
                break;
            }
            const uint32_t take = std::min(span.size - within, capacity - fill);
            parts.push_back({k, within, buffer + fill, take});
            fill += take;
            within += take;
            if (within == span.size) {
                ++k;
                within = 0;
            }
        }
        if (start < 0 || start > INT32_MAX ||
            handler.ReadAt(handle, static_cast<int32_t>(start), buffer, fill) != fill || handler.GetError() != 0) {
            return false;
        }
        if (!use(parts.data(), parts.size())) {
            return false;
        }
    }
    return true;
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
