#include "journal/journal.h"

#include "core/break_posix.h"
#include "core/error.h"
#include "file/basefile.h"
#include "format/byteorder.h"
#include "format/storage.h"
#include "journal/crc32.h"
#include "journal/journalfile.h"
#include "journal/match.h"
#include "journal/playback.h"
#include "journal/rawfile.h"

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
// The views of the originals the backup's copy holds at once at most.
constexpr size_t kHeldCopyViews = 12;
} // namespace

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
    planned_.assign(doom.Records(), doom.Records() + doom.header.recordCount);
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
    backup.MarkDirectoryChanged();
    backup.handler->Reserve(backup.handle, first, static_cast<uint32_t>(end - first));
    // The padding between the replacements that go in place, taken from the
    // originals' views on the way: the runs then need no view of DOOM.WAD.
    // In order of place, as a run writes them. As wide as a moved record's
    // old place or a shrunk one's tail: written again with the run, they
    // spare it a write each: a run of records spread out goes in one write,
    // for a third more bytes, which cost next to nothing once the store's
    // pages come in at once (PageBuffer).
    gaps_ = GapStore{kJoinGap};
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
    // A run's originals lie together in DOOM.WAD: one view. The runs whose
    // views fit the bound together go to the backup, where their copies
    // follow one another, in one write; a few views at a time, since each
    // keeps its pages mapped with their neighbours' while it is held, and
    // the install's peak of memory is here, beside the padding kept.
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
                                &gaps_, kMaxGap, nullptr, kHeldCopyViews);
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
        WAD_EncodeRecord(plannedChanged_ ? planned_[i] : doom.Records()[i], directory.get() + i * kWadRecordSize);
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

    if (!WriteInfoRecord(backup, static_cast<int16_t>(info_.frames.size()), info_, stateAt_) || !backup.Flush() ||
        !backup.Sync()) {
        Fail(backup, "Write Error");
    }
    state_ = State::durable;
}

HeldView Journal::SourceView(size_t first, size_t count)
{
    const HeldView held{&sourceView_, sourceViewAt_};
    int64_t start = -1;
    int64_t end = -1;
    for (size_t k = first; k < first + count; ++k) {
        const uint32_t size = info_.frames[k].replacementSize;
        if (size > 0) {
            start = start < 0 ? sourceOffsets_[k] : std::min<int64_t>(start, sourceOffsets_[k]);
            end = std::max<int64_t>(end, int64_t{sourceOffsets_[k]} + size);
        }
    }
    if (start < 0 || (sourceView_.Bytes() != nullptr && held.Holds(start, static_cast<uint32_t>(end - start)))) {
        return held;
    }
    // A new view from the run's first replacement over those that follow it
    // in the source, frame after frame, as far as the bound allows. A run
    // that lies otherwise is viewed as it lies, by MoveSpans.
    int64_t reach = start;
    size_t k = first;
    for (; k < info_.frames.size(); ++k) {
        const uint32_t size = info_.frames[k].replacementSize;
        if (size == 0) {
            continue;
        }
        const int64_t at = sourceOffsets_[k];
        if (at < reach || at - reach > kMaxGap || at + size - start > runBytes_) {
            break;
        }
        reach = at + size;
    }
    sourceView_.Release();
    if (k < first + count) {
        return {};
    }
    if (source_->handler->View(source_->handle, static_cast<int32_t>(start), static_cast<uint32_t>(reach - start),
                               sourceView_) != 1 ||
        source_->handler->GetError() != 0) {
        Fail(*source_, "Read Error");
    }
    sourceViewAt_ = start;
    return {&sourceView_, sourceViewAt_};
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
    const HeldView held = SourceView(first, count);
    switch (MoveSpans(*source_->handler, source_->handle, spans.data(), targets.data(), count, *doom.handler,
                      doom.handle, runBytes_, &gaps_, checked ? &check : nullptr, &held)) {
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
        doom.PlaceRecord(frame.record, frame.newOffset, frame.newSize, frame.replacementSize > 0);
    }
}

void Journal::Commit()
{
    assert(state_ == State::durable || state_ == State::writing);
    WadFile& doom = *doom_;
    WadFile& backup = *backup_;
    sourceView_.Release();
    if (!doom.Flush() || !doom.Sync()) {
        Fail(doom, "Write Error");
    }
    if (!WriteState(backup, stateAt_, JournalState::complete) || !backup.Sync()) {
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
