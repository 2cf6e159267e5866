#include "journal/restore.h"

#include "core/break_posix.h"
#include "core/error.h"
#include "core/exitlist.h"
#include "file/dospath_posix.h"
#include "format/byteorder.h"
#include "format/wadfile.h"
#include "journal/raw.h"

#include <cstdio>
#include <cstring>

using namespace jrn;

namespace {
ExactRestore* activeRestore = nullptr;

// Text from a file, fit for a report: printable ASCII only.
std::string Printable(const char* field, size_t size)
{
    std::string shown(field, strnlen(field, size));
    for (char& c : shown) {
        const auto u = static_cast<unsigned char>(c);
        c = u >= 0x20 && u < 0x7F ? c : '?';
    }
    return shown;
}

enum class Presence : uint8_t { missing, present, unknown };

Presence Present(FileHandler& handler, const char* path)
{
    RawHandle file(handler, path, kOpenRead);
    return file.Open() ? Presence::present : file.Missing() ? Presence::missing : Presence::unknown;
}

bool Remove(FileHandler& handler, const char* path)
{
    handler.Delete(path);
    const int16_t error = handler.GetError();
    return error == 0 || error == kDosFileNotFound;
}

// The file as it is: its length, header, directory (where info's header
// puts it) and the data of each record info's frames wrote.
struct Measured {
    uint32_t length = 0;
    uint8_t header[kWadHeaderSize] = {};
    std::vector<uint8_t> directory;
    std::vector<uint32_t> dataCrcs;  // the CRC-32 of each written record's data, in WrittenRecords' order
    bool outside = false;                   // a written record lies outside the file
    uint32_t fingerprint = 0;
};

// withData: the records' data too, each read once, where they lie together
// in one read.
bool Measure(FileHandler& handler, int16_t handle, const RestoreInfo& info, Measured& out, bool withData = true)
{
    const WadHeader header = WAD_DecodeHeader(info.originalHeader);
    int32_t length = 0;
    if (header.recordCount > kWadMaxRecords || !RawLength(handler, handle, length)) {
        return false;
    }
    out.length = static_cast<uint32_t>(length);
    if (length < static_cast<int32_t>(kWadHeaderSize)) {
        out.outside = true;
        return true;
    }
    if (!RawReadAt(handler, handle, 0, out.header, kWadHeaderSize)) {
        return false;
    }
    const uint32_t bytes = header.recordCount * kWadRecordSize;
    if (int64_t{header.directoryOffset} + bytes > length || header.directoryOffset < 0) {
        out.outside = true;
        return true;
    }
    out.directory.resize(bytes);
    if (!RawReadAt(handler, handle, header.directoryOffset, out.directory.data(), bytes)) {
        return false;
    }
    std::vector<Span> spans;
    for (const auto& [record, frame] : WrittenRecords(info.frames)) {
        if (record < 0 || static_cast<uint32_t>(record) >= header.recordCount) {
            out.outside = true;
            return true;
        }
        const WadRecord now = WAD_DecodeRecord(out.directory.data() + static_cast<size_t>(record) * kWadRecordSize);
        if (now.offset < 0 || uint64_t{static_cast<uint32_t>(now.offset)} + now.size > out.length) {
            out.outside = true;
            return true;
        }
        spans.push_back({now.offset, now.size});
    }
    if (!withData) {
        return true;
    }
    return SpanFingerprint(handler, handle, spans, kRunBytes, out.length,
                                     out.directory.data(), bytes, out.dataCrcs, out.fingerprint);
}

// Writes a journal file from scratch: one record per frame, its data
// read from source at the offset and size given, synced, then the restore
// information, the directory and the header, synced in their turn. Its name
// is made durable first. The frames' backupOffset are set to where their
// copies went, and the CRC-32 of each copy's data, taken from the same view
// as the copy, goes with them into the restore information (and to crcs).
struct Copy {
    std::string name;  // the 8-byte field
    int16_t source = 0;
    int32_t offset = 0;
    uint32_t size = 0;
};

bool WriteJournal(FileHandler& handler, const char* path, const std::vector<Copy>& copies, RestoreInfo& info,
                  std::vector<uint32_t>* crcs = nullptr, GapStore* keep = nullptr)
{
    std::vector<uint32_t> own;
    if (!crcs) {
        crcs = &own;
    }
    crcs->assign(copies.size(), 0);
    const int16_t handle = handler.Create(path);
    if (handler.GetError() != 0 || handle == 0) {
        return false;
    }
    // Lost, the journal's name would leave what it guards with no journal.
    bool ok = handler.SyncFolder(path) == 1 && handler.GetError() == 0;
    std::vector<WadRecord> directory;
    int32_t at = static_cast<int32_t>(kWadHeaderSize);
    uint8_t header[kWadHeaderSize] = {'I', 'W', 'A', 'D'};
    ok = ok && RawWriteAt(handler, handle, 0, header, kWadHeaderSize);
    std::vector<Move> moves;
    for (size_t k = 0; k < copies.size(); ++k) {
        const Copy& copy = copies[k];
        moves.push_back({copy.offset, at, copy.size});
        WadRecord record{};
        record.offset = copy.size == 0 ? 0 : at;
        record.size = copy.size;
        std::memcpy(record.name, copy.name.data(), std::min<size_t>(copy.name.size(), 8));
        directory.push_back(record);
        info.frames[k].backupOffset = record.offset;
        at += static_cast<int32_t>(copy.size);
    }
    handler.Reserve(handle, static_cast<int32_t>(kWadHeaderSize), static_cast<uint32_t>(at) - kWadHeaderSize);
    // The copies from one source that lie together come in one read and go
    // in one write.
    std::vector<Span> spans;
    std::vector<FilePiece> pieces;
    for (size_t k = 0; ok && k < copies.size();) {
        size_t end = k + 1;
        while (end < copies.size() && copies[end].source == copies[k].source) {
            ++end;
        }
        spans.clear();
        for (size_t i = k; i < end; ++i) {
            spans.push_back({copies[i].offset, copies[i].size});
        }
        ok = ReadSpans(handler, copies[k].source, spans.data(), spans.size(), kRunBytes,
                       [&](const Part* parts, size_t n) {
                           // The parts' spans count from this source's first copy.
                           if (!AddPartCrcs(parts, n, crcs->data() + k)) {
                               return false;
                           }
                           pieces.clear();
                           uint32_t total = 0;
                           for (size_t i = 0; i < n; ++i) {
                               pieces.push_back({moves[k + parts[i].span].to + static_cast<int32_t>(parts[i].within),
                                                 parts[i].bytes, parts[i].size});
                               total += parts[i].size;
                           }
                           const bool stored =
                               handler.WriteGather(handle, pieces.data(), static_cast<uint16_t>(pieces.size())) ==
                                   total &&
                               handler.GetError() == 0;
                           // On its way to the disk while the next chunk is moved.
                           handler.StartSync(handle);
                           return stored;
                       },
                       keep);
        k = end;
    }
    // The copies durable before the record that points to them.
    ok = ok && RawSync(handler, handle);
    if (ok) {
        info.originalCrcs = *crcs;
        const std::string encoded = JRN_EncodeInfo(info);
        WadRecord record{};
        record.offset = at;
        record.size = static_cast<uint32_t>(encoded.size());
        std::memcpy(record.name, kJournalRecordName, 8);
        directory.push_back(record);
        ok = RawWriteAt(handler, handle, at, encoded.data(), record.size);
        at += static_cast<int32_t>(record.size);
    }
    if (ok) {
        std::vector<uint8_t> raw(directory.size() * kWadRecordSize);
        for (size_t i = 0; i < directory.size(); ++i) {
            WAD_EncodeRecord(directory[i], raw.data() + i * kWadRecordSize);
        }
        const WadHeader written{{'I', 'W', 'A', 'D'}, static_cast<uint32_t>(directory.size()), at};
        WAD_EncodeHeader(written, header);
        ok = RawWriteAt(handler, handle, at, raw.data(), static_cast<uint32_t>(raw.size())) &&
             RawWriteAt(handler, handle, 0, header, kWadHeaderSize) && RawSync(handler, handle);
    }
    handler.Close(handle);
    return handler.GetError() == 0 && ok;
}

// The name fields of a WAD's directory, as a journal file holds them.
bool NamesOf(FileHandler& handler, int16_t handle, std::vector<std::string>& names)
{
    uint8_t raw[kWadHeaderSize];
    if (!RawReadAt(handler, handle, 0, raw, kWadHeaderSize)) {
        return false;
    }
    const WadHeader header = WAD_DecodeHeader(raw);
    if (header.recordCount > kWadMaxRecords) {
        return false;
    }
    std::vector<uint8_t> directory(header.recordCount * kWadRecordSize);
    if (!RawReadAt(handler, handle, header.directoryOffset, directory.data(),
                   static_cast<uint32_t>(directory.size()))) {
        return false;
    }
    names.clear();
    for (uint32_t i = 0; i < header.recordCount; ++i) {
        names.emplace_back(reinterpret_cast<const char*>(directory.data() + i * kWadRecordSize + 8), 8);
    }
    return true;
}

// A journal a playback could not end (a call failed, or its copies are
// damaged) stays as it is.
bool Ended(PlaybackResult result)
{
    return result != PlaybackResult::failed && result != PlaybackResult::damaged;
}

bool ReadJournal(FileHandler& handler, const std::string& path, RestoreInfo& info, int32_t& stateAt, bool& failed)
{
    std::string why;
    const bool read = JRN_Read(handler, path.c_str(), info, stateAt, why);
    failed = !read && why == kJournalCallFailed;
    return read;
}
} // namespace

