/*
 * Finds, rewrites and builds the restore record of a backup or side file. Reading goes from the
 * header through the directory to the named record, and also yields the file offset of its state
 * field, which the state writers need to change four bytes in place. Where no directory entry
 * leads to a readable record, a scan of the raw bytes looks for traces of one. Building runs the
 * other way: copies first, then the record holding their places and checksums, then the directory,
 * and the real header last, so a file cut short before that has no directory to follow.
 */
#include "journal/journalfile.h"

#include "format/byteorder.h"
#include "format/storage.h"
#include "format/wadfile.h"
#include "format/wadlayout.h"
#include "journal/rawfile.h"
#include "journal/transfer.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace jrn;

namespace {
// The largest restore information: every record of a WAD a frame, and a
// path of a PATH_MAX.
constexpr uint32_t kMaxInfoSize = kJournalFixedSize + 4096 + 4 + kWadMaxRecords * 4 * (kJournalFrameSize + 8);
} // namespace

// Only the last character changes, so the side file stays in the backup's folder: BACKUP.WAD with
// '$' gives BACKUP.WA$. A backup already ending in '$' gets '!' there instead.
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

bool JRN_Read(FileHandler& handler, const char* backupPath, RestoreInfo& info, int32_t& stateAt, InfoProblem& why)
{
    // Set ahead of the calls, so that an early return reports a failed call unless a case below
    // says otherwise. The difference matters to JRN_Unfinished, which takes a failed call for
    // unfinished work but a missing or damaged record for none.
    why = InfoProblem::callFailed;
    RawHandle backup(handler, backupPath, kOpenRead);
    if (!backup.Open()) {
        if (backup.Missing()) {
            why = InfoProblem::missing;
        }
        return false;
    }
    WadLayout layout;
    switch (WAD_ReadHeader(handler, backup.Get(), layout)) {
    case LayoutRead::read:
        break;
    case LayoutRead::outside:
        why = InfoProblem::missing;
        return false;
    case LayoutRead::failed:
        return false;
    }
    // The header has been read, so from here on a plain false means that the file holds no restore
    // record.
    why = InfoProblem::missing;
    const WadHeader& header = layout.header;
    const int32_t length = layout.length;
    // A directory offset of 0 is what WriteJournal's first header holds, so a journal file cut
    // short before its final header counts as missing here.
    if (std::memcmp(header.magic, "IWAD", 4) != 0 || header.directoryOffset <= 0 ||
        !WAD_DirectoryInside(header, length)) {
        return false;
    }
    std::unique_ptr<uint8_t[]> directory = Bytes(header.recordCount * kWadRecordSize);
    if (!directory || WAD_ReadDirectory(handler, backup.Get(), header, length, directory.get()) != LayoutRead::read) {
        why = InfoProblem::callFailed;
        return false;
    }
    // The first record of that name decides: if it is damaged, no later one is tried.
    for (uint32_t i = 0; i < header.recordCount; ++i) {
        const WadRecord record = WAD_DecodeRecord(directory.get() + i * kWadRecordSize);
        if (std::memcmp(record.name, kJournalRecordName, 8) != 0) {
            continue;
        }
        // Checked before the allocation, so a corrupt size can't ask for a huge buffer. The sum is
        // taken in 64 bits because offset plus size could pass the 32-bit range and seem to fit.
        if (record.offset <= 0 || record.size > kMaxInfoSize || int64_t{record.offset} + record.size > length) {
            why = InfoProblem::damaged;
            return false;
        }
        std::unique_ptr<uint8_t[]> data = Bytes(record.size);
        if (!data || !RawReadAt(handler, backup.Get(), record.offset, data.get(), record.size)) {
            why = InfoProblem::callFailed;
            return false;
        }
        stateAt = record.offset + static_cast<int32_t>(kJournalStateOffset);
        return JRN_DecodeInfo(data.get(), record.size, info, why);
    }
    return false;
}

// Works on the whole file in memory, from the strongest sign to the weakest: a directory entry
// with the name, a record that decodes in full, then the bare magic where no original should lie.
// The order matters, as only the full decode can tell unready from damaged.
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
    // Entries are looked at only when the directory lies wholly inside the file; the loops below
    // index the buffer by it without further checks.
    const bool directory =
        header.directoryOffset >= static_cast<int32_t>(kWadHeaderSize) && WAD_DirectoryInside(header, length);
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
        // A later match would lie even closer to the end, so the search can stop here rather than
        // go on.
        if (static_cast<uint64_t>(at) + kJournalFixedSize > static_cast<uint64_t>(length)) {
            break;
        }
        const uint64_t count = LE_Get32(record + 36);
        const uint64_t plain = kJournalFixedSize + LE_Get16(record + 40) + count * kJournalFrameSize;
        // With 3 frames the sizes tried are plain, plain + 16 and plain + 28. The count comes from
        // unverified bytes, hence the 64-bit sums and the check against the length before
        // decoding. Where the magic is just part of an original's data and no size decodes, the
        // search resumes one byte further on.
        for (const uint64_t size : {plain, plain + 4 + count * 4, plain + 4 + count * 8}) {
            RestoreInfo info;
            InfoProblem why = InfoProblem::none;
            if (static_cast<uint64_t>(at) + size <= static_cast<uint64_t>(length) && JRN_DecodeInfo(record, size, info, why)) {
                // An install's journal whose directory never came to name
                // it was cut short before it was ready to write to the WAD.
                return info.state == JournalState::begun ? HiddenInfo::unready : HiddenInfo::damaged;
            }
        }
    }
    // Without a directory nothing tells where the originals end, so a bare magic could belong to
    // one of them and proves nothing.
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
        // In 64 bits, since a corrupt size can carry the end far past the file.
        const int64_t end = int64_t{record.offset} + record.size;
        if (record.size >= 4 && end <= length && std::memcmp(bytes.data() + record.offset, kMagic, 4) == 0) {
            return HiddenInfo::damaged;
        }
        // Empty records are passed over, as their offset says nothing about where data ends. In a
        // file of 1000 bytes, a record at 600 of size 100 starts the search at 700; with size 900
        // its end would be 1500, so the search starts at 600.
        if (record.size > 0 && record.offset > furthest) {
            furthest = record.offset;
            from = end <= length ? end : record.offset;
        }
    }
    // If no record counted, the search covers everything behind the header.
    return from < length && magicAt(from) < length ? HiddenInfo::damaged : HiddenInfo::none;
}

