/*
 * Decides whether a WAD on disk is still the file an install left, and from that what an existing
 * backup is worth. WrittenRecords turns the journal's frames into one sorted list, and that order
 * fixes how spans, CRCs and the fingerprint line up in the rest of the code. Measure gathers the
 * facts from the open file, Compare holds them against the journal without further reading, and
 * JRN_Match runs the two in turn. JRN_FingerprintOf takes a shorter road to the fingerprint alone.
 * JRN_OldBackup reads the backup's journal first and measures the WAD only when that journal says
 * its install completed.
 */
#include "journal/match.h"

#include "format/byteorder.h"
#include "format/wadlayout.h"
#include "journal/crc32.h"
#include "journal/journalfile.h"
#include "journal/rawfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace jrn;

namespace jrn {
// Each frame that wrote bytes gives a pair of record and frame index; frames with no replacement
// bytes are left out. Frames for records 5, 3, 5 give (5,0), (3,1), (5,2), sorted to (3,1), (5,0),
// (5,2), and what stays is (3,1), (5,2). Pairs compare by index after record, so the last of a run
// of equal records is the latest frame.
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
        // Packed in place: kept never runs ahead of i, so no pair is overwritten before it has
        // been looked at.
        written[kept++] = written[i];
    }
    written.resize(kept);
    return written;
}

// A binary search on the record alone, so the list must be in record order, as WrittenRecords
// returns it.
bool Wrote(const Written& written, int16_t record)
{
    const auto at = std::lower_bound(written.begin(), written.end(), record,
                                     [](const std::pair<int16_t, size_t>& entry, int16_t r) { return entry.first < r; });
    return at != written.end() && at->first == record;
}

// The second CRC continues from the first, so the result equals one CRC over the four length bytes
// followed by the directory. The length goes through LE_Put32 and not straight from memory, which
// keeps the host's byte order out of the fingerprint.
uint32_t FingerprintStart(uint32_t length, const uint8_t* directory, uint32_t bytes)
{
    uint8_t raw[4];
    LE_Put32(raw, length);
    return JRN_Crc32(JRN_Crc32(0, raw, 4), directory, bytes);
}

// The spans are read in file order but combined in the caller's order. Spans at offsets 900, 100,
// 500 give order {1, 2, 0}: the first CRC read belongs to offset 100 and goes back to crcs[1]. On
// a failed read neither crcs nor fingerprint is touched.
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
    // Combining yields the CRC of the joined bytes without reading them again, and needs the size
    // of each appended piece for it. The result depends on the sequence, so this loop must walk
    // spans and not placed; otherwise the fingerprint would change with where the records happen
    // to lie.
    uint32_t crc = FingerprintStart(length, directory, directoryBytes);
    for (size_t k = 0; k < spans.size(); ++k) {
        crc = JRN_Crc32Combine(crc, crcs[k], spans[k].size);
    }
    fingerprint = crc;
    return true;
}

// The field need not end in a zero byte: a full 8-character name is cut by size, a shorter one at
// its first zero. Every other byte outside 0x20 to 0x7E becomes '?'.
std::string Printable(const char* field, size_t size)
{
    std::string shown(field, strnlen(field, size));
    for (char& c : shown) {
        const auto u = static_cast<unsigned char>(c);
        c = u >= 0x20 && u < 0x7F ? c : '?';
    }
    return shown;
}