std::string JRN_SidePath(const char* backupPath, SideFile side)
{
    std::string path = backupPath;
    const char mark = static_cast<char>(side);
    if (path.empty()) {
        return std::string(1, mark);
    }
    // Never the backup's own name.
    path.back() = path.back() == mark ? '!' : mark;
    return path;
}

namespace {
// now against what info's install left; withData: the records' data too.
MatchResult Compare(const Measured& now, const RestoreInfo& info, bool withData, std::string& difference)
{
    char text[160];
    if (now.length != info.finalLength) {
        std::snprintf(text, sizeof text, "its length is %u bytes; the install left it %u bytes long", now.length,
                      info.finalLength);
        difference = text;
        return MatchResult::differs;
    }
    const WadHeader expected = WAD_DecodeHeader(info.originalHeader);
    const WadHeader found = WAD_DecodeHeader(now.header);
    if (now.outside || std::memcmp(now.header, info.originalHeader, kWadHeaderSize) != 0) {
        if (std::memcmp(found.magic, "IWAD", 4) != 0) {
            difference = "it is no longer an IWAD";
        } else if (found.recordCount != expected.recordCount) {
            std::snprintf(text, sizeof text, "it has %u records; the install left %u", found.recordCount,
                          expected.recordCount);
            difference = text;
        } else if (found.directoryOffset != expected.directoryOffset) {
            difference = "its directory is no longer where the install left it";
        } else {
            difference = "a record it names lies outside the file";
        }
        return MatchResult::differs;
    }
    const Written written = WrittenRecords(info.frames);
    auto nameOf = [&](int16_t record) {
        return Printable(reinterpret_cast<const char*>(now.directory.data()) +
                             static_cast<size_t>(record) * kWadRecordSize + 8,
                         8);
    };
    for (const auto& [record, frame] : written) {
        const WadRecord entry =
            WAD_DecodeRecord(now.directory.data() + static_cast<size_t>(record) * kWadRecordSize);
        if (entry.offset != info.frames[frame].newOffset || entry.size != info.frames[frame].newSize) {
            difference = "its directory gives record " + nameOf(record) +
                         " another place or size than the install left";
            return MatchResult::differs;
        }
    }
    if (info.hasDetail) {
        if (JRN_Crc32(0, now.directory.data(), static_cast<uint32_t>(now.directory.size())) != info.directoryCrc) {
            difference = "its directory differs from the one the install left (a record's name, place or size)";
            return MatchResult::differs;
        }
        for (size_t k = 0; withData && k < written.size(); ++k) {
            const auto& [record, frame] = written[k];
            if (now.dataCrcs[k] != info.dataCrcs[frame]) {
                difference = "the data of record " + nameOf(record) + " differ from what the install wrote";
                return MatchResult::differs;
            }
        }
    }
    if (withData && now.fingerprint != info.fingerprint) {
        difference = "its directory or the data of a record the install wrote differ from what the install left";
        return MatchResult::differs;
    }
    return MatchResult::matches;
}
} // namespace

