#pragma once
#include "file/filehandler.h"
#include "file/readahead.h"
#include "file/writebehind.h"

#include <cstdint>
#include <variant>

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
    // Positioned calls, for a caller that knows where its bytes lie: one
    // handler call each, whatever the count, and the file's position stays
    // where it stood. Collected bytes go out first, and the write-behind
    // collects again only from where a seek puts the file. Answers as the
    // handler's.
    uint32_t ReadAt(int32_t offset, void* buffer, uint32_t count);
    uint32_t WriteGather(const FilePiece* pieces, uint16_t count);
    uint32_t WriteAt(int32_t offset, const void* buffer, uint32_t count);
    int16_t ReadByte();
    void WriteByte(uint8_t byte);
    void Rename(const char* newPath);
    // What was written is made durable, collected bytes first; false when the
    // handler could not (its error left for the caller).
    bool Sync();
    // The disk started on what was written so far (a hint: bytes the
    // write-behind still collects wait for Sync).
    void StartSync();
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
    // True while reads are served from the read-ahead's window.
    bool ReadsAhead() const { return std::holds_alternative<ReadAhead>(cache_); }

    // A Linux file name's 255 characters and the NUL.
    static constexpr int kFileNameSize = 256;
    static constexpr uint16_t kPieceSize = 0x8000;
    static constexpr int32_t kCopyBufferSize = 64000;
    // The largest count of one handler write of collected bytes.
    static constexpr uint16_t kFlushPieceSize = WriteBehind::kFlushPieceSize;
    // The largest read-ahead window, one handler read.
    static constexpr uint16_t kReadAheadPieceSize = ReadAhead::kLargestWindow;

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
    // Why the last Open failed (its DOS code); 0 while the file is open or
    // was never opened, so a read or write of it then names that cause.
    int16_t openError_ = 0;

    [[noreturn]] void ReportUnusable(const char* text);

    // The piece loops: every piece is asked for, also after one came back
    // short.
    uint32_t ReadPieces(unsigned char* bytes, uint32_t count);
    uint32_t WritePieces(const unsigned char* bytes, uint32_t count);
    // A write where the file stands, through the write-behind when it is on.
    uint32_t Store(const unsigned char* bytes, uint32_t count);
    // False when the handle could not be put where the reader stands, for
    // a read that the read-ahead cannot serve.
    bool ReadAheadFits(uint32_t count);
    void StopBuffering();
    // Around a positioned write: false when collected bytes could not go out.
    bool BeforePositionedWrite();
    void AfterPositionedWrite();

    WriteBehind* Behind() { return std::get_if<WriteBehind>(&cache_); }
    ReadAhead* Ahead() { return std::get_if<ReadAhead>(&cache_); }

    // At most one cache at a time, between this file and its handler.
    std::variant<std::monostate, WriteBehind, ReadAhead> cache_;
};