// False means a call failed or the journal's own header is unusable. A file whose parts do not fit
// is a successful measurement with outside set, and then the directory and CRCs may be missing, so
// a caller must look at outside before using them.
bool Measure(FileHandler& handler, int16_t handle, const RestoreInfo& info, Measured& out, bool withData)
{
    const WadHeader header = WAD_DecodeHeader(info.originalHeader);
    if (!WAD_DirectoryInside(header, kWadAnyLength)) {
        return false;
    }
    WadLayout layout;
    const LayoutRead read = WAD_ReadHeader(handler, handle, layout);
    if (read == LayoutRead::failed) {
        return false;
    }
    out.length = static_cast<uint32_t>(layout.length);
    // The header is handed over only when it was read whole. Otherwise out.header keeps its zeros,
    // which Compare, if the length agrees, reports as no longer an IWAD.
    if (read == LayoutRead::outside || !WAD_DirectoryInside(header, layout.length)) {
        if (read == LayoutRead::read) {
            std::memcpy(out.header, layout.raw, kWadHeaderSize);
        }
        out.outside = true;
        return true;
    }
    std::memcpy(out.header, layout.raw, kWadHeaderSize);
    const uint32_t bytes = header.recordCount * kWadRecordSize;
    out.directory.resize(bytes);
    if (WAD_ReadDirectory(handler, handle, header, layout.length, out.directory.data()) != LayoutRead::read) {
        return false;
    }
    std::vector<Span> spans;
    for (const auto& [record, frame] : WrittenRecords(info.frames)) {
        // The directory buffer holds exactly recordCount entries, so a record number beyond them
        // must be turned away before it is used as an index.
        if (record < 0 || static_cast<uint32_t>(record) >= header.recordCount) {
            out.outside = true;
            return true;
        }
        const WadRecord now = WAD_DecodeRecord(out.directory.data() + static_cast<size_t>(record) * kWadRecordSize);
        // Added in 64 bits: offset 2,000,000,000 and size 500,000,000 make 2,500,000,000, which a
        // signed 32-bit sum could not hold. A record ending exactly at the file's end is still
        // inside.
        if (now.offset < 0 || uint64_t{static_cast<uint32_t>(now.offset)} + now.size > out.length) {
            out.outside = true;
            return true;
        }
        // Pushed in WrittenRecords' order, which is what lets Compare pair dataCrcs with its own
        // list by position.
        spans.push_back({now.offset, now.size});
    }
    if (!withData) {
        return true;
    }
    return SpanFingerprint(handler, handle, spans, kRunBytes, out.length,
                                     out.directory.data(), bytes, out.dataCrcs, out.fingerprint);
}

// Checks run from coarse to fine and the first mismatch is the one reported. The length, header
// and outside tests must come before the record loop, which indexes the measured directory without
// checking bounds.
MatchResult Compare(const Measured& now, const RestoreInfo& info, bool withData, Difference& difference)
{
    using Kind = Difference::Kind;
    difference = Difference{};
    const auto differs = [&](Kind kind, uint32_t found = 0, uint32_t expected = 0) {
        difference.kind = kind;
        difference.found = found;
        difference.expected = expected;
        return MatchResult::differs;
    };
    if (now.length != info.finalLength) {
        return differs(Kind::length, now.length, info.finalLength);
    }
    const WadHeader expected = WAD_DecodeHeader(info.originalHeader);
    const WadHeader found = WAD_DecodeHeader(now.header);
    if (now.outside || std::memcmp(now.header, info.originalHeader, kWadHeaderSize) != 0) {
        if (std::memcmp(found.magic, "IWAD", 4) != 0) {
            return differs(Kind::notIwad);
        }
        if (found.recordCount != expected.recordCount) {
            return differs(Kind::recordCount, found.recordCount, expected.recordCount);
        }
        // By now the magic and the record count agree, so what is left is a moved directory or a
        // record or directory that does not fit in the file.
        return differs(found.directoryOffset != expected.directoryOffset ? Kind::directoryMoved : Kind::outside);
    }
    const Written written = WrittenRecords(info.frames);
    auto nameOf = [&](int16_t record) {
        // A directory entry is a 4-byte offset, a 4-byte size and then the 8-byte name, hence the
        // 8.
        return Printable(reinterpret_cast<const char*>(now.directory.data()) +
                             static_cast<size_t>(record) * kWadRecordSize + 8,
                         8);
    };
    for (const auto& [record, frame] : written) {
        const WadRecord entry =
            WAD_DecodeRecord(now.directory.data() + static_cast<size_t>(record) * kWadRecordSize);
        // Only the last frame for a record counts: where frames 0 and 2 both wrote record 5, the
        // directory must show frame 2's place and size.
        if (entry.offset != info.frames[frame].newOffset || entry.size != info.frames[frame].newSize) {
            difference.record = nameOf(record);
            return differs(Kind::placeOrSize);
        }
    }
    if (info.hasDetail) {
        if (JRN_Crc32(0, now.directory.data(), static_cast<uint32_t>(now.directory.size())) != info.directoryCrc) {
            return differs(Kind::directory);
        }
        // The loop stops at once without withData, because dataCrcs is then empty.
        for (size_t k = 0; withData && k < written.size(); ++k) {
            const auto& [record, frame] = written[k];
            // The two sides are indexed differently: measured CRCs by position in written, the
            // journal's by frame. With (3,1), (5,2), position 1 is held against the journal's
            // entry 2.
            if (now.dataCrcs[k] != info.dataCrcs[frame]) {
                difference.record = nameOf(record);
                return differs(Kind::data);
            }
        }
    }
    // For a journal without detail this is the only check that covers the records' data and the
    // names in the directory.
    if (withData && now.fingerprint != info.fingerprint) {
        return differs(Kind::fingerprint);
    }
    return MatchResult::matches;
}
} // namespace jrn

