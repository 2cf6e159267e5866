#include "app/guard.h"

#include "app/checkedio.h"
#include "app/memory.h"
#include "core/break_posix.h"
#include "core/error.h"
#include "format/wadfile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

void APP_AddExitFirst(void (*function)())
{
    if (!exitList) {
        return;
    }
    auto* node = new (std::nothrow) ExitNode(function);
    if (!node) {
        ERR_OutOfMemory("INSTALL", 180);
    }
    exitList->Prepend(node);
}

namespace {
// Nothing on the way out may raise another report: a break request now
// would cut the repair short.
void HoldBreaks()
{
    BRK_Install(nullptr);
}

struct InstallState {
    WadFile* doom = nullptr;
    WadFile* backup = nullptr;
    TransferBuffer* buffer = nullptr;
    bool doomOpen = false;
    bool backupOpen = false;
    bool backupPending = false;
    bool replacePending = false;
    bool replaceInPlace = false;
    int16_t slot = -1;
    int16_t record = -1;
};
InstallState install;

bool WriteDirectoryAt(WadFile& wad, int32_t offset)
{
    const uint32_t count = wad.header.recordCount;
    const uint32_t bytes = count * kWadRecordSize;
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
    if (!raw) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        WAD_EncodeRecord(wad.directory[i], raw.get() + i * kWadRecordSize);
    }
    if (!IO_RawWriteAt(*wad.handler, wad.handle, offset, raw.get(), bytes)) {
        return false;
    }
    WadHeader header = wad.header;
    header.directoryOffset = offset;
    uint8_t rawHeader[kWadHeaderSize];
    WAD_EncodeHeader(header, rawHeader);
    return IO_RawWriteAt(*wad.handler, wad.handle, 0, rawHeader, kWadHeaderSize);
}

void RestoreCutRecord()
{
    WadFile& doom = *install.doom;
    WadFile& backup = *install.backup;
    // The directory in memory still holds the record's old place and size;
    // the backup slot holds its old bytes, complete before the overwrite
    // began.
    const WadRecord& original = doom.directory[static_cast<size_t>(install.record)];
    const WadRecord& copy = backup.directory[static_cast<size_t>(install.slot)];
    TransferBuffer& buffer = *install.buffer;
    if (copy.size != original.size || !buffer.Data() || buffer.Capacity() < copy.size) {
        return;
    }
    if (IO_RawReadAt(*backup.handler, backup.handle, copy.offset, buffer.Data(), copy.size)) {
        IO_RawWriteAt(*doom.handler, doom.handle, original.offset, buffer.Data(), copy.size);
    }
}

void FinishDoom()
{
    WadFile& doom = *install.doom;
    if (!doom.directory || (!doom.directoryChanged && !install.replacePending)) {
        return;
    }
    int32_t offset = doom.header.directoryOffset;
    if (offset == 0) {
        offset = doom.handler->Seek(doom.handle, 0, kSeekEnd);
        if (doom.handler->GetError() != 0) {
            return;
        }
    }
    WriteDirectoryAt(doom, offset);
}

void FinishBackup()
{
    WadFile& backup = *install.backup;
    if (!backup.directory) {
        return;
    }
    if (install.backupPending) {
        backup.directory[static_cast<size_t>(install.slot)] = WadRecord{};
    }
    // The directory goes right behind the last whole copy, over whatever a
    // cut-short copy or directory left there.
    int64_t end = kWadHeaderSize;
    for (uint32_t i = 0; i < backup.header.recordCount; ++i) {
        const WadRecord& slot = backup.directory[i];
        if (slot.offset != 0) {
            end = std::max<int64_t>(end, int64_t{slot.offset} + slot.size);
        }
    }
    WriteDirectoryAt(backup, static_cast<int32_t>(end));
}

void RepairInstall()
{
    HoldBreaks();
    if (install.replacePending && install.replaceInPlace && install.doomOpen && install.backupOpen) {
        RestoreCutRecord();
    }
    if (install.doomOpen) {
        FinishDoom();
    }
    if (install.backupOpen) {
        FinishBackup();
    }
    install = InstallState{};
}

char buildTemporary[BaseFile::kFileNameSize] = {};

void RemoveTemporary()
{
    HoldBreaks();
    if (buildTemporary[0] != '\0') {
        dosFileHandler.Delete(buildTemporary);
    }
    buildTemporary[0] = '\0';
}
} // namespace

namespace InstallGuard {
void Begin(WadFile& doom, WadFile& backup, TransferBuffer& buffer)
{
    install = InstallState{};
    install.doom = &doom;
    install.backup = &backup;
    install.buffer = &buffer;
    install.doomOpen = true;
    APP_AddExitFirst(RepairInstall);
}

void BackupOpened()
{
    install.backupOpen = true;
}

void StartBackup(int16_t slot)
{
    install.slot = slot;
    install.backupPending = true;
}

void BackupWritten()
{
    install.backupPending = false;
}

void StartReplace(int16_t record, int16_t slot, bool inPlace)
{
    install.record = record;
    install.slot = slot;
    install.replaceInPlace = inPlace;
    install.replacePending = true;
}

void ReplaceWritten()
{
    install.replacePending = false;
}

void DoomClosed()
{
    install.doomOpen = false;
}

void End()
{
    EXIT_Remove(exitList, RepairInstall);
    install = InstallState{};
}
} // namespace InstallGuard

namespace BuildGuard {
void Begin(const char* temporaryPath)
{
    std::strncpy(buildTemporary, temporaryPath, sizeof buildTemporary - 1);
    buildTemporary[sizeof buildTemporary - 1] = '\0';
    APP_AddExitFirst(RemoveTemporary);
}

void End()
{
    EXIT_Remove(exitList, RemoveTemporary);
    buildTemporary[0] = '\0';
}
} // namespace BuildGuard