MatchResult JRN_Match(FileHandler& handler, int16_t handle, const RestoreInfo& info, std::string& difference,
                      bool withData)
{
    Measured now;
    if (!Measure(handler, handle, info, now, withData)) {
        return MatchResult::failed;
    }
    return Compare(now, info, withData, difference);
}

OldBackup JRN_OldBackup(FileHandler& handler, const char* backupPath, const char* wadPath)
{
    RestoreInfo info;
    int32_t stateAt = 0;
    std::string why;
    if (!JRN_Read(handler, backupPath, info, stateAt, why)) {
        if (why != "no restore information" || Present(handler, backupPath) != Presence::present) {
            return OldBackup::none;
        }
        // Records but no restore information: a backup as older versions
        // made it. An empty one holds nothing worth a word.
        RawHandle backup(handler, backupPath, kOpenRead);
        std::vector<std::string> names;
        if (!backup.Open() || !NamesOf(handler, backup.Get(), names)) {
            return OldBackup::none;
        }
        for (const std::string& name : names) {
            if (name[0] != '\0') {
                return OldBackup::plain;
            }
        }
        return OldBackup::none;
    }
    if (info.state != JournalState::complete) {
        return OldBackup::none;
    }
    RawHandle doom(handler, wadPath, kOpenRead);
    std::string difference;
    if (!doom.Open()) {
        // The install refuses a WAD it cannot open, whatever the backup.
        return OldBackup::none;
    }
    return JRN_Match(handler, doom.Get(), info, difference) == MatchResult::matches ? OldBackup::kept
                                                                                     : OldBackup::unmatched;
}

