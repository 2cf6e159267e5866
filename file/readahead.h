#pragma once
#include "file/fileplace.h"
#include "file/filehandler.h"

#include <cstdint>
#include <memory>

// The base file's read-ahead (see BaseFile::BufferReads), for a file opened
// read-only that nothing writes while it is open: reads are served from a
// window filled by one handler read, and seeks inside the window or to its
// end need no handler. Every answer, and the error left in lastError, is the
// one the handler would have given without it. The reader's position is its
// own; where the handle stands is in the place, and the two part while the
// window serves.
class ReadAhead {
public:
    // The largest window, one handler read.
    static constexpr uint16_t kLargestWindow = 0xFFF0;

    ReadAhead(FileHandler& below, int16_t handle) : below_(below), handle_(handle) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The reader starts where the handle stands. False when that could not
    // be asked or the memory is not there.
    bool Start(uint32_t capacity);

    // One piece of a read (at most BaseFile::kPieceSize): answers and leaves
    // lastError as the handler's read of it would have.
    uint16_t Read(unsigned char* bytes, uint16_t count);
    int32_t Seek(int32_t offset, int16_t whence);
    // False for a read of count bytes that would go past 32-bit positions;
    // the file then reads on without the window.
    bool Fits(uint32_t count) const;
    // Puts the handle where the reader stands, as it must be before the
    // window goes; false when the seek failed (its error left for the caller).
    bool Sync();
    // After a seek past 32-bit positions: the handle stands where the reader
    // does, and the window must go.
    bool Ended() const { return ended_; }

private:
    // The handler's error of the last call, left in place for the caller.
    int16_t PeekError();

    FileHandler& below_;
    const int16_t handle_;
    std::unique_ptr<unsigned char[]> window_;
    uint32_t capacity_ = 0;
    // The bytes of the file at [windowAt_, windowAt_ + windowLength_).
    int64_t windowAt_ = 0;
    uint32_t windowLength_ = 0;
    int64_t readAt_ = 0;
    FilePlace handlePlace_;
    bool ended_ = false;
};
