#include "app/install.h"

#include "app/app.h"
#include "app/configparse.h"
#include "app/frametable.h"
#include "app/guard.h"
#include "app/memory.h"
#include "app/patchcheck.h"
#include "app/restore.h"
#include "app/summary.h"
#include "core/error.h"
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "format/flexfile.h"
#include "format/storage.h"
#include "format/wadfile.h"
#include "journal/journal.h"
#include "journal/restore.h"
#include "screen/tvport.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <string_view>

// Destroyed in the reverse order: the patch set, the backup, the Doom WAD.
struct InstallWindow::Files {
    WadFile doom;
    WadFile backup;
    FlexFile patchSet;
};

namespace {
constexpr uint8_t kProgressColor = 0x30;
// One handler write's worth of the new patch set's entries.
constexpr uint32_t kBuildWriteBuffer = 60000;
// One handler read's worth of the WAD's records.
constexpr uint32_t kBuildReadBuffer = BaseFile::kReadAheadPieceSize;
// A run of at least this many bytes goes from the WAD to the patch set file
// to file, never through the program; a smaller one through the caches,
// where it joins its neighbours in large reads and writes.
constexpr uint64_t kBuildCopyRun = 32 * 1024;

// A name from a file, made fit for the screen: at most 8 characters, and no
// control byte reaches the console.
std::string Shown(const char* field)
{
    return ShownWord(std::string(field, strnlen(field, 8)), 8);
}

void RefuseSameFile(const char* first, const char* second)
{
    if (SameFile(first, second)) {
        ERR_Fatal("INSTALL", 230, "%s and %s are the same file.", first, second);
    }
}

void Reserve(TransferBuffer& buffer, uint32_t size)
{
    if (!buffer.Reserve(size)) {
        ERR_OutOfMemory("INSTALL", 253);
    }
}

PatchSetLayout LayoutOf(FlexFile& patchSet)
{
    PatchSetLayout layout;
    int32_t end = 0;
    if (!FMT_End(patchSet, end)) {
        patchSet.ReportError("Read Error");
    }
    layout.fileSize = static_cast<uint32_t>(end);
    const int32_t size = patchSet.IndexSize();
    layout.index.resize(static_cast<size_t>(size < 0 ? 0 : size));
    for (int32_t i = 0; i < size; ++i) {
        const auto entry = static_cast<int16_t>(i);
        layout.index[static_cast<size_t>(i)] = {static_cast<uint32_t>(patchSet.EntryOffset(entry)),
                                                patchSet.EntrySize(entry)};
    }
    return layout;
}

DoomLayout LayoutOf(WadFile& doom)
{
    DoomLayout layout;
    int32_t end = 0;
    if (!FMT_End(doom, end)) {
        doom.ReportError("Read Error");
    }
    layout.fileSize = static_cast<uint32_t>(end);
    const uint32_t count = doom.header.recordCount;
    layout.directory.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        layout.directory[i] = {static_cast<uint32_t>(doom.directory[i].offset), doom.directory[i].size};
    }
    layout.find = [&doom](const char* name) { return int32_t{doom.FindRecord(name)}; };
    return layout;
}

// An entry whose offset is 0 has no data, whatever its size says.
uint32_t EntryDataSize(const FlexFile& patchSet, int16_t entry)
{
    return patchSet.EntryOffset(entry) == 0 ? 0 : patchSet.EntrySize(entry);
}

// The new patch set is made beside the old one, under the same name with its
// last character changed, so it never needs a longer path. The name is taken
// by making the file where none is, so a file the user keeps under it is left
// alone and the next last character is tried. 0 once temporary names a new
// empty file of ours, else the DOS code (kDosFileExists: every name taken).
int16_t ClaimTemporaryFor(const char* path, char (&temporary)[BaseFile::kFileNameSize])
{
    const size_t length = std::min(std::strlen(path), sizeof temporary - 1);
    std::memcpy(temporary, path, length);
    temporary[length] = '\0';
    if (length == 0) {
        return CreateNewFile(temporary);
    }
    int16_t code = kDosFileExists;
    for (const char last : std::string_view("$~0123456789")) {
        if (last == path[length - 1]) {
            continue;
        }
        temporary[length - 1] = last;
        code = CreateNewFile(temporary);
        if (code != kDosFileExists) {
            break;
        }
    }
    return code;
}
} // namespace

ProgressWindow::ProgressWindow() : Window(Rect(21, 7, 59, 23), kProgressColor) {}

void ProgressWindow::Reading(const char* name)
{
    Print("File:%-8s :", Shown(name).c_str());
    Print("Reading...");
}

void ProgressWindow::Writing()
{
    Print("Writing...\n\r");
}

