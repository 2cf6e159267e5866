#pragma once
#include "file/filehandler.h"

#include <cstdint>
#include <memory>

// One file: its path, access mode, handler, handle and a sticky status word
// (0 usable, 1 not open, else the handler's error code when last asked).
class BaseFile {
public:
    BaseFile();
    BaseFile(const char* path, int16_t mode, int16_t mustExistFlag,
             FileHandler* fileHandler = &dosFileHandler);
    virtual ~BaseFile();
    BaseFile(const BaseFile&) = delete;
    BaseFile& operator=(const BaseFile&) = delete;

    virtual uint32_t Read(void* buffer, uint32_t count);
    virtual uint32_t Write(const void* buffer, uint32_t count);

    int16_t Open(const char* path, int16_t openMode, FileHandler* fileHandler = &dosFileHandler);
    int16_t Open(const char* path, int16_t openMode, int16_t mustExistFlag,
                 FileHandler* fileHandler);
    void Close();
    int32_t Seek(int32_t offset, int16_t whence);
    int32_t Size();
    int16_t RefreshStatus();
    [[noreturn]] void ReportError(const char* text);
    // Copies into this file; a null source means this file. Overlapping
    // ranges of one file are copied safely.
    void CopyRange(int32_t sourceOffset, int32_t destinationOffset, int32_t length,
                   BaseFile* source = nullptr);
    int16_t ReadByte();
    void WriteByte(uint8_t byte);
    void Rename(const char* newPath);
    // What was written is made durable, collected bytes first; false when the
    // handler could not (its error left for the caller).
    bool Sync();
    // Opt-in, for a file that is worthless until complete (it is deleted on
    // an early end): writes that go on from the end of the file are collected
    // in memory, up to capacity bytes, and handed on in large pieces. Any
    // other call first writes out what was collected, and a failure of that
    // shows as the failure of the call that caused it. Ends at Close or Open.
    // False when the memory is not there; the file then writes as before.
    bool BufferWrites(uint32_t capacity);
    // Opt-in, for a file opened read-only that nothing writes while it is
    // open: reads are served from a window of up to capacity bytes (at most
    // kReadAheadPieceSize) filled by one handler read, and seeks inside the
    // window or to its end need no handler. Answers, statuses and errors
    // stay as without it. Refused (false) on a file open for writing, where
    // the window could go stale, and when the memory is not there. 0 ends
    // it. Ends at Close or Open.
    bool BufferReads(uint32_t capacity);

    static constexpr int kFileNameSize = 48;
    static constexpr uint16_t kPieceSize = 0x8000;
    static constexpr int32_t kCopyBufferSize = 64000;
    // The largest count of one handler write of collected bytes.
    static constexpr uint16_t kFlushPieceSize = 0xFFF0;
    // The largest read-ahead window, one handler read.
    static constexpr uint16_t kReadAheadPieceSize = 0xFFF0;

    FileHandler* handler;
    int16_t handle = 0;
    int16_t status = 1;
    int16_t mode = 0;
    int16_t mustExist = 1;
    char fileName[kFileNameSize] = {};

protected:
    bool CanOpen(const char* path);

private:
    // The error of CanOpen's probe.
    int16_t lastProbeError_ = 0;

    uint32_t WriteThrough(const unsigned char* bytes, uint32_t count);
    uint32_t BufferedWrite(const unsigned char* bytes, uint32_t count);
    // Writes out the collected bytes; on failure they are dropped and the
    // handler's error is left for the caller.
    bool FlushPending();
    void ForgetPlace();
    void StopBuffering();

    // One piece of a Read (at most kPieceSize) through the window: answers
    // and leaves lastError as the handler's Read of that piece would have.
    uint16_t ReadAheadPiece(unsigned char* bytes, uint16_t count);
    // Puts the handle where this file's reader stands; false when the seek
    // failed (its error left for the caller).
    bool SyncHandle();
    // False when the handle could not be put where the reader stands.
    bool ReadAheadFits(uint32_t count);
    int32_t ReadAheadSeek(int32_t offset, int16_t whence);
    void EndReadAhead();
    // The handler's error of the last call, left in place for the caller.
    int16_t PeekError();

    std::unique_ptr<unsigned char[]> writeBuffer_;
    uint32_t writeCapacity_ = 0;
    uint32_t pending_ = 0;
    // Where the collected bytes go; the handle stands there while they wait,
    // and they end the file.
    int64_t pendingAt_ = 0;
    // Where the handle stands and where the file ends, as far as known.
    bool positionKnown_ = false;
    bool endKnown_ = false;
    int64_t position_ = 0;
    int64_t end_ = 0;

    std::unique_ptr<unsigned char[]> readBuffer_;
    uint32_t readCapacity_ = 0;
    // The bytes of the file at [windowAt_, windowAt_ + windowLength_).
    int64_t windowAt_ = 0;
    uint32_t windowLength_ = 0;
    // Where the reader stands (always known while reading ahead), and where
    // the handle stands, when known; the two part when the window serves.
    int64_t readAt_ = 0;
    bool handleKnown_ = false;
    int64_t handleAt_ = 0;
};
