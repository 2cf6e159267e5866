#pragma once
#include <cstdint>
#include <string>

class Window;
class InstallWindow;

// 0 = normal mode (apply a patch set), 1 = make mode (build one).
extern int16_t makeMode;
// 1 = restore mode (put the backup's originals back); never with makeMode.
extern int16_t restoreMode;
extern Window* bannerWindow;
extern InstallWindow* mainWindow;

void APP_Init();
void APP_ParseArgs(int16_t argc, const char* const* argv);
// The program's whole flow after the options: start-up, the menu, the chosen
// procedure, the normal end.
[[noreturn]] void APP_Run(int argc, const char* const* argv);
void APP_Exit();
// Plays back the journal of an install that ended early; its one-line
// notice goes to the main window.
void APP_FinishInstall();
// The main window's lines on the backup the chosen run would meet: kept,
// refused with the way out, or (restore mode) restored by name only; empty
// for none. Up to three lines, split at '\n'.
std::string APP_BackupNotice();
// Why an install must not replace the backup old (the fatal report's words,
// with the way out), or "" when it may; owner as JRN_OldBackup gave it.
enum class OldBackup : uint8_t;
std::string APP_BackupRefusal(OldBackup old, const std::string& owner);
