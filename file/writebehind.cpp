/*
 * Joins writes at the end of a file into one buffer, so the handler sees few large writes. Collect
 * either keeps the bytes or hands them back to the caller, who writes them and reports through
 * WroteThrough. Flush empties the buffer, and a read, a seek elsewhere or a write that does not
 * fit forces it first.
 */
#include "file/writebehind.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

bool WriteBehind::Reserve(uint32_t capacity)
{
    buffer_.reset(new (std::nothrow) unsigned char[capacity]);
    capacity_ = buffer_ ? capacity : 0;
    return buffer_ != nullptr;
}

std::optional<uint32_t> WriteBehind::Collect(const unsigned char* bytes, uint32_t count)
{
    // DOS positions are 32 bits.
    const auto fits = [&] {
        // place_ is not told of collected bytes until Flush, so while some wait the position comes
        // from pendingAt_.
        const int64_t at = pending_ > 0 ? pendingAt_ + pending_ : place_.Position();
        return count <= capacity_ - pending_ && at + count <= INT32_MAX;
    };
    // What waits goes first, before anything written past it.
    if (pending_ > 0 && !fits() && !Flush()) {
        return 0;
    }
    // After a failed Reserve the capacity is 0, so nothing fits and each write goes through.
    if (count > 0 && (pending_ > 0 || place_.AtEnd()) && fits()) {
        if (pending_ == 0) {
            pendingAt_ = place_.Position();
        }
        std::memcpy(buffer_.get() + pending_, bytes, count);
        pending_ += count;
        return count;
    }
    return std::nullopt;
}

void WriteBehind::WroteThrough(uint32_t count, uint32_t stored)
{
    if (stored == count) {
        place_.Moved(count, true);
    } else {
        place_.Forget();
    }
}

bool WriteBehind::Flush()
{
    const uint32_t count = pending_;
    if (count == 0) {
        return true;
    }
    // Cleared before the writes, so a failure cannot send the same bytes twice. 100000 waiting
    // bytes go out as 65520 and 34480.
    pending_ = 0;
    for (uint32_t done = 0; done < count;) {
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(count - done, kFlushPieceSize));
        if (below_.Write(buffer_.get() + done, piece, handle_) != piece) {
            place_.Forget();
            return false;
        }
        done += piece;
    }
    place_.Learn(pendingAt_ + count);
    place_.LearnEnd(pendingAt_ + count);
    return true;
}

bool WriteBehind::BeforeRead()
{
    if (!Flush()) {
        return false;
    }
    place_.Forget();
    return true;
}

int32_t WriteBehind::Seek(int32_t offset, int16_t whence)
{
    const bool known = whence == kSeekStart || whence == kSeekCurrent || whence == kSeekEnd;
    if (pending_ > 0) {
        const int64_t collectedEnd = pendingAt_ + pending_;
        // With 24 bytes waiting at 1000, a seek to 1024 from the start, or by 0 from the end,
        // answers 1024 without the handler.
        const int64_t target = whence == kSeekStart ? offset : collectedEnd + offset;
        if (known && target == collectedEnd) {
            return static_cast<int32_t>(collectedEnd);
        }
        // A failed seek answers 0 and leaves the write's error to be asked.
        if (!Flush()) {
            return 0;
        }
    }
    const int32_t position = below_.Seek(handle_, offset, whence);
    // A failed seek answers 0, which is never the end of a file worth
    // collecting for; so 0 teaches nothing.
    if (position == 0 || !known) {
        place_.Forget();
    } else {
        place_.Sought(position, offset, whence);
    }
    return position;
}