namespace jrn {
bool ReadJournal(FileHandler& handler, const std::string& path, RestoreInfo& info, int32_t& stateAt, bool& failed)
{
    InfoProblem why = InfoProblem::none;
    const bool read = JRN_Read(handler, path.c_str(), info, stateAt, why);
    failed = !read && why == InfoProblem::callFailed;
    return read;
}

// Changes the state without encoding the record again, so stateAt must come from a read or write
// of this same file. False can also mean that the bytes were written but not synced.
bool MarkState(FileHandler& handler, int16_t handle, int32_t stateAt, JournalState state)
{
    uint8_t raw[4];
    LE_Put32(raw, static_cast<uint32_t>(state));
    return RawWriteAt(handler, handle, stateAt, raw, 4) && RawSync(handler, handle);
}

bool WriteInfoRecord(WadFile& backup, int16_t slot, const RestoreInfo& info, int32_t& stateAt)
{
    const std::string encoded = JRN_EncodeInfo(info);
    // The name must be set before the write, because the directory is flushed along with the
    // record.
    backup.SetRecordName(slot, kJournalRecordName);
    // The record and the directory that names it go out together.
    if (!backup.WriteRecordAndFlush(encoded.data(), static_cast<uint32_t>(encoded.size()), slot)) {
        return false;
    }
    // Asked for only once the record is written; on failure stateAt keeps its old value.
    stateAt = backup.RecordOffset(slot) + static_cast<int32_t>(kJournalStateOffset);
    return true;
}

bool WriteState(WadFile& backup, int32_t stateAt, JournalState state)
{
    uint8_t raw[4];
    LE_Put32(raw, static_cast<uint32_t>(state));
    return FMT_WriteAt(backup, stateAt, raw, 4);
}

// Needs at least one entry in info.frames for each copy, in the same order. On failure the partial
// file stays at path, and the frames may already carry new offsets.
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
    // A placeholder with no records and directory offset 0, which JRN_Read does not accept as a
    // journal.
    ok = ok && RawWriteAt(handler, handle, 0, header, kWadHeaderSize);
    std::vector<Move> moves;
    for (size_t k = 0; k < copies.size(); ++k) {
        const Copy& copy = copies[k];
        moves.push_back({copy.offset, at, copy.size});
        WadRecord record{};
        // An empty original takes no room and gets offset 0. Behind a 12-byte header, copies of
        // 100, 0 and 50 bytes get the offsets 12, 0 and 112, and at ends on 162.
        record.offset = copy.size == 0 ? 0 : at;
        record.size = copy.size;
        std::memcpy(record.name, copy.name.data(), std::min<size_t>(copy.name.size(), 8));
        directory.push_back(record);
        info.frames[k].backupOffset = record.offset;
        at += static_cast<int32_t>(copy.size);
    }
    // Covers the copies alone, 150 bytes in that example; the restore record and the directory
    // come on top.
    handler.Reserve(handle, static_cast<int32_t>(kWadHeaderSize), static_cast<uint32_t>(at) - kWadHeaderSize);
    // The copies from one source that lie together come in one read and go
    // in one write.
    std::vector<Span> spans;
    std::vector<FilePiece> pieces;
    for (size_t k = 0; ok && k < copies.size();) {
        size_t end = k + 1;
        // Only neighbours are grouped: sources 5, 5, 7, 5 make three groups. Each group is read
        // through a single handle.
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
                               // A copy may arrive in several parts, so each goes to its copy's
                               // place plus its distance into it. In a group starting at copy 2, a
                               // part of span 1 that begins 4096 bytes in belongs at moves[3].to +
                               // 4096.
                               pieces.push_back({moves[k + parts[i].span].to + static_cast<int32_t>(parts[i].within),
                                                 parts[i].bytes, parts[i].size});
                               total += parts[i].size;
                           }
                           // A short write counts as a failure. The result is settled before
                           // StartSync, whose outcome is not looked at; the RawSync after the loop
                           // is what the record relies on.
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
    // The record can't be encoded any earlier: the checksums are complete only when the last part
    // has passed.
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
        // By now at has moved past the restore record, so it is the directory's offset, and the
        // count is one more than the number of copies.
        const WadHeader written{{'I', 'W', 'A', 'D'}, static_cast<uint32_t>(directory.size()), at};
        WAD_EncodeHeader(written, header);
        ok = RawWriteAt(handler, handle, at, raw.data(), static_cast<uint32_t>(raw.size())) &&
             RawWriteAt(handler, handle, 0, header, kWadHeaderSize) && RawSync(handler, handle);
    }
    handler.Close(handle);
    // Asked after the close, so an error in closing also makes the journal a failure.
    return handler.GetError() == 0 && ok;
}

} // namespace jrn
