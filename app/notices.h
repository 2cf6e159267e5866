#pragma once
// The main window's words on the files before a run (what the start found,
// what the chosen run would do with the backup there is), and the
// install's refusal of a backup it must not replace, in the same words.
#include "app/paths.h"

#include <cstdint>
#include <string>

struct Claim;
enum class OldBackup : uint8_t;

// The lines under the menu from the start's claim of the files: another
// run holding them, or what became of a run cut short; empty for neither.
std::string APP_StartNotice(const Claim& claim);
// Why an install must not replace the backup old (the fatal report's words,
// with the way out), or "" when it may; owner as JRN_OldBackup gave it.
std::string APP_BackupRefusal(OldBackup old, const std::string& owner);
// The lines on the backup the chosen run would meet: kept, refused with
// the way out, or (restore, from paths.backup) restored by name only;
// empty for none. Up to three lines, split at '\n'.
std::string APP_BackupNotice(const RunPaths& paths, bool restore);
