#include "journal/recovery.h"

#include "format/wadlayout.h"
#include "journal/journalfile.h"
#include "journal/rawfile.h"
#include "journal/stack.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace jrn;

namespace {
// The 8-character name of a directory field, as the WAD's lookup compares
// it: to its first NUL, without regard to case.
std::string LookupName(const std::string& field)
{
    std::string name = field.substr(0, strnlen(field.data(), std::min<size_t>(field.size(), 8)));
    for (char& c : name) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return name;
}

// Whether a restore by name put every named record of the backup back into
// the WAD the restore journal at journalPath names: each name found there,
// and no record of the WAD named twice (only the first copy goes back).
bool EveryRecordPlaced(FileHandler& handler, const char* backupPath, const std::string& journalPath, bool& placed)
{
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    if (!JRN_Read(handler, journalPath.c_str(), info, stateAt, why)) {
        return false;
    }
    RawHandle backup(handler, backupPath, kOpenRead);
    if (!backup.Open() && backup.Missing()) {
        // Deleted already, its journal not yet: a run cut short between the two.
        placed = true;
        return true;
    }
    RawHandle doom(handler, info.wadPath.c_str(), kOpenRead);
    std::vector<std::string> backupNames;
    std::vector<std::string> doomNames;
    if (!backup.Open() || !doom.Open() || !WAD_ReadNameFields(handler, backup.Get(), backupNames) ||
        !WAD_ReadNameFields(handler, doom.Get(), doomNames)) {
        return false;
    }
    std::map<std::string, size_t> first;
    for (size_t i = doomNames.size(); i-- > 0;) {
        first[LookupName(doomNames[i])] = i;
    }
    std::set<size_t> seen;
    placed = true;
    for (const std::string& field : backupNames) {
        if (field[0] == '\0') {
            continue;
        }
        const auto found = first.find(LookupName(field));
        if (found == first.end() || !seen.insert(found->second).second) {
            placed = false;
        }
    }
    return true;
}

// A journal a playback could not end (a call failed, or its copies are
// damaged) stays as it is.
bool Ended(PlaybackResult result)
{
    return result != PlaybackResult::failed && result != PlaybackResult::damaged;
}
} // namespace

bool JRN_FinishRestore(FileHandler& handler, const char* backupPath)
{
    const std::string journalPath = JRN_SidePath(backupPath, SideFile::restore);
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    if (JRN_Read(handler, backupPath, info, stateAt, why)) {
        if (info.state == JournalState::complete) {
            RawHandle backup(handler, backupPath, kOpenReadWrite);
            if (!backup.Open() || !MarkState(handler, backup.Get(), stateAt, JournalState::undone)) {
                return false;
            }
        }
    } else if (why == InfoProblem::callFailed) {
        return false;
    } else {
        // With no restore information it cannot be marked: it goes once
        // every record of it is back, and stays while any is not.
        bool placed = false;
        if (!EveryRecordPlaced(handler, backupPath, journalPath, placed) || (placed && !RawRemove(handler, backupPath))) {
            return false;
        }
    }
    // Durable before the restore is said to be done.
    return RawRemove(handler, journalPath.c_str()) && handler.SyncFolder(backupPath) == 1 && handler.GetError() == 0;
}

Recovery JRN_Recover(FileHandler& handler, const char* backupPath, const char* wadPath)
{
    Recovery recovery;
    RestoreInfo info;
    int32_t stateAt = 0;
    bool failed = false;

    // A restore cut short: played back (undone, or kept when every write
    // is in), then finished or cleared away.
    const std::string restorePath = JRN_SidePath(backupPath, SideFile::restore);
    if (RawPresent(handler, restorePath.c_str()) != Presence::missing) {
        recovery.restore = JRN_Playback(handler, restorePath.c_str(), true);
        if (Ended(recovery.restore)) {
            if (ReadJournal(handler, restorePath, info, stateAt, failed) && info.state == JournalState::complete) {
                recovery.restore = JRN_FinishRestore(handler, backupPath) ? PlaybackResult::completed
                                                                          : PlaybackResult::failed;
            } else if (failed || !RawRemove(handler, restorePath.c_str())) {
                recovery.restore = PlaybackResult::failed;
            }
        }
    }

    // An install over an old backup cut short.
    const std::string stackedPath = JRN_SidePath(backupPath, SideFile::stacked);
    const std::string composedPath = JRN_SidePath(backupPath, SideFile::composed);
    const Presence stacked = RawPresent(handler, stackedPath.c_str());
    if (stacked == Presence::missing) {
        // Deleted once the new backup was whole: only its rename is left.
        if (RawPresent(handler, composedPath.c_str()) == Presence::present) {
            const bool whole = ReadJournal(handler, composedPath, info, stateAt, failed);
            recovery.stacked = (whole ? handler.ReplaceFile(composedPath.c_str(), backupPath) == 0
                                      : !failed && RawRemove(handler, composedPath.c_str()))
                                   ? PlaybackResult::nothing
                                   : PlaybackResult::failed;
        }
    } else {
        recovery.stacked = JRN_Playback(handler, stackedPath.c_str(), true);
        if (Ended(recovery.stacked)) {
            if (ReadJournal(handler, stackedPath, info, stateAt, failed) && info.state == JournalState::complete) {
                if (!JRN_FinishStacked(handler, backupPath)) {
                    recovery.stacked = PlaybackResult::failed;
                }
            } else if (failed || !RawRemove(handler, composedPath.c_str()) || !RawRemove(handler, stackedPath.c_str())) {
                recovery.stacked = PlaybackResult::failed;
            }
        }
    }

    const bool restoring = ReadJournal(handler, backupPath, info, stateAt, failed) &&
                           info.state == JournalState::restoring;
    const PlaybackResult own = JRN_Playback(handler, backupPath, true, wadPath);
    if (!restoring) {
        recovery.install = own;
    } else if (recovery.restore == PlaybackResult::nothing || own == PlaybackResult::failed) {
        recovery.restore = own;
    }
    return recovery;
}
