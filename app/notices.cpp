/*
 * Turns the state of the files into the words the user reads. APP_StartNotice words the outcome of
 * the start's claim, APP_BackupNotice looks at the backup itself and says what the chosen run
 * would meet, and APP_BackupRefusal words a state its caller has already found. The last two
 * switch over the same OldBackup states and must agree on which of them refuse an install. An
 * empty string means there is nothing to say, or no refusal. Paths go through PrintableText before
 * they are put into a text.
 */
#include "app/notices.h"

#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "file/filelock.h"
#include "journal/journalfile.h"
#include "journal/marker.h"
#include "journal/match.h"
#include "journal/recovery.h"

#include <string>

namespace {
// Paths come from the player's typing or from a file: nothing but
// printable text goes to the screen.
std::string PrintableText(const std::string& text)
{
    std::string shown = text;
    for (char& c : shown) {
        const auto u = static_cast<unsigned char>(c);
        c = u >= 0x20 && u < 0x7F ? c : '?';
    }
    return shown;
}

// The end of a path, where the file's name is, in at most room characters.
std::string ShownTail(const std::string& path, size_t room)
{
    // The dots count towards room: with room 40, a path of 50 characters becomes "..." and its
    // last 37. room must be at least 3, as the subtraction is unsigned.
    return path.size() <= room ? path : "..." + path.substr(path.size() - (room - 3));
}

// The same advice twice: this form follows a colon inside a sentence, the next one stands as a
// line of its own.
constexpr const char* kWayOut = "restore it first with vortalis R, or move BACKUP.WAD away";
constexpr const char* kWayOutLine = "Restore it first with vortalis R, or move BACKUP.WAD away.";
} // namespace

std::string APP_StartNotice(const Claim& claim)
{
    // A busy claim is answered first, and its recovery results are then not looked at.
    if (claim.busy) {
        const LockRefusal& refusal = LCK_LastRefusal();
        return PrintableText(ShownTail(std::string(refusal.path), 40)) + ": " +
               LCK_RefusalText(refusal) + ".\nInstall and Restore are refused while it runs.";
    }
    const Recovery& recovery = claim.recovery;
    // Only one notice is given, and a restore's outcome comes before an install's. Every result
    // but nothing returns here, so the install is reached only when no restore was left
    // unfinished.
    switch (recovery.restore) {
    case PlaybackResult::undone:
        return "An unfinished restore was undone: its WAD file is as it was before it.";
    case PlaybackResult::completed:
        return "An unfinished restore was found whole and is kept.";
    case PlaybackResult::finished:
        return "An unfinished restore was finished: its WAD file is as it was before the install.";
    case PlaybackResult::failed:
        return "An unfinished restore could not be finished yet: Install and Restore are refused.";
    case PlaybackResult::damaged:
        return "An unfinished restore's journal is damaged: its WAD file is left as it is.";
    case PlaybackResult::nothing:
        break;
    }
    // The stacked result speaks only when install has nothing to report, and is then worded as an
    // install.
    const PlaybackResult result =
        recovery.install != PlaybackResult::nothing ? recovery.install : recovery.stacked;
    switch (result) {
    case PlaybackResult::undone:
        return "An unfinished install was undone: its WAD file is as it was before.";
    case PlaybackResult::completed:
    case PlaybackResult::finished:
        return "An unfinished install was found whole and is kept.";
    case PlaybackResult::failed:
        return "An unfinished install could not be undone yet: Install is refused.";
    case PlaybackResult::damaged:
        return "An unfinished install's backup is damaged: its WAD file is left as it is.";
    case PlaybackResult::nothing:
        break;
    }
    return "";
}

// All the refusals but "Read Error" start with a verb and need the backup's name put before them.
// The owner is used for another and unmatched only.
std::string APP_BackupRefusal(OldBackup old, const std::string& owner)
{
    switch (old) {
    case OldBackup::another:
        return "holds the originals of " + PrintableText(owner) + ", not restored: " + kWayOut;
    case OldBackup::unmatched:
        return "holds originals of " + PrintableText(owner) +
               " from an install that the file no longer matches: move BACKUP.WAD away to keep them";
    case OldBackup::plain:
        return std::string("has records but no restore information (an older backup, or a file of your own): ") +
               kWayOut;
    case OldBackup::damaged:
        return "is damaged or not a WAD file, and may hold originals: move BACKUP.WAD away";
    case OldBackup::unreadable:
        return "Read Error";
    // These three let the install go ahead. kept still gets a line in APP_BackupNotice, which
    // tells the user that the originals stay.
    case OldBackup::none:
    case OldBackup::restored:
    case OldBackup::kept:
        break;
    }
    return "";
}

std::string APP_BackupNotice(const RunPaths& paths, bool restore)
{
    DosLookupScope lookups;
    std::string line;
    if (restore) {
        RestoreInfo info;
        int32_t stateAt = 0;
        InfoProblem why = InfoProblem::none;
        // Only a backup that exists and has no restore information gets the line. A file that is
        // not there, or information that is present but unreadable for another reason, leaves the
        // notice empty.
        if (!JRN_Read(dosFileHandler, paths.backup, info, stateAt, why) && why == InfoProblem::missing &&
            dosFileHandler.FileExists(paths.backup)) {
            line = "This backup restores the records but not the file's exact layout.";
        }
        return line;
    }
    std::string owner;
    // An install is judged by kBackupName, not by paths.backup, which only the restore branch
    // reads.
    switch (JRN_OldBackup(dosFileHandler, kBackupName, paths.wad, &owner)) {
    case OldBackup::kept:
        line = "BACKUP.WAD holds this WAD file's originals: Install keeps them.";
        break;
    case OldBackup::unmatched:
        line = "Install is refused: the old BACKUP.WAD no longer matches this WAD file.\n"
               "Its originals may still be needed: move BACKUP.WAD away first.";
        break;
    case OldBackup::another:
        // The longest notice, three lines. The owner is cut to its last 76 characters, so that
        // with the indent its line starts with at most 78.
        line = "Install is refused: BACKUP.WAD holds the originals of another WAD file,\n  " +
               PrintableText(ShownTail(owner, 76)) + ", not restored.\n" + kWayOutLine;
        break;
    case OldBackup::plain:
        line = std::string("Install is refused: BACKUP.WAD has records but no restore information.\n") + kWayOutLine;
        break;
    case OldBackup::damaged:
        line = "Install is refused: BACKUP.WAD is damaged or not a WAD file.\n"
               "It may hold originals: move BACKUP.WAD away first.";
        break;
    case OldBackup::unreadable:
        line = "Install is refused: BACKUP.WAD cannot be read.";
        break;
    case OldBackup::none:
    case OldBackup::restored:
        break;
    }
    return line;
}