void ProgressWindow::NotFound(const char* name)
{
    Print("File:%-8s :", Shown(name).c_str());
    Print("NOT FOUND!\n\r");
}

void ProgressWindow::Done()
{
    Print("---DONE!\n\r");
    Print("[HIT A KEY]");
    WaitKey();
}

int16_t InstallWindow::Install()
{
    Files files;
    ProgressWindow progressWindow;
    TransferBuffer transferBuffer;
    Reserve(transferBuffer, TransferBuffer::kInitialSize);
    Draw();
    if (restoreMode) {
        progressWindow.Draw();
        RST_Run(progressWindow);
    } else if (makeMode) {
        BuildBranch(progressWindow, transferBuffer, files);
    } else {
        InstallBranch(progressWindow, transferBuffer, files);
    }
    transferBuffer.Release();
    Draw();
    return 1;
}

void InstallWindow::InstallBranch(Window& progressWindow, TransferBuffer& transferBuffer, Files& files)
{
    WadFile& doom = files.doom;
    WadFile& backup = files.backup;
    FlexFile& patchSet = files.patchSet;
    progressWindow.Draw();
    RefuseSameFile(wadPath, funPath);
    RefuseSameFile(wadPath, kBackupName);
    RefuseSameFile(funPath, kBackupName);

    patchSet.Open(funPath, kOpenRead, 0);
    if (patchSet.status != 0) {
        patchSet.ReportError("Read Error");
    }
    entryCount = static_cast<int16_t>(patchSet.IndexSize());
    const PatchSetLayout layout = LayoutOf(patchSet);
    std::string error;
    if (!CheckTableEntry(layout, error)) {
        patchSet.ReportError(error.c_str());
    }
    if (!frameTable.Allocate(patchSet.EntrySize(0))) {
        ERR_OutOfMemory("INSTALL", 281);
    }
    if (patchSet.ReadEntry(frameTable.Data(), 0) != patchSet.EntrySize(0)) {
        patchSet.ReportError("Read Error");
    }
    if (!CheckFrameTable(layout, frameTable.Data(), error)) {
        patchSet.ReportError(error.c_str());
    }

    // The read-write open would make a Doom WAD that is not there.
    if (const int16_t missing = PathError(wadPath); missing != 0) {
        ERR_Fatal("INSTALL", 287, "Filename:%s - Error:%s", wadPath, OpenFailureText(wadPath, missing));
    }
    // Whatever a run cut short left is finished before the WAD is read.
    const Recovery recovery = JRN_Recover(dosFileHandler, kBackupName);
    if (recovery.install == PlaybackResult::failed || recovery.stacked == PlaybackResult::failed ||
        recovery.restore == PlaybackResult::failed) {
        ERR_Fatal("JOURNAL", 1, "Filename:%s - Error:%s", kBackupName, "holds an install that cannot be undone");
    }
    // A completed install of this very file keeps its originals: this one
    // is journalled beside it, and the two make the new backup.
    const bool stacked = JRN_OldBackup(dosFileHandler, kBackupName, wadPath) == OldBackup::kept;
    const std::string stackedPath = JRN_SidePath(kBackupName, SideFile::stacked);
    doom.Open(wadPath, kOpenReadWrite, 0);
    if (doom.status != 0) {
        doom.ReportError("Read Error");
    }
    int32_t frames = 0;
    bool inDoom = false;
    if (!CheckInstallPlan(layout, frameTable.Data(), LayoutOf(doom), entryCount, frames, error, inDoom)) {
        (inDoom ? static_cast<BaseFile&>(doom) : patchSet).ReportError(error.c_str());
    }

    // The frames in install order, and the lines the progress window shows
    // for them: every original is in BACKUP.WAD, made durable, before the
    // first byte of DOOM.WAD is overwritten, so the work comes in two passes
    // and the lines with the second.
    struct Step {
        bool notFound = false;
        char name[kFrameNameSize] = {};  // the frame table's, when not found
        int16_t record = -1;
        int16_t entry = -1;
    };
    std::vector<Step> steps;
    const auto recordCount = static_cast<int32_t>(doom.header.recordCount);
    const int16_t count = frameTable.Count();
    for (int16_t i = 0; i < count; ++i) {
        const FrameRecord record = ReadFrameRecord(frameTable.Record(i));
        int16_t recordIndex = record.firstEntry < 0 ? -1 : doom.FindRecord(record.name);
        if (record.firstEntry < 0 || (record.frameCount > 0 && recordIndex < 0)) {
            Step step;
            step.notFound = true;
            std::memcpy(step.name, record.name, sizeof step.name);
            steps.push_back(step);
            continue;
        }
        int16_t entryIndex = record.firstEntry;
        // A run ends at the directory's last record.
        for (int16_t k = 0; k < record.frameCount && recordIndex < recordCount; ++k) {
            Step step;
            step.record = recordIndex++;
            step.entry = entryIndex++;
            steps.push_back(step);
        }
    }
    std::vector<size_t> frameSteps;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].notFound) {
            frameSteps.push_back(i);
        }
    }

    Journal journal;
    // Read once for the fingerprint, once to be written.
    auto readEntry = [&](int16_t entry) -> const void* {
        const uint32_t size = EntryDataSize(patchSet, entry);
        Reserve(transferBuffer, size);
        if (size > 0 && patchSet.ReadEntry(transferBuffer.Data(), entry) != size) {
            patchSet.ReportError("Read Error");
        }
        return transferBuffer.Data();
    };
    if (!frameSteps.empty()) {
        // One slot more than frames for the restore information.
        const auto slots = static_cast<int16_t>(std::max<size_t>(static_cast<size_t>(entryCount), frameSteps.size() + 1));
        journal.Begin(doom, backup, stacked ? stackedPath.c_str() : kBackupName, slots);
        for (size_t step : frameSteps) {
            const int16_t recordIndex = steps[step].record;
            Reserve(transferBuffer, doom.RecordSize(recordIndex));
            journal.BackUp(recordIndex, transferBuffer.Data(), EntryDataSize(patchSet, steps[step].entry));
        }
        journal.MakeDurable([&](size_t frame) { return readEntry(steps[frameSteps[frame]].entry); });
    } else if (!stacked) {
        // No frame: nothing to keep, and BACKUP.WAD is made as before.
        dosFileHandler.Delete(kBackupName);
        const int16_t deleteError = dosFileHandler.GetError();
        if (deleteError != 0 && deleteError != kDosFileNotFound) {
            ERR_Fatal("INSTALL", 300, "Filename:%s - Error:%s", kBackupName, "cannot be deleted");
        }
        backup.Open(kBackupName, kOpenReadWrite, entryCount);
        if (backup.status != 0 || backup.header.recordCount != static_cast<uint32_t>(entryCount)) {
            backup.ReportError("Write Error");
        }
    }

    size_t frame = 0;
    char name[kFrameNameSize] = {};
    for (const Step& step : steps) {
        if (step.notFound) {
            progressWindow.Print("File:%-8s :", Shown(step.name).c_str());
            progressWindow.Print("NOT FOUND!\n\r");
            continue;
        }
        std::memcpy(name, doom.RecordName(step.record), 8);
        progressWindow.Print("File:%-8s :", Shown(name).c_str());
        progressWindow.Print("Reading...");
        const void* data = readEntry(step.entry);
        progressWindow.Print("Writing...\n\r");
        journal.Replace(frame++, data);
    }

    const int32_t named = SUM_TableFrames(frameTable.Data());
    frameTable.Release();
    patchSet.Close();
    if (!frameSteps.empty()) {
        journal.Commit();
    }
    doom.Close();
    backup.Close();
    if (stacked && !frameSteps.empty() && !JRN_FinishStacked(dosFileHandler, kBackupName)) {
        ERR_SetNote("The install is complete; the next start of the program finishes BACKUP.WAD.");
        ERR_Fatal("INSTALL", 340, "Filename:%s - Error:%s", kBackupName, "Write Error");
    }
    const auto installed = static_cast<int32_t>(frameSteps.size());
    SUM_Complete({RunKind::kInstall, installed, named - installed, wadPath, kBackupName});

    progressWindow.Print("---DONE!\n\r");
    progressWindow.Print("[HIT A KEY]");
    WaitKey();
}

