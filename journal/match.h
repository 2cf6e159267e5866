#pragma once
// A WAD against a journal: whether DOOM.WAD is the file an install left
// (its fingerprint, or each part measured and told in words), and what an
// install finds in the backup it would replace.
#include "file/filehandler.h"
#include "format/wadfile.h"
#include "journal/restoreinfo.h"
#include "journal/transfer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The fingerprint of the DOOM.WAD open at handle: its length, its directory
// (where the header before the install put it) and the data of every record
// a frame of info wrote. False when a call failed.
bool JRN_FingerprintOf(FileHandler& handler, int16_t handle, const RestoreInfo& info, uint32_t& fingerprint);

// What makes a WAD another file than the one an install left.
struct Difference {
    enum class Kind : uint8_t {
        none,
        length,          // found bytes long, expected by the install
        notIwad,         // no longer an IWAD
        recordCount,     // found records, expected by the install
        directoryMoved,  // the directory elsewhere
        outside,         // a record it names lies outside the file
        placeOrSize,     // record has another place or size
        directory,       // a record's name, place or size
        data,            // record's data
        fingerprint      // the directory or a written record's data
    };
    Kind kind = Kind::none;
    uint32_t found = 0;
    uint32_t expected = 0;
    std::string record;  // its name, made printable
};
// The difference in a player's words.
std::string JRN_DifferenceText(const Difference& difference);

enum class MatchResult : uint8_t { matches, differs, failed };
// Whether the WAD open at handle is the file info's install left; when it
// differs, what differs. Without withData, only its length, header and
// directory (the restore checks the data as it copies them).
MatchResult JRN_Match(FileHandler& handler, int16_t handle, const RestoreInfo& info, Difference& difference,
                      bool withData = true);

// What an install finds in the backup it would replace. Only none and
// restored may be replaced, and kept is stacked onto; each other holds
// originals that may still be needed.
enum class OldBackup : uint8_t {
    none,       // no backup, or one that holds nothing (no record, no directory)
    restored,   // its install was given back: its originals are in place again
    kept,       // a completed install of this very file: its originals stay
    unmatched,  // a completed install of this file, which has changed since
    another,    // a completed install of another WAD, not restored
    plain,      // records but no restore information: an older backup, or a file of the user's
    damaged,    // not a WAD, or its restore information damaged
    unreadable  // a file call failed
};
// owner, unless null: the WAD a completed install names.
OldBackup JRN_OldBackup(FileHandler& handler, const char* backupPath, const char* wadPath,
                        std::string* owner = nullptr);

namespace jrn {

// The fingerprint's records: each record some frame wrote, in record
// order, with the last frame that wrote it.
using Written = std::vector<std::pair<int16_t, size_t>>;
Written WrittenRecords(const std::vector<JournalFrame>& frames);
// Whether record is in the list.
bool Wrote(const Written& written, int16_t record);
uint32_t FingerprintStart(uint32_t length, const uint8_t* directory, uint32_t bytes);
// The CRC-32 of each span's bytes as the file holds them, viewed in chunks
// of at most capacity bytes, and the fingerprint they make after the length
// and the directory. Each view also goes to keep, unless null, for the gaps
// it wants. False when a view failed.
bool SpanFingerprint(FileHandler& handler, int16_t handle, const std::vector<Span>& spans, uint32_t capacity,
                     uint32_t length, const uint8_t* directory, uint32_t directoryBytes,
                     std::vector<uint32_t>& crcs, uint32_t& fingerprint, GapStore* keep = nullptr);

// Text from a file, fit for a report: printable ASCII only.
std::string Printable(const char* field, size_t size);

// The file as it is: its length, header, directory (where info's header
// puts it) and the data of each record info's frames wrote.
struct Measured {
    uint32_t length = 0;
    uint8_t header[kWadHeaderSize] = {};
    std::vector<uint8_t> directory;
    std::vector<uint32_t> dataCrcs;  // the CRC-32 of each written record's data, in WrittenRecords' order
    bool outside = false;            // a written record lies outside the file
    uint32_t fingerprint = 0;
};
// withData: the records' data too, each read once, where they lie together
// in one read; their views also go to keep, unless null (SpanFingerprint).
bool Measure(FileHandler& handler, int16_t handle, const RestoreInfo& info, Measured& out, bool withData = true,
             GapStore* keep = nullptr);
// now against what info's install left; withData: the records' data too.
MatchResult Compare(const Measured& now, const RestoreInfo& info, bool withData, Difference& difference);

} // namespace jrn
