#include "app/install.h"

#include "app/frametable.h"
#include "app/paths.h"
#include "app/patchcheck.h"
#include "app/procedure.h"
#include "app/summary.h"
#include "core/error.h"
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "file/newfilemode.h"
#include "format/explain.h"
#include "format/flexfile.h"
#include "format/storage.h"
#include "format/wadfile.h"
#include "journal/journal.h"
#include "journal/restore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {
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
} // namespace

void INS_Run(ProgressSink& sink)
{
    // Destroyed in the reverse order: the patch set, the backup, the Doom WAD.
    WadFile doom;
    WadFile backup;
    FlexFile patchSet;
    APP_RefuseSameFile(wadPath, funPath);
    APP_RefuseSameFile(wadPath, kBackupName);
    APP_RefuseSameFile(funPath, kBackupName);

    patchSet.Open(funPath, kOpenRead, 0);
    if (patchSet.status != 0) {
        patchSet.ReportError("Read Error");
    }
    const auto entryCount = static_cast<int16_t>(patchSet.IndexSize());
    const PatchSetLayout layout = LayoutOf(patchSet);
    std::string error;
    if (!CheckTableEntry(layout, error)) {
        patchSet.ReportError(error.c_str());
    }
    FrameTable frameTable;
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
    // BACKUP.WAD and its side files hold the WAD's records.
    const NewFilesLike newFiles(wadPath);
    // Whatever a run cut short left is finished before the WAD is read.
    const Recovery recovery = JRN_Recover(dosFileHandler, kBackupName);
    if (recovery.Failed()) {
        ERR_Fatal("JOURNAL", 1, "Filename:%s - Error:%s", kBackupName, "holds an install that cannot be undone");
    }
    // A completed install of this very file keeps its originals: this one
    // is journalled beside it, and the two make the new backup.
    const bool stacked = JRN_OldBackup(dosFileHandler, kBackupName, wadPath) == OldBackup::kept;
    const std::string stackedPath = JRN_SidePath(kBackupName, SideFile::stacked);
    doom.Open(wadPath, kOpenReadWrite, 0);
    if (doom.status != 0) {
        FMT_ExplainCutShort(doom);
        doom.ReportError("Read Error");
    }
    int32_t frames = 0;
    bool inDoom = false;
    const DoomLayout doomLayout = LayoutOf(doom);
    if (!CheckInstallPlan(layout, frameTable.Data(), doomLayout, entryCount, frames, error, inDoom)) {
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

    // The WAD as the install would leave it must be one the format can
    // hold: replacements larger than their records go to its end, by the
    // containers' rule, and the directory after them. Refused before
    // anything is written.
    {
        std::vector<FileSpan> planned = doomLayout.directory;
        int64_t end = doomLayout.fileSize;
        for (size_t step : frameSteps) {
            FileSpan& slot = planned[static_cast<size_t>(steps[step].record)];
            const uint32_t size = EntryDataSize(patchSet, steps[step].entry);
            const bool appends = slot.offset == 0 || slot.size < size;
            if (size > 0) {
                slot.offset = appends ? static_cast<uint32_t>(std::min<int64_t>(end, INT32_MAX)) : slot.offset;
                slot.size = size;
                end += appends ? size : 0;
            }
        }
        const int64_t directoryBytes = int64_t{recordCount} * kWadRecordSize;
        if (end + directoryBytes > INT32_MAX) {
            char shown[BaseFile::kFileNameSize];
            ERR_PrintableCopy(wadPath, shown, sizeof shown);
            ERR_SetCause("%s cannot take these frames: the WAD would grow past the format's 2 GiB limit, to %lld "
                         "bytes.",
                         shown, static_cast<long long>(end + directoryBytes));
            doom.ReportError("Write Error");
        }
    }

    Journal journal;
    if (!frameSteps.empty()) {
        // One slot more than frames for the restore information.
        const auto slots = static_cast<int16_t>(std::max<size_t>(static_cast<size_t>(entryCount), frameSteps.size() + 1));
        const auto total = static_cast<int32_t>(frameSteps.size());
        sink.Saving(0, total);
        journal.Begin(doom, backup, stacked ? stackedPath.c_str() : kBackupName, slots, patchSet);
        for (size_t step : frameSteps) {
            const int16_t entry = steps[step].entry;
            journal.BackUp(steps[step].record, patchSet.EntryOffset(entry), EntryDataSize(patchSet, entry));
        }
        journal.OnCopied([&sink, total](size_t copied) { sink.Saving(static_cast<int32_t>(copied), total); });
        journal.MakeDurable();
        journal.OnCopied(nullptr);
        sink.Saved();
    } else if (!stacked) {
        // No frame: nothing to keep, and BACKUP.WAD is made as before.
        if (!JRN_NewBackup(dosFileHandler, backup, kBackupName, entryCount)) {
            backup.ReportError("Write Error");
        }
    }

    size_t frame = 0;
    size_t runStart = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.notFound) {
            sink.NotFound(step.name);
            continue;
        }
        sink.Reading(doom.RecordName(step.record));
        sink.Writing();
        ++frame;
        // A run of consecutive records and entries is moved at once, after
        // its lines.
        const bool runGoesOn = i + 1 < steps.size() && !steps[i + 1].notFound &&
                               steps[i + 1].record == step.record + 1 && steps[i + 1].entry == step.entry + 1;
        if (!runGoesOn) {
            journal.Replace(runStart, frame - runStart);
            runStart = frame;
        }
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
    sink.Done();
}
