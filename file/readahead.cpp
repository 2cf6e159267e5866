/*
 * Reads are served from a window in memory, and two positions are kept apart: readAt_ is where the
 * reader stands, handlePlace_ where the handle is known to stand. Read drains the window first,
 * then makes one handler read for the rest, seeking beforehand if the handle stands elsewhere.
 * Seek moves readAt_ alone when it can and otherwise brings both together. Start must succeed
 * before the first Read, since it allocates the window.
 */
#include "file/readahead.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

bool ReadAhead::Start(uint32_t capacity)
{
    const int32_t at = below_.Seek(handle_, 0, kSeekCurrent);
    if (PeekError() != 0 || at < 0) {
        return false;
    }
    // A capacity of 0 still works: any rest is then at least capacity_, so Read goes straight to
    // the caller's buffer.
    const uint32_t kept = std::min<uint32_t>(capacity, kLargestWindow);
    window_.reset(new (std::nothrow) unsigned char[kept]);
    if (!window_) {
        return false;
    }
    capacity_ = kept;
    readAt_ = at;
    handlePlace_.Learn(at);
    windowAt_ = at;
    windowLength_ = 0;
    return true;
}

int16_t ReadAhead::PeekError()
{
    // Every handler ends in the DOS services, which keep it in lastError.
    const int16_t error = below_.GetError();
    lastError = error;
    return error;
}

bool ReadAhead::Fits(uint32_t count) const
{
    // The sum is taken in 64 bits and cannot wrap: from 2147483000 a count of 647 fits, 648 does
    // not.
    return readAt_ + count <= INT32_MAX;
}

bool ReadAhead::Sync()
{
    if (handlePlace_.At(readAt_)) {
        return true;
    }
    // Forgotten before the seek, so a failure leaves the place unknown rather than wrong.
    handlePlace_.Forget();
    below_.Seek(handle_, static_cast<int32_t>(readAt_), kSeekStart);
    if (PeekError() != 0) {
        return false;
    }
    handlePlace_.Learn(readAt_);
    return true;
}

uint16_t ReadAhead::Read(unsigned char* bytes, uint16_t count)
{
    const int64_t windowEnd = windowAt_ + windowLength_;
    uint16_t served = 0;
    if (readAt_ >= windowAt_ && readAt_ < windowEnd) {
        // With 500 bytes held at 1000 and the reader at 1400, a count of 300 gets 100 here; the
        // other 200 are then read from 1500.
        served = static_cast<uint16_t>(std::min<int64_t>(count, windowEnd - readAt_));
        std::memcpy(bytes, window_.get() + (readAt_ - windowAt_), served);
    }
    if (served == count) {
        readAt_ += count;
        lastError = 0;
        return count;
    }
    // What the window lacks comes from one seek and one read; a failure of
    // either fails the whole piece, and the reader stays where it stood.
    const int64_t from = readAt_ + served;
    const auto rest = static_cast<uint16_t>(count - served);
    if (!handlePlace_.At(from)) {
        handlePlace_.Forget();
        below_.Seek(handle_, static_cast<int32_t>(from), kSeekStart);
        if (PeekError() != 0) {
            return 0;
        }
        handlePlace_.Learn(from);
    }
    uint16_t got = 0;
    // A rest as large as the window gains nothing from it and skips the extra copy; the old window
    // stays valid for its own range.
    if (rest >= capacity_) {
        got = below_.Read(bytes + served, rest, handle_);
        if (got < rest && below_.IsShortRead() == 0) {
            handlePlace_.Forget();
            return 0;
        }
        handlePlace_.Moved(got, false);
    } else {
        // Emptied first: a failed read may have overwritten the buffer, whose old bytes must not
        // be served again.
        windowLength_ = 0;
        const auto room = static_cast<uint16_t>(std::min<int64_t>(capacity_, INT32_MAX - from));
        const uint16_t filled = below_.Read(window_.get(), room, handle_);
        if (filled < room && below_.IsShortRead() == 0) {
            handlePlace_.Forget();
            return 0;
        }
        windowAt_ = from;
        windowLength_ = filled;
        handlePlace_.Moved(filled, false);
        got = std::min(rest, filled);
        std::memcpy(bytes + served, window_.get(), got);
    }
    readAt_ = from + got;
    const auto total = static_cast<uint16_t>(served + got);
    lastError = total == count ? 0 : kDosHandleEof;
    return total;
}

int32_t ReadAhead::Seek(int32_t offset, int16_t whence)
{
    // A seek from the end always asks the handler, as the file's length is not kept here; target
    // means nothing then.
    const bool known = whence == kSeekStart || whence == kSeekCurrent;
    const int64_t target = whence == kSeekStart ? offset : readAt_ + offset;
    if (known && (target == readAt_ || handlePlace_.At(target) ||
                  (target >= windowAt_ && target <= windowAt_ + windowLength_))) {
        readAt_ = target;
        lastError = 0;
        return static_cast<int32_t>(target);
    }
    int32_t position = 0;
    if (whence == kSeekCurrent && target >= 0 && target <= INT32_MAX) {
        // The handle need not stand where the reader does.
        position = below_.Seek(handle_, static_cast<int32_t>(target), kSeekStart);
    } else if (whence == kSeekStart || whence == kSeekEnd || Sync()) {
        // A relative seek whose target is outside 32 bits comes here after Sync, so the handler
        // reckons from the reader's position and gives its own answer.
        position = below_.Seek(handle_, offset, whence);
    } else {
        return 0;
    }
    if (PeekError() != 0) {
        handlePlace_.Forget();
        return position;
    }
    if (position < 0) {
        // Past what 32 bits hold: the handle stands where the reader does.
        ended_ = true;
        return position;
    }
    readAt_ = position;
    handlePlace_.Learn(position);
    return position;
}
