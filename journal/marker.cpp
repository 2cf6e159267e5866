#include "journal/marker.h"

#include "core/error.h"
#include "core/exitlist.h"
#include "file/filelock.h"
#include "format/byteorder.h"
#include "journal/crc32.h"
#include "journal/journalfile.h"
#include "journal/rawfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace jrn;

namespace {
constexpr char kMarkerMagic[4] = {'V', 'R', 'M', '1'};
constexpr char kInstallMarkerMagic[4] = {'V', 'R', 'M', 'I'};
constexpr uint32_t kMarkerFixedSize = 10;
constexpr uint32_t kMarkerMaxSize = kMarkerFixedSize + 4096;

// The WAD this process marked, for the exit function, which may run while
// the statics go down: nothing here has a destructor.
char marked[4096] = {};
FileHandler* markedThrough = nullptr;
// The backup path the marker of marked names, once it is written whole: the
// run holds the locks, so the file still says what it was given.
char markedBackup[4096] = {};

void UnmarkAtExit()
{
    if (markedThrough && marked[0] != '\0') {
        JRN_UnmarkWad(*markedThrough, marked);
    }
}

bool Remove(FileHandler& handler, const char* path)
{
    handler.Delete(path);
    const int16_t error = handler.GetError();
    return error == 0 || error == kDosFileNotFound || error == kDosPathNotFound;
}

Presence Present(FileHandler& handler, const std::string& path)
{
    return RawPresent(handler, path.c_str());
}

// A journal file that still has work in it: begun, or (a side file) complete
// but not yet folded into the backup. One undone has nothing left.
bool SideUnfinished(FileHandler& handler, const std::string& path)
{
    const Presence presence = Present(handler, path);
    if (presence != Presence::present) {
        return presence == Presence::unknown;
    }
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    if (!JRN_Read(handler, path.c_str(), info, stateAt, why)) {
        return why == InfoProblem::callFailed;
    }
    return info.state != JournalState::undone;
}

// The backup's side files: one with work in it, or one not yet renamed.
bool SidesUnfinished(FileHandler& handler, const char* backupPath)
{
    return SideUnfinished(handler, JRN_SidePath(backupPath, SideFile::restore)) ||
           SideUnfinished(handler, JRN_SidePath(backupPath, SideFile::stacked)) ||
           Present(handler, JRN_SidePath(backupPath, SideFile::composed)) != Presence::missing;
}

// An install's backup with no journal in it at all: the install was cut
// short while it made the file, before DOOM.WAD could be written. A call
// that failed tells nothing, so the file stays.
bool MadeButNeverReady(FileHandler& handler, const std::string& backupPath)
{
    if (Present(handler, backupPath) != Presence::present) {
        return false;
    }
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    return !JRN_Read(handler, backupPath.c_str(), info, stateAt, why) && why != InfoProblem::callFailed;
}

void Merge(PlaybackResult& into, PlaybackResult from)
{
    if (into == PlaybackResult::nothing || from == PlaybackResult::failed) {
        into = from;
    }
}
} // namespace

std::string JRN_MarkerPath(const char* wadPath)
{
    std::string path = dosFileHandler.AbsolutePath(wadPath);
    if (path.empty()) {
        return "%";
    }
    // Never the WAD's own name.
    path.back() = path.back() == '%' ? '!' : '%';
    return path;
}

MarkerRead JRN_ReadMarker(FileHandler& handler, const char* wadPath, std::string& backupPath, MarkerKind* kind)
{
    const std::string path = JRN_MarkerPath(wadPath);
    RawHandle marker(handler, path.c_str(), kOpenRead);
    if (!marker.Open()) {
        return marker.Missing() ? MarkerRead::none : MarkerRead::failed;
    }
    int32_t length = 0;
    if (!RawLength(handler, marker.Get(), length)) {
        return MarkerRead::failed;
    }
    if (length < static_cast<int32_t>(kMarkerFixedSize) || length > static_cast<int32_t>(kMarkerMaxSize)) {
        return MarkerRead::damaged;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!RawReadAt(handler, marker.Get(), 0, bytes.data(), static_cast<uint32_t>(length))) {
        return MarkerRead::failed;
    }
    const uint16_t pathLength = LE_Get16(bytes.data() + 8);
    const bool ofInstall = std::memcmp(bytes.data(), kInstallMarkerMagic, 4) == 0;
    if ((!ofInstall && std::memcmp(bytes.data(), kMarkerMagic, 4) != 0) ||
        static_cast<uint32_t>(length) != kMarkerFixedSize + pathLength || pathLength == 0 ||
        JRN_Crc32(0, bytes.data() + 8, bytes.size() - 8) != LE_Get32(bytes.data() + 4)) {
        return MarkerRead::damaged;
    }
    backupPath.assign(reinterpret_cast<const char*>(bytes.data() + kMarkerFixedSize), pathLength);
    if (kind) {
        *kind = ofInstall ? MarkerKind::install : MarkerKind::restore;
    }
    return MarkerRead::named;
}

