#include "journal/restore.h"

#include "core/break_posix.h"
#include "core/error.h"
#include "core/exitlist.h"
#include "format/wadfile.h"
#include "journal/journalfile.h"
#include "journal/match.h"
#include "journal/playback.h"
#include "journal/rawfile.h"
#include "journal/transfer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

using namespace jrn;

namespace {
ExactRestore* activeRestore = nullptr;
} // namespace

ExactRestore::~ExactRestore()
{
    if (activeRestore == this) {
        EXIT_Remove(exitList, OnFatalEnd);
        activeRestore = nullptr;
    }
    if (handler_) {
        for (int16_t handle : {doom_, backup_}) {
            if (handle != 0) {
                handler_->Close(handle);
                handler_->GetError();
            }
        }
    }
}

void ExactRestore::Fail(const char* path, const char* text)
{
    ERR_Fatal("Filename:%s - Error:%s", path, text);
}

int16_t ExactRestore::OpenForWriting(const char* path)
{
    const int16_t handle = handler_->Open(path, kOpenReadWrite);
    const int16_t error = handler_->GetError();
    if (error != 0) {
        Fail(path, WriteFailureText(path, error));
    }
    return handle;
}

ExactRestore::Check ExactRestore::Begin(FileHandler& handler, const char* wadPath, const char* backupPath,
                                        const RestoreInfo& info, int32_t stateAt, Difference& difference)
{
    handler_ = &handler;
    wadPath_ = wadPath;
    backupPath_ = backupPath;
    info_ = info;
    stateAt_ = stateAt;
    // Either file refused for writing is found now, with nothing written.
    doom_ = OpenForWriting(wadPath);
    backup_ = OpenForWriting(backupPath);

    // DOOM.WAD the file the install left, its data too, each read once;
    // its directory is kept for the layout put back at the end, and of the
    // padding between the originals' places what its views hold and no
    // original lands on, so that the put-back need not view it again.
    order_ = FirstFrames(info);
    KeepPadding();
    Measured now;
    if (!Measure(handler, doom_, info, now, true, &padding_)) {
        Fail(wadPath, "Read Error");
    }
    if (Compare(now, info, true, difference) != MatchResult::matches) {
        return Check::changed;
    }
    directory_ = std::move(now.directory);
    names_.reserve(order_.size());
    for (const size_t k : order_) {
        const size_t at = static_cast<size_t>(info.frames[k].record) * kWadRecordSize + 8;
        names_.emplace_back(reinterpret_cast<const char*>(directory_.data() + at), 8);
    }

    // Every original's copy what the install saved: a damaged one would be
    // put back as if it were the original.
    size_t damaged = 0;
    if (!ViewOriginals() || !OriginalsIntact(handler, backup_, info, damaged, &held_)) {
        Fail(backupPath, "Read Error");
    }
    if (damaged != info.frames.size()) {
        const size_t at = static_cast<size_t>(info.frames[damaged].record) * kWadRecordSize + 8;
        difference = Difference{};
        difference.record = Printable(reinterpret_cast<const char*>(directory_.data() + at), 8);
        return Check::damaged;
    }
    return Check::ready;
}

bool ExactRestore::ViewOriginals()
{
    // Checked, then put back from the same pages: one view of them all
    // rather than a pass of windows for each, where the pages it keeps
    // resident stay within the bound and some run is written from them
    // (runs that lie end to end go in a kernel copy each, with no view). A
    // backup without CRCs is not read before the mark, so it is not viewed
    // now either.
    if (info_.originalCrcs.size() != info_.frames.size() || !AnyRunWithGaps()) {
        return true;
    }
    int64_t start = INT64_MAX;
    int64_t end = 0;
    for (const JournalFrame& frame : info_.frames) {
        if (frame.size > 0) {
            start = std::min<int64_t>(start, frame.backupOffset);
            end = std::max<int64_t>(end, int64_t{frame.backupOffset} + frame.size);
        }
    }
    if (start >= end || end - start > int64_t{heldBytes_} || start < 0) {
        return true;
    }
    if (handler_->View(backup_, static_cast<int32_t>(start), static_cast<uint32_t>(end - start), originals_) != 1 ||
        handler_->GetError() != 0) {
        return false;
    }
    held_ = HeldView{&originals_, start};
    return true;
}

