#include "file/basefile.h"

#include "core/error.h"
#include "file/faultplan.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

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
    if (mode == 0 && (!fits || !CanOpen(path)) && mustExist) {
        ReportError("File does not exist");
    }
    if (!fits) {
        status = kDosPathNotFound;
        return status;
    }
    // Only a file that is not there is created: the create cuts an existing
    // file to nothing, so a probe that failed for any other reason (a
    // passing fault, too many open files) must not lead to it.
    if (mode == 2 && !CanOpen(path) && lastProbeError_ == kDosFileNotFound) {
        status = 0;
        handle = handler->Create(fileName);
        RefreshStatus();
        Close();
    }
    status = 0;
    handle = handler->Open(path, mode);
    return RefreshStatus();
}

bool BaseFile::CanOpen(const char* path)
{
    int16_t probe = handler->Open(path, 0);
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
        const bool flushed = pending_ == 0 || FlushPending();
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
        ReportError("Read Error");
    }
    if (writeCapacity_ > 0) {
        if (pending_ > 0 && !FlushPending()) {
            return 0;
        }
        ForgetPlace();
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint32_t total = 0;
    uint32_t done = 0;
    // Every piece is asked for, also after one came back short.
    while (count > 0) {
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(count, kPieceSize));
        total += handler->Read(bytes + done, piece, handle);
        count -= piece;
        done += piece;
    }
    return total;
}

uint32_t BaseFile::Write(const void* buffer, uint32_t count)
{
    if (status != 0) {
        ReportError("Write Error");
    }
    if (mode == 0) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return writeCapacity_ > 0 ? BufferedWrite(bytes, count) : WriteThrough(bytes, count);
}

uint32_t BaseFile::WriteThrough(const unsigned char* bytes, uint32_t count)
{
    uint32_t total = 0;
    uint32_t done = 0;
    while (count > 0) {
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(count, kPieceSize));
        total += handler->Write(bytes + done, piece, handle);
        count -= piece;
        done += piece;
    }
    return total;
}

uint32_t BaseFile::BufferedWrite(const unsigned char* bytes, uint32_t count)
{
    // DOS positions are 32 bits.
    const auto fits = [&] {
        const int64_t at = pending_ > 0 ? pendingAt_ + pending_ : position_;
        return count <= writeCapacity_ - pending_ && at + count <= INT32_MAX;
    };
    // The collected bytes go first, before anything written past them.
    if (pending_ > 0 && !fits() && !FlushPending()) {
        return 0;
    }
    // Only bytes that extend the file wait: then a seek to the end or to
    // where they stop is answered without the handler, and nothing read
    // back can miss them.
    const bool extends = pending_ > 0 || (positionKnown_ && endKnown_ && position_ == end_);
    if (count > 0 && extends && fits()) {
        if (pending_ == 0) {
            pendingAt_ = position_;
        }
        std::memcpy(writeBuffer_.get() + pending_, bytes, count);
        pending_ += count;
        return count;
    }
    const uint32_t total = WriteThrough(bytes, count);
    if (total == count && positionKnown_) {
        position_ += count;
        end_ = std::max(end_, position_);
    } else {
        ForgetPlace();
    }
    return total;
}

bool BaseFile::FlushPending()
{
    const uint32_t count = pending_;
    pending_ = 0;
    for (uint32_t done = 0; done < count;) {
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(count - done, kFlushPieceSize));
        if (handler->Write(writeBuffer_.get() + done, piece, handle) != piece) {
            ForgetPlace();
            return false;
        }
        done += piece;
    }
    position_ = pendingAt_ + count;
    end_ = position_;
    positionKnown_ = true;
    endKnown_ = true;
    return true;
}

void BaseFile::ForgetPlace()
{
    positionKnown_ = false;
    endKnown_ = false;
}

void BaseFile::StopBuffering()
{
    writeBuffer_.reset();
    writeCapacity_ = 0;
    pending_ = 0;
    ForgetPlace();
}

bool BaseFile::BufferWrites(uint32_t capacity)
{
    if (pending_ > 0 && !FlushPending()) {
        return false;
    }
    StopBuffering();
    if (capacity == 0 || status != 0) {
        return capacity == 0;
    }
    writeBuffer_.reset(new (std::nothrow) unsigned char[capacity]);
    if (!writeBuffer_) {
        return false;
    }
    writeCapacity_ = capacity;
    return true;
}

int32_t BaseFile::Seek(int32_t offset, int16_t whence)
{
    if (status != 0) {
        return 0;
    }
    if (pending_ > 0) {
        const int64_t collectedEnd = pendingAt_ + pending_;
        const bool known = whence == kSeekStart || whence == kSeekCurrent || whence == kSeekEnd;
        const int64_t target = whence == kSeekStart ? offset : collectedEnd + offset;
        if (known && target == collectedEnd) {
            return static_cast<int32_t>(collectedEnd);
        }
        // A failed seek answers 0 and leaves the write's error to be asked.
        if (!FlushPending()) {
            return 0;
        }
    }
    const int32_t position = handler->Seek(handle, offset, whence);
    if (writeCapacity_ > 0) {
        // A failed seek answers 0, which is never the end of a file worth
        // collecting for; so 0 teaches nothing.
        if (position == 0 || (whence != kSeekStart && whence != kSeekCurrent && whence != kSeekEnd)) {
            ForgetPlace();
        } else {
            positionKnown_ = true;
            position_ = position;
            if (whence == kSeekEnd) {
                endKnown_ = true;
                end_ = int64_t{position} - offset;
            }
        }
    }
    return position;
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
    ERR_Fatal("BASEFILE", 351, "Filename:%s - Error:%s", fileName, text);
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
            ERR_OutOfMemory("BASEFILE", 460);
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

int16_t BaseFile::ReadByte()
{
    if (status != 0) {
        return 0;
    }
    if (writeCapacity_ > 0) {
        if (pending_ > 0 && !FlushPending()) {
            return 0;
        }
        ForgetPlace();
    }
    unsigned char byte = 0;
    handler->Read(&byte, 1, handle);
    if (RefreshStatus() != 0) {
        byte = 0;
    }
    return static_cast<int16_t>(static_cast<int8_t>(byte));
}

void BaseFile::WriteByte(uint8_t byte)
{
    if (status == 0 && mode != 0) {
        if (writeCapacity_ > 0) {
            BufferedWrite(&byte, 1);
        } else {
            handler->Write(&byte, 1, handle);
        }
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
