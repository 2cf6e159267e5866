#include "journal/restore.h"

#include "core/break_posix.h"
#include "core/error.h"
#include "core/exitlist.h"
#include "file/replacement.h"
#include "format/byteorder.h"
#include "format/wadfile.h"
#include "journal/raw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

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
// as the copy, goes with them into the restore information.
struct Copy {
    std::string name;  // the 8-byte field
    int16_t source = 0;
    int32_t offset = 0;
    uint32_t size = 0;
};

bool WriteJournal(FileHandler& handler, const char* path, const std::vector<Copy>& copies, RestoreInfo& info)
{
    std::vector<uint32_t> crcs(copies.size(), 0);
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
                           if (!AddPartCrcs(parts, n, crcs.data() + k)) {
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
                       });
        k = end;
    }
    // The copies durable before the record that points to them.
    ok = ok && RawSync(handler, handle);
    if (ok) {
        info.originalCrcs = crcs;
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
    std::string why;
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
    if (!backup.Open() || !doom.Open() || !NamesOf(handler, backup.Get(), backupNames) ||
        !NamesOf(handler, doom.Get(), doomNames)) {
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

OldBackup JRN_OldBackup(FileHandler& handler, const char* backupPath, const char* wadPath, std::string* owner)
{
    RestoreInfo info;
    int32_t stateAt = 0;
    std::string why;
    if (!JRN_Read(handler, backupPath, info, stateAt, why)) {
        if (why == kJournalCallFailed) {
            return OldBackup::unreadable;
        }
        if (why != "no restore information") {
            return OldBackup::damaged;
        }
        RawHandle backup(handler, backupPath, kOpenRead);
        if (!backup.Open()) {
            return backup.Missing() ? OldBackup::none : OldBackup::unreadable;
        }
        int32_t length = 0;
        uint8_t raw[kWadHeaderSize];
        if (!RawLength(handler, backup.Get(), length)) {
            return OldBackup::unreadable;
        }
        // Empty, or made by an install that ended before its directory (one
        // of no frames never writes it): nothing anyone could restore.
        if (length == 0) {
            return OldBackup::none;
        }
        if (length < static_cast<int32_t>(kWadHeaderSize)) {
            return OldBackup::damaged;
        }
        if (!RawReadAt(handler, backup.Get(), 0, raw, kWadHeaderSize)) {
            return OldBackup::unreadable;
        }
        const WadHeader header = WAD_DecodeHeader(raw);
        if (std::memcmp(header.magic, "IWAD", 4) != 0 || header.recordCount > kWadMaxRecords ||
            header.directoryOffset < 0) {
            return OldBackup::damaged;
        }
        if (header.directoryOffset == 0) {
            return OldBackup::none;
        }
        std::vector<std::string> names;
        if (int64_t{header.directoryOffset} + int64_t{header.recordCount} * kWadRecordSize > length ||
            !NamesOf(handler, backup.Get(), names)) {
            return OldBackup::damaged;
        }
        for (const std::string& name : names) {
            if (name[0] != '\0') {
                return OldBackup::plain;
            }
        }
        return OldBackup::none;
    }
    switch (info.state) {
    case JournalState::undone:
        return OldBackup::restored;
    case JournalState::begun:
        // Played back before anything is written (Journal::Begin).
        return OldBackup::none;
    case JournalState::restoring:
        // A restore the claim could not finish yet.
        return OldBackup::unreadable;
    case JournalState::complete:
        break;
    }
    if (owner) {
        *owner = info.wadPath;
    }
    RawHandle doom(handler, wadPath, kOpenRead);
    std::string difference;
    if (!doom.Open()) {
        // The install refuses a WAD it cannot open, whatever the backup.
        return OldBackup::none;
    }
    switch (JRN_Match(handler, doom.Get(), info, difference)) {
    case MatchResult::matches:
        // Its install, though the folder may have moved since.
        return OldBackup::kept;
    case MatchResult::differs:
        break;
    case MatchResult::failed:
        return OldBackup::unreadable;
    }
    return handler.SameFile(info.wadPath.c_str(), wadPath) || info.wadPath == handler.AbsolutePath(wadPath) ? OldBackup::unmatched
                                                                                                : OldBackup::another;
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

    // Each record once, so that installs stacked any number of times keep a
    // backup the size of what they replaced together: the first install's
    // frames as they are (their copies are the originals from before it),
    // then the records only the second replaced. A record both replaced
    // keeps the first's original, place and size; its last frame takes the
    // second's write, so that both the data and the directory come back as
    // before the first.
    RestoreInfo both = first;
    both.state = JournalState::complete;
    both.finalLength = second.finalLength;
    both.wadPath = second.wadPath;
    std::vector<Copy> copies;
    std::map<int16_t, size_t> lastOf;
    for (size_t k = 0; k < first.frames.size(); ++k) {
        const JournalFrame& frame = first.frames[k];
        copies.push_back({firstNames[k], oldBackup.Get(), frame.backupOffset, frame.size});
        lastOf.insert_or_assign(frame.record, k);
    }
    for (size_t k = 0; k < second.frames.size(); ++k) {
        const JournalFrame& frame = second.frames[k];
        const auto found = lastOf.find(frame.record);
        if (found == lastOf.end()) {
            copies.push_back({secondNames[k], stacked.Get(), frame.backupOffset, frame.size});
            lastOf.emplace(frame.record, both.frames.size());
            both.frames.push_back(frame);
            continue;
        }
        // A frame that wrote nothing leaves the record where an earlier
        // write put it.
        JournalFrame& last = both.frames[found->second];
        if (frame.replacementSize > 0 || last.replacementSize == 0) {
            last.replacementSize = frame.replacementSize;
            last.newOffset = frame.newOffset;
            last.newSize = frame.newSize;
        }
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
    // parts go; once they are gone it is the only one, kept whatever
    // happens; the rename durable before the install is said to be done.
    Replacement composed(handler, composedPath.c_str(), backupPath);
    if (!WriteJournal(handler, composedPath.c_str(), copies, both) || !Remove(handler, stackedPath.c_str())) {
        return false;
    }
    composed.Keep();
    return composed.PutInPlace() == Replacement::Put::placed;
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
    } else {
        // With no restore information it cannot be marked: it goes once
        // every record of it is back, and stays while any is not.
        bool placed = false;
        if (!EveryRecordPlaced(handler, backupPath, journalPath, placed) || (placed && !Remove(handler, backupPath))) {
            return false;
        }
    }
    // Durable before the restore is said to be done.
    return Remove(handler, journalPath.c_str()) && handler.SyncFolder(backupPath) == 1 && handler.GetError() == 0;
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
            recovery.stacked = (whole ? handler.ReplaceFile(composedPath.c_str(), backupPath) == 0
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

HiddenInfo JRN_HiddenInfo(FileHandler& handler, const char* backupPath)
{
    RawHandle backup(handler, backupPath, kOpenRead);
    int32_t length = 0;
    if (!backup.Open() || !RawLength(handler, backup.Get(), length) || length < static_cast<int32_t>(kWadHeaderSize)) {
        return HiddenInfo::none;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!RawReadAt(handler, backup.Get(), 0, bytes.data(), static_cast<uint32_t>(length))) {
        return HiddenInfo::none;
    }
    const WadHeader header = WAD_DecodeHeader(bytes.data());
    const uint32_t directoryBytes = header.recordCount * kWadRecordSize;
    const bool directory = header.recordCount <= kWadMaxRecords &&
                           header.directoryOffset >= static_cast<int32_t>(kWadHeaderSize) &&
                           int64_t{header.directoryOffset} + directoryBytes <= length;
    for (uint32_t i = 0; directory && i < header.recordCount; ++i) {
        if (std::memcmp(bytes.data() + header.directoryOffset + i * kWadRecordSize + 8, kJournalRecordName, 8) == 0) {
            return HiddenInfo::damaged;
        }
    }
    static constexpr uint8_t kMagic[4] = {'V', 'R', 'J', '1'};
    const auto magicAt = [&](int64_t from) {
        return std::search(bytes.begin() + from, bytes.end(), std::begin(kMagic), std::end(kMagic)) - bytes.begin();
    };
    // A whole restore record anywhere, whatever the directory says: its
    // size follows from its count and path, in each of the forms it takes.
    for (int64_t at = magicAt(kWadHeaderSize); at < length; at = magicAt(at + 1)) {
        const uint8_t* record = bytes.data() + at;
        if (static_cast<uint64_t>(at) + kJournalFixedSize > static_cast<uint64_t>(length)) {
            break;
        }
        const uint64_t count = LE_Get32(record + 36);
        const uint64_t plain = kJournalFixedSize + LE_Get16(record + 40) + count * kJournalFrameSize;
        for (const uint64_t size : {plain, plain + 4 + count * 4, plain + 4 + count * 8}) {
            RestoreInfo info;
            std::string why;
            if (static_cast<uint64_t>(at) + size <= static_cast<uint64_t>(length) && JRN_DecodeInfo(record, size, info, why)) {
                // An install's journal whose directory never came to name
                // it was cut short before it was ready to write to the WAD.
                return info.state == JournalState::begun ? HiddenInfo::unready : HiddenInfo::damaged;
            }
        }
    }
    if (!directory) {
        return HiddenInfo::none;
    }
    // A record whose data begin with the magic (renamed); else the magic
    // after the record that starts furthest in (from its end, or its start
    // where its size is not to be believed): the record's entry cut off.
    int64_t from = kWadHeaderSize;
    int64_t furthest = -1;
    for (uint32_t i = 0; i < header.recordCount; ++i) {
        const WadRecord record = WAD_DecodeRecord(bytes.data() + header.directoryOffset + i * kWadRecordSize);
        if (record.offset < static_cast<int32_t>(kWadHeaderSize) || record.offset >= length) {
            continue;
        }
        const int64_t end = int64_t{record.offset} + record.size;
        if (record.size >= 4 && end <= length && std::memcmp(bytes.data() + record.offset, kMagic, 4) == 0) {
            return HiddenInfo::damaged;
        }
        if (record.size > 0 && record.offset > furthest) {
            furthest = record.offset;
            from = end <= length ? end : record.offset;
        }
    }
    return from < length && magicAt(from) < length ? HiddenInfo::damaged : HiddenInfo::none;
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
                                        const RestoreInfo& info, int32_t stateAt, std::string& difference)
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
    // its directory is kept for the layout put back at the end.
    Measured now;
    if (!Measure(handler, doom_, info, now)) {
        Fail(wadPath, "Read Error");
    }
    if (Compare(now, info, true, difference) != MatchResult::matches) {
        return Check::changed;
    }
    directory_ = std::move(now.directory);
    order_ = FirstFrames(info);
    names_.reserve(order_.size());
    for (const size_t k : order_) {
        const size_t at = static_cast<size_t>(info.frames[k].record) * kWadRecordSize + 8;
        names_.emplace_back(reinterpret_cast<const char*>(directory_.data() + at), 8);
    }

    // Every original's copy what the install saved: a damaged one would be
    // put back as if it were the original.
    if (info.originalCrcs.size() == info.frames.size()) {
        std::vector<Span> spans;
        spans.reserve(info.frames.size());
        for (const JournalFrame& frame : info.frames) {
            spans.push_back({frame.backupOffset, frame.size});
        }
        std::vector<uint32_t> crcs(spans.size(), 0);
        if (!ReadSpans(handler, backup_, spans.data(), spans.size(), kRunBytes,
                       [&](const Part* parts, size_t n) { return AddPartCrcs(parts, n, crcs.data()); })) {
            Fail(backupPath, "Read Error");
        }
        for (size_t k = 0; k < crcs.size(); ++k) {
            if (crcs[k] != info.originalCrcs[k]) {
                const size_t at = static_cast<size_t>(info.frames[k].record) * kWadRecordSize + 8;
                difference = Printable(reinterpret_cast<const char*>(directory_.data() + at), 8);
                return Check::damaged;
            }
        }
    }
    return Check::ready;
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
    switch (PutBackRun(*handler_, doom_, backup_, info_, order_, first, end)) {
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
    std::string why;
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