bool JRN_FinishStacked(FileHandler& handler, const char* backupPath)
{
    const std::string stackedPath = JRN_SidePath(backupPath, SideFile::stacked);
    const std::string composedPath = JRN_SidePath(backupPath, SideFile::composed);
    RestoreInfo first;
    RestoreInfo second;
    int32_t stateAt = 0;
    bool failed = false;
    if (!ReadJournal(handler, backupPath, first, stateAt, failed) ||
        !ReadJournal(handler, stackedPath, second, stateAt, failed) || second.state != JournalState::complete) {
        return false;
    }
    RawHandle oldBackup(handler, backupPath, kOpenRead);
    RawHandle stacked(handler, stackedPath.c_str(), kOpenRead);
    RawHandle doom(handler, second.wadPath.c_str(), kOpenRead);
    std::vector<std::string> firstNames;
    std::vector<std::string> secondNames;
    if (!oldBackup.Open() || !stacked.Open() || !doom.Open() || !NamesOf(handler, oldBackup.Get(), firstNames) ||
        !NamesOf(handler, stacked.Get(), secondNames) || firstNames.size() < first.frames.size() ||
        secondNames.size() < second.frames.size()) {
        return false;
    }

    // The first install's frames as they are, then the second's; a record
    // the first had replaced keeps the first's original, place and size, so
    // that both the data and the directory come back as before the first.
    RestoreInfo both = first;
    both.state = JournalState::complete;
    both.finalLength = second.finalLength;
    both.wadPath = second.wadPath;
    std::vector<Copy> copies;
    std::map<int16_t, size_t> firstOf;
    for (size_t k = 0; k < first.frames.size(); ++k) {
        const JournalFrame& frame = first.frames[k];
        copies.push_back({firstNames[k], oldBackup.Get(), frame.backupOffset, frame.size});
        firstOf.emplace(frame.record, k);
    }
    for (size_t k = 0; k < second.frames.size(); ++k) {
        JournalFrame frame = second.frames[k];
        if (const auto found = firstOf.find(frame.record); found != firstOf.end()) {
            const JournalFrame& original = first.frames[found->second];
            frame.offset = original.offset;
            frame.size = original.size;
            copies.push_back({firstNames[found->second], oldBackup.Get(), original.backupOffset, original.size});
        } else {
            copies.push_back({secondNames[k], stacked.Get(), frame.backupOffset, frame.size});
        }
        both.frames.push_back(frame);
    }
    // The fingerprint of DOOM.WAD as it is: the second journal being
    // complete says it is as the second install left it.
    Measured now;
    if (!Measure(handler, doom.Get(), both, now) || now.outside) {
        return false;
    }
    both.fingerprint = now.fingerprint;
    both.hasDetail = true;
    both.directoryCrc = JRN_Crc32(0, now.directory.data(), static_cast<uint32_t>(now.directory.size()));
    both.dataCrcs.assign(both.frames.size(), 0);
    const Written written = WrittenRecords(both.frames);
    for (size_t k = 0; k < written.size(); ++k) {
        both.dataCrcs[written[k].second] = now.dataCrcs[k];
    }
    // The new backup whole and its name durable (WriteJournal) before its
    // parts go; the rename durable before the install is said to be done.
    return WriteJournal(handler, composedPath.c_str(), copies, both) && Remove(handler, stackedPath.c_str()) &&
           ReplaceFile(composedPath.c_str(), backupPath) == 0 && handler.SyncFolder(backupPath) == 1 &&
           handler.GetError() == 0;
}