// Uses the directory position from before the install, as Measure does, but does not look at the
// file's present header. A true result says only that a value was produced; the caller still has
// to compare it with info.fingerprint.
bool JRN_FingerprintOf(FileHandler& handler, int16_t handle, const RestoreInfo& info, uint32_t& fingerprint)
{
    const WadHeader header = WAD_DecodeHeader(info.originalHeader);
    int32_t length = 0;
    if (!WAD_DirectoryInside(header, kWadAnyLength) || !RawLength(handler, handle, length)) {
        return false;
    }
    // A directory outside the file is a read that would come short.
    const uint32_t bytes = header.recordCount * kWadRecordSize;
    std::unique_ptr<uint8_t[]> directory = Bytes(bytes);
    if (!directory || WAD_ReadDirectory(handler, handle, header, length, directory.get()) != LayoutRead::read) {
        return false;
    }
    std::vector<Span> spans;
    for (const auto& [record, frame] : WrittenRecords(info.frames)) {
        if (record < 0 || static_cast<uint32_t>(record) >= header.recordCount) {
            return false;
        }
        const WadRecord now = WAD_DecodeRecord(directory.get() + static_cast<size_t>(record) * kWadRecordSize);
        // A negative offset turns into at least 2,147,483,648 when cast, more than any int32_t
        // length, so this one test catches it too. The inverted fingerprint differs from the
        // expected one in every bit, so the caller sees a mismatch and not a failed call.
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

// The numbers are used only by the length and record count texts, the name only by placeOrSize and
// data. Kind none gives an empty string.
std::string JRN_DifferenceText(const Difference& difference)
{
    using Kind = Difference::Kind;
    char text[160];
    switch (difference.kind) {
    case Kind::none:
        break;
    case Kind::length:
        std::snprintf(text, sizeof text, "its length is %u bytes; the install left it %u bytes long",
                      difference.found, difference.expected);
        return text;
    case Kind::notIwad:
        return "it is no longer an IWAD";
    case Kind::recordCount:
        std::snprintf(text, sizeof text, "it has %u records; the install left %u", difference.found,
                      difference.expected);
        return text;
    case Kind::directoryMoved:
        return "its directory is no longer where the install left it";
    case Kind::outside:
        return "a record it names lies outside the file";
    case Kind::placeOrSize:
        return "its directory gives record " + difference.record + " another place or size than the install left";
    case Kind::directory:
        return "its directory differs from the one the install left (a record's name, place or size)";
    case Kind::data:
        return "the data of record " + difference.record + " differ from what the install wrote";
    case Kind::fingerprint:
        return "its directory or the data of a record the install wrote differ from what the install left";
    }
    return "";
}

MatchResult JRN_Match(FileHandler& handler, int16_t handle, const RestoreInfo& info, Difference& difference,
                      bool withData)
{
    Measured now;
    if (!Measure(handler, handle, info, now, withData)) {
        return MatchResult::failed;
    }
    // Compare must get the same withData as Measure, since it reads the data CRCs and the
    // fingerprint only when that is set.
    return Compare(now, info, withData, difference);
}

// Works in two stages. With no restore information the backup is judged as a bare WAD, by whether
// its directory names anything; with it, the journal's state decides, and only a complete install
// goes on to be matched against wadPath.
OldBackup JRN_OldBackup(FileHandler& handler, const char* backupPath, const char* wadPath, std::string* owner)
{
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    if (!JRN_Read(handler, backupPath, info, stateAt, why)) {
        if (why == InfoProblem::callFailed) {
            return OldBackup::unreadable;
        }
        // Only missing information leads on to the look at the file itself. Any other problem
        // means there was something to read that did not hold together, so the backup is not taken
        // for a plain one.
        if (why != InfoProblem::missing) {
            return OldBackup::damaged;
        }
        RawHandle backup(handler, backupPath, kOpenRead);
        if (!backup.Open()) {
            return backup.Missing() ? OldBackup::none : OldBackup::unreadable;
        }
        WadLayout layout;
        switch (WAD_ReadHeader(handler, backup.Get(), layout)) {
        case LayoutRead::read:
            break;
        case LayoutRead::outside:
            // Empty, or made by an install that ended before its directory
            // (one of no frames never writes it): nothing anyone could
            // restore.
            return layout.length == 0 ? OldBackup::none : OldBackup::damaged;
        case LayoutRead::failed:
            return OldBackup::unreadable;
        }
        const WadHeader& header = layout.header;
        if (std::memcmp(header.magic, "IWAD", 4) != 0 || !WAD_DirectoryInside(header, kWadAnyLength)) {
            return OldBackup::damaged;
        }
        // Offset 0 is where the header itself lies, so no real directory can start there.
        if (header.directoryOffset == 0) {
            return OldBackup::none;
        }
        std::vector<uint8_t> directory(size_t{header.recordCount} * kWadRecordSize);
        if (WAD_ReadDirectory(handler, backup.Get(), header, layout.length, directory.data()) != LayoutRead::read) {
            return OldBackup::damaged;
        }
        // A single entry with a name is enough to make the backup worth keeping; a directory of
        // blank names counts as holding nothing.
        for (const std::string& name : WAD_NameFields(directory.data(), header.recordCount)) {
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
    // Filled only for a completed install, and before the WAD is opened, so owner is set whichever
    // result follows. The earlier returns leave it as the caller had it.
    if (owner) {
        *owner = info.wadPath;
    }
    RawHandle doom(handler, wadPath, kOpenRead);
    Difference difference;
    if (!doom.Open()) {
        // The install refuses a WAD it cannot open, whatever the backup.
        return OldBackup::none;
    }
    // Matched with the data included, so every record the install wrote is read. Content is tried
    // before the path, which is why a WAD that was moved but not changed still gives kept.
    switch (JRN_Match(handler, doom.Get(), info, difference)) {
    case MatchResult::matches:
        // Its install, though the folder may have moved since.
        return OldBackup::kept;
    case MatchResult::differs:
        break;
    case MatchResult::failed:
        return OldBackup::unreadable;
    }
    // The content differs, so only the path can tell whose install it was: the same file, or the
    // same absolute path as text, means this WAD has changed since; otherwise the originals belong
    // to another.
    return handler.SameFile(info.wadPath.c_str(), wadPath) || info.wadPath == handler.AbsolutePath(wadPath) ? OldBackup::unmatched
                                                                                                : OldBackup::another;
}
