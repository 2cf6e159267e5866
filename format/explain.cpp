/*
 * Finds out why a container gave nothing usable by comparing the file's real end with where its
 * header or directory should end, and sets the matching cause. Both functions get that end from
 * FileEnd, which moves the handle there, so a caller that reads on must seek first.
 */
#include "format/explain.h"

#include "core/error.h"
#include "file/filehandler.h"
#include "format/wadfile.h"

namespace {
// Where the file ends, asked of the handler itself: the file's sticky
// status may already say it failed. -1 when it cannot tell.
int32_t FileEnd(BaseFile& file)
{
    if (file.handle == 0 || !file.handler) {
        return -1;
    }
    const int32_t end = file.handler->Seek(file.handle, 0, kSeekEnd);
    file.handler->GetError();
    return end;
}
} // namespace

void FMT_ExplainEmpty(BaseFile& file, uint32_t headerSize, const char* counted)
{
    char shown[BaseFile::kFileNameSize];
    ERR_PrintableCopy(file.fileName, shown, sizeof shown);
    const int32_t end = FileEnd(file);
    if (end == 0) {
        ERR_SetCause("%s is empty.", shown);
    } else if (end > 0 && static_cast<uint32_t>(end) < headerSize) {
        ERR_SetCause("%s is cut short: it ends at byte %d, inside its %u-byte header.", shown, end, headerSize);
    } else {
        // Also reached when the end is unknown (-1), so no length is claimed.
        ERR_SetCause("%s holds no %s.", shown, counted);
    }
}

bool FMT_ExplainCutShort(WadFile& wad)
{
    const int32_t end = FileEnd(wad);
    // Summed in 64 bits, so a large record count cannot wrap to a small end and pass for a whole
    // directory.
    const uint64_t directoryEnd =
        uint64_t{static_cast<uint32_t>(wad.header.directoryOffset)} + uint64_t{wad.header.recordCount} * kWadRecordSize;
    // A directory that ends exactly at the file's end is whole.
    if (end < 0 || wad.header.directoryOffset < 0 || directoryEnd <= static_cast<uint64_t>(end)) {
        return false;
    }
    char shown[BaseFile::kFileNameSize];
    ERR_PrintableCopy(wad.fileName, shown, sizeof shown);
    ERR_SetCause("%s is cut short: its directory ends at byte %llu, the file at byte %d.", shown,
                 static_cast<unsigned long long>(directoryEnd), end);
    return true;
}
