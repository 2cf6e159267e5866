#pragma once
// The restore information: the record the journal adds to BACKUP.WAD behind
// the originals, enough to give DOOM.WAD back byte for byte. Little-endian,
// as every number in the files:
//   0  "VRJ1"
//   4  state (JournalState), the one field rewritten in place
//   8  CRC-32 of every byte from 12 on
//  12  DOOM.WAD's length before the install
//  16  its header before the install (12 bytes; the directory's position)
//  28  its length as the install leaves it
//  32  its fingerprint as the install leaves it
//  36  number of frames
//  40  length of the path, then the absolute path of DOOM.WAD
//  ..  per frame, in install order, 28 bytes: record index, original offset
//      and size, offset of the original's copy in BACKUP.WAD, replacement
//      size, offset and size of the record after the frame's write
//  ..  optional detail, so that a changed file can be told in words: the
//      CRC-32 of the directory as the install leaves it, then per frame the
//      CRC-32 of its record's data as the install leaves it (0 for a frame
//      a later one overrides)
//  ..  optional, only after the detail: per frame the CRC-32 of its
//      original's copy in BACKUP.WAD, so that no damaged copy is ever put
//      back (a record without them, as older backups are, is read as before)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// No game or editor names a lump with a tilde.
constexpr char kJournalRecordName[8] = {'~', 'J', 'O', 'U', 'R', 'N', 'A', 'L'};
constexpr uint32_t kJournalStateOffset = 4;
constexpr uint32_t kJournalFixedSize = 42;
constexpr uint32_t kJournalFrameSize = 28;

enum class JournalState : uint32_t {
    begun = 1,    // DOOM.WAD may hold part of the install: undo it
    complete = 2, // the install is whole and durable
    undone = 3,   // DOOM.WAD was put back as it was
    restoring = 4 // a restore of a complete install is under way: finish it
};

struct JournalFrame {
    int16_t record = 0;
    int32_t offset = 0;
    uint32_t size = 0;
    int32_t backupOffset = 0;
    uint32_t replacementSize = 0;
    int32_t newOffset = 0;
    uint32_t newSize = 0;
};

struct RestoreInfo {
    JournalState state = JournalState::begun;
    uint32_t originalLength = 0;
    uint8_t originalHeader[12] = {};
    uint32_t finalLength = 0;
    uint32_t fingerprint = 0;
    std::string wadPath;
    std::vector<JournalFrame> frames;
    bool hasDetail = false;
    uint32_t directoryCrc = 0;
    std::vector<uint32_t> dataCrcs; // one per frame when hasDetail
    // One per frame (with the detail), or none: the CRC-32 of each
    // original's copy.
    std::vector<uint32_t> originalCrcs;
};

// Why no restore information was read.
enum class InfoProblem : uint8_t {
    none,
    missing,    // no record of restore information, or no file at all
    damaged,    // a record, but not a whole, intact one
    callFailed  // a file call failed: the file may still hold one
};
// The words a report gives it.
const char* JRN_InfoProblemText(InfoProblem problem);

std::string JRN_EncodeInfo(const RestoreInfo& info);
// False (why says what is wrong) for bytes that are no whole, intact record.
bool JRN_DecodeInfo(const uint8_t* bytes, size_t size, RestoreInfo& info, InfoProblem& why);
