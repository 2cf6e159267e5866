#include "file/basefile.h"

#include "core/error.h"
#include "file/faultplan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

BaseFile::BaseFile() : handler(&dosFileHandler) {}

BaseFile::BaseFile(const char* path, int16_t openMode, int16_t mustExistFlag, FileHandler* fileHandler)
    : handler(&dosFileHandler), mustExist(mustExistFlag)
{
    Open(path, openMode, fileHandler);
}

BaseFile::~BaseFile()
{
    Close();
}

int16_t BaseFile::Open(const char* path, int16_t openMode, int16_t mustExistFlag, FileHandler* fileHandler)
{
    mustExist = mustExistFlag;
    return Open(path, openMode, fileHandler);
}

int16_t BaseFile::Open(const char* path, int16_t openMode, FileHandler* fileHandler)
{
    if (!path) {
        path = "";
    }
    StopBuffering();
    mode = openMode;
    const size_t length = std::strlen(path);
    const size_t kept = std::min(length, sizeof fileName - 1);
    std::memcpy(fileName, path, kept);
    fileName[kept] = '\0';

    if (!fileHandler) {
        ReportError("Invalid file handler");
    }
    handler = fileHandler;

    // A longer path does not fit fileName; working on the cut name could
    // reach another file, so such a path cannot be opened at all.
    const bool fits = length == kept;
    openError_ = 0;
    if (mode == kOpenRead && !fits && mustExist) {
        ReportError("Path not found");
    }
    if (!fits) {
        status = kDosPathNotFound;
        openError_ = status;
        return status;
    }
    // Only a file that is not there is created: the create cuts an existing
    // file to nothing, so a probe that failed for any other reason (a
    // passing fault, too many open files) must not lead to it.
    int16_t createError = 0;
    if (mode == kOpenReadWrite && !CanOpen(path) && lastProbeError_ == kDosFileNotFound) {
        status = 0;
        handle = handler->Create(fileName);
        createError = RefreshStatus();
        Close();
    }
    status = 0;
    handle = handler->Open(path, mode);
    RefreshStatus();
    // A file read needs no probe first: its own open tells why it failed.
    if (mode == kOpenRead && status != 0 && mustExist) {
        ReportError(OpenFailureText(path, status));
    }
    // A create that failed is why the open then found nothing.
    openError_ = status == 0 ? 0 : createError != 0 ? createError : status;
    return status;
}

void BaseFile::ReportUnusable(const char* text)
{
    ReportError(status != 1 && openError_ != 0 ? OpenFailureText(fileName, openError_) : text);
}

bool BaseFile::CanOpen(const char* path)
{
    int16_t probe = handler->Open(path, kOpenRead);
    lastProbeError_ = handler->GetError();
    if (lastProbeError_ != 0) {
        return false;
    }
    handler->Close(probe);
    return true;
}

void BaseFile::Close()
{
    if (status == 0) {
        WriteBehind* behind = Behind();
        const bool flushed = !behind || behind->Flush();
        const int16_t flushError = flushed ? 0 : handler->GetError();
        handler->Close(handle);
        status = 1;
        // Every handler ends in the DOS services: the caller asks them
        // after Close whether the last bytes reached the file.
        if (flushError != 0) {
            lastError = flushError;
        }
    }
    StopBuffering();
}

uint32_t BaseFile::Read(void* buffer, uint32_t count)
{
    if (status != 0) {
        ReportUnusable("Read Error");
    }
    if (WriteBehind* behind = Behind(); behind && !behind->BeforeRead()) {
        return 0;
    }
    if (!ReadAheadFits(count)) {
        return 0;
    }
    return ReadPieces(static_cast<unsigned char*>(buffer), count);
}

uint32_t BaseFile::ReadPieces(unsigned char* bytes, uint32_t count)
{
    ReadAhead* ahead = Ahead();
    uint32_t total = 0;
    for (uint32_t done = 0; count > 0;) {
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(count, kPieceSize));
        total += ahead ? ahead->Read(bytes + done, piece) : handler->Read(bytes + done, piece, handle);
        count -= piece;
        done += piece;
    }
    return total;
}

