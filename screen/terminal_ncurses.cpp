// The terminal as the PC's display and keyboard, through ncursesw.
#include "screen/terminal.h"

#include "core/break_posix.h"
#include "core/error.h"
#include "core/exitlist.h"
#include "screen/colors_host.h"
#include "screen/console_host.h"
#include "screen/cp437_host.h"
#include "screen/headless_input.h"
#include "screen/keys_host.h"
#include "screen/signals_posix.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>
#include <wchar.h>

namespace {
constexpr int kCells = kScreenColumns * kScreenRows;
// Output is shown at most this often. The time counts from the last picture
// or the last key, so a screen redrawn after a key appears in one piece at
// the next wait, while a step of slow work is shown as it starts.
constexpr long long kFrameNs = 100LL * 1000 * 1000;
// A lone Esc must count at once, yet an arrow key's sequence arrives within
// a few milliseconds of its ESC.
constexpr int kEscDelayMs = 25;

bool forceHeadless = false;
SCREEN* session = nullptr;
// Where the picture goes: standard output, or the controlling terminal
// opened for it when standard output is not one (a pipe, a file).
std::FILE* screenOut = nullptr;
bool ownScreenOut = false;
// The picture's top left cell on a terminal larger than it: centred.
int originRow = 0;
int originColumn = 0;
ColorMode colorMode = ColorMode::kMono;
int pairCount = 0;
bool hasAlternateScreen = false;
bool tooSmall = false;
bool fullRedraw = true;
bool bellPending = false;
long long lastShownNs = 0;
uint16_t shown[kCells];
wchar_t glyphs[256];
bool lineGraphic[256];
KeyDecoder decoder(false);

// Asked at every write of the console: the coarse clock reads a value the
// kernel keeps, far cheaper, and its few milliseconds of resolution are
// nothing against a frame's tenth of a second.
long long NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void BuildGlyphs()
{
    for (int i = 0; i < 256; ++i) {
        const auto c = static_cast<wchar_t>(kCp437Glyphs[i]);
        lineGraphic[i] = false;
        // A glyph the locale cannot encode, or one of double width, would
        // garble the row: a stand-in keeps the columns in place.
        if (c < 0x80 || wcwidth(c) == 1) {
            glyphs[i] = c;
        } else if (const char acs = CP437_LineGraphic(static_cast<uint8_t>(i))) {
            glyphs[i] = static_cast<wchar_t>(acs);
            lineGraphic[i] = true;
        } else {
            glyphs[i] = L'?';
        }
    }
}

void ChooseColors()
{
    colorMode = ColorMode::kMono;
    pairCount = 0;
    // NO_COLOR, set to anything, asks for no colours at all.
    if (std::getenv("NO_COLOR") || !has_colors() || start_color() == ERR) {
        return;
    }
    if (COLORS >= 16 && COLOR_PAIRS > CLR_PairsUsed(ColorMode::kSixteen)) {
        colorMode = ColorMode::kSixteen;
    } else if (COLORS >= 8 && COLOR_PAIRS >= CLR_PairsUsed(ColorMode::kEight)) {
        colorMode = ColorMode::kEight;
    } else {
        return;
    }
    pairCount = COLOR_PAIRS;
    const int used = CLR_PairsUsed(colorMode);
    for (int pair = 1; pair <= used && pair < pairCount; ++pair) {
        int16_t foreground = 0;
        int16_t background = 0;
        CLR_PairColors(colorMode, pair, foreground, background);
        init_pair(static_cast<short>(pair), foreground, background);
    }
}

void MakeCell(uint16_t cell, cchar_t& out)
{
    const auto attribute = static_cast<uint8_t>(cell >> 8);
    const CellStyle style = CLR_Style(attribute, colorMode, pairCount);
    attr_t attrs = A_NORMAL;
    if (style.bold) {
        attrs |= A_BOLD;
    }
    if (style.blink) {
        attrs |= A_BLINK;
    }
    if (style.reverse) {
        attrs |= A_REVERSE;
    }
    const int character = style.blank ? ' ' : cell & 0xFF;
    if (lineGraphic[character]) {
        attrs |= A_ALTCHARSET;
    }
    wchar_t text[2] = {glyphs[character], L'\0'};
    setcchar(&out, text, attrs, style.pair, nullptr);
}

void CheckSize()
{
    tooSmall = LINES < kScreenRows || COLS < kScreenColumns;
    originRow = tooSmall ? 0 : (LINES - kScreenRows) / 2;
    originColumn = tooSmall ? 0 : (COLS - kScreenColumns) / 2;
}

void ShowNotice()
{
    werase(stdscr);
    mvwaddstr(stdscr, 0, 0, "Please make the terminal at least 80 x 25 characters.");
    wrefresh(stdscr);
}

void Present()
{
    lastShownNs = NowNs();
    if (tooSmall) {
        ShowNotice();
        fullRedraw = true;
        return;
    }
    if (fullRedraw) {
        werase(stdscr);
    }
    // The lines scrolled since the last picture settle once for it.
    CON_Settle();
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenColumns; ++column) {
            const int i = row * kScreenColumns + column;
            if (!fullRedraw && videoMemory[i] == shown[i]) {
                continue;
            }
            shown[i] = videoMemory[i];
            cchar_t cell;
            MakeCell(shown[i], cell);
            // Does not move the cursor, so the bottom-right cell is safe.
            mvwadd_wchnstr(stdscr, originRow + row, originColumn + column, &cell, 1);
        }
    }
    fullRedraw = false;
    int column = 0;
    int row = 0;
    CON_CursorCell(column, row);
    wmove(stdscr, originRow + row, originColumn + column);
    if (bellPending) {
        bellPending = false;
        beep();
    }
    wrefresh(stdscr);
}

