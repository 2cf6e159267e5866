#include "journal/playback.h"

#include "file/filelock.h"
#include "format/byteorder.h"
#include "format/wadfile.h"
#include "format/wadlayout.h"
#include "journal/crc32.h"
#include "journal/journalfile.h"
#include "journal/marker.h"
#include "journal/match.h"
#include "journal/rawfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace jrn;

namespace jrn {
bool OriginalsIntact(FileHandler& handler, int16_t backup, const RestoreInfo& info, size_t& damaged,
                     const HeldView* held)
{
    damaged = info.frames.size();
    if (info.originalCrcs.size() != info.frames.size()) {
        // A backup from before the copies had CRCs: nothing to check by.
        return true;
    }
    std::vector<Span> spans;
    spans.reserve(info.frames.size());
    for (const JournalFrame& frame : info.frames) {
        spans.push_back({frame.backupOffset, frame.size});
    }
    std::vector<uint32_t> crcs(spans.size(), 0);
    if (!ReadSpans(handler, backup, spans.data(), spans.size(), kRunBytes,
                   [&](const Part* parts, size_t n) { return AddPartCrcs(parts, n, crcs.data()); }, nullptr,
                   kMaxGap, held)) {
        return false;
    }
    const auto differs = std::mismatch(crcs.begin(), crcs.end(), info.originalCrcs.begin()).first;
    damaged = static_cast<size_t>(differs - crcs.begin());
    return true;
}

std::vector<size_t> FirstFrames(const RestoreInfo& info)
{
    // Record numbers are 16 bits: one flag each.
    std::vector<bool> seen(size_t{1} << 16);
    std::vector<size_t> order;
    order.reserve(info.frames.size());
    for (size_t k = 0; k < info.frames.size(); ++k) {
        const auto index = static_cast<uint16_t>(info.frames[k].record);
        if (!seen[index]) {
            seen[index] = true;
            order.push_back(k);
        }
    }
    return order;
}

size_t RunEnd(const RestoreInfo& info, const std::vector<size_t>& order, size_t k)
{
    const JournalFrame* last = &info.frames[order[k]];
    for (++k; k < order.size(); ++k) {
        const JournalFrame& next = info.frames[order[k]];
        const int64_t end = int64_t{last->offset} + last->size;
        if (int64_t{next.backupOffset} != int64_t{last->backupOffset} + last->size || next.offset < end ||
            next.offset - end > kMaxGap) {
            break;
        }
        last = &next;
    }
    return k;
}

MoveFailure PutBackRun(FileHandler& handler, int16_t doom, int16_t backup, const RestoreInfo& info,
                       const std::vector<size_t>& order, size_t first, size_t end, const GapStore* known,
                       const HeldView* held)
{
    // A run whose originals lie end to end in DOOM.WAD as in the backup has
    // no padding to keep: one copy in the kernel puts it back, with no view
    // of either file.
    bool gapless = true;
    for (size_t k = first + 1; k < end && gapless; ++k) {
        const JournalFrame& last = info.frames[order[k - 1]];
        gapless = int64_t{info.frames[order[k]].offset} == int64_t{last.offset} + last.size;
    }
    if (gapless && first < end) {
        const JournalFrame& start = info.frames[order[first]];
        const JournalFrame& last = info.frames[order[end - 1]];
        const uint64_t size = uint64_t{static_cast<uint32_t>(last.backupOffset - start.backupOffset)} + last.size;
        if (size <= UINT32_MAX) {
            const Move move{start.backupOffset, start.offset, static_cast<uint32_t>(size)};
            bool sourceEnded = false;
            if (!CopyMoves(handler, backup, doom, &move, 1, sourceEnded)) {
                return sourceEnded ? MoveFailure::source : MoveFailure::destination;
            }
            handler.StartSync(doom);
            return MoveFailure::none;
        }
    }
    std::vector<Span> spans;
    std::vector<int32_t> targets;
    spans.reserve(end - first);
    targets.reserve(end - first);
    for (size_t k = first; k < end; ++k) {
        const JournalFrame& frame = info.frames[order[k]];
        spans.push_back({frame.backupOffset, frame.size});
        targets.push_back(frame.offset);
    }
    // The padding between the originals not kept is viewed as it is when
    // written: an earlier run may have put some of it back.
    return MoveSpans(handler, backup, spans.data(), targets.data(), spans.size(), handler, doom, kRunBytes, known,
                     nullptr, held);
}

bool Undo(FileHandler& handler, int16_t doom, int16_t backup, const RestoreInfo& info, const uint8_t* directory)
{
    const WadHeader header = WAD_DecodeHeader(info.originalHeader);
    if (!WAD_DirectoryInside(header, kWadAnyLength)) {
        return false;
    }
    const std::vector<size_t> order = FirstFrames(info);
    for (size_t k = 0; k < order.size();) {
        const size_t end = RunEnd(info, order, k);
        if (PutBackRun(handler, doom, backup, info, order, k, end) != MoveFailure::none) {
            return false;
        }
        k = end;
    }
    return PutBackLayout(handler, doom, info, directory);
}

bool PutBackLayout(FileHandler& handler, int16_t doom, const RestoreInfo& info, const uint8_t* known)
{
    const WadHeader header = WAD_DecodeHeader(info.originalHeader);
    if (!WAD_DirectoryInside(header, kWadAnyLength)) {
        return false;
    }
    const uint32_t bytes = header.recordCount * kWadRecordSize;
    std::unique_ptr<uint8_t[]> directory = Bytes(bytes);
    if (!directory) {
        return false;
    }
    if (known) {
        std::memcpy(directory.get(), known, bytes);
    } else if (WAD_ReadDirectory(handler, doom, header, kWadAnyLength, directory.get()) != LayoutRead::read) {
        return false;
    }
    for (const JournalFrame& frame : info.frames) {
        if (frame.record < 0 || static_cast<uint32_t>(frame.record) >= header.recordCount) {
            return false;
        }
        uint8_t* at = directory.get() + static_cast<size_t>(frame.record) * kWadRecordSize;
        LE_Put32(at, static_cast<uint32_t>(frame.offset));
        LE_Put32(at + 4, frame.size);
    }
    return RawWriteAt(handler, doom, header.directoryOffset, directory.get(), bytes) &&
           RawWriteAt(handler, doom, 0, info.originalHeader, kWadHeaderSize) &&
           handler.Truncate(doom, static_cast<int32_t>(info.originalLength)) == 1 && handler.GetError() == 0 &&
           RawSync(handler, doom);
}
} // namespace jrn