bool JRN_FinishRestore(FileHandler& handler, const char* backupPath)
{
    const std::string journalPath = JRN_SidePath(backupPath, SideFile::restore);
    RestoreInfo info;
    int32_t stateAt = 0;
    std::string why;
    if (JRN_Read(handler, backupPath, info, stateAt, why)) {
        if (info.state == JournalState::complete) {
            RawHandle backup(handler, backupPath, kOpenReadWrite);
            if (!backup.Open() || !MarkState(handler, backup.Get(), stateAt, JournalState::undone)) {
                return false;
            }
        }
    } else if (why == kJournalCallFailed) {
        return false;
    } else if (!Remove(handler, backupPath)) {
        // Its records are back in DOOM.WAD; with no restore information it
        // cannot be marked, so it goes.
        return false;
    }
    // Durable before the restore is said to be done.
    return Remove(handler, journalPath.c_str()) && handler.SyncFolder(backupPath) == 1 && handler.GetError() == 0;
}

Recovery JRN_Recover(FileHandler& handler, const char* backupPath)
{
    Recovery recovery;
    RestoreInfo info;
    int32_t stateAt = 0;
    bool failed = false;

    // A restore cut short: played back (undone, or kept when every write
    // is in), then finished or cleared away.
    const std::string restorePath = JRN_SidePath(backupPath, SideFile::restore);
    if (Present(handler, restorePath.c_str()) != Presence::missing) {
        recovery.restore = JRN_Playback(handler, restorePath.c_str(), true);
        if (Ended(recovery.restore)) {
            if (ReadJournal(handler, restorePath, info, stateAt, failed) && info.state == JournalState::complete) {
                recovery.restore = JRN_FinishRestore(handler, backupPath) ? PlaybackResult::completed
                                                                          : PlaybackResult::failed;
            } else if (failed || !Remove(handler, restorePath.c_str())) {
                recovery.restore = PlaybackResult::failed;
            }
        }
    }

    // An install over an old backup cut short.
    const std::string stackedPath = JRN_SidePath(backupPath, SideFile::stacked);
    const std::string composedPath = JRN_SidePath(backupPath, SideFile::composed);
    const Presence stacked = Present(handler, stackedPath.c_str());
    if (stacked == Presence::missing) {
        // Deleted once the new backup was whole: only its rename is left.
        if (Present(handler, composedPath.c_str()) == Presence::present) {
            const bool whole = ReadJournal(handler, composedPath, info, stateAt, failed);
            recovery.stacked = (whole ? ReplaceFile(composedPath.c_str(), backupPath) == 0
                                      : !failed && Remove(handler, composedPath.c_str()))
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
            } else if (failed || !Remove(handler, composedPath.c_str()) || !Remove(handler, stackedPath.c_str())) {
                recovery.stacked = PlaybackResult::failed;
            }
        }
    }

    recovery.install = JRN_Playback(handler, backupPath, true);
    return recovery;
}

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
    ERR_Fatal("RESTORE", 1, "Filename:%s - Error:%s", path, text);
}