bool ExactRestore::AnyRunWithGaps() const
{
    for (size_t k = 0; k < order_.size();) {
        const size_t end = jrn::RunEnd(info_, order_, k);
        for (size_t j = k + 1; j < end; ++j) {
            const JournalFrame& last = info_.frames[order_[j - 1]];
            if (int64_t{info_.frames[order_[j]].offset} != int64_t{last.offset} + last.size) {
                return true;
            }
        }
        k = end;
    }
    return false;
}

void ExactRestore::KeepPadding()
{
    // The put-back writes a run's gaps with it, and only those. Where the
    // originals' places follow each other in order, none of them lands on
    // a gap between two of them: the gaps of the runs are kept without a
    // word of the places themselves (runs that lie end to end have none).
    bool inOrder = true;
    int64_t reach = INT64_MIN;
    for (const size_t k : order_) {
        const JournalFrame& frame = info_.frames[k];
        if (frame.size > 0) {
            inOrder = inOrder && frame.offset >= reach;
            reach = int64_t{frame.offset} + frame.size;
        }
    }
    if (!inOrder) {
        for (const size_t k : order_) {
            padding_.AddPiece(info_.frames[k].offset, info_.frames[k].size);
        }
        padding_.Seal();
        return;
    }
    for (size_t k = 0; k < order_.size();) {
        const size_t end = jrn::RunEnd(info_, order_, k);
        int64_t last = -1;
        for (; k < end; ++k) {
            const JournalFrame& frame = info_.frames[order_[k]];
            if (frame.size == 0) {
                continue;
            }
            if (last >= 0 && frame.offset > last) {
                padding_.Want(last, static_cast<uint32_t>(frame.offset - last));
            }
            last = int64_t{frame.offset} + frame.size;
        }
    }
    padding_.Seal();
}

size_t ExactRestore::RunEnd(size_t k) const
{
    return jrn::RunEnd(info_, order_, k);
}

void ExactRestore::Mark()
{
    // From the mark on the restore is carried to its end, by this run or by
    // the next start: a break waits for it.
    BRK_Install(nullptr);
    if (!EXIT_AddFirst(exitList, OnFatalEnd)) {
        ERR_OutOfMemory();
    }
    activeRestore = this;
    state_ = State::marked;
    if (!MarkState(*handler_, backup_, stateAt_, JournalState::restoring)) {
        Fail(backupPath_.c_str(), "Write Error");
    }
}

void ExactRestore::PutBack(size_t first, size_t end)
{
    switch (PutBackRun(*handler_, doom_, backup_, info_, order_, first, end, &padding_, &held_)) {
    case MoveFailure::none:
        break;
    case MoveFailure::source:
        Fail(backupPath_.c_str(), "Read Error");
    case MoveFailure::destination:
        Fail(wadPath_.c_str(), "Write Error");
    case MoveFailure::destinationRead:
        Fail(wadPath_.c_str(), "Read Error");
    }
}

void ExactRestore::Finish()
{
    held_ = HeldView{};
    originals_.Release();
    if (!PutBackLayout(*handler_, doom_, info_, directory_.data())) {
        Fail(wadPath_.c_str(), "Write Error");
    }
    if (!MarkState(*handler_, backup_, stateAt_, JournalState::undone)) {
        Fail(backupPath_.c_str(), "Write Error");
    }
    state_ = State::done;
    EXIT_Remove(exitList, OnFatalEnd);
    activeRestore = nullptr;
}

void ExactRestore::OnFatalEnd()
{
    BRK_Install(nullptr);
    ExactRestore* restore = activeRestore;
    activeRestore = nullptr;
    if (!restore || restore->state_ != State::marked) {
        return;
    }
    // Played to its end from the start, as the next start would.
    FileHandler& handler = *restore->handler_;
    JRN_Playback(handler, restore->backupPath_.c_str(), true, restore->wadPath_.c_str());
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    const bool read = JRN_Read(handler, restore->backupPath_.c_str(), info, stateAt, why);
    const std::string shown = Printable(restore->wadPath_.c_str(), restore->wadPath_.size());
    std::string note = shown + " is not yet restored: the next start of the program finishes the restore.";
    if (read && info.state == JournalState::undone) {
        note = "The restore was finished all the same: " + shown + " is as it was before the install.";
    } else if (read && info.state == JournalState::complete) {
        // The mark never reached the file: nothing was written.
        note = shown + " was left as it was.";
    }
    ERR_SetNote(note.c_str());
}
