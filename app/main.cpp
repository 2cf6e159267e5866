#include "app/app.h"
#include "app/mainwindow.h"
#include "app/usage.h"

#include "core/error.h"

#include <climits>

int main(int argc, char** argv)
{
    // Before the screen is brought up: these answer on standard output alone.
    if (const int status = APP_InfoOption(argc, argv); status >= 0) {
        return status;
    }
    APP_Init();
    APP_ParseArgs(static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc), argv);
    if (mainWindow->RunMainMenu() != 0) {
        mainWindow->Install();
    }
    EXIT_Normal();
}