void Resize()
{
    winsize size{};
    if (ioctl(fileno(screenOut), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resize_term(size.ws_row, size.ws_col);
    }
    CheckSize();
    fullRedraw = true;
    clearok(curscr, TRUE);
}

void Suspend()
{
    endwin();
    TSIG_Stop();
    // Running again: take the terminal back and draw everything anew.
    Resize();
}

// Acts on the screen-related signals noted since the last look.
void ServiceSignals()
{
    bool suspend = false;
    bool resize = false;
    if (!TSIG_Take(suspend, resize)) {
        return;
    }
    if (suspend) {
        Suspend();
    }
    if (resize) {
        Resize();
    }
}

// Takes every key that ncurses has or can read without waiting.
void DrainCurses()
{
    wint_t unit = 0;
    int result = 0;
    while ((result = wget_wch(stdscr, &unit)) != ERR) {
        if (result == KEY_CODE_YES) {
            decoder.Flush();
            Keystroke key = 0;
            if (KBD_FromCurses(static_cast<int>(unit), key)) {
                decoder.Queue(key);
            }
        } else {
            decoder.Push(static_cast<char32_t>(unit));
        }
    }
}

uint16_t CursesReadKeystroke()
{
    for (;;) {
        BRK_Check();
        ServiceSignals();
        // Behind the notice the player sees nothing to press keys at: they
        // are dropped, only the break key (a signal) still counts.
        while (tooSmall && decoder.HasKey()) {
            decoder.Pop();
        }
        if (decoder.HasKey()) {
            lastShownNs = NowNs();
            return decoder.Pop();
        }
        Present();
        DrainCurses();
        // ncurses hands over an ESC alone only once its own wait for what
        // follows is over; anything that did follow is already drained.
        if (decoder.EscapePending()) {
            decoder.Flush();
        }
        if (decoder.HasKey()) {
            continue;
        }
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                         {BRK_WakeFd(), POLLIN, 0},
                         {TSIG_WakeFd(), POLLIN, 0}};
        const int ready = poll(fds, 3, decoder.Pending() ? kSequenceWaitMs : -1);
        if (ready == 0) {
            decoder.Flush();
            continue;
        }
        if (ready > 0 && fds[2].revents != 0) {
            TSIG_Drain();
        }
        if (ready < 0 || fds[0].revents == 0) {
            continue;
        }
        int available = 0;
        const bool readable = (fds[0].revents & POLLIN) != 0 &&
                              ioctl(STDIN_FILENO, FIONREAD, &available) == 0 && available > 0;
        if (!readable) {
            // The terminal is gone: nothing more can come.
            ERR_UserAbort();
        }
    }
}
} // namespace

void TERM_ForceHeadless(bool headless)
{
    forceHeadless = headless;
}

bool TERM_Active()
{
    return session != nullptr;
}

