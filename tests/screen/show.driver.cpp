// Shows the banner as the program's start-up does, then acts on keys; the
// terminal and headless tests read the screen, the log and the exit status.
//   show LOG   ConReadKey loop: logs "c" or "0 s" per key; q ends normally,
//              f raises a fatal report, w logs "wait s" after WaitKey, b rings
//              the bell, l prints 3000 lines into a window
//   keys LOG   logs each host keystroke as four hex digits; q ends
//   look       a menu with its highlight, an entry field and a blinking
//              text in the program's colours, then as show
#include "core/error.h"
#include "screen/console.h"
#include "screen/terminal.h"
#include "screen/tvport.h"
#include "screen/window.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
Window* banner = nullptr;
FILE* logFile = nullptr;

void ScreenExit()
{
    EXIT_Remove(exitList, ScreenExit);
    TC_Done();
    VP_Done();
    delete banner;
    banner = nullptr;
}

void Log(const char* prefix, int value, bool hex = false)
{
    if (logFile) {
        std::fprintf(logFile, hex ? "%s%04X\n" : "%s%d\n", prefix, value);
        std::fflush(logFile);
    }
}

void StartScreen()
{
    EXIT_Add(exitList, ScreenExit);
    VP_Init();
    TC_Init();
    banner = new (std::nothrow) Window(Rect(1, 1, 80, 5), 0x70);
    if (!banner) {
        ERR_OutOfMemory();
    }
    banner->SetColor(0x1F);
    banner->Draw();
    banner->SetColor(0x1E);
    banner->PrintAligned(0, 0, 'c', "VORTALIS V1.00");
    banner->SetColor(0x1B);
    banner->PrintAligned(0, 2, 'c', "Morvex Software Inc.");
}

[[noreturn]] void Show()
{
    Window keys(Rect(1, 6, 80, 24), 0x1E);
    keys.Draw();
    keys.Print("ready\n\r");
    for (;;) {
        const int character = ConReadKey();
        if (character == 0) {
            const int scanCode = ConReadKey();
            Log("0 ", scanCode);
            keys.Print("key 0 %d\n\r", scanCode);
            continue;
        }
        Log("", character);
        keys.Print("key %d\n\r", character);
        switch (character) {
        case 'q':
            EXIT_Normal();
        case 'f':
            ERR_Fatal("Filename:%s - Error:%s", "DOOM.WAD", "Read Error");
        case 'w':
            Log("wait ", WaitKey());
            break;
        case 'b':
            ConWrite("\a");
            break;
        case 'l':
            for (int i = 1; i <= 3000; ++i) {
                keys.Print("line %d of the long output\n\r", i);
            }
            keys.Print("long output done\n\r");
            break;
        default:
            break;
        }
    }
}

void Look()
{
    Window main(Rect(1, 6, 80, 24), 0x13);
    main.Draw();
    main.SetColor(0x1E);
    main.PrintAt(0, 1, "     Doom WadFile: ");
    main.SetColor(0x1E ^ 0x51);
    main.Print("DOOM.WAD  ");
    main.SetColor(0x9E);
    main.PrintAt(0, 3, "blinking");
    Window menu(Rect(20, 11, 60, 18), 0x5F);
    menu.Draw();
    menu.PrintAligned(0, 0, 'c', "Vortalis Main Menu");
    menu.PrintAligned(0, 2, 'c', "Abort Installation");
    menu.SetColor(0x30);
    menu.PrintAligned(0, 3, 'c', "Change Doom WadFile");
}

[[noreturn]] void Keys()
{
    Window keys(Rect(1, 6, 80, 24), 0x1E);
    keys.Draw();
    keys.Print("ready\n\r");
    for (;;) {
        const uint16_t key = TERM_ReadKeystroke();
        Log("", key, true);
        keys.Print("keystroke %04X\n\r", key);
        if (key == 0x1071) {
            EXIT_Normal();
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        logFile = std::fopen(argv[2], "a");
    }
    StartScreen();
    if (argc > 1 && std::strcmp(argv[1], "keys") == 0) {
        Keys();
    }
    if (argc > 1 && std::strcmp(argv[1], "look") == 0) {
        Look();
        WaitKey();
        EXIT_Normal();
    }
    Show();
}