void InstallWindow::BuildBranch(Window& progressWindow, TransferBuffer& transferBuffer, Files& files)
{
    WadFile& doom = files.doom;
    FlexFile& patchSet = files.patchSet;
    progressWindow.Draw();
    RefuseSameFile(wadPath, funPath);
    char temporary[BaseFile::kFileNameSize] = {};
    const int16_t claimed = ClaimTemporaryFor(funPath, temporary);
    if (claimed == kDosFileExists) {
        ERR_Fatal("INSTALL", 465, "No free name for the new patch set beside %s.", funPath);
    }
    if (claimed != 0) {
        ERR_Fatal("INSTALL", 466, "Filename:%s - Error:%s", temporary, "Write Error");
    }

    // The old patch set stays as it is until the new one is complete.
    BuildGuard::Begin(temporary);
    const auto indexSize = static_cast<int16_t>(entryCount + 1);
    patchSet.Open(temporary, kOpenReadWrite, indexSize);
    if (patchSet.status != 0 || patchSet.IndexSize() != indexSize) {
        patchSet.ReportError("Write Error");
    }
    // The temporary file is deleted on any early end, so its entries may
    // wait in memory and reach it in large writes; without the memory they
    // go one by one as before.
    patchSet.BufferWrites(kBuildWriteBuffer);
    doom.Open(wadPath, kOpenRead, 0);
    if (doom.status != 0) {
        doom.ReportError("Read Error");
    }
    // Nothing writes the WAD while the build reads it, and its records come
    // mostly in order, so they are read in large windows; without the memory
    // they are read one by one as before.
    doom.BufferReads(kBuildReadBuffer);
    int32_t doomSize = 0;
    if (!FMT_End(doom, doomSize)) {
        doom.ReportError("Read Error");
    }

    const auto recordCount = static_cast<int32_t>(doom.header.recordCount);
    const int32_t named = SUM_TableFrames(frameTable.Data());
    int16_t entryIndex = 1;
    char name[kFrameNameSize] = {};
    const int16_t count = frameTable.Count();
    std::vector<uint32_t> sizes;
    std::vector<int32_t> offsets;
    for (int16_t i = 0; i < count; ++i) {
        uint8_t* const recordBytes = frameTable.Record(i);
        const FrameRecord record = ReadFrameRecord(recordBytes);
        int16_t recordIndex = doom.FindRecord(record.name);
        if (recordIndex < 0) {
            progressWindow.Print("File:%-8s :", Shown(record.name).c_str());
            progressWindow.Print("NOT FOUND!\n\r");
            SetFirstEntry(recordBytes, -1);
            progressWindow.Print("[HIT A KEY]");
            WaitKey();
            continue;
        }
        SetFirstEntry(recordBytes, entryIndex);
        // A run ends at the directory's last record, and the table says how
        // many frames it took, so that table and entries agree.
        const int32_t length = RunLength(record.frameCount, recordIndex, recordCount);
        if (record.frameCount > 0 && length < record.frameCount) {
            SetFrameCount(recordBytes, static_cast<int16_t>(length));
        }
        uint64_t bytes = 0;
        sizes.clear();
        offsets.clear();
        for (int32_t k = 0; k < length; ++k) {
            const auto index = static_cast<int16_t>(recordIndex + k);
            sizes.push_back(doom.RecordSize(index));
            offsets.push_back(doom.RecordOffset(index));
            bytes += sizes.back();
        }
        const bool copied = bytes >= kBuildCopyRun;
        for (int32_t k = 0; k < length; ++k) {
            const auto index = static_cast<int16_t>(recordIndex + k);
            const uint32_t size = sizes[static_cast<size_t>(k)];
            std::memcpy(name, doom.RecordName(index), 8);
            progressWindow.Print("File:%-8s :", Shown(name).c_str());
            progressWindow.Print("Reading...");
            if (size > 0 && uint64_t{static_cast<uint32_t>(offsets[static_cast<size_t>(k)])} + size >
                                static_cast<uint32_t>(doomSize)) {
                doom.ReportError("WadRecord lies outside the file");
            }
            if (!copied) {
                Reserve(transferBuffer, size);
                if (!doom.ReadRecord(transferBuffer.Data(), index)) {
                    doom.ReportError("Read Error");
                }
            }
            progressWindow.Print("Writing...\n\r");
            if (!copied && patchSet.WriteEntry(transferBuffer.Data(), static_cast<int16_t>(entryIndex + k), size) != size) {
                patchSet.ReportError("Write Error");
            }
        }
        // A copy that failed because the WAD ended early is the WAD's error.
        if (copied && !patchSet.CopyEntries(entryIndex, static_cast<int16_t>(length), sizes.data(), doom, offsets.data())) {
            (dosFileHandler.IsShortRead() != 0 ? static_cast<BaseFile&>(doom) : patchSet).ReportError(
                dosFileHandler.IsShortRead() != 0 ? "Read Error" : "Write Error");
        }
        entryIndex = static_cast<int16_t>(entryIndex + length);
    }

    const uint32_t tableSize = FrameTableSize(count);
    // Durable before the rename puts it in the old one's place.
    if (patchSet.WriteEntry(frameTable.Data(), 0, tableSize) != tableSize || !patchSet.Flush() || !patchSet.Sync()) {
        patchSet.ReportError("Write Error");
    }
    patchSet.Close();
    if (dosFileHandler.GetError() != 0) {
        patchSet.ReportError("Write Error");
    }
    doom.Close();
    if (ReplaceFile(temporary, funPath) != 0) {
        ERR_Fatal("INSTALL", 480, "Filename:%s - Error:%s", funPath, "cannot be replaced");
    }
    BuildGuard::End();
    const int32_t built = entryIndex - 1;
    SUM_Complete({RunKind::kBuild, built, named - built, funPath, wadPath});

    progressWindow.Print("---DONE!\n\r");
    progressWindow.Print("[HIT A KEY]");
    WaitKey();
}
