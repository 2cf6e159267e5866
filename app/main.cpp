#include "app/app.h"
#include "app/install.h"

#include "core/error.h"

#include <climits>

int main(int argc, char** argv)
{
    APP_Init();
    APP_ParseArgs(static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc), argv);
    if (mainWindow->RunMainMenu() != 0) {
        mainWindow->Install();
    }
    EXIT_Normal();
}