bool BaseFile::ReadAheadFits(uint32_t count)
{
    ReadAhead* ahead = Ahead();
    if (!ahead || ahead->Fits(count)) {
        return true;
    }
    // DOS positions are 32 bits: past them the file reads on unbuffered,
    // from where the reader stands.
    if (!ahead->Sync()) {
        return false;
    }
    cache_ = std::monostate{};
    return true;
}

uint32_t BaseFile::Write(const void* buffer, uint32_t count)
{
    if (status != 0) {
        ReportUnusable("Write Error");
    }
    if (mode == kOpenRead) {
        return 0;
    }
    return Store(static_cast<const unsigned char*>(buffer), count);
}

uint32_t BaseFile::Store(const unsigned char* bytes, uint32_t count)
{
    WriteBehind* behind = Behind();
    if (behind) {
        if (const std::optional<uint32_t> collected = behind->Collect(bytes, count)) {
            return *collected;
        }
    }
    const uint32_t stored = WritePieces(bytes, count);
    if (behind) {
        behind->WroteThrough(count, stored);
    }
    return stored;
}

uint32_t BaseFile::WritePieces(const unsigned char* bytes, uint32_t count)
{
    uint32_t total = 0;
    for (uint32_t done = 0; count > 0;) {
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(count, kPieceSize));
        total += handler->Write(bytes + done, piece, handle);
        count -= piece;
        done += piece;
    }
    return total;
}

void BaseFile::StopBuffering()
{
    cache_ = std::monostate{};
}

bool BaseFile::BufferWrites(uint32_t capacity)
{
    if (WriteBehind* behind = Behind(); behind && !behind->Flush()) {
        return false;
    }
    if (ReadAhead* ahead = Ahead(); ahead && !ahead->Sync()) {
        return false;
    }
    StopBuffering();
    if (capacity == 0 || status != 0) {
        return capacity == 0;
    }
    if (!cache_.emplace<WriteBehind>(*handler, handle).Reserve(capacity)) {
        StopBuffering();
        return false;
    }
    return true;
}

bool BaseFile::BufferReads(uint32_t capacity)
{
    if (status != 0) {
        return capacity == 0;
    }
    // Until the handle stands where the reader does, ending would make the
    // next read come from the wrong place.
    if (ReadAhead* ahead = Ahead(); ahead && !ahead->Sync()) {
        return false;
    }
    if (capacity == 0) {
        // Ends the read-ahead only: a write-behind stays on.
        if (Ahead()) {
            StopBuffering();
        }
        return true;
    }
    if (WriteBehind* behind = Behind(); mode != kOpenRead || (behind && !behind->Flush())) {
        return false;
    }
    StopBuffering();
    if (!cache_.emplace<ReadAhead>(*handler, handle).Start(capacity)) {
        StopBuffering();
        return false;
    }
    return true;
}

int32_t BaseFile::Seek(int32_t offset, int16_t whence)
{
    if (status != 0) {
        return 0;
    }
    if (ReadAhead* ahead = Ahead()) {
        const int32_t position = ahead->Seek(offset, whence);
        if (ahead->Ended()) {
            StopBuffering();
        }
        return position;
    }
    if (WriteBehind* behind = Behind()) {
        return behind->Seek(offset, whence);
    }
    return handler->Seek(handle, offset, whence);
}

bool BaseFile::Sync()
{
    if (status != 0) {
        return false;
    }
    if (WriteBehind* behind = Behind(); behind && !behind->Flush()) {
        return false;
    }
    return handler->Sync(handle) == 1 && handler->GetError() == 0;
}

void BaseFile::StartSync()
{
    if (status == 0) {
        handler->StartSync(handle);
    }
}

int32_t BaseFile::Size()
{
    const int32_t position = Seek(0, kSeekCurrent);
    const int32_t end = Seek(0, kSeekEnd);
    Seek(position, kSeekStart);
    return end;
}

int16_t BaseFile::RefreshStatus()
{
    if (status == 0) {
        status = handler->GetError();
    }
    return status;
}

void BaseFile::ReportError(const char* text)
{
    ERR_Fatal("Filename:%s - Error:%s", fileName, text);
}

