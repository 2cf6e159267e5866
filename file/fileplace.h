#pragma once
#include "file/filehandler.h"

#include <algorithm>
#include <cstdint>
#include <optional>

// Where a handle stands and where its file ends, as far as the calls made on
// it tell. Every level that answers a seek without asking the one below (the
// base file's write-behind and read-ahead, the DOS services) keeps its
// knowledge in one of these, so the rules of what a call teaches are here
// once. Nothing is known until learnt; knowing the end implies knowing the
// position.
class FilePlace {
public:
    bool Known() const { return positionKnown_; }
    // Meaningful only while Known().
    int64_t Position() const { return position_; }
    bool At(int64_t position) const { return positionKnown_ && position_ == position; }
    // A write here extends the file.
    bool AtEnd() const { return positionKnown_ && endKnown_ && position_ == end_; }

    // Where a seek would put the handle, when the place tells it.
    std::optional<int64_t> Target(int64_t offset, int16_t whence) const
    {
        switch (whence) {
        case kSeekStart:
            return offset;
        case kSeekCurrent:
            return positionKnown_ ? std::optional<int64_t>(position_ + offset) : std::nullopt;
        case kSeekEnd:
            return endKnown_ ? std::optional<int64_t>(end_ + offset) : std::nullopt;
        default:
            return std::nullopt;
        }
    }

    void Learn(int64_t position)
    {
        positionKnown_ = true;
        position_ = position;
    }
    void LearnEnd(int64_t end)
    {
        endKnown_ = true;
        end_ = end;
    }
    // A seek by offset from whence put the handle at position; one from the
    // end also tells where the file ends.
    void Sought(int64_t position, int64_t offset, int16_t whence)
    {
        Learn(position);
        if (whence == kSeekEnd) {
            LearnEnd(position - offset);
        }
    }
    // count bytes were read or written from where the handle stood.
    void Moved(int64_t count, bool wrote)
    {
        if (!positionKnown_) {
            Forget();
            return;
        }
        position_ += count;
        if (wrote) {
            end_ = std::max(end_, position_);
        }
    }
    // A positioned write ended at end; the handle stays where it was.
    void WroteTo(int64_t end)
    {
        if (endKnown_) {
            end_ = std::max(end_, end);
        }
    }
    void Forget()
    {
        positionKnown_ = false;
        endKnown_ = false;
    }
    // The file's length may have changed through another handle.
    void ForgetEnd() { endKnown_ = false; }

private:
    bool positionKnown_ = false;
    bool endKnown_ = false;
    int64_t position_ = 0;
    int64_t end_ = 0;
};
