#include "app/install.h"

#include "app/configparse.h"
#include "app/frametable.h"
#include "app/notices.h"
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
#include "journal/journalfile.h"
#include "journal/marker.h"
#include "journal/match.h"
#include "journal/stack.h"

#include <algorithm>
#include <cctype>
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
        layout.directory[i] = {static_cast<uint32_t>(doom.Records()[i].offset), doom.Records()[i].size};
    }
    layout.find = [&doom](const char* name) { return int32_t{doom.FindRecord(name)}; };
    return layout;
}

// The patch set's frame index, when its last entry holds one.
FrameIndexFound ReadFrameIndex(FlexFile& patchSet, const PatchSetLayout& layout, const uint8_t* table,
                               FrameIndex& index)
{
    const int32_t entry = FrameIndexEntry(layout, table);
    if (entry < 0) {
        return FrameIndexFound::none;
    }
    const auto number = static_cast<int16_t>(entry);
    std::vector<uint8_t> bytes(patchSet.EntrySize(number));
    if (patchSet.ReadEntry(bytes.data(), number) != bytes.size()) {
        patchSet.ReportError("Read Error");
    }
    return DecodeFrameIndex(bytes.data(), bytes.size(), entry, index);
}

// A name field as text: up to 8 characters, to its first NUL.
std::string NameField(const char* field)
{
    return field ? std::string(field, strnlen(field, 8)) : std::string();
}

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// A record that is there for its name alone: S_START, P1_END, FF_START...
bool IsMarkerName(const std::string& name)
{
    auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return name.size() > n && SameName(name.substr(name.size() - n), tail);
    };
    return endsWith("_START") || endsWith("_END");
}

// Per record, whether another directory entry covers some of its bytes (as
// lump-merging tools leave WADs): written in place, it would change both.
std::vector<bool> SharedRecords(const WadFile& doom)
{
    const uint32_t count = doom.header.recordCount;
    std::vector<bool> shared(count, false);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < count; ++i) {
        if (doom.Records()[i].size > 0) {
            order.push_back(i);
        }
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return doom.Records()[a].offset < doom.Records()[b].offset;
    });
    // The record whose bytes reach furthest among those before.
    int64_t reach = INT64_MIN;
    uint32_t reacher = 0;
    for (const uint32_t i : order) {
        const WadRecord& record = doom.Records()[i];
        if (record.offset < reach) {
            shared[i] = true;
            shared[reacher] = true;
        }
        const int64_t end = int64_t{record.offset} + record.size;
        if (end > reach) {
            reach = end;
            reacher = i;
        }
    }
    return shared;
}

// The first few findings of a check, and how many more there were.
class FitReport {
public:
    void Add(std::string finding)
    {
        if (shown_.size() < kShown) {
            shown_.push_back(std::move(finding));
        } else {
            ++more_;
        }
    }
    bool Empty() const { return shown_.empty(); }
    std::string Text() const
    {
        std::string text;
        for (const std::string& finding : shown_) {
            text += (text.empty() ? "" : "; ") + finding;
        }
        return more_ == 0 ? text : text + "; and " + std::to_string(more_) + " more";
    }

private:
    static constexpr size_t kShown = 3;
    std::vector<std::string> shown_;
    size_t more_ = 0;
};

// An entry whose offset is 0 has no data, whatever its size says.
uint32_t EntryDataSize(const FlexFile& patchSet, int16_t entry)
{
    return patchSet.EntryOffset(entry) == 0 ? 0 : patchSet.EntrySize(entry);
}
} // namespace

