#include "app/app.h"

#include "core/error.h"

int16_t makeMode = 0;
Window* bannerWindow = nullptr;
InstallWindow* mainWindow = nullptr;

void APP_Init()
{
    // First, so that every later failure finds the screen given back.
    EXIT_Add(exitList, APP_Exit);
}

void APP_ParseArgs(int16_t argc, const char* const* argv)
{
    if (argc >= 2 && argv[1] && (argv[1][0] == 'M' || argv[1][0] == 'm')) {
        makeMode = 1;
    }
}

void APP_Exit()
{
    // Off the list first: a report raised from here must not run it again.
    EXIT_Remove(exitList, APP_Exit);
}
