#pragma once
#include "file/filehandler.h"

#include <cstdint>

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

    static constexpr int kFileNameSize = 48;
    static constexpr uint16_t kPieceSize = 0x8000;
    static constexpr int32_t kCopyBufferSize = 64000;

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
};
