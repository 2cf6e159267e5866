#pragma once
// The journal's files: BACKUP.WAD and its side files, each an IWAD whose
// records are copies of originals, followed by one record named "~JOURNAL"
// of restore information (restoreinfo.h). The one reader and writer of that
// record in a file: found, read, its state rewritten, a whole journal file
// written, and the signs of one a damaged file still shows.
//
// Side files, beside the backup, its name's last character changed:
//   '$'  the journal of an install over a completed one: an ordinary
//        install journal (originals as DOOM.WAD had them before this
//        install). Once it is complete, the new backup is made from the
//        old one and it under '~', synced, '$' is deleted, and '~' is
//        renamed over the backup in one step: the old backup is never
//        gone before the new one is durable.
//   '~'  that new backup, complete, waiting for the rename.
//   '#'  the journal of a restore by name (a backup without restore
//        information): an ordinary install journal of the records as they
//        are, so that a restore that fails is undone like an install. Once
//        it is complete, the backup is deleted when every record of it
//        went back, and '#' is deleted.
#include "file/filehandler.h"
#include "format/wadfile.h"
#include "journal/restoreinfo.h"

#include <cstdint>
#include <string>
#include <vector>

enum class SideFile : char { stacked = '$', composed = '~', restore = '#' };
std::string JRN_SidePath(const char* backupPath, SideFile side);

// The restore information in the file at backupPath and where its state
// field lies; false (why says which) when there is none, it is damaged or a
// call failed.
bool JRN_Read(FileHandler& handler, const char* backupPath, RestoreInfo& info, int32_t& stateAt, InfoProblem& why);

// What a backup without a readable restore record shows of one. Only a
// backup with none is restored by name.
enum class HiddenInfo : uint8_t {
    none,     // no sign of one (or a file call failed)
    damaged,  // a record named "~JOURNAL", a whole restore record no entry
              // names, or the record's magic after the last original
    unready   // a whole install journal that says begun, which no entry
              // names: its install was cut short before it could write
};
HiddenInfo JRN_HiddenInfo(FileHandler& handler, const char* backupPath);

namespace jrn {

// JRN_Read, failed set when it was a file call that failed.
bool ReadJournal(FileHandler& handler, const std::string& path, RestoreInfo& info, int32_t& stateAt, bool& failed);

// The journal's state field rewritten and synced.
bool MarkState(FileHandler& handler, int16_t handle, int32_t stateAt, JournalState state);

// The install's own backup, open as a container: the restore information
// written as the "~JOURNAL" record in slot with the directory and header
// after it (the backup flushed), and stateAt set to where its state field
// lies. False when the write failed (reported as the
// container's writes are).
bool WriteInfoRecord(WadFile& backup, int16_t slot, const RestoreInfo& info, int32_t& stateAt);
// Its state field rewritten, not synced.
bool WriteState(WadFile& backup, int32_t stateAt, JournalState state);

// One record of a journal file: its 8-byte name field, and its data, size
// bytes at offset in the file open at source.
struct Copy {
    std::string name;
    int16_t source = 0;
    int32_t offset = 0;
    uint32_t size = 0;
};
// A journal file written from scratch at path: one record per copy, synced,
// then the restore information, the directory and the header, synced in
// their turn; its name made durable first. The frames' backupOffset are set
// to where their copies went, and the CRC-32 of each copy's data, taken
// from the same view as the copy, goes with them into the restore
// information.
bool WriteJournal(FileHandler& handler, const char* path, const std::vector<Copy>& copies, RestoreInfo& info);


} // namespace jrn
