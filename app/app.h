#pragma once
#include <cstdint>

class Window;
class InstallWindow;

// 0 = normal mode (apply a patch set), 1 = make mode (build one).
extern int16_t makeMode;
extern Window* bannerWindow;
extern InstallWindow* mainWindow;

void APP_Init();
void APP_ParseArgs(int16_t argc, const char* const* argv);
void APP_Exit();
// Plays back the journal of an install that ended early; its one-line
// notice goes to the main window.
void APP_FinishInstall();