void JRN_MarkWad(FileHandler& handler, const char* wadPath, const char* backupPath, MarkerKind kind)
{
    const std::string path = JRN_MarkerPath(wadPath);
    const std::string backup = handler.AbsolutePath(backupPath);
    std::string bytes(kind == MarkerKind::install ? kInstallMarkerMagic : kMarkerMagic, 4);
    bytes.append(4, '\0');
    const auto pathLength = static_cast<uint16_t>(std::min<size_t>(backup.size(), 4096));
    bytes += static_cast<char>(pathLength & 0xFF);
    bytes += static_cast<char>(pathLength >> 8);
    bytes.append(backup, 0, pathLength);
    auto* raw = reinterpret_cast<uint8_t*>(bytes.data());
    LE_Put32(raw + 4, JRN_Crc32(0, raw + 8, bytes.size() - 8));

    // Taken off again at every way out once it is no longer needed, so it
    // is on the list before it is there.
    if (!markedThrough) {
        EXIT_Add(exitList, UnmarkAtExit);
    }
    markedThrough = &handler;
    // A run marks one WAD; a later one in the same process takes its place.
    std::snprintf(marked, sizeof marked, "%s", wadPath);
    markedBackup[0] = '\0';
    const int16_t handle = handler.Create(path.c_str());
    if (const int16_t error = handler.GetError(); error != 0 || handle == 0) {
        ERR_Fatal("Filename:%s - Error:%s", path.c_str(), WriteFailureText(path.c_str(), error));
    }
    // Its name durable too: lost, it would leave a restore from a backup
    // elsewhere with nothing that finds it.
    const bool written = RawWriteAt(handler, handle, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) &&
                         RawSync(handler, handle) && handler.SyncFolder(path.c_str()) == 1 &&
                         handler.GetError() == 0;
    handler.Close(handle);
    if (handler.GetError() != 0 || !written) {
        ERR_Fatal("Filename:%s - Error:%s", path.c_str(), "Write Error");
    }
    if (pathLength == backup.size() && backup.size() < sizeof markedBackup) {
        std::memcpy(markedBackup, backup.c_str(), backup.size() + 1);
    }
}

bool JRN_UnmarkWad(FileHandler& handler, const char* wadPath, bool backupFinished)
{
    std::string backup;
    const bool written = markedBackup[0] != '\0' && std::strcmp(marked, wadPath) == 0;
    if (written) {
        backup = markedBackup;
    }
    switch (written ? MarkerRead::named : JRN_ReadMarker(handler, wadPath, backup)) {
    case MarkerRead::none:
        return true;
    case MarkerRead::failed:
        return false;
    case MarkerRead::damaged:
        break;
    case MarkerRead::named:
        // Only a marker this run wrote names the backup the caller vouches for.
        if (written && backupFinished ? SidesUnfinished(handler, backup.c_str())
                                      : JRN_Unfinished(handler, backup.c_str())) {
            return false;
        }
        break;
    }
    // Its going durable: back after a power cut, it would find a finished run.
    const std::string path = JRN_MarkerPath(wadPath);
    if (!Remove(handler, path.c_str()) || handler.SyncFolder(path.c_str()) != 1 || handler.GetError() != 0) {
        return false;
    }
    // Gone for good: the exit function has nothing left to look for.
    if (std::strcmp(marked, wadPath) == 0) {
        marked[0] = '\0';
        markedBackup[0] = '\0';
    }
    return true;
}

bool JRN_Unfinished(FileHandler& handler, const char* backupPath)
{
    if (SidesUnfinished(handler, backupPath)) {
        return true;
    }
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    if (!JRN_Read(handler, backupPath, info, stateAt, why)) {
        return why == InfoProblem::callFailed;
    }
    return info.state == JournalState::begun || info.state == JournalState::restoring;
}

Claim JRN_Claim(FileHandler& handler, const char* wadPath, const char* backupPath)
{
    Claim claim;
    // The WAD first, then the backup: two runs after one WAD never each
    // hold one of the two.
    if (LCK_LockFile(wadPath) == LockResult::busy ||
        (backupPath && LCK_LockFolderOf(backupPath) == LockResult::busy)) {
        claim.busy = true;
        return claim;
    }
    const uint32_t refusals = LCK_LastRefusal().serial;
    std::string named;
    MarkerKind kind = MarkerKind::restore;
    switch (JRN_ReadMarker(handler, wadPath, named, &kind)) {
    case MarkerRead::none:
        break;
    case MarkerRead::failed:
        claim.recovery.install = PlaybackResult::failed;
        break;
    case MarkerRead::damaged:
        if (!Remove(handler, JRN_MarkerPath(wadPath).c_str())) {
            claim.recovery.install = PlaybackResult::failed;
        }
        break;
    case MarkerRead::named:
        if (LCK_LockFolderOf(named.c_str()) == LockResult::busy) {
            claim.busy = true;
            return claim;
        }
        if (kind == MarkerKind::install && MadeButNeverReady(handler, named) &&
            (!Remove(handler, named.c_str()) || handler.SyncFolder(named.c_str()) != 1)) {
            claim.recovery.install = PlaybackResult::failed;
            break;
        }
        claim.recovery = JRN_Recover(handler, named.c_str(), wadPath);
        if (!claim.recovery.Failed() && !JRN_UnmarkWad(handler, wadPath)) {
            claim.recovery.install = PlaybackResult::failed;
        }
        break;
    }
    if (backupPath && (named.empty() || !handler.SameFile(named.c_str(), backupPath))) {
        const Recovery own = JRN_Recover(handler, backupPath);
        Merge(claim.recovery.install, own.install);
        Merge(claim.recovery.stacked, own.stacked);
        Merge(claim.recovery.restore, own.restore);
        // The backup's install may be of another WAD, whose marker then
        // names a journal with nothing left in it.
        std::string markedBackup;
        if (!own.Failed() && own.journalRead &&
            JRN_ReadMarker(handler, own.wadPath.c_str(), markedBackup) == MarkerRead::named &&
            handler.SameFile(markedBackup.c_str(), backupPath)) {
            JRN_UnmarkWad(handler, own.wadPath.c_str());
        }
    }
    // A journal played back names a WAD another run holds.
    claim.busy = LCK_LastRefusal().serial != refusals;
    return claim;
}
