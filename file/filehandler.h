#pragma once
// The exit-list owner's counter lives in this header chain; it must be built
// before dosFileHandler, whatever the link order.
#include "core/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One piece of a gathered write: size bytes from bytes, to go at offset.
struct FilePiece {
    int32_t offset = 0;
    const void* bytes = nullptr;
    uint32_t size = 0;
};

// A read-only view of bytes of an open file: the file's own pages where the
// host can map them, else a copy read into memory. Released when it goes.
class FileView {
public:
    FileView() = default;
    ~FileView() { Release(); }
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    const uint8_t* Bytes() const { return bytes_; }
    uint32_t Size() const { return size_; }
    void Release();

private:
    friend class DosFileHandler;
    // The mapped pages the bytes lie in, shared with the views around them.
    std::shared_ptr<const void> mapping_;
    std::unique_ptr<uint8_t[]> copy_;
    const uint8_t* bytes_ = nullptr;
    uint32_t size_ = 0;
};

// Runs read(context), which reads the bytes of views. When a view's file is
// cut short under it by someone else (the host's bus error), read is cut
// short and false comes back, with kDosGeneralFailure left, instead of the
// end of the process. read must hold nothing that needs freeing.
bool ReadViews(bool (*read)(void* context), void* context);

// One operation per file service, in the slot order the file objects know.
// Failures are never reported here: a call returns 0 and leaves its DOS error
// code in lastError, which the caller collects with GetError.
// Four groups: the DOS services BaseFile's sequential reads and writes are
// made of (Open to SyncFolder); the positioned calls the journal moves its
// bytes with (ReadAt to View); the path services; the hints.
class FileHandler {
public:
    virtual int16_t Open(const char* path, int16_t mode) = 0;
    virtual int16_t Create(const char* path) = 0;
    virtual int16_t Close(int16_t handle) = 0;
    virtual int16_t Delete(const char* path) = 0;
    virtual uint16_t Read(void* buffer, uint16_t count, int16_t handle) = 0;
    virtual uint16_t Write(const void* buffer, uint16_t count, int16_t handle) = 0;
    virtual int32_t Seek(int16_t handle, int32_t offset, int16_t whence) = 0;
    virtual int16_t GetError() = 0;
    virtual int16_t IsShortRead() = 0;
    virtual int16_t Rename(const char* oldPath, const char* newPath) = 0;
    // The file's data and length made durable (1), or 0 with the error.
    virtual int16_t Sync(int16_t handle) = 0;
    // The file cut back (or extended) to length bytes: 1, or 0 with the error.
    virtual int16_t Truncate(int16_t handle, int32_t length) = 0;
    // The names of the folder that holds path (a file's) made durable: its
    // creates, renames and deletes so far (1), or 0 with the error. A folder
    // the file system cannot sync (or this process cannot read) counts as
    // synced: its names are then as durable as that file system keeps them.
    virtual int16_t SyncFolder(const char* path) = 0;
    // The positioned calls leave the handle where it stands. Offsets are
    // DOS positions (from 0, 32 bits); a count is not held to 16 bits.
    // Up to count bytes from offset: fewer only at the end of the file
    // (kDosHandleEof left), or 0 with the error.
    virtual uint32_t ReadAt(int16_t handle, int32_t offset, void* buffer, uint32_t count) = 0;
    // The pieces, in order, each at its own offset; pieces that follow each
    // other in the file go out together. The count of bytes stored: fewer
    // than all is a failure (a full disk), its error left, as for Write.
    virtual uint32_t WriteGather(int16_t handle, const FilePiece* pieces, uint16_t count) = 0;
    // count bytes from one file to another, in the kernel where it can, else
    // through memory. The count copied: fewer than asked is a failure of the
    // destination, except when the source ends first (kDosHandleEof left).
    // Ranges of one file must not overlap.
    virtual uint32_t CopyRange(int16_t from, int32_t fromOffset, int16_t to, int32_t toOffset, uint32_t count) = 0;
    // All count bytes from offset as a view, without passing them through
    // a buffer: 1, or 0 with the error (kDosHandleEof when the file ends
    // first). Counted as a read; the view stays good after the handle closes.
    virtual int16_t View(int16_t handle, int32_t offset, uint32_t count, FileView& view) = 0;
    // The path services. Makes the file, empty, only where nothing of that
    // name exists yet (the DOS "create new file" service): 0 on success,
    // kDosFileExists when the name is taken (also by a link to nowhere), else
    // the DOS code; the code is also left in lastError. Whatever held the
    // name before is never touched.
    virtual int16_t CreateNewFile(const char* path) = 0;
    // Puts the file oldPath in the place of newPath in one step, replacing a
    // file of that name (the rename that DOS lacks): a reader finds either
    // the old file or the new one, never none. 0 on success, else the DOS
    // code, which is also left in lastError.
    virtual int16_t ReplaceFile(const char* oldPath, const char* newPath) = 0;
    // 1 when the path names an existing file or directory, else 0; lastError
    // is left alone.
    virtual int16_t FileExists(const char* path) = 0;
    // 0 when the path names something that exists, else the DOS code of why
    // it cannot be reached (the file or a folder on the way is missing, ...);
    // lastError is left alone.
    virtual int16_t PathError(const char* path) = 0;
    // The path resolved and made absolute (from the working directory), so
    // that it names the same file after the working directory or the path
    // typed changed.
    virtual std::string AbsolutePath(const char* path) = 0;
    // True when both paths resolve to one existing file.
    virtual bool SameFile(const char* first, const char* second) = 0;