void INS_Run(ProgressSink& sink, const RunPaths& paths)
{
    // Ends after the files below are closed.
    DosLookupScope lookups;
    // Destroyed in the reverse order: the patch set, the backup, the Doom WAD.
    WadFile doom;
    WadFile backup;
    FlexFile patchSet;
    APP_RefuseSameFile(paths.wad, paths.patchSet);
    APP_RefuseSameFile(paths.wad, kBackupName);
    APP_RefuseSameFile(paths.patchSet, kBackupName);

    patchSet.Open(paths.patchSet, kOpenRead, 0);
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
        ERR_OutOfMemory();
    }
    if (patchSet.ReadEntry(frameTable.Data(), 0) != patchSet.EntrySize(0)) {
        patchSet.ReportError("Read Error");
    }
    if (!CheckFrameTable(layout, frameTable.Data(), error)) {
        patchSet.ReportError(error.c_str());
    }
    FrameIndex frameIndex;
    const FrameIndexFound indexFound = ReadFrameIndex(patchSet, layout, frameTable.Data(), frameIndex);
    if (indexFound == FrameIndexFound::damaged) {
        patchSet.ReportError("its frame index is damaged.");
    }
    const bool indexed = indexFound == FrameIndexFound::ok;
    // The backup's slots as a set without the index would give them.
    const auto slotBase = static_cast<int16_t>(indexed ? entryCount - 1 : entryCount);

    // The read-write open would make a Doom WAD that is not there.
    if (const int16_t missing = dosFileHandler.PathError(paths.wad); missing != 0) {
        ERR_Fatal("Filename:%s - Error:%s", paths.wad, OpenFailureText(paths.wad, missing));
    }
    // BACKUP.WAD and its side files hold the WAD's records.
    const NewFilesLike newFiles(paths.wad);
    // Whatever a run cut short left is finished before the WAD is read.
    APP_Claim(paths.wad, kBackupName, "holds an install that cannot be undone");
    const std::string stackedPath = JRN_SidePath(kBackupName, SideFile::stacked);
    doom.Open(paths.wad, kOpenReadWrite, 0);
    if (doom.status != 0) {
        FMT_ExplainCutShort(doom);
        doom.ReportError("Read Error");
    }
    int32_t frames = 0;
    bool inDoom = false;
    const DoomLayout doomLayout = LayoutOf(doom);
    if (!CheckInstallPlan(layout, frameTable.Data(), doomLayout, slotBase, frames, error, inDoom)) {
        (inDoom ? static_cast<BaseFile&>(doom) : patchSet).ReportError(error.c_str());
    }
    // A completed install of this very file keeps its originals: this one
    // is journalled beside it, and the two make the new backup. Any other
    // backup that may still be needed is never replaced.
    std::string owner;
    const OldBackup old = JRN_OldBackup(dosFileHandler, kBackupName, paths.wad, &owner);
    if (const std::string why = APP_BackupRefusal(old, owner); !why.empty()) {
        ERR_Fatal("Filename:%s - Error:%s", kBackupName, why.c_str());
    }
    const bool stacked = old == OldBackup::kept;

    // The frames in install order, and the lines the progress window shows
    // for them: every original is in BACKUP.WAD, made durable, before the
    // first byte of DOOM.WAD is overwritten, so the work comes in two passes
    // and the lines with the second.
    struct Step {
        bool notFound = false;
        char name[kFrameNameSize] = {};  // the frame table's, when not found
        int16_t record = -1;
        int16_t entry = -1;
        int16_t run = -1;   // the table record, for the reports
        int16_t frame = 0;  // from 0 in its run
    };
    std::vector<Step> steps;
    const auto recordCount = static_cast<int32_t>(doom.header.recordCount);
    const int16_t count = frameTable.Count();
    // What the checks below find, in words, the first few of them.
    FitReport misplaced;
    const std::string doomName = ShownWord(paths.wad, BaseFile::kFileNameSize);
    auto frameOfRun = [&](int16_t run, int16_t frame) {
        return "frame " + std::to_string(frame + 1) + " of run " +
               ShownWord(NameField(ReadFrameRecord(frameTable.Record(run)).name));
    };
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
        // A run ends at the directory's last record; an index says which
        // records it wanted beyond it.
        int16_t k = 0;
        for (; k < record.frameCount && recordIndex < recordCount; ++k) {
            Step step;
            step.record = recordIndex++;
            step.entry = entryIndex++;
            step.run = i;
            step.frame = k;
            steps.push_back(step);
        }
        for (; indexed && k < record.frameCount; ++k, ++entryIndex) {
            const IndexedFrame* wanted = frameIndex.Describe(entryIndex);
            misplaced.Add(frameOfRun(i, k) + " is " + (wanted ? ShownWord(NameField(wanted->name)) : "?") +
                          " in the patch set, past the end of " + doomName);
        }
    }
    // Before anything is written: with an index, every frame's target must
    // carry the name it was taken from; with or without, no picture goes
    // over a marker.
    FitReport overMarkers;
    for (const Step& step : steps) {
        if (step.notFound) {
            continue;
        }
        const uint32_t size = EntryDataSize(patchSet, step.entry);
        const std::string target = NameField(doom.RecordName(step.record));
        if (indexed) {
            const IndexedFrame* wanted = frameIndex.Describe(step.entry);
            if (!wanted || wanted->size != size) {
                patchSet.ReportError(("its frame index does not describe entry " + std::to_string(step.entry) + ".")
                                         .c_str());
            }
            if (!WAD_SameNameField(wanted->name, doom.RecordName(step.record))) {
                misplaced.Add(frameOfRun(step.run, step.frame) + " is " + ShownWord(NameField(wanted->name)) +
                              " in the patch set, " + ShownWord(target) + " in " + doomName);
            }
        }
        if (size > 0 && doom.RecordSize(step.record) == 0 && IsMarkerName(target)) {
            overMarkers.Add(frameOfRun(step.run, step.frame) + " would write picture data over the marker " +
                            ShownWord(target));
        }
    }
    if (!misplaced.Empty()) {
        ERR_Fatal("This patch set was made from another WAD: %s", misplaced.Text().c_str());
    }
    if (!overMarkers.Empty()) {
        ERR_Fatal("This patch set does not fit %s: %s", doomName.c_str(), overMarkers.Text().c_str());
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
            ERR_PrintableCopy(paths.wad, shown, sizeof shown);
            ERR_SetCause("%s cannot take these frames: the WAD would grow past the format's 2 GiB limit, to %lld "
                         "bytes.",
                         shown, static_cast<long long>(end + directoryBytes));
            doom.ReportError("Write Error");
        }
    }

    Journal journal;
    if (!frameSteps.empty()) {
        // One slot more than frames for the restore information.
        const auto slots = static_cast<int16_t>(std::max<size_t>(static_cast<size_t>(slotBase), frameSteps.size() + 1));
        const std::vector<bool> shared = SharedRecords(doom);
        // A later start, from any folder, finds the journal from the WAD.
        JRN_MarkWad(dosFileHandler, paths.wad, kBackupName, MarkerKind::install);
        const auto total = static_cast<int32_t>(frameSteps.size());
        sink.Saving(0, total);
        journal.Begin(doom, backup, stacked ? stackedPath.c_str() : kBackupName, slots, patchSet);
        for (size_t step : frameSteps) {
            const int16_t entry = steps[step].entry;
            const int16_t record = steps[step].record;
            journal.BackUp(record, patchSet.EntryOffset(entry), EntryDataSize(patchSet, entry), false,
                           shared[static_cast<size_t>(record)]);
            if (indexed) {
                journal.ExpectCrc(frameIndex.Describe(entry)->crc);
            }
        }
        journal.OnDamage([&](size_t frame) {
            const Step& step = steps[frameSteps[frame]];
            char shown[BaseFile::kFileNameSize];
            ERR_PrintableCopy(paths.patchSet, shown, sizeof shown);
            ERR_Fatal("%s is damaged: the bytes of %s differ from its frame index.", shown,
                      frameOfRun(step.run, step.frame).c_str());
        });
        journal.OnCopied([&sink, total](size_t copied) { sink.Saving(static_cast<int32_t>(copied), total); });
        journal.MakeDurable();
        journal.OnCopied(nullptr);
        sink.Saved();
    } else if (!stacked) {
        // No frame: nothing to keep, and BACKUP.WAD is made as before.
        if (!JRN_NewBackup(dosFileHandler, backup, kBackupName, slotBase)) {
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
        ERR_Fatal("Filename:%s - Error:%s", kBackupName, "Write Error");
    }
    // Left for the exit function to try again when it cannot go now. The
    // journal this run committed into BACKUP.WAD itself says complete.
    JRN_UnmarkWad(dosFileHandler, paths.wad, !stacked && !frameSteps.empty());
    const auto installed = static_cast<int32_t>(frameSteps.size());
    SUM_Complete({RunKind::kInstall, installed, named - installed, paths.wad, kBackupName});
    sink.Done();
}