void BaseFile::CopyRange(int32_t sourceOffset, int32_t destinationOffset, int32_t length, BaseFile* source)
{
    if (length <= 0) {
        return;
    }
    if (!source) {
        source = this;
    }
    if (source == this && sourceOffset == destinationOffset) {
        return;
    }

    int32_t piece = std::min(length, kCopyBufferSize);
    std::unique_ptr<unsigned char[]> buffer;
    for (;;) {
        const auto bytes = static_cast<size_t>(piece);
        if (!activeFaultPlan || activeFaultPlan->AllowCopyBuffer(bytes)) {
            buffer.reset(new (std::nothrow) unsigned char[bytes]);
        }
        if (buffer) {
            break;
        }
        piece /= 2;
        if (piece == 0) {
            ERR_OutOfMemory();
        }
    }

    // The destination overlaps the source from behind: copying forwards would
    // overwrite bytes before they are read.
    const bool backwards = source == this && sourceOffset < destinationOffset &&
                           int64_t{destinationOffset} - sourceOffset < length;
    if (backwards) {
        sourceOffset += length - piece;
        destinationOffset += length - piece;
    }
    while (length > 0) {
        const auto bytes = static_cast<uint32_t>(piece);
        // Bytes the source does not deliver are written as zeros, never as
        // whatever the heap held.
        std::memset(buffer.get(), 0, bytes);
        source->Seek(sourceOffset, kSeekStart);
        source->Read(buffer.get(), bytes);
        Seek(destinationOffset, kSeekStart);
        Write(buffer.get(), bytes);
        length -= piece;
        if (backwards) {
            piece = std::min(piece, length);
            sourceOffset -= piece;
            destinationOffset -= piece;
        } else {
            sourceOffset += piece;
            destinationOffset += piece;
            piece = std::min(piece, length);
        }
    }
}

uint32_t BaseFile::ReadAt(int32_t offset, void* buffer, uint32_t count)
{
    if (status != 0) {
        ReportUnusable("Read Error");
    }
    if (WriteBehind* behind = Behind(); behind && !behind->BeforeRead()) {
        return 0;
    }
    // The read-ahead's window and place stay true: the handle does not move.
    return handler->ReadAt(handle, offset, buffer, count);
}

bool BaseFile::BeforePositionedWrite()
{
    WriteBehind* behind = Behind();
    return !behind || behind->Flush();
}

void BaseFile::AfterPositionedWrite()
{
    if (WriteBehind* behind = Behind()) {
        behind->AfterPositionedWrite();
    }
}

uint32_t BaseFile::WriteGather(const FilePiece* pieces, uint16_t count)
{
    if (status != 0) {
        ReportUnusable("Write Error");
    }
    if (mode == kOpenRead || !BeforePositionedWrite()) {
        return 0;
    }
    const uint32_t stored = handler->WriteGather(handle, pieces, count);
    AfterPositionedWrite();
    return stored;
}

uint32_t BaseFile::WriteAt(int32_t offset, const void* buffer, uint32_t count)
{
    const FilePiece piece{offset, buffer, count};
    return WriteGather(&piece, 1);
}

int16_t BaseFile::ReadByte()
{
    if (status != 0) {
        return 0;
    }
    if (WriteBehind* behind = Behind(); behind && !behind->BeforeRead()) {
        return 0;
    }
    unsigned char byte = 0;
    if (!ReadAheadFits(1)) {
        RefreshStatus();
        return 0;
    }
    ReadPieces(&byte, 1);
    if (RefreshStatus() != 0) {
        byte = 0;
    }
    return static_cast<int16_t>(static_cast<int8_t>(byte));
}

void BaseFile::WriteByte(uint8_t byte)
{
    if (status == 0 && mode != kOpenRead) {
        Store(&byte, 1);
    }
}

void BaseFile::Rename(const char* newPath)
{
    if (status == 0) {
        Close();
        handler->Rename(fileName, newPath);
        // Reopening after a failed rename would open (or, in mode 2, create)
        // whatever the new path names, as if the rename had worked.
        if (const int16_t error = handler->GetError(); error != 0) {
            status = error;
            return;
        }
        Open(newPath, mode, &dosFileHandler);
    }
    RefreshStatus();
}
