#pragma once
#include "file/basefile.h"

#include <cstdint>

// A write that stores less than it was given (a full disk) must not pass
// for done: the directory or index written next would claim data the file
// does not hold. A read-only file writes nothing by design and is left be.
inline uint32_t FMT_WriteAll(BaseFile& file, const void* buffer, uint32_t size)
{
    const uint32_t written = file.Write(buffer, size);
    if (written != size && file.mode != 0) {
        file.ReportError("Write Error");
    }
    return written;
}

// A seek that failed leaves the file wherever it stood, and the position it
// answers says so only sometimes: the handler's error says it always.
inline bool FMT_SeekTo(BaseFile& file, int32_t offset)
{
    if (file.status != 0) {
        return false;
    }
    const int32_t position = file.Seek(offset, kSeekStart);
    return file.handler->GetError() == 0 && position == offset;
}

// The file's length; false when the seek failed.
inline bool FMT_End(BaseFile& file, int32_t& end)
{
    if (file.status != 0) {
        return false;
    }
    end = file.Seek(0, kSeekEnd);
    return file.handler->GetError() == 0 && end >= 0;
}

inline bool FMT_ReadAt(BaseFile& file, int32_t offset, void* buffer, uint32_t size)
{
    return size == 0 || (FMT_SeekTo(file, offset) && file.Read(buffer, size) == size);
}

inline bool FMT_WriteAt(BaseFile& file, int32_t offset, const void* buffer, uint32_t size)
{
    return size == 0 || (FMT_SeekTo(file, offset) && file.mode != 0 && FMT_WriteAll(file, buffer, size) == size);
}

// The pieces in one positioned call, the file's place left where it stood;
// a short write is reported as FMT_WriteAll reports it.
inline bool FMT_WriteGather(BaseFile& file, const FilePiece* pieces, uint16_t count)
{
    uint64_t total = 0;
    for (uint16_t i = 0; i < count; ++i) {
        total += pieces[i].size;
    }
    if (total == 0) {
        return true;
    }
    if (file.status != 0 || file.mode == 0) {
        return false;
    }
    if (total > UINT32_MAX || file.WriteGather(pieces, count) != total) {
        file.ReportError("Write Error");
    }
    return true;
}

// The placement rule of both containers, in one place: data that fit the
// slot's old size go over its old bytes, larger data go to the end of the
// file, and a slot with no place yet gets the end even for no data. The
// answer is where the slot is after the write; no data leave its size.
inline int32_t FMT_PlaceAt(int32_t offset, uint32_t oldSize, uint32_t size, int32_t end)
{
    return offset == 0 || oldSize < size ? end : offset;
}

// Writes a record or an entry under that rule. The slot changes (and
// changed is set) only once the data are wholly written, so a failed call
// leaves a directory that still describes the file.
template <typename Slot>
bool FMT_WriteSlot(BaseFile& file, Slot& slot, const void* buffer, uint32_t size, int16_t& changed)
{
    if (file.status != 0 && size > 0) {
        // A file that is not usable reports the write as it always did.
        FMT_WriteAll(file, buffer, size);
        return false;
    }
    int32_t end = 0;
    const bool toEnd = slot.offset == 0 || slot.size < size;
    if (toEnd && !FMT_End(file, end)) {
        return false;
    }
    const int32_t offset = FMT_PlaceAt(slot.offset, slot.size, size, end);
    if (size == 0) {
        // Nothing written, so nothing for the directory to tell unless
        // something else changes it.
        slot.offset = offset;
        return true;
    }
    // The seek to the end left the file where appended data go.
    const bool written = toEnd ? file.mode != 0 && FMT_WriteAll(file, buffer, size) == size
                               : FMT_WriteAt(file, offset, buffer, size);
    if (!written) {
        return false;
    }
    slot.offset = offset;
    slot.size = size;
    changed = 1;
    return true;
}