std::string INS_IndexNotice(const char* patchSetPath)
{
    // Read without a report: whatever is wrong with the file, the install
    // reports it.
    FileHandler& handler = dosFileHandler;
    const int16_t handle = handler.Open(patchSetPath, kOpenRead);
    if (handler.GetError() != 0) {
        return "";
    }
    struct Closer {
        FileHandler& handler;
        int16_t handle;
        ~Closer()
        {
            handler.Close(handle);
            handler.GetError();
        }
    } closer{handler, handle};
    auto readAt = [&](uint32_t at, void* buffer, uint32_t size) {
        return size == 0 || (at <= INT32_MAX &&
                             handler.ReadAt(handle, static_cast<int32_t>(at), buffer, size) == size &&
                             handler.GetError() == 0);
    };
    // The header and the index, and the table and the frame index behind
    // it, each two read at once where they lie close together: the install
    // takes the same bytes again after the menu.
    constexpr uint32_t kReadTogether = 64 * 1024;
    // Bytes read at once from at: a piece inside them is taken from there,
    // one outside is read on its own.
    struct Held {
        uint64_t at = 0;
        std::vector<uint8_t> bytes;
    };
    auto take = [&](const Held& held, uint32_t at, void* buffer, uint32_t size) {
        if (size > 0 && at >= held.at && uint64_t{at} + size <= held.at + held.bytes.size()) {
            std::memcpy(buffer, held.bytes.data() + (at - held.at), size);
            return true;
        }
        return readAt(at, buffer, size);
    };
    PatchSetLayout layout;
    const int32_t length = handler.Seek(handle, 0, kSeekEnd);
    if (handler.GetError() != 0 || length < 0) {
        return "";
    }
    layout.fileSize = static_cast<uint32_t>(length);
    Held front{0, std::vector<uint8_t>(std::min<uint32_t>(layout.fileSize, kReadTogether))};
    if (front.bytes.size() < kFlexHeaderSize ||
        !readAt(0, front.bytes.data(), static_cast<uint32_t>(front.bytes.size()))) {
        return "";
    }
    const FlexHeader header = FLEX_DecodeHeader(front.bytes.data());
    if (header.magic[0] != 'F' || header.magic[1] != 'L' || header.indexSize <= 0 ||
        kFlexHeaderSize + kFlexEntrySize * static_cast<uint32_t>(header.indexSize) > layout.fileSize) {
        return "";
    }
    std::vector<uint8_t> index(kFlexEntrySize * static_cast<size_t>(header.indexSize));
    if (!take(front, kFlexHeaderSize, index.data(), static_cast<uint32_t>(index.size()))) {
        return "";
    }
    for (size_t i = 0; i < static_cast<size_t>(header.indexSize); ++i) {
        const FlexEntry entry = FLEX_DecodeEntry(index.data() + i * kFlexEntrySize);
        layout.index.push_back({static_cast<uint32_t>(entry.offset), entry.offset == 0 ? 0 : entry.size});
    }
    std::string error;
    if (!CheckTableEntry(layout, error)) {
        return "";
    }
    const FileSpan tableSpan = layout.index[0];
    const FileSpan& last = layout.index.back();
    const uint64_t tableEnd = uint64_t{tableSpan.offset} + tableSpan.size;
    const uint64_t lastEnd = uint64_t{last.offset} + last.size;
    // Read apart again where the two together cannot be: they must say
    // what the table alone says.
    Held behind{tableSpan.offset, {}};
    if (layout.index.size() > 1 && last.offset != 0 && last.offset >= tableEnd && lastEnd <= layout.fileSize &&
        lastEnd - tableSpan.offset <= kReadTogether) {
        behind.bytes.resize(static_cast<size_t>(lastEnd - tableSpan.offset));
        if (!readAt(tableSpan.offset, behind.bytes.data(), static_cast<uint32_t>(behind.bytes.size()))) {
            behind.bytes.clear();
        }
    }
    std::vector<uint8_t> table(tableSpan.size);
    if (!take(behind, tableSpan.offset, table.data(), static_cast<uint32_t>(table.size()))) {
        return "";
    }
    if (!CheckFrameTable(layout, table.data(), error)) {
        return "";
    }
    const std::string notice = "This patch set has no frame index: it cannot be checked against this WAD.";
    const int32_t entry = FrameIndexEntry(layout, table.data());
    if (entry < 0) {
        return notice;
    }
    const FileSpan& span = layout.index[static_cast<size_t>(entry)];
    std::vector<uint8_t> bytes(span.size);
    FrameIndex frameIndex;
    if (!take(behind, span.offset, bytes.data(), span.size)) {
        return "";
    }
    return DecodeFrameIndex(bytes.data(), bytes.size(), entry, frameIndex) == FrameIndexFound::none ? notice : "";
}
