#include "journal/journal.h"

#include "journal/raw.h"

#include "core/break_posix.h"
#include "core/error.h"
#include "file/basefile.h"
#include "file/filelock.h"
#include "journal/marker.h"
#include "format/byteorder.h"
#include "format/storage.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

using namespace jrn;

namespace {
// The one journal of a run; the exit function finds it here.
Journal* active = nullptr;

// The largest restore information: every record of a WAD a frame, and a
// path of a PATH_MAX.
constexpr uint32_t kMaxInfoSize = kJournalFixedSize + 4096 + 4 + kWadMaxRecords * 4 * (kJournalFrameSize + 8);

} // namespace

namespace jrn {
// The records whose data the fingerprint takes: each record some frame
// wrote, in record order, with the last frame that wrote it.
Written WrittenRecords(const std::vector<JournalFrame>& frames)
{
    Written written;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].replacementSize > 0) {
            written.emplace_back(frames[i].record, i);
        }
    }
    // By record, and of a record's frames the last. An install's frames
    // mostly come in record order already.
    if (!std::is_sorted(written.begin(), written.end())) {
        std::sort(written.begin(), written.end());
    }
    size_t kept = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        if (i + 1 < written.size() && written[i + 1].first == written[i].first) {
            continue;
        }
        written[kept++] = written[i];
    }
    written.resize(kept);
    return written;
}

bool Wrote(const Written& written, int16_t record)
{
    const auto at = std::lower_bound(written.begin(), written.end(), record,
                                     [](const std::pair<int16_t, size_t>& entry, int16_t r) { return entry.first < r; });
    return at != written.end() && at->first == record;
}

uint32_t FingerprintStart(uint32_t length, const uint8_t* directory, uint32_t bytes)
{
    uint8_t raw[4];
    LE_Put32(raw, length);
    return JRN_Crc32(JRN_Crc32(0, raw, 4), directory, bytes);
}

bool SpanFingerprint(FileHandler& handler, int16_t handle, const std::vector<Span>& spans, uint32_t capacity,
                     uint32_t length, const uint8_t* directory, uint32_t directoryBytes, std::vector<uint32_t>& crcs,
                     uint32_t& fingerprint)
{
    // Read in order of place, so that spans lying near each other share a
    // view whatever order the fingerprint takes them in; each span's CRC
    // then goes back to its place in that order.
    std::vector<size_t> order(spans.size());
    for (size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return spans[a].offset < spans[b].offset; });
    std::vector<Span> placed;
    placed.reserve(spans.size());
    for (const size_t k : order) {
        placed.push_back(spans[k]);
    }
    std::vector<uint32_t> placedCrcs(spans.size(), 0);
    // Only read, never written back: a view over what lies between is
    // cheaper than a view more.
    if (!ReadSpans(
            handler, handle, placed.data(), placed.size(), capacity,
            [&](const Part* parts, size_t n) { return AddPartCrcs(parts, n, placedCrcs.data()); }, nullptr,
            kJoinGap)) {
        return false;
    }
    crcs.assign(spans.size(), 0);
    for (size_t k = 0; k < order.size(); ++k) {
        crcs[order[k]] = placedCrcs[k];
    }
    uint32_t crc = FingerprintStart(length, directory, directoryBytes);
    for (size_t k = 0; k < spans.size(); ++k) {
        crc = JRN_Crc32Combine(crc, crcs[k], spans[k].size);
    }
    fingerprint = crc;
    return true;
}

bool MarkState(FileHandler& handler, int16_t handle, int32_t stateAt, JournalState state)
{
    uint8_t raw[4];
    LE_Put32(raw, static_cast<uint32_t>(state));
    return RawWriteAt(handler, handle, stateAt, raw, 4) && RawSync(handler, handle);
}

bool OriginalsIntact(FileHandler& handler, int16_t backup, const RestoreInfo& info, bool& intact)
{
    intact = true;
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
                   [&](const Part* parts, size_t n) { return AddPartCrcs(parts, n, crcs.data()); })) {
        return false;
    }
    intact = crcs == info.originalCrcs;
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
                       const std::vector<size_t>& order, size_t first, size_t end)
{
    std::vector<Span> spans;
    std::vector<int32_t> targets;
    spans.reserve(end - first);
    targets.reserve(end - first);
    for (size_t k = first; k < end; ++k) {
        const JournalFrame& frame = info.frames[order[k]];
        spans.push_back({frame.backupOffset, frame.size});
        targets.push_back(frame.offset);
    }
    // The padding between the originals is viewed as it is when written:
    // an earlier run may have put some of it back.
    return MoveSpans(handler, backup, spans.data(), targets.data(), spans.size(), handler, doom, kRunBytes, nullptr);
}

