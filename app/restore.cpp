#include "app/restore.h"

#include "app/paths.h"
#include "app/procedure.h"
#include "app/summary.h"
#include "core/break_posix.h"
#include "core/error.h"
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "file/newfilemode.h"
#include "format/byteorder.h"
#include "format/explain.h"
#include "format/wadfile.h"
#include "format/wadlayout.h"
#include "journal/journal.h"
#include "journal/journalfile.h"
#include "journal/marker.h"
#include "journal/recovery.h"
#include "journal/restore.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Refuse(const char* path, const char* why)
{
    ERR_Fatal("Filename:%s - Error:%s", path, why);
}

// Refused before anything is opened for writing.
void CheckFiles(const RunPaths& paths)
{
    APP_RefuseSameFile(paths.wad, paths.backup);
    // A run cut short (perhaps a restore from this very backup, or one
    // from another that the WAD's marker names) first, whatever is found
    // missing after it.
    APP_Claim(paths.wad, paths.backup, "holds a run that cannot be finished yet");
    if (const int16_t missing = dosFileHandler.PathError(paths.backup); missing != 0) {
        Refuse(paths.backup, missing == kDosFileNotFound ? "There is no backup, so nothing to restore"
                                                       : OpenFailureText(paths.backup, missing));
    }
    if (const int16_t missing = dosFileHandler.PathError(paths.wad); missing != 0) {
        Refuse(paths.wad, OpenFailureText(paths.wad, missing));
    }
}

enum class Kind : uint8_t { iwad, empty, other };

Kind KindOf(const char* path)
{
    const int16_t handle = dosFileHandler.Open(path, kOpenRead);
    if (dosFileHandler.GetError() != 0) {
        Refuse(path, "Read Error");
    }
    WadLayout layout;
    const LayoutRead read = WAD_ReadHeader(dosFileHandler, handle, layout);
    dosFileHandler.Close(handle);
    if (read == LayoutRead::failed || dosFileHandler.GetError() != 0) {
        Refuse(path, "Read Error");
    }
    // Shorter than a header, or its directory not (yet) in the file, as a
    // power cut may leave a backup begun: no IWAD.
    const WadHeader& header = layout.header;
    if (read == LayoutRead::outside || std::memcmp(header.magic, "IWAD", 4) != 0 ||
        !WAD_DirectoryInside(header, kWadAnyLength)) {
        return Kind::other;
    }
    // An install of no frames leaves a backup whose directory never got a
    // place.
    if (header.directoryOffset == 0) {
        return Kind::empty;
    }
    const bool inside = header.directoryOffset >= static_cast<int32_t>(kWadHeaderSize) &&
                        WAD_DirectoryInside(header, layout.length);
    return inside ? Kind::iwad : Kind::other;
}

void RestoreExactly(ProgressSink& sink, const RunPaths& paths, const RestoreInfo& info, int32_t stateAt)
{
    ExactRestore restore;
    Difference difference;
    switch (restore.Begin(dosFileHandler, paths.wad, paths.backup, info, stateAt, difference)) {
    case ExactRestore::Check::ready:
        break;
    case ExactRestore::Check::changed: {
        const std::string why =
            "changed since the install, so the backup no longer fits it: " + JRN_DifferenceText(difference);
        Refuse(paths.wad, why.c_str());
    }
    case ExactRestore::Check::damaged:
        ERR_Fatal("%s is damaged: its copy of record %s is not what the install saved", paths.backup,
                  difference.record.c_str());
    }
    // A later start, from any folder, finds the restore from the WAD.
    JRN_MarkWad(dosFileHandler, paths.wad, paths.backup, MarkerKind::restore);
    restore.Mark();
    for (size_t k = 0; k < restore.Records();) {
        const size_t end = restore.RunEnd(k);
        for (size_t j = k; j < end; ++j) {
            sink.Reading(restore.Name(j));
            sink.Writing();
        }
        restore.PutBack(k, end);
        k = end;
    }
    restore.Finish();
    JRN_UnmarkWad(dosFileHandler, paths.wad, true);
    SUM_Complete({RunKind::kRestore, static_cast<int32_t>(restore.Records()), 0, paths.wad, paths.backup});
    if (BRK_Pending()) {
        // Held since the mark: the run ends now, as a completed one does.
        SUM_Note("vortalis: the break came after the restore had begun, so the restore was finished first");
        BRK_Install(ERR_UserAbort);
        BRK_Check();
    }
    BRK_Install(ERR_UserAbort);
    sink.Done();
}