PlaybackResult JRN_Playback(FileHandler& handler, const char* backupPath, bool mayComplete, const char* wadPath)
{
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    if (!JRN_Read(handler, backupPath, info, stateAt, why)) {
        // A file that holds no journal (or a damaged one, which only a write
        // cut short before DOOM.WAD was touched leaves) needs nothing; one
        // that could not be read is left for the next try.
        return why == InfoProblem::callFailed ? PlaybackResult::failed : PlaybackResult::nothing;
    }
    return PlaybackOf(handler, backupPath, info, stateAt, mayComplete, wadPath);
}

PlaybackResult jrn::PlaybackOf(FileHandler& handler, const char* backupPath, const RestoreInfo& info, int32_t stateAt,
                               bool mayComplete, const char* wadPath)
{
    // The exit path knows that its install did not commit, whatever a
    // state write that reached the file before its sync failed says.
    if (info.state == JournalState::undone || (info.state == JournalState::complete && mayComplete)) {
        return PlaybackResult::nothing;
    }
    // A restore begun is finished, never undone: whatever it wrote is part
    // of the originals.
    const bool restoring = info.state == JournalState::restoring;
    // The WAD a restore is of may lie elsewhere than the install's (the
    // folder moved): the restore's own run names it, or else the marker
    // beside the install's WAD must name this backup.
    std::string target = info.wadPath;
    if (restoring && wadPath) {
        target = wadPath;
    } else if (restoring) {
        std::string named;
        if (JRN_ReadMarker(handler, target.c_str(), named) != MarkerRead::named ||
            !handler.SameFile(named.c_str(), backupPath)) {
            return PlaybackResult::failed;
        }
    }
    // Only a run that holds the WAD's lock plays its journal back: another
    // may be writing it.
    if (LCK_LockFile(target.c_str()) == LockResult::busy || LCK_LockFolderOf(backupPath) == LockResult::busy) {
        return PlaybackResult::failed;
    }
    RawHandle backup(handler, backupPath, kOpenReadWrite);
    RawHandle doom(handler, target.c_str(), kOpenReadWrite);
    if (!backup.Open() || !doom.Open()) {
        return PlaybackResult::failed;
    }
    if (mayComplete && !restoring) {
        uint32_t fingerprint = 0;
        if (!JRN_FingerprintOf(handler, doom.Get(), info, fingerprint)) {
            return PlaybackResult::failed;
        }
        if (fingerprint == info.fingerprint) {
            return RawSync(handler, doom.Get()) && MarkState(handler, backup.Get(), stateAt, JournalState::complete)
                       ? PlaybackResult::completed
                       : PlaybackResult::failed;
        }
    }
    // Bytes that are not the originals are never put back: a journal whose
    // copies fail their CRCs leaves DOOM.WAD as it is.
    size_t damaged = 0;
    if (!OriginalsIntact(handler, backup.Get(), info, damaged)) {
        return PlaybackResult::failed;
    }
    if (damaged != info.frames.size()) {
        return PlaybackResult::damaged;
    }
    if (!Undo(handler, doom.Get(), backup.Get(), info) ||
        !MarkState(handler, backup.Get(), stateAt, JournalState::undone)) {
        return PlaybackResult::failed;
    }
    return restoring ? PlaybackResult::finished : PlaybackResult::undone;
}