    // A hint: what was written so far starts out to the disk, so that the
    // Sync to come has less to wait for. Nothing to fail and nothing
    // changed, so not a call the fault seam sees.
    virtual void StartSync(int16_t handle) = 0;
    // A hint: room for count bytes from offset is set aside ahead of the
    // writes that will fill them, which the file system then places at once.
    // The file's length stays; a failure shows in the writes, if at all.
    virtual void Reserve(int16_t handle, int32_t offset, uint32_t count) = 0;

    // One piece of WriteGather.
    uint32_t WriteAt(int16_t handle, int32_t offset, const void* buffer, uint32_t count)
    {
        const FilePiece piece{offset, buffer, count};
        return WriteGather(handle, &piece, 1);
    }

protected:
    FileHandler() = default;
    // Not virtual and not public: handlers are never deleted through this
    // interface, and the static one must stay usable while statics go down.
    ~FileHandler() = default;
    FileHandler(const FileHandler&) = default;
    FileHandler& operator=(const FileHandler&) = default;
};

// Open/Seek mode values the callers pass.
constexpr int16_t kOpenRead = 0;
constexpr int16_t kOpenWrite = 1;
constexpr int16_t kOpenReadWrite = 2;
constexpr int16_t kSeekStart = 0;
constexpr int16_t kSeekCurrent = 1;
constexpr int16_t kSeekEnd = 2;

// DOS error codes this host produces.
constexpr int16_t kDosFileNotFound = 2;
constexpr int16_t kDosPathNotFound = 3;
constexpr int16_t kDosTooManyOpenFiles = 4;
constexpr int16_t kDosAccessDenied = 5;
constexpr int16_t kDosInvalidHandle = 6;
constexpr int16_t kDosInvalidAccess = 12;
constexpr int16_t kDosGeneralFailure = 31;
constexpr int16_t kDosHandleEof = 38;
constexpr int16_t kDosFileExists = 80;
constexpr int16_t kDosInvalidFunction = 1;

// The DOS file services, mapped onto this host's (see dosfile_posix.cpp).
class DosFileHandler final : public FileHandler {
public:
    constexpr DosFileHandler() = default;

    int16_t Open(const char* path, int16_t mode) override;
    int16_t Create(const char* path) override;
    int16_t Close(int16_t handle) override;
    int16_t Delete(const char* path) override;
    uint16_t Read(void* buffer, uint16_t count, int16_t handle) override;
    uint16_t Write(const void* buffer, uint16_t count, int16_t handle) override;
    int32_t Seek(int16_t handle, int32_t offset, int16_t whence) override;
    int16_t GetError() override;
    int16_t IsShortRead() override;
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
    void StartSync(int16_t handle) override;
    void Reserve(int16_t handle, int32_t offset, uint32_t count) override;
};

// The outcome of the last DOS call: 0 success, else its DOS error code.
extern int16_t lastError;
extern DosFileHandler dosFileHandler;

// Why a file could not be opened, in words a player reads, from the DOS code
// the failed open (or its probe, or the create it made) left.
const char* OpenFailureText(const char* path, int16_t dosError);
// The same for a file that could not be opened for writing or created:
// "Read-only file system" where the file system is mounted so.
const char* WriteFailureText(const char* path, int16_t dosError);
