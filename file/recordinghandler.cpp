/*
 * Each logged call is handed to inner_ with its arguments unchanged, and a RecordedCall of it is
 * appended to log with the answer. Entry starts a record and Service adds the name of a path
 * service; the method fills in the remaining fields. Records are appended once inner_ has
 * answered, except for AbsolutePath, so failed calls are logged too. Count and Calls pick records
 * out of the log by kind. Buffers are logged as addresses, not contents, and may be gone by the
 * time the log is looked at.
 */
#include "file/recordinghandler.h"

#include <algorithm>

namespace {
// A null path is logged as an empty string, since a std::string cannot be built from null; inner_
// still gets the null itself. Paths are copied, so the log outlives the caller's strings.
RecordedCall Entry(FileCall kind, const char* path = nullptr, const char* newPath = nullptr)
{
    RecordedCall call;
    call.call = kind;
    call.path = path ? path : "";
    call.newPath = newPath ? newPath : "";
    return call;
}
} // namespace

// The 16-bit answer widens into result and narrows back without loss, negative values included.
int16_t RecordingHandler::Open(const char* path, int16_t mode)
{
    RecordedCall call = Entry(FileCall::Open, path);
    call.mode = mode;
    call.result = inner_.Open(path, mode);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

int16_t RecordingHandler::Create(const char* path)
{
    RecordedCall call = Entry(FileCall::Create, path);
    call.result = inner_.Create(path);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

// The record carries no path. To tie it to a file, follow the log back to the Open or Create that
// answered this handle, as handle numbers can be used again after a close.
int16_t RecordingHandler::Close(int16_t handle)
{
    RecordedCall call = Entry(FileCall::Close);
    call.handle = handle;
    call.result = inner_.Close(handle);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

int16_t RecordingHandler::Delete(const char* path)
{
    RecordedCall call = Entry(FileCall::Delete, path);
    call.result = inner_.Delete(path);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

// count is what was asked and result what was given, so a short read shows as result below count.
// An answer of 65520 stays positive in the 32-bit result, where 16 signed bits would make it -16.
uint16_t RecordingHandler::Read(void* buffer, uint16_t count, int16_t handle)
{
    RecordedCall call = Entry(FileCall::Read);
    call.buffer = buffer;
    call.count = count;
    call.handle = handle;
    call.result = inner_.Read(buffer, count, handle);
    log.push_back(call);
    return static_cast<uint16_t>(call.result);
}

uint16_t RecordingHandler::Write(const void* buffer, uint16_t count, int16_t handle)
{
    RecordedCall call = Entry(FileCall::Write);
    call.buffer = buffer;
    call.count = count;
    call.handle = handle;
    call.result = inner_.Write(buffer, count, handle);
    log.push_back(call);
    return static_cast<uint16_t>(call.result);
}

// offset is logged as passed, still relative to whence; the position reached is in result.
int32_t RecordingHandler::Seek(int16_t handle, int32_t offset, int16_t whence)
{
    RecordedCall call = Entry(FileCall::Seek);
    call.handle = handle;
    call.offset = offset;
    call.whence = whence;
    call.result = inner_.Seek(handle, offset, whence);
    log.push_back(call);
    return call.result;
}

int16_t RecordingHandler::Rename(const char* oldPath, const char* newPath)
{
    RecordedCall call = Entry(FileCall::Rename, oldPath, newPath);
    call.result = inner_.Rename(oldPath, newPath);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

namespace {
// The kind groups a service with its plain call and the name tells them apart: after one Create
// and one CreateNewFile, Count(FileCall::Create) is 2, and only the second record has a service.
RecordedCall Service(FileCall kind, const char* name, const char* path, const char* newPath = nullptr)
{
    RecordedCall call = Entry(kind, path, newPath);
    call.service = name;
    return call;
}
} // namespace

int16_t RecordingHandler::CreateNewFile(const char* path)
{
    RecordedCall call = Service(FileCall::Create, "CreateNewFile", path);
    call.result = inner_.CreateNewFile(path);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

// Counted among the renames, so a test that wants plain Rename calls alone must look for an empty
// service.
int16_t RecordingHandler::ReplaceFile(const char* oldPath, const char* newPath)
{
    RecordedCall call = Service(FileCall::Rename, "ReplaceFile", oldPath, newPath);
    call.result = inner_.ReplaceFile(oldPath, newPath);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

int16_t RecordingHandler::FileExists(const char* path)
{
    RecordedCall call = Service(FileCall::Exists, "FileExists", path);
    call.result = inner_.FileExists(path);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

// Shares its kind with FileExists, AbsolutePath and SameFile; only service separates the four.
int16_t RecordingHandler::PathError(const char* path)
{
    RecordedCall call = Service(FileCall::Exists, "PathError", path);
    call.result = inner_.PathError(path);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

std::string RecordingHandler::AbsolutePath(const char* path)
{
    // Logged before the call, as there is no number to wait for: the answer is a string, and
    // result stays 0.
    log.push_back(Service(FileCall::Exists, "AbsolutePath", path));
    return inner_.AbsolutePath(path);
}

// Neither path is old or new here; newPath merely holds the second one.
bool RecordingHandler::SameFile(const char* first, const char* second)
{
    RecordedCall call = Service(FileCall::Exists, "SameFile", first, second);
    const bool same = inner_.SameFile(first, second);
    call.result = same ? 1 : 0;
    log.push_back(call);
    return same;
}

// Counts since the log was last cleared. Read, ReadAt and View all count as FileCall::Read, and
// Write and WriteGather as FileCall::Write; positioned and view tell them apart.
size_t RecordingHandler::Count(FileCall call) const
{
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [call](const RecordedCall& c) { return c.call == call; }));
}

// The records are copies, so they stay valid when later calls grow the log or Clear empties it.
std::vector<RecordedCall> RecordingHandler::Calls(FileCall call) const
{
    std::vector<RecordedCall> calls;
    std::copy_if(log.begin(), log.end(), std::back_inserter(calls),
                 [call](const RecordedCall& c) { return c.call == call; });
    return calls;
}

int16_t RecordingHandler::Sync(int16_t handle)
{
    RecordedCall call = Entry(FileCall::Sync);
    call.handle = handle;
    call.result = inner_.Sync(handle);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

int16_t RecordingHandler::Truncate(int16_t handle, int32_t length)
{
    RecordedCall call = Entry(FileCall::Truncate);
    call.handle = handle;
    // The new length goes into offset, as the record has no field of its own for it.
    call.offset = length;
    call.result = inner_.Truncate(handle, length);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

int16_t RecordingHandler::SyncFolder(const char* path)
{
    RecordedCall call = Entry(FileCall::SyncFolder, path);
    call.result = inner_.SyncFolder(path);
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}

// One record however many bytes are asked for. An answer above 2147483647 is negative in the log,
// 3000000000 becoming -1294967296, but the cast back gives the caller the right number.
uint32_t RecordingHandler::ReadAt(int16_t handle, int32_t offset, void* buffer, uint32_t count)
{
    RecordedCall call = Entry(FileCall::Read);
    call.buffer = buffer;
    call.count = count;
    call.handle = handle;
    call.offset = offset;
    call.positioned = true;
    call.result = static_cast<int32_t>(inner_.ReadAt(handle, offset, buffer, count));
    log.push_back(call);
    return static_cast<uint32_t>(call.result);
}

uint32_t RecordingHandler::WriteGather(int16_t handle, const FilePiece* pieces, uint16_t count)
{
    RecordedCall call = Entry(FileCall::Write);
    call.handle = handle;
    call.positioned = true;
    call.pieces = count;
    // Without pieces there is no first one to look at: buffer stays null and offset 0, and the
    // call is still passed on and logged.
    if (count > 0 && pieces) {
        call.buffer = pieces[0].bytes;
        call.offset = pieces[0].offset;
    }
    // The sizes are added up, so pieces of 100, 200 and 50 bytes make one record with count 350
    // and pieces 3.
    for (uint16_t i = 0; pieces && i < count; ++i) {
        call.count += pieces[i].size;
    }
    call.result = static_cast<int32_t>(inner_.WriteGather(handle, pieces, count));
    log.push_back(call);
    return static_cast<uint32_t>(call.result);
}

// One record covers both sides: handle and offset are the source, toHandle and toOffset the
// destination.
uint32_t RecordingHandler::CopyRange(int16_t from, int32_t fromOffset, int16_t to, int32_t toOffset, uint32_t count)
{
    RecordedCall call = Entry(FileCall::Copy);
    call.handle = from;
    call.offset = fromOffset;
    call.toHandle = to;
    call.toOffset = toOffset;
    call.count = count;
    call.positioned = true;
    call.result = static_cast<int32_t>(inner_.CopyRange(from, fromOffset, to, toOffset, count));
    log.push_back(call);
    return static_cast<uint32_t>(call.result);
}

int16_t RecordingHandler::View(int16_t handle, int32_t offset, uint32_t count, FileView& view)
{
    RecordedCall call = Entry(FileCall::Read);
    call.handle = handle;
    call.offset = offset;
    call.count = count;
    call.positioned = true;
    call.view = true;
    call.result = inner_.View(handle, offset, count, view);
    // Taken only after the call, because it is inner_ that fills in the view; before it, the
    // address would be that of whatever view held earlier.
    call.buffer = view.Bytes();
    log.push_back(call);
    return static_cast<int16_t>(call.result);
}
