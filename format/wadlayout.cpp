/*
 * Reads a WAD's layout in steps that each rest on the one before: the length shows whether a
 * header fits, and the header and length together bound the directory before it is read. The first
 * result other than read ends the work and goes back to the caller.
 */
#include "format/wadlayout.h"

namespace {
bool ReadAt(FileHandler& handler, int16_t handle, int32_t offset, void* buffer, uint32_t size)
{
    // An empty read succeeds without a file call, so a directory of no records does too; a short
    // count fails even when no error is set.
    return size == 0 || (handler.ReadAt(handle, offset, buffer, size) == size && handler.GetError() == 0);
}
} // namespace

LayoutRead WAD_ReadHeader(FileHandler& handler, int16_t handle, WadLayout& layout)
{
    layout.length = handler.Seek(handle, 0, kSeekEnd);
    if (handler.GetError() != 0 || layout.length < 0) {
        return LayoutRead::failed;
    }
    if (layout.length < static_cast<int32_t>(kWadHeaderSize)) {
        return LayoutRead::outside;
    }
    if (!ReadAt(handler, handle, 0, layout.raw, kWadHeaderSize)) {
        return LayoutRead::failed;
    }
    layout.header = WAD_DecodeHeader(layout.raw);
    return LayoutRead::read;
}

LayoutRead WAD_ReadDirectory(FileHandler& handler, int16_t handle, const WadHeader& header, int64_t length,
                             uint8_t* directory)
{
    if (!WAD_DirectoryInside(header, length)) {
        return LayoutRead::outside;
    }
    return ReadAt(handler, handle, header.directoryOffset, directory, header.recordCount * kWadRecordSize)
               ? LayoutRead::read
               : LayoutRead::failed;
}

LayoutRead WAD_ReadLayout(FileHandler& handler, int16_t handle, WadLayout& layout, std::vector<uint8_t>& directory)
{
    if (const LayoutRead read = WAD_ReadHeader(handler, handle, layout); read != LayoutRead::read) {
        return read;
    }
    // Tested before the resize, not only in WAD_ReadDirectory, because recordCount comes from the
    // file and sets how much is allocated.
    if (!WAD_DirectoryInside(layout.header, layout.length)) {
        return LayoutRead::outside;
    }
    directory.resize(size_t{layout.header.recordCount} * kWadRecordSize);
    return WAD_ReadDirectory(handler, handle, layout.header, layout.length, directory.data());
}

std::vector<std::string> WAD_NameFields(const uint8_t* directory, uint32_t count)
{
    std::vector<std::string> names;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Entry 2's name starts at 2 * kWadRecordSize + 8; the explicit length keeps zero bytes in
        // the string.
        names.emplace_back(reinterpret_cast<const char*>(directory + size_t{i} * kWadRecordSize + 8), 8);
    }
    return names;
}

bool WAD_ReadNameFields(FileHandler& handler, int16_t handle, std::vector<std::string>& names)
{
    WadLayout layout;
    std::vector<uint8_t> directory;
    if (WAD_ReadLayout(handler, handle, layout, directory) != LayoutRead::read) {
        return false;
    }
    // Assigned only after a whole read, so on failure the caller's names stay unchanged.
    names = WAD_NameFields(directory.data(), layout.header.recordCount);
    return true;
}