namespace {
// The controlling terminal for the picture, as full-screen programs open it
// when standard output goes elsewhere; kept off the standard streams'
// descriptors. Null when there is none.
std::FILE* OpenControllingTerminal()
{
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    if (fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
    }
    std::FILE* out = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!out && fd >= 0) {
        close(fd);
    }
    return out;
}

// A terminal the picture cannot be drawn on (TERM unset, unknown, or one
// that cannot place the cursor, as "dumb") is refused before anything is
// done, with what to set. Text from the environment is shown printable.
void RefuseUnusableTerminal(int fd)
{
    const char* type = std::getenv("TERM");
    int error = 0;
    const bool known = type && *type && setupterm(type, fd, &error) == OK;
    bool placesCursor = false;
    if (known) {
        const char* address = tigetstr(const_cast<char*>("cup"));
        placesCursor = address && address != reinterpret_cast<const char*>(-1) && *address;
        del_curterm(cur_term);
    }
    if (placesCursor) {
        return;
    }
    char typeShown[64];
    ERR_PrintableCopy(type, typeShown, sizeof typeShown);
    std::string line = "vortalis: ";
    if (!type || !*type) {
        line += "TERM is not set, so the screen cannot be drawn";
    } else if (!known) {
        line += std::string("the terminal type \"") + typeShown + "\" is unknown here";
    } else {
        line += std::string("the terminal type \"") + typeShown + "\" cannot place the cursor";
    }
    line += "; set TERM to your terminal's type (for example TERM=xterm-256color)\n";
    std::fputs(line.c_str(), stderr);
    EXIT_Program(1);
}
} // namespace

void TERM_Open()
{
    // Keys from a terminal mean a player at it: the picture goes there, even
    // when standard output is a pipe. Keys from elsewhere mean headless.
    if (session || forceHeadless || !isatty(STDIN_FILENO)) {
        return;
    }
    screenOut = stdout;
    ownScreenOut = false;
    if (!isatty(STDOUT_FILENO)) {
        screenOut = OpenControllingTerminal();
        ownScreenOut = screenOut != nullptr;
        if (!screenOut) {
            return;
        }
    }
    RefuseUnusableTerminal(fileno(screenOut));
    setlocale(LC_CTYPE, "");
    TSIG_Install();
    use_env(TRUE);
    use_tioctl(TRUE);
    session = newterm(nullptr, screenOut, stdin);
    if (!session) {
        TSIG_Remove();
        if (ownScreenOut) {
            std::fclose(screenOut);
            ownScreenOut = false;
        }
        screenOut = nullptr;
        std::fputs("vortalis: this terminal type is unknown; nothing is shown.\n", stderr);
        return;
    }
    set_term(session);
    if (!std::getenv("ESCDELAY")) {
        set_escdelay(kEscDelayMs);
    }
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    // A pending key must not cut a picture short: every update completes.
    typeahead(-1);
    curs_set(1);
    hasAlternateScreen = exit_ca_mode != nullptr && *exit_ca_mode != '\0';
    BuildGlyphs();
    ChooseColors();
    CheckSize();
    fullRedraw = true;
    lastShownNs = NowNs();
}

void TERM_Close()
{
    if (!session) {
        return;
    }
    SCREEN* closing = session;
    session = nullptr;
    // Without an alternate screen the program's picture would stay; the
    // PC's mode reset left a blank screen, so that is what stays here.
    if (!hasAlternateScreen) {
        werase(stdscr);
        wrefresh(stdscr);
    }
    endwin();
    delscreen(closing);
    if (ownScreenOut) {
        std::fclose(screenOut);
        ownScreenOut = false;
    }
    screenOut = nullptr;
    TSIG_Remove();
    decoder = KeyDecoder(false);
}

void TERM_Changed()
{
    if (!session) {
        return;
    }
    ServiceSignals();
    if (NowNs() - lastShownNs >= kFrameNs) {
        Present();
    }
}

void TERM_Show()
{
    if (!session) {
        return;
    }
    ServiceSignals();
    Present();
}

void TERM_Bell()
{
    // Headless, nothing is sounded: standard output carries only the report.
    if (session) {
        bellPending = true;
    }
}

uint16_t TERM_ReadKeystroke()
{
    return session ? CursesReadKeystroke() : HL_ReadKeystroke();
}
