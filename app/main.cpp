#include "app/app.h"
#include "app/usage.h"

int main(int argc, char** argv)
{
    // Before the screen is brought up: these answer on standard output alone.
    if (const int status = APP_InfoOption(argc, argv); status >= 0) {
        return status;
    }
    APP_Run(argc, argv);
}