// A backup without restore information: each record written back over the
// Doom WAD's record of that name, through the install's journal, whose
// originals are the records as they are now.
void RestoreByName(ProgressSink& sink, const RunPaths& paths)
{
    WadFile backup;
    WadFile doom;
    WadFile journalFile;
    backup.Open(paths.backup, kOpenRead, 0);
    if (backup.status != 0) {
        backup.ReportError("Read Error");
    }
    doom.Open(paths.wad, kOpenReadWrite, 0);
    if (doom.status != 0) {
        FMT_ExplainCutShort(doom);
        doom.ReportError("Read Error");
    }
    struct Item {
        int16_t slot = 0;
        int16_t record = -1;  // -1: not found
    };
    std::vector<Item> items;
    std::set<int16_t> seen;
    int32_t again = 0;
    bool named = false;
    const auto slots = static_cast<int16_t>(backup.header.recordCount);
    for (int16_t slot = 0; slot < slots; ++slot) {
        const char* name = backup.RecordName(slot);
        if (name[0] == '\0') {
            continue;
        }
        named = true;
        const int16_t record = doom.FindRecord(name);
        // A record backed up twice: the first copy is its original. The
        // other is not put back, and the backup stays for it.
        if (record >= 0 && !seen.insert(record).second) {
            ++again;
            continue;
        }
        items.push_back({slot, record});
    }
    if (!named) {
        Refuse(paths.backup, "Nothing to restore: the backup holds no records");
    }

    std::vector<size_t> frames;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].record >= 0) {
            frames.push_back(i);
        }
    }
    Journal journal;
    const std::string journalPath = JRN_SidePath(paths.backup, SideFile::restore);
    if (!frames.empty()) {
        JRN_MarkWad(dosFileHandler, paths.wad, paths.backup, MarkerKind::restore);
        journal.Begin(doom, journalFile, journalPath.c_str(), static_cast<int16_t>(frames.size() + 1), backup);
        for (size_t item : frames) {
            const Item& it = items[item];
            journal.BackUp(it.record, backup.RecordOffset(it.slot), backup.RecordSize(it.slot), true);
        }
        journal.MakeDurable();
    }
    size_t frame = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].record < 0) {
            sink.NotFound(backup.RecordName(items[i].slot));
            continue;
        }
        sink.Reading(doom.RecordName(items[i].record));
        sink.Writing();
        journal.Replace(frame++);
    }
    if (!frames.empty()) {
        journal.Commit();
    }
    doom.Close();
    journalFile.Close();
    backup.Close();
    // The backup goes only when every record of it was put back.
    if (!frames.empty() && !JRN_FinishRestore(dosFileHandler, paths.backup)) {
        ERR_SetNote("The restore is complete; the next start of the program tidies the backup.");
        Refuse(paths.backup, "cannot be deleted");
    }
    JRN_UnmarkWad(dosFileHandler, paths.wad);
    const auto restored = static_cast<int32_t>(frames.size());
    const int32_t notFound = static_cast<int32_t>(items.size()) - restored;
    RunSummary summary{RunKind::kRestore, restored, notFound, paths.wad, paths.backup};
    summary.left = notFound + again;
    SUM_Complete(summary);
    sink.Done();
}

} // namespace

void RST_Run(ProgressSink& sink, const RunPaths& paths)
{
    DosLookupScope lookups;
    // The restore's journal holds the WAD's records.
    const NewFilesLike newFiles(paths.wad);
    CheckFiles(paths);
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    if (JRN_Read(dosFileHandler, paths.backup, info, stateAt, why)) {
        switch (info.state) {
        case JournalState::undone:
            Refuse(paths.backup, "Nothing to restore: its originals are already back in place");
        case JournalState::begun:
            Refuse(paths.backup, "holds an install that is not finished");
        case JournalState::restoring:
            Refuse(paths.backup, "holds a restore that could not be finished yet");
        case JournalState::complete:
            break;
        }
        RestoreExactly(sink, paths, info, stateAt);
        return;
    }
    if (why == InfoProblem::callFailed) {
        Refuse(paths.backup, "Read Error");
    }
    if (why != InfoProblem::missing) {
        Refuse(paths.backup, JRN_InfoProblemText(why));
    }
    // Only a backup that truly has none is restored by name.
    switch (JRN_HiddenInfo(dosFileHandler, paths.backup)) {
    case HiddenInfo::none:
        break;
    case HiddenInfo::damaged:
        Refuse(paths.backup, JRN_InfoProblemText(InfoProblem::damaged));
    case HiddenInfo::unready:
        Refuse(paths.backup, "Nothing to restore: its install was cut short before it could write to the WAD file");
    }
    switch (KindOf(paths.backup)) {
    case Kind::other:
        Refuse(paths.backup, "Not a valid IWAD file, so no backup to restore from");
    case Kind::empty:
        Refuse(paths.backup, "Nothing to restore: the backup holds no records");
    case Kind::iwad:
        break;
    }
    RestoreByName(sink, paths);
}
