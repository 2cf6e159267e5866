#pragma once
#include "file/fileplace.h"
#include "file/filehandler.h"

#include <cstdint>
#include <memory>
#include <optional>

// The base file's write-behind (see BaseFile::BufferWrites): writes that go
// on from the end of the file wait in memory and go out in large pieces.
// Only bytes that extend the file wait, so a seek to the end or to where they
// stop needs no handler and nothing read back can miss them. The base file
// keeps the piece loop: what does not wait it writes through itself and then
// says how that went.
class WriteBehind {
public:
    // The largest count of one handler write of collected bytes.
    static constexpr uint16_t kFlushPieceSize = 0xFFF0;

    WriteBehind(FileHandler& below, int16_t handle) : below_(below), handle_(handle) {}
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // False when the memory is not there.
    bool Reserve(uint32_t capacity);

    // A write of count bytes where the file stands: count when they wait, 0
    // when the bytes that waited before them could not go out, nothing when
    // they are to be written through (and WroteThrough told of it).
    std::optional<uint32_t> Collect(const unsigned char* bytes, uint32_t count);
    void WroteThrough(uint32_t count, uint32_t stored);

    int32_t Seek(int32_t offset, int16_t whence);
    // Writes out what waits; true when nothing is left waiting. On failure
    // the bytes are dropped and the handler's error is left for the caller.
    bool Flush();
    // Before a read, which the place does not follow: false when what waited
    // could not go out first.
    bool BeforeRead();
    // After a positioned write (made once nothing waited), which may have
    // moved the end: nothing is collected until a seek teaches the place.
    void AfterPositionedWrite() { place_.Forget(); }

private:
    FileHandler& below_;
    const int16_t handle_;
    std::unique_ptr<unsigned char[]> buffer_;
    uint32_t capacity_ = 0;
    uint32_t pending_ = 0;
    // Where the waiting bytes go; the handle stands there while they wait,
    // and they end the file.
    int64_t pendingAt_ = 0;
    FilePlace place_;
};