bool ExactRestore::Begin(FileHandler& handler, const char* wadPath, const char* backupPath, const RestoreInfo& info,
                         std::string& difference)
{
    handler_ = &handler;
    wadPath_ = wadPath;
    backupPath_ = backupPath;
    journalPath_ = JRN_SidePath(backupPath, SideFile::restore);
    doom_ = handler.Open(wadPath, kOpenReadWrite);
    if (handler.GetError() != 0) {
        doom_ = 0;
        Fail(wadPath, "Read Error");
    }
    backup_ = handler.Open(backupPath, kOpenRead);
    if (handler.GetError() != 0) {
        backup_ = 0;
        Fail(backupPath, "Read Error");
    }
    // The layout was matched before; the data are measured as they are copied.
    Measured now;
    if (!Measure(handler, doom_, info, now, false) || now.outside) {
        Fail(wadPath, "Read Error");
    }

    // The restore's own journal: an install of the file as it is now, made
    // over the file as it was, so that its playback undoes the restore.
    // Each frame keeps the bytes the install left where its frame wrote.
    info_ = RestoreInfo{};
    info_.originalLength = now.length;
    std::memcpy(info_.originalHeader, now.header, kWadHeaderSize);
    info_.finalLength = info.originalLength;
    info_.wadPath = AbsoluteDosPath(wadPath);
    std::vector<Copy> copies;
    copies.reserve(info.frames.size());
    names_.reserve(info.frames.size());
    info_.frames.reserve(info.frames.size());
    std::vector<uint8_t> before = now.directory;
    const Written written = WrittenRecords(info.frames);
    for (const JournalFrame& frame : info.frames) {
        const size_t at = static_cast<size_t>(frame.record) * kWadRecordSize;
        JournalFrame undo;
        undo.record = frame.record;
        undo.offset = frame.newOffset;
        undo.size = frame.newSize;
        if (!Wrote(written, frame.record)) {
            // No frame wrote it: the directory may not tell where the frames
            // placed it, so it keeps what it tells now.
            const WadRecord entry = WAD_DecodeRecord(now.directory.data() + at);
            undo.offset = entry.offset;
            undo.size = entry.size;
        }
        undo.replacementSize = frame.size;
        undo.newOffset = frame.offset;
        undo.newSize = frame.size;
        info_.frames.push_back(undo);
        names_.emplace_back(reinterpret_cast<const char*>(now.directory.data() + at + 8), 8);
        copies.push_back({names_.back(), doom_, undo.offset, undo.size});
        LE_Put32(before.data() + at, static_cast<uint32_t>(frame.offset));
        LE_Put32(before.data() + at + 4, frame.size);
    }
    // Its fingerprint is the file's before the install: the directory as it
    // was, and the originals from the backup.
    const auto dirBytes = static_cast<uint32_t>(before.size());
    info_.hasDetail = true;
    info_.directoryCrc = JRN_Crc32(0, before.data(), dirBytes);
    info_.dataCrcs.assign(info_.frames.size(), 0);
    std::vector<size_t> fingerprinted;
    std::vector<Span> spans;
    for (const auto& [record, k] : WrittenRecords(info_.frames)) {
        fingerprinted.push_back(k);
        spans.push_back({info.frames[k].backupOffset, info.frames[k].size});
    }
    std::vector<uint32_t> crcs;
    if (!SpanFingerprint(handler, backup_, spans, kRunBytes, info_.finalLength, before.data(),
                         dirBytes, crcs, info_.fingerprint)) {
        Fail(backupPath, "Read Error");
    }
    for (size_t k = 0; k < fingerprinted.size(); ++k) {
        info_.dataCrcs[fingerprinted[k]] = crcs[k];
    }
    info_.state = JournalState::begun;

    // Record numbers are 16 bits: one flag each.
    std::vector<bool> seen(size_t{1} << 16);
    for (size_t k = 0; k < info.frames.size(); ++k) {
        const auto index = static_cast<uint16_t>(info.frames[k].record);
        if (!seen[index]) {
            seen[index] = true;
            order_.push_back(k);
        }
    }
    original_ = info;

    if (!EXIT_AddFirst(exitList, OnFatalEnd)) {
        ERR_OutOfMemory("RESTORE", 3);
    }
    activeRestore = this;
    // The padding between the originals, taken from the journal's views of
    // DOOM.WAD on the way: the put-back then needs no view of it.
    for (const size_t k : order_) {
        gaps_.AddPiece(info.frames[k].offset, info.frames[k].size);
    }
    gaps_.Seal();
    std::vector<uint32_t> copyCrcs;
    if (!WriteJournal(handler, journalPath_.c_str(), copies, info_, &copyCrcs, &gaps_)) {
        Fail(journalPath_.c_str(), "Write Error");
    }
    // The install's data, as the journal's copies found them: each record
    // a frame wrote, by its last frame, as the fingerprint takes them.
    uint32_t fingerprint = FingerprintStart(now.length, now.directory.data(), static_cast<uint32_t>(now.directory.size()));
    for (const auto& [record, k] : written) {
        now.dataCrcs.push_back(copyCrcs[k]);
        fingerprint = JRN_Crc32Combine(fingerprint, copyCrcs[k], copies[k].size);
    }
    now.fingerprint = fingerprint;
    if (Compare(now, info, true, difference) != MatchResult::matches) {
        // Nothing of DOOM.WAD was written: the journal goes, and with it
        // the fatal end's playback.
        EXIT_Remove(exitList, OnFatalEnd);
        activeRestore = nullptr;
        if (!Remove(handler, journalPath_.c_str())) {
            Fail(journalPath_.c_str(), "Write Error");
        }
        return false;
    }
    state_ = State::writing;
    return true;
}

