#include "file/basefile.h"

#include "core/error.h"
#include "file/faultplan.h"

#include <algorithm>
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
        handler->Close(handle);
        status = 1;
    }
}

uint32_t BaseFile::Read(void* buffer, uint32_t count)
{
    if (status != 0) {
        ReportError("Read Error");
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

int32_t BaseFile::Seek(int32_t offset, int16_t whence)
{
    if (status != 0) {
        return 0;
    }
    return handler->Seek(handle, offset, whence);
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
        handler->Write(&byte, 1, handle);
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