bool Undo(FileHandler& handler, int16_t doom, int16_t backup, const RestoreInfo& info, const uint8_t* directory)
{
    const WadHeader header = WAD_DecodeHeader(info.originalHeader);
    if (header.recordCount > kWadMaxRecords || header.directoryOffset < 0) {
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
    if (header.recordCount > kWadMaxRecords || header.directoryOffset < 0) {
        return false;
    }
    const uint32_t bytes = header.recordCount * kWadRecordSize;
    std::unique_ptr<uint8_t[]> directory = Bytes(bytes);
    if (!directory) {
        return false;
    }
    if (known) {
        std::memcpy(directory.get(), known, bytes);
    } else if (!RawReadAt(handler, doom, header.directoryOffset, directory.get(), bytes)) {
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

bool JRN_Read(FileHandler& handler, const char* backupPath, RestoreInfo& info, int32_t& stateAt, std::string& why)
{
    why = kJournalCallFailed;
    RawHandle backup(handler, backupPath, kOpenRead);
    if (!backup.Open()) {
        if (backup.Missing()) {
            why = "no restore information";
        }
        return false;
    }
    uint8_t raw[kWadHeaderSize];
    int32_t length = 0;
    if (!RawLength(handler, backup.Get(), length)) {
        return false;
    }
    why = "no restore information";
    if (length < static_cast<int32_t>(kWadHeaderSize)) {
        return false;
    }
    why = kJournalCallFailed;
    if (!RawReadAt(handler, backup.Get(), 0, raw, kWadHeaderSize)) {
        return false;
    }
    why = "no restore information";
    const WadHeader header = WAD_DecodeHeader(raw);
    const uint32_t bytes = header.recordCount * kWadRecordSize;
    if (std::memcmp(header.magic, "IWAD", 4) != 0 || header.recordCount > kWadMaxRecords ||
        header.directoryOffset <= 0 || int64_t{header.directoryOffset} + bytes > length) {
        return false;
    }
    std::unique_ptr<uint8_t[]> directory = Bytes(bytes);
    if (!directory || !RawReadAt(handler, backup.Get(), header.directoryOffset, directory.get(), bytes)) {
        why = kJournalCallFailed;
        return false;
    }
    for (uint32_t i = 0; i < header.recordCount; ++i) {
        const WadRecord record = WAD_DecodeRecord(directory.get() + i * kWadRecordSize);
        if (std::memcmp(record.name, kJournalRecordName, 8) != 0) {
            continue;
        }
        if (record.offset <= 0 || record.size > kMaxInfoSize || int64_t{record.offset} + record.size > length) {
            why = "the restore information is damaged";
            return false;
        }
        std::unique_ptr<uint8_t[]> data = Bytes(record.size);
        if (!data || !RawReadAt(handler, backup.Get(), record.offset, data.get(), record.size)) {
            why = kJournalCallFailed;
            return false;
        }
        stateAt = record.offset + static_cast<int32_t>(kJournalStateOffset);
        return JRN_DecodeInfo(data.get(), record.size, info, why);
    }
    return false;
}

bool JRN_FingerprintOf(FileHandler& handler, int16_t handle, const RestoreInfo& info, uint32_t& fingerprint)
{
    const WadHeader header = WAD_DecodeHeader(info.originalHeader);
    int32_t length = 0;
    if (header.recordCount > kWadMaxRecords || !RawLength(handler, handle, length)) {
        return false;
    }
    const uint32_t bytes = header.recordCount * kWadRecordSize;
    std::unique_ptr<uint8_t[]> directory = Bytes(bytes);
    if (!directory || !RawReadAt(handler, handle, header.directoryOffset, directory.get(), bytes)) {
        return false;
    }
    std::vector<Span> spans;
    for (const auto& [record, frame] : WrittenRecords(info.frames)) {
        if (record < 0 || static_cast<uint32_t>(record) >= header.recordCount) {
            return false;
        }
        const WadRecord now = WAD_DecodeRecord(directory.get() + static_cast<size_t>(record) * kWadRecordSize);
        if (uint64_t{static_cast<uint32_t>(now.offset)} + now.size > static_cast<uint32_t>(length)) {
            // Not the file the install leaves, whatever the rest says.
            fingerprint = ~info.fingerprint;
            return true;
        }
        spans.push_back({now.offset, now.size});
    }
    std::vector<uint32_t> crcs;
    return SpanFingerprint(handler, handle, spans, kRunBytes, static_cast<uint32_t>(length), directory.get(), bytes,
                           crcs, fingerprint);
}

bool JRN_NewBackup(FileHandler& handler, WadFile& backup, const char* backupPath, int16_t slots)
{
    handler.Delete(backupPath);
    const int16_t deleteError = handler.GetError();
    if (deleteError != 0 && deleteError != kDosFileNotFound) {
        ERR_Fatal("Filename:%s - Error:%s", backupPath, "cannot be deleted");
    }
    backup.Open(backupPath, kOpenReadWrite, slots, handler);
    // The old file's going and the new one's name durable before anything
    // relies on them: lost, they would leave DOOM.WAD written with no journal.
    return backup.status == 0 && backup.header.recordCount == static_cast<uint32_t>(slots) &&
           handler.SyncFolder(backupPath) == 1 && handler.GetError() == 0;
}

PlaybackResult JRN_Playback(FileHandler& handler, const char* backupPath, bool mayComplete, const char* wadPath)
{
    RestoreInfo info;
    int32_t stateAt = 0;
    std::string why;
    if (!JRN_Read(handler, backupPath, info, stateAt, why)) {
        // A file that holds no journal (or a damaged one, which only a write
        // cut short before DOOM.WAD was touched leaves) needs nothing; one
        // that could not be read is left for the next try.
        return why == kJournalCallFailed ? PlaybackResult::failed : PlaybackResult::nothing;
    }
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
    bool intact = true;
    if (!OriginalsIntact(handler, backup.Get(), info, intact)) {
        return PlaybackResult::failed;
    }
    if (!intact) {
        return PlaybackResult::damaged;
    }
    if (!Undo(handler, doom.Get(), backup.Get(), info) ||
        !MarkState(handler, backup.Get(), stateAt, JournalState::undone)) {
        return PlaybackResult::failed;
    }
    return restoring ? PlaybackResult::finished : PlaybackResult::undone;
}

Journal::~Journal()
{
    if (active == this) {
        EXIT_Remove(exitList, OnFatalEnd);
        active = nullptr;
    }
}

void Journal::Fail(BaseFile& file, const char* text)
{
    file.ReportError(text);
}

void Journal::Begin(WadFile& doom, WadFile& backup, const char* backupPath, int16_t slots, BaseFile& source,
                    uint32_t runBytes)
{
    assert(state_ == State::idle && !active);
    doom_ = &doom;
    backup_ = &backup;
    source_ = &source;
    runBytes_ = runBytes;
    sourceOffsets_.clear();
    crcKnown_.clear();
    crcs_.clear();
    backupPath_ = doom.handler->AbsolutePath(backupPath);
    info_ = RestoreInfo{};
    info_.wadPath = doom.handler->AbsolutePath(doom.fileName);
    // An old journal that still says begun holds the only copies of some
    // originals: the file is not deleted before it has been played back.
    if (const PlaybackResult old = JRN_Playback(*doom.handler, backupPath_.c_str(), true);
        old == PlaybackResult::failed || old == PlaybackResult::damaged) {
        ERR_Fatal("Filename:%s - Error:%s", backupPath, "holds an install that cannot be undone");
    }
    int32_t length = 0;
    if (!FMT_End(doom, length)) {
        Fail(doom, "Read Error");
    }
    info_.originalLength = static_cast<uint32_t>(length);
    WAD_EncodeHeader(doom.header, info_.originalHeader);
    planned_.assign(doom.directory.get(), doom.directory.get() + doom.header.recordCount);
    plannedEnd_ = length;
    plannedChanged_ = false;

    if (!EXIT_AddFirst(exitList, OnFatalEnd)) {
        ERR_OutOfMemory();
    }
    active = this;
    state_ = State::copying;
    if (!JRN_NewBackup(*doom.handler, backup, backupPath, slots)) {
        Fail(backup, "Write Error");
    }
}

void Journal::BackUp(int16_t record, int32_t from, uint32_t replacementSize, bool emptied, bool shared)
{
    assert(state_ == State::copying);
    WadFile& doom = *doom_;
    assert(info_.frames.size() + 1 < backup_->header.recordCount);
    JournalFrame frame;
    frame.record = record;
    frame.offset = doom.RecordOffset(record);
    frame.size = doom.RecordSize(record);
    frame.replacementSize = replacementSize;
    // Where the write will put it, by the containers' own rule.
    WadRecord& planned = planned_[static_cast<size_t>(record)];
    const bool unshared = shared && replacementSize > 0 && planned.offset == frame.offset;
    const bool appends = planned.offset == 0 || planned.size < replacementSize || unshared;
    planned.offset = unshared ? plannedEnd_ : FMT_PlaceAt(planned.offset, planned.size, replacementSize, plannedEnd_);
    if (replacementSize > 0 || (emptied && planned.size > 0)) {
        planned.size = replacementSize;
        plannedChanged_ = true;
        if (appends) {
            plannedEnd_ += static_cast<int32_t>(replacementSize);
        }
    }
    frame.newOffset = planned.offset;
    frame.newSize = planned.size;
    info_.frames.push_back(frame);
    sourceOffsets_.push_back(from);
    crcKnown_.push_back(0);
    crcs_.push_back(0);
}

void Journal::ExpectCrc(uint32_t crc)
{
    assert(state_ == State::copying && !crcKnown_.empty());
    crcKnown_.back() = 1;
    crcs_.back() = crc;
}

std::vector<size_t> Journal::FingerprintFrames() const
{
    std::vector<size_t> frames;
    for (const auto& [record, frame] : WrittenRecords(info_.frames)) {
        frames.push_back(frame);
    }
    return frames;
}

void Journal::MakeDurable()
{
    assert(state_ == State::copying);
    WadFile& doom = *doom_;
    WadFile& backup = *backup_;

    // Each original to the next slot at the end of the backup, as appending
    // them one by one would put them; an empty one takes the end as its place.
    int32_t end = 0;
    if (!FMT_End(backup, end)) {
        Fail(backup, "Write Error");
    }
    const int32_t first = end;
    std::vector<Span> originals;
    originals.reserve(info_.frames.size());
    for (size_t slot = 0; slot < info_.frames.size(); ++slot) {
        JournalFrame& frame = info_.frames[slot];
        if (frame.size > 0 && (frame.offset < 0 || uint64_t{static_cast<uint32_t>(frame.offset)} + frame.size >
                                                       info_.originalLength)) {
            Fail(doom, "Read Error");
        }
        if (uint64_t{static_cast<uint32_t>(end)} + frame.size > INT32_MAX) {
            Fail(backup, "Write Error");
        }
        const auto index = static_cast<int16_t>(slot);
        backup.SetRecordName(index, doom.RecordName(frame.record));
        backup.SetRecordOffset(index, end);
        backup.SetRecordSize(index, frame.size);
        frame.backupOffset = end;
        originals.push_back({frame.offset, frame.size});
        end += static_cast<int32_t>(frame.size);
    }
    backup.directoryChanged = 1;
    backup.handler->Reserve(backup.handle, first, static_cast<uint32_t>(end - first));
    // The padding between the replacements that go in place, taken from the
    // originals' views on the way: the runs then need no view of DOOM.WAD.
    // In order of place, as a run writes them.
    gaps_ = GapStore{};
    std::vector<std::pair<int32_t, uint32_t>> places;
    places.reserve(info_.frames.size());
    for (const JournalFrame& frame : info_.frames) {
        places.emplace_back(frame.newOffset, frame.replacementSize);
    }
    std::stable_sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [offset, size] : places) {
        gaps_.AddPiece(offset, size);
    }
    gaps_.Seal();
    // A run's originals lie together in DOOM.WAD and go together to the
    // backup: one read and one write.
    std::vector<FilePiece> pieces;
    bool wrote = true;
    info_.originalCrcs.assign(info_.frames.size(), 0);
    const bool copied = ReadSpans(*doom.handler, doom.handle, originals.data(), originals.size(), runBytes_,
                                [&](const Part* parts, size_t n) {
                                    if (!AddPartCrcs(parts, n, info_.originalCrcs.data())) {
                                        return false;
                                    }
                                    pieces.clear();
                                    uint32_t total = 0;
                                    for (size_t i = 0; i < n; ++i) {
                                        const JournalFrame& frame = info_.frames[parts[i].span];
                                        pieces.push_back({frame.backupOffset + static_cast<int32_t>(parts[i].within),
                                                          parts[i].bytes, parts[i].size});
                                        total += parts[i].size;
                                    }
                                    wrote = backup.WriteGather(pieces.data(), static_cast<uint16_t>(pieces.size())) ==
                                                total &&
                                            backup.handler->GetError() == 0;
                                    // On its way to the disk while the next
                                    // chunk and the fingerprint are worked out.
                                    backup.StartSync();
                                    if (wrote && onCopied_ && n > 0) {
                                        const Part& last = parts[n - 1];
                                        const bool whole = last.within + last.size == originals[last.span].size;
                                        onCopied_(last.span + (whole ? 1 : 0));
                                    }
                                    return wrote;
                                },
                                &gaps_);
    if (!wrote) {
        Fail(backup, "Write Error");
    }
    if (!copied) {
        Fail(doom, "Read Error");
    }
    if (onCopied_) {
        onCopied_(originals.size());
    }
    // The originals durable before the record that points to them: else a
    // power cut could leave a valid journal over copies never written.
    if (!backup.Sync()) {
        Fail(backup, "Write Error");
    }

    // The directory DOOM.WAD will hold: written only when a frame changed it.
    const uint32_t count = doom.header.recordCount;
    std::unique_ptr<uint8_t[]> directory = Bytes(count * kWadRecordSize);
    if (!directory) {
        ERR_OutOfMemory();
    }
    for (uint32_t i = 0; i < count; ++i) {
        WAD_EncodeRecord(plannedChanged_ ? planned_[i] : doom.directory[i], directory.get() + i * kWadRecordSize);
    }
    info_.finalLength = static_cast<uint32_t>(plannedEnd_);
    info_.hasDetail = true;
    info_.directoryCrc = JRN_Crc32(0, directory.get(), count * kWadRecordSize);
    info_.dataCrcs.assign(info_.frames.size(), 0);
    const std::vector<size_t> frames = FingerprintFrames();
    if (std::all_of(frames.begin(), frames.end(), [&](size_t frame) { return crcKnown_[frame] != 0; })) {
        // Every CRC is known: nothing read now, each replacement checked
        // against its CRC as it is written.
        uint32_t crc = FingerprintStart(info_.finalLength, directory.get(), count * kWadRecordSize);
        for (size_t frame : frames) {
            crc = JRN_Crc32Combine(crc, crcs_[frame], info_.frames[frame].replacementSize);
            info_.dataCrcs[frame] = crcs_[frame];
        }
        info_.fingerprint = crc;
    } else {
        // Each replacement the fingerprint takes is read once, in record order.
        std::vector<Span> spans;
        spans.reserve(frames.size());
        for (size_t frame : frames) {
            spans.push_back({sourceOffsets_[frame], info_.frames[frame].replacementSize});
        }
        std::vector<uint32_t> crcs;
        if (!SpanFingerprint(*source_->handler, source_->handle, spans, runBytes_, info_.finalLength,
                             directory.get(), count * kWadRecordSize, crcs, info_.fingerprint)) {
            Fail(*source_, "Read Error");
        }
        for (size_t k = 0; k < frames.size(); ++k) {
            info_.dataCrcs[frames[k]] = crcs[k];
        }
    }
    info_.state = JournalState::begun;

    const std::string encoded = JRN_EncodeInfo(info_);
    const auto slot = static_cast<int16_t>(info_.frames.size());
    backup.SetRecordName(slot, kJournalRecordName);
    if (!backup.WriteRecord(encoded.data(), static_cast<uint32_t>(encoded.size()), slot) || !backup.Flush() ||
        !backup.Sync()) {
        Fail(backup, "Write Error");
    }
    stateAt_ = backup.RecordOffset(slot) + static_cast<int32_t>(kJournalStateOffset);
    state_ = State::durable;
}

void Journal::Replace(size_t first, size_t count)
{
    assert(state_ == State::durable || state_ == State::writing);
    assert(first + count <= info_.frames.size());
    WadFile& doom = *doom_;
    state_ = State::writing;
    std::vector<Span> spans;
    std::vector<int32_t> targets;
    spans.reserve(count);
    targets.reserve(count);
    for (size_t k = first; k < first + count; ++k) {
        spans.push_back({sourceOffsets_[k], info_.frames[k].replacementSize});
        targets.push_back(info_.frames[k].newOffset);
    }
    // Where CRCs are known, each span is checked once its last part is in
    // view, before that part is written: a span that fits one chunk is
    // refused before any of its bytes reach DOOM.WAD.
    std::vector<uint32_t> crcs(count, 0);
    size_t damaged = info_.frames.size();
    const PartsUse check = [&](const Part* parts, size_t n) {
        if (!AddPartCrcs(parts, n, crcs.data())) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t frame = first + parts[i].span;
            if (parts[i].within + parts[i].size == spans[parts[i].span].size && crcKnown_[frame] != 0 &&
                crcs[parts[i].span] != crcs_[frame]) {
                damaged = frame;
                return false;
            }
        }
        return true;
    };
    const auto from = crcKnown_.begin() + static_cast<std::ptrdiff_t>(first);
    const bool checked =
        std::any_of(from, from + static_cast<std::ptrdiff_t>(count), [](uint8_t known) { return known != 0; });
    switch (MoveSpans(*source_->handler, source_->handle, spans.data(), targets.data(), count, *doom.handler,
                      doom.handle, runBytes_, &gaps_, checked ? &check : nullptr)) {
    case MoveFailure::none:
        break;
    case MoveFailure::source:
        if (damaged < info_.frames.size() && damage_) {
            damage_(damaged);
        }
        Fail(*source_, "Read Error");
    case MoveFailure::destination:
        Fail(doom, "Write Error");
    case MoveFailure::destinationRead:
        Fail(doom, "Read Error");
    }
    // The directory in memory follows once the data are wholly written, as
    // the containers' own writes do.
    for (size_t k = first; k < first + count; ++k) {
        const JournalFrame& frame = info_.frames[k];
        WadRecord& record = doom.directory[static_cast<size_t>(frame.record)];
        if (frame.replacementSize > 0 || record.size != frame.newSize) {
            doom.directoryChanged = 1;
        }
        record.offset = frame.newOffset;
        record.size = frame.newSize;
    }
}

void Journal::Commit()
{
    assert(state_ == State::durable || state_ == State::writing);
    WadFile& doom = *doom_;
    WadFile& backup = *backup_;
    if (!doom.Flush() || !doom.Sync()) {
        Fail(doom, "Write Error");
    }
    uint8_t raw[4];
    LE_Put32(raw, static_cast<uint32_t>(JournalState::complete));
    if (!FMT_WriteAt(backup, stateAt_, raw, 4) || !backup.Sync()) {
        Fail(backup, "Write Error");
    }
    info_.state = JournalState::complete;
    state_ = State::committed;
    EXIT_Remove(exitList, OnFatalEnd);
    active = nullptr;
}

void Journal::OnFatalEnd()
{
    // A break request now would cut the repair short.
    BRK_Install(nullptr);
    Journal* journal = active;
    active = nullptr;
    if (!journal) {
        return;
    }
    FileHandler& handler = *journal->doom_->handler;
    switch (journal->state_) {
    case State::copying:
        // DOOM.WAD is untouched; copies of a part of its records are no use.
        handler.Delete(journal->backupPath_.c_str());
        handler.GetError();
        break;
    case State::durable:
    case State::writing: {
        const PlaybackResult result = JRN_Playback(handler, journal->backupPath_.c_str(), false);
        if (journal->state_ == State::writing) {
            char shown[BaseFile::kFileNameSize];
            ERR_PrintableCopy(journal->doom_->fileName, shown, sizeof shown);
            char note[128];
            std::snprintf(note, sizeof note,
                          result == PlaybackResult::undone    ? "%s was put back as it was."
                          : result == PlaybackResult::damaged ? "%s is left as it is: its backup is damaged."
                                                              : "%s is not yet as it was: the next start of the "
                                                                "program will put it back.",
                          shown);
            ERR_SetNote(note);
        }
        break;
    }
    case State::idle:
    case State::committed:
        break;
    }
}