size_t ExactRestore::RunEnd(size_t k) const
{
    // Records whose originals follow each other in the backup and lie
    // together in DOOM.WAD (the padding between them aside).
    const JournalFrame* last = &original_.frames[order_[k]];
    for (++k; k < order_.size(); ++k) {
        const JournalFrame& next = original_.frames[order_[k]];
        const int64_t end = int64_t{last->offset} + last->size;
        if (int64_t{next.backupOffset} != int64_t{last->backupOffset} + last->size || next.offset < end ||
            next.offset - end > kMaxGap) {
            break;
        }
        last = &next;
    }
    return k;
}

void ExactRestore::PutBack(size_t first, size_t end)
{
    // The first frame's copy is the true original.
    wrote_ = true;
    std::vector<Span> spans;
    std::vector<int32_t> targets;
    for (size_t k = first; k < end; ++k) {
        const JournalFrame& frame = original_.frames[order_[k]];
        spans.push_back({frame.backupOffset, frame.size});
        targets.push_back(frame.offset);
    }
    switch (MoveSpans(*handler_, backup_, spans.data(), targets.data(), spans.size(), *handler_, doom_, kRunBytes,
                      &gaps_)) {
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
    wrote_ = true;
    if (!PutBackLayout(*handler_, doom_, original_)) {
        Fail(wadPath_.c_str(), "Write Error");
    }
    RestoreInfo info;
    int32_t stateAt = 0;
    std::string why;
    RawHandle journal(*handler_, journalPath_.c_str(), kOpenReadWrite);
    if (!journal.Open() || !JRN_Read(*handler_, journalPath_.c_str(), info, stateAt, why) ||
        !MarkState(*handler_, journal.Get(), stateAt, JournalState::complete)) {
        Fail(journalPath_.c_str(), "Write Error");
    }
    // From here the restore is whole: nothing undoes it.
    state_ = State::done;
    EXIT_Remove(exitList, OnFatalEnd);
    activeRestore = nullptr;
    if (!JRN_FinishRestore(*handler_, backupPath_.c_str())) {
        ERR_SetNote("The restore is complete; the next start of the program tidies the backup.");
        Fail(backupPath_.c_str(), "Write Error");
    }
}

void ExactRestore::OnFatalEnd()
{
    BRK_Install(nullptr);
    ExactRestore* restore = activeRestore;
    activeRestore = nullptr;
    if (!restore || restore->state_ == State::done) {
        return;
    }
    FileHandler& handler = *restore->handler_;
    if (restore->state_ == State::idle) {
        // DOOM.WAD untouched; a journal half written is no use.
        handler.Delete(restore->journalPath_.c_str());
        handler.GetError();
        return;
    }
    const PlaybackResult result = JRN_Playback(handler, restore->journalPath_.c_str(), false);
    if (!restore->wrote_) {
        return;
    }
    const std::string shown = Printable(restore->wadPath_.c_str(), restore->wadPath_.size());
    const std::string note =
        shown + (result == PlaybackResult::undone    ? " was put back as it was."
                 : result == PlaybackResult::damaged ? " is left as it is: the restore's journal is damaged."
                                                     : " is not yet as it was: the next start of the program will "
                                                       "put it back.");
    ERR_SetNote(note.c_str());
}
