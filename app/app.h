#pragma once
#include "app/mode.h"

#include <cstdint>

class Window;
class InstallWindow;

extern Window* bannerWindow;
extern InstallWindow* mainWindow;

void APP_Init();
void APP_ParseArgs(int16_t argc, const char* const* argv);
// The program's whole flow after the options: start-up, the menu, the chosen
// procedure, the normal end.
[[noreturn]] void APP_Run(int argc, const char* const* argv);
void APP_Exit();
// Plays back the journal of an install that ended early; its notice goes
// to the main window.
void APP_FinishInstall();
