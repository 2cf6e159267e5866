/*
 * Moves bytes between memory and a WAD or patch set so that a seek, read or write that fails or
 * falls short comes back as false. Record and entry calls take their place from the in-memory
 * directory or index and go through IO_ReadAt or IO_WriteAt, which seek first, so none depends on
 * where the last call left the file position. Record and entry writes only mark the directory or
 * index as changed; IO_WriteDirectory or IO_WriteIndex, run afterwards, puts it in the file. The
 * raw pair works on a bare handle instead.
 */
#include "app/checkedio.h"

#include "format/flexfile.h"
#include "format/wadfile.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {
// The directory or index as the file holds it; null when memory is short.
std::unique_ptr<uint8_t[]> EncodeDirectory(const WadFile& wad, uint32_t& bytes)
{
    const uint32_t count = wad.header.recordCount;
    bytes = count * kWadRecordSize;
    // An empty directory still gets one byte, so that null can mean only that memory ran out.
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
    if (raw) {
        for (uint32_t i = 0; i < count; ++i) {
            WAD_EncodeRecord(wad.directory[i], raw.get() + i * kWadRecordSize);
        }
    }
    return raw;
}
} // namespace

bool IO_SeekTo(BaseFile& file, int32_t offset)
{
    if (file.status != 0) {
        return false;
    }
    // Both tests are needed: the handler's error shows a failed call, the position one that ended
    // somewhere else.
    const int32_t position = file.Seek(offset, kSeekStart);
    return file.handler->GetError() == 0 && position == offset;
}

bool IO_End(BaseFile& file, int32_t& end)
{
    if (file.status != 0) {
        return false;
    }
    end = file.Seek(0, kSeekEnd);
    return file.handler->GetError() == 0 && end >= 0;
}

bool IO_ReadAt(BaseFile& file, int32_t offset, void* buffer, uint32_t size)
{
    // An empty transfer succeeds before any seek, so neither the offset nor the file's status is
    // looked at.
    if (size == 0) {
        return true;
    }
    return IO_SeekTo(file, offset) && file.Read(buffer, size) == size;
}

bool IO_WriteAt(BaseFile& file, int32_t offset, const void* buffer, uint32_t size)
{
    if (size == 0) {
        return true;
    }
    // Each piece's count is summed, so one failed or short piece shows.
    return IO_SeekTo(file, offset) && file.mode != 0 && file.Write(buffer, size) == size;
}

bool IO_ReadRecord(WadFile& wad, void* buffer, int16_t index)
{
    if (index < 0 || static_cast<uint32_t>(index) >= wad.header.recordCount) {
        return false;
    }
    const WadRecord& record = wad.directory[static_cast<size_t>(index)];
    return IO_ReadAt(wad, record.offset, buffer, record.size);
}

bool IO_WriteRecord(WadFile& wad, const void* buffer, uint32_t size, int16_t index)
{
    if (index < 0 || static_cast<uint32_t>(index) >= wad.header.recordCount) {
        return false;
    }
    WadRecord& record = wad.directory[static_cast<size_t>(index)];
    int32_t end = 0;
    // The end is looked up only when it will be used: for an unplaced record, or for data larger
    // than the old size.
    if ((record.offset == 0 || record.size < size) && !IO_End(wad, end)) {
        return false;
    }
    if (record.offset == 0) {
        record.offset = end;
    }
    if (size == 0) {
        return true;
    }
    // A record of 50 bytes at 1000 takes 30 new bytes at 1000, but 80 go to the end of the file.
    // Its size is then 30, so a later write of 50 goes to the end too.
    const int32_t offset = record.size < size ? end : record.offset;
    if (!IO_WriteAt(wad, offset, buffer, size)) {
        return false;
    }
    record.offset = offset;
    record.size = size;
    wad.directoryChanged = 1;
    return true;
}

