#pragma once
// Test seam: a handler that passes every call on to another one and keeps a
// log of what was asked, so tests can see counts and buffer positions.
#include "file/faultplan.h"
#include "file/filehandler.h"

#include <cstdint>
#include <string>
#include <vector>

struct RecordedCall {
    FileCall call = FileCall::Open;
    std::string path;            // Open, Create, Delete, SyncFolder, Exists; Rename: the old path
    std::string newPath;         // Rename; Exists of SameFile: the second path
    const void* buffer = nullptr; // Read, Write; of a gathered write the first piece's
    uint32_t count = 0;          // Read, Write, Copy: the bytes asked for, all pieces together
    int16_t handle = 0;          // Close, Read, Write, Seek, Sync, Truncate; Copy: the source
    int16_t toHandle = 0;        // Copy: the destination
    int16_t mode = 0;            // Open
    int32_t offset = 0;          // Seek, positioned calls (of a gathered write the first piece's); Truncate: the length
    int32_t toOffset = 0;        // Copy: where the bytes go
    bool positioned = false;     // Read, Write: at an offset, the handle left where it stood
    bool view = false;           // Read: a view of the bytes, not a copy into buffer
    uint16_t pieces = 0;         // a gathered write's pieces
    int16_t whence = 0;          // Seek
    // A path service, logged under the call the fault seam counts it as
    // (CreateNewFile: Create; ReplaceFile: Rename; the probes and lookups:
    // Exists); empty for the others.
    std::string service;
    int32_t result = 0;
};

class RecordingHandler final : public FileHandler {
public:
    explicit RecordingHandler(FileHandler& inner = dosFileHandler) : inner_(inner) {}

    int16_t Open(const char* path, int16_t mode) override;
    int16_t Create(const char* path) override;
    int16_t Close(int16_t handle) override;
    int16_t Delete(const char* path) override;
    uint16_t Read(void* buffer, uint16_t count, int16_t handle) override;
    uint16_t Write(const void* buffer, uint16_t count, int16_t handle) override;
    int32_t Seek(int16_t handle, int32_t offset, int16_t whence) override;
    int16_t GetError() override { return inner_.GetError(); }
    int16_t IsShortRead() override { return inner_.IsShortRead(); }
    int16_t Rename(const char* oldPath, const char* newPath) override;
    int16_t Sync(int16_t handle) override;
    int16_t Truncate(int16_t handle, int32_t length) override;
    int16_t SyncFolder(const char* path) override;
    uint32_t ReadAt(int16_t handle, int32_t offset, void* buffer, uint32_t count) override;
    uint32_t WriteGather(int16_t handle, const FilePiece* pieces, uint16_t count) override;
    uint32_t CopyRange(int16_t from, int32_t fromOffset, int16_t to, int32_t toOffset, uint32_t count) override;
    int16_t View(int16_t handle, int32_t offset, uint32_t count, FileView& view) override;
    int16_t CreateNewFile(const char* path) override;
    int16_t ReplaceFile(const char* oldPath, const char* newPath) override;
    int16_t FileExists(const char* path) override;
    int16_t PathError(const char* path) override;
    std::string AbsolutePath(const char* path) override;
    bool SameFile(const char* first, const char* second) override;
    void StartSync(int16_t handle) override { inner_.StartSync(handle); }
    void Reserve(int16_t handle, int32_t offset, uint32_t count) override { inner_.Reserve(handle, offset, count); }

    size_t Count(FileCall call) const;
    // The calls of one kind, in order.
    std::vector<RecordedCall> Calls(FileCall call) const;
    void Clear() { log.clear(); }

    std::vector<RecordedCall> log;

private:
    FileHandler& inner_;
};
