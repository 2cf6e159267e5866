#pragma once
// The journal's own file calls: the handler alone, every call checked, no
// report, no break check, nothing that could stop a playback halfway.
// Shared by the journal's files; not for app/.
#include "file/filehandler.h"

#include <cstdint>
#include <memory>
#include <new>

namespace jrn {

inline std::unique_ptr<uint8_t[]> Bytes(uint32_t size)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
}

// Raw transfers: the handler alone, every call checked.
inline bool RawReadAt(FileHandler& handler, int16_t handle, int32_t offset, void* buffer, uint32_t size)
{
    return size == 0 || (handler.ReadAt(handle, offset, buffer, size) == size && handler.GetError() == 0);
}

inline bool RawWriteAt(FileHandler& handler, int16_t handle, int32_t offset, const void* buffer, uint32_t size)
{
    return size == 0 || (handler.WriteAt(handle, offset, buffer, size) == size && handler.GetError() == 0);
}

inline bool RawLength(FileHandler& handler, int16_t handle, int32_t& length)
{
    length = handler.Seek(handle, 0, kSeekEnd);
    return handler.GetError() == 0 && length >= 0;
}

inline bool RawSync(FileHandler& handler, int16_t handle)
{
    return handler.Sync(handle) == 1 && handler.GetError() == 0;
}

// A handle closed on every way out of a playback step.
class RawHandle {
public:
    RawHandle(FileHandler& handler, const char* path, int16_t mode) : handler_(handler)
    {
        handle_ = handler.Open(path, mode);
        error_ = handler.GetError();
        if (error_ != 0) {
            handle_ = 0;
        }
    }
    ~RawHandle()
    {
        if (handle_ != 0) {
            handler_.Close(handle_);
            handler_.GetError();
        }
    }
    RawHandle(const RawHandle&) = delete;
    RawHandle& operator=(const RawHandle&) = delete;
    bool Open() const { return handle_ != 0; }
    int16_t Get() const { return handle_; }
    // Only a file that is not there has no journal; any other failed open
    // may hide one.
    bool Missing() const { return error_ == kDosFileNotFound || error_ == kDosPathNotFound; }

private:
    FileHandler& handler_;
    int16_t handle_ = 0;
    int16_t error_ = 0;
};

enum class Presence : uint8_t { missing, present, unknown };

inline Presence RawPresent(FileHandler& handler, const char* path)
{
    RawHandle file(handler, path, kOpenRead);
    return file.Open() ? Presence::present : file.Missing() ? Presence::missing : Presence::unknown;
}

// Deleted, or not there to begin with.
inline bool RawRemove(FileHandler& handler, const char* path)
{
    handler.Delete(path);
    const int16_t error = handler.GetError();
    return error == 0 || error == kDosFileNotFound;
}

} // namespace jrn