bool IO_WriteEntry(FlexFile& flex, const void* buffer, uint32_t size, int16_t entry)
{
    if (entry < 0 || entry >= flex.IndexSize()) {
        return false;
    }
    FlexEntry& slot = flex.index[static_cast<size_t>(entry)];
    int32_t end = 0;
    if ((slot.offset == 0 || slot.size < size) && !IO_End(flex, end)) {
        return false;
    }
    if (slot.offset == 0) {
        slot.offset = end;
    }
    if (size == 0) {
        return true;
    }
    // The same choice as for a WAD record: the old place if the data fit the slot's present size,
    // else the end.
    const int32_t offset = slot.size < size ? end : slot.offset;
    if (!IO_WriteAt(flex, offset, buffer, size)) {
        return false;
    }
    slot.offset = offset;
    slot.size = size;
    flex.indexChanged = 1;
    return true;
}

bool IO_WriteDirectory(WadFile& wad)
{
    uint32_t bytes = 0;
    std::unique_ptr<uint8_t[]> raw = EncodeDirectory(wad, bytes);
    if (!raw) {
        return false;
    }
    int32_t offset = wad.header.directoryOffset;
    if (offset == 0 && !IO_End(wad, offset)) {
        return false;
    }
    // The directory goes out before the header that points to it, so a failure while appending it
    // leaves the header in the file unchanged.
    if (!IO_WriteAt(wad, offset, raw.get(), bytes)) {
        return false;
    }
    // The new offset is tried in a copy; wad.header takes it only after both writes succeed.
    WadHeader header = wad.header;
    header.directoryOffset = offset;
    uint8_t rawHeader[kWadHeaderSize];
    WAD_EncodeHeader(header, rawHeader);
    if (!IO_WriteAt(wad, 0, rawHeader, kWadHeaderSize)) {
        return false;
    }
    wad.header.directoryOffset = offset;
    wad.directoryChanged = 0;
    return true;
}

bool IO_WriteIndex(FlexFile& flex)
{
    // A negative index size counts as none, which leaves the header alone to be written.
    const auto count = static_cast<uint32_t>(std::max<int32_t>(flex.IndexSize(), 0));
    const uint32_t bytes = kFlexHeaderSize + count * kFlexEntrySize;
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[bytes]);
    if (!raw) {
        return false;
    }
    FLEX_EncodeHeader(flex.header, raw.get());
    for (uint32_t i = 0; i < count; ++i) {
        FLEX_EncodeEntry(flex.index[i], raw.get() + kFlexHeaderSize + i * kFlexEntrySize);
    }
    // Header and entries go out as one block from offset 0, entry i at kFlexHeaderSize + i *
    // kFlexEntrySize.
    if (!IO_WriteAt(flex, 0, raw.get(), bytes)) {
        return false;
    }
    flex.indexChanged = 0;
    return true;
}

namespace {
bool RawSeek(FileHandler& handler, int16_t handle, int32_t offset)
{
    const int32_t position = handler.Seek(handle, offset, kSeekStart);
    return handler.GetError() == 0 && position == offset;
}
} // namespace

bool IO_RawWriteAt(FileHandler& handler, int16_t handle, int32_t offset, const void* buffer, uint32_t size)
{
    if (!RawSeek(handler, handle, offset)) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint32_t done = 0; done < size;) {
        // The handler is given a 16-bit count, so larger transfers are split into pieces; the
        // single seek above serves them all, as each piece moves the position on.
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(size - done, BaseFile::kPieceSize));
        if (handler.Write(bytes + done, piece, handle) != piece || handler.GetError() != 0) {
            return false;
        }
        done += piece;
    }
    return true;
}

bool IO_RawReadAt(FileHandler& handler, int16_t handle, int32_t offset, void* buffer, uint32_t size)
{
    if (!RawSeek(handler, handle, offset)) {
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t done = 0; done < size;) {
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(size - done, BaseFile::kPieceSize));
        // A short piece, such as at the end of the file, fails the whole read, and the buffer may
        // then be partly filled.
        if (handler.Read(bytes + done, piece, handle) != piece) {
            return false;
        }
        done += piece;
    }
    return true;
}
