#include "journal/stack.h"

#include "file/replacement.h"
#include "format/wadlayout.h"
#include "journal/crc32.h"
#include "journal/journalfile.h"
#include "journal/match.h"
#include "journal/rawfile.h"

#include <map>
#include <string>
#include <vector>

using namespace jrn;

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
    if (!oldBackup.Open() || !stacked.Open() || !doom.Open() ||
        !WAD_ReadNameFields(handler, oldBackup.Get(), firstNames) ||
        !WAD_ReadNameFields(handler, stacked.Get(), secondNames) || firstNames.size() < first.frames.size() ||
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
    if (!WriteJournal(handler, composedPath.c_str(), copies, both) || !RawRemove(handler, stackedPath.c_str())) {
        return false;
    }
    composed.Keep();
    return composed.PutInPlace() == Replacement::Put::placed;
}
