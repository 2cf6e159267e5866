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
    if (!ReadAheadFits(count)) {
        return 0;
    }
    // Every piece is asked for, also after one came back short.
    while (count > 0) {
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(count, kPieceSize));
        total += readCapacity_ > 0 ? ReadAheadPiece(bytes + done, piece)
                                   : handler->Read(bytes + done, piece, handle);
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
    EndReadAhead();
}

bool BaseFile::BufferWrites(uint32_t capacity)
{
    if (pending_ > 0 && !FlushPending()) {
        return false;
    }
    if (readCapacity_ > 0 && !SyncHandle()) {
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

bool BaseFile::BufferReads(uint32_t capacity)
{
    if (status != 0) {
        return capacity == 0;
    }
    // Until the handle stands where the reader does, ending would make the
    // next read come from the wrong place.
    if (readCapacity_ > 0 && !SyncHandle()) {
        return false;
    }
    if (capacity == 0) {
        EndReadAhead();
        return true;
    }
    if (mode != kOpenRead || (pending_ > 0 && !FlushPending())) {
        return false;
    }
    StopBuffering();
    const int32_t at = handler->Seek(handle, 0, kSeekCurrent);
    if (PeekError() != 0 || at < 0) {
        return false;
    }
    const uint32_t kept = std::min<uint32_t>(capacity, kReadAheadPieceSize);
    readBuffer_.reset(new (std::nothrow) unsigned char[kept]);
    if (!readBuffer_) {
        return false;
    }
    readCapacity_ = kept;
    readAt_ = at;
    handleAt_ = at;
    handleKnown_ = true;
    windowAt_ = at;
    windowLength_ = 0;
    return true;
}

void BaseFile::EndReadAhead()
{
    readBuffer_.reset();
    readCapacity_ = 0;
    windowLength_ = 0;
    handleKnown_ = false;
}

int16_t BaseFile::PeekError()
{
    // Every handler ends in the DOS services, which keep it in lastError.
    const int16_t error = handler->GetError();
    lastError = error;
    return error;
}

bool BaseFile::SyncHandle()
{
    if (handleKnown_ && handleAt_ == readAt_) {
        return true;
    }
    handleKnown_ = false;
    handler->Seek(handle, static_cast<int32_t>(readAt_), kSeekStart);
    if (PeekError() != 0) {
        return false;
    }
    handleKnown_ = true;
    handleAt_ = readAt_;
    return true;
}

bool BaseFile::ReadAheadFits(uint32_t count)
{
    // DOS positions are 32 bits: past them the file reads on unbuffered,
    // from where the reader stands.
    if (readCapacity_ == 0 || readAt_ + count <= INT32_MAX) {
        return true;
    }
    if (!SyncHandle()) {
        return false;
    }
    EndReadAhead();
    return true;
}

uint16_t BaseFile::ReadAheadPiece(unsigned char* bytes, uint16_t count)
{
    const int64_t windowEnd = windowAt_ + windowLength_;
    uint16_t served = 0;
    if (readAt_ >= windowAt_ && readAt_ < windowEnd) {
        served = static_cast<uint16_t>(std::min<int64_t>(count, windowEnd - readAt_));
        std::memcpy(bytes, readBuffer_.get() + (readAt_ - windowAt_), served);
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
    if (!handleKnown_ || handleAt_ != from) {
        handleKnown_ = false;
        handler->Seek(handle, static_cast<int32_t>(from), kSeekStart);
        if (PeekError() != 0) {
            return 0;
        }
        handleAt_ = from;
        handleKnown_ = true;
    }
    uint16_t got = 0;
    if (rest >= readCapacity_) {
        got = handler->Read(bytes + served, rest, handle);
        if (got < rest && handler->IsShortRead() == 0) {
            handleKnown_ = false;
            return 0;
        }
        handleAt_ = from + got;
    } else {
        windowLength_ = 0;
        const auto room = static_cast<uint16_t>(std::min<int64_t>(readCapacity_, INT32_MAX - from));
        const uint16_t filled = handler->Read(readBuffer_.get(), room, handle);
        if (filled < room && handler->IsShortRead() == 0) {
            handleKnown_ = false;
            return 0;
        }
        windowAt_ = from;
        windowLength_ = filled;
        handleAt_ = from + filled;
        got = std::min(rest, filled);
        std::memcpy(bytes + served, readBuffer_.get(), got);
    }
    readAt_ = from + got;
    const auto total = static_cast<uint16_t>(served + got);
    lastError = total == count ? 0 : kDosHandleEof;
    return total;
}

int32_t BaseFile::ReadAheadSeek(int32_t offset, int16_t whence)
{
    const bool known = whence == kSeekStart || whence == kSeekCurrent;
    const int64_t target = whence == kSeekStart ? offset : readAt_ + offset;
    if (known && (target == readAt_ || (handleKnown_ && target == handleAt_) ||
                  (target >= windowAt_ && target <= windowAt_ + windowLength_))) {
        readAt_ = target;
        lastError = 0;
        return static_cast<int32_t>(target);
    }
    int32_t position = 0;
    if (whence == kSeekCurrent && target >= 0 && target <= INT32_MAX) {
        // The handle need not stand where the reader does.
        position = handler->Seek(handle, static_cast<int32_t>(target), kSeekStart);
    } else if (whence == kSeekStart || whence == kSeekEnd || SyncHandle()) {
        position = handler->Seek(handle, offset, whence);
    } else {
        return 0;
    }
    if (PeekError() != 0) {
        handleKnown_ = false;
        return position;
    }
    if (position < 0) {
        // Past what 32 bits hold: the handle stands where the reader does.
        EndReadAhead();
        return position;
    }
    readAt_ = position;
    handleAt_ = position;
    handleKnown_ = true;
    return position;
}

int32_t BaseFile::Seek(int32_t offset, int16_t whence)
{
    if (status != 0) {
        return 0;
    }
    if (readCapacity_ > 0) {
        return ReadAheadSeek(offset, whence);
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

bool BaseFile::Sync()
{
    if (status != 0 || (pending_ > 0 && !FlushPending())) {
        return false;
    }
    return handler->Sync(handle) == 1 && handler->GetError() == 0;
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
    if (!ReadAheadFits(1)) {
        RefreshStatus();
        return 0;
    }
    if (readCapacity_ > 0) {
        ReadAheadPiece(&byte, 1);
    } else {
        handler->Read(&byte, 1, handle);
    }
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
