/*
 * Answers the options that need no screen and holds the help text. APP_InfoOption looks at argv[1]
 * alone and compares it with the help, version and mode options; -1 tells the caller to start as
 * usual, and any other value is an exit status. The help text is put together from the tables
 * below at each request, but no argument is parsed from them, so a changed option needs both its
 * row and its comparison changed.
 */
#include "app/usage.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kVersion = "vortalis 1.00\n";

// A mode is one row: its first argument and what it does.
struct Mode {
    const char* argument; // "" for no argument
    const char* does;
};

// The row with the empty argument appears in the list of modes but is left out of the bracketed
// usage line.
constexpr Mode kModes[] = {
    {"", "normal mode: install VORTALIS.FUN into DOOM.WAD"},
    {"M", "make mode: build VORTALIS.FUN from DOOM.WAD and VORTALIS.CFG"},
    {"R", "restore mode: put BACKUP.WAD's originals back into DOOM.WAD"},
};

struct Row {
    // Empty when the row continues the one above; the padding keeps its text in the same column.
    const char* left;
    const char* right;
};

constexpr Row kOptions[] = {
    {"--make", "make mode, as M"},
    {"--restore", "restore mode, as R"},
    {"-h, --help", "show this text and exit"},
    {"--version", "show the name and version and exit"},
};

constexpr Row kKeys[] = {
    {"Up, Down", "move through the menu"},
    {"Enter", "choose the highlighted item; in a path, keep what was typed"},
    {"", "(the fourth item installs, or in restore mode restores)"},
    {"Esc", "leave the menu; in a path, keep the old one"},
    {"Left, Right", "in a path, move the cursor; Home and End go to its ends"},
    {"Backspace", "in a path, delete before the cursor; Delete, under it"},
    {"Ctrl-C, Ctrl-\\", "break: end the program with \"User Abort\"; at the last"},
    {"", "\"[HIT A KEY]\" of a completed run, end it as a key would"},
    {"Ctrl-Z", "suspend; the screen is drawn again on resuming"},
};

constexpr Row kFiles[] = {
    {"DOOM.WAD", "the game's IWAD: read, and in normal mode rewritten in place;"},
    {"", "make mode also takes a PWAD"},
    {"VORTALIS.FUN", "the patch set: read in normal mode, built in make mode; its"},
    {"", "frame index (names and CRC-32s) is checked against DOOM.WAD"},
    {"", "before an install writes"},
    {"BACKUP.WAD", "made by every install, in the current directory: the original"},
    {"", "of each replaced record and the restore information; kept by"},
    {"", "a second install over the first, each original once; read by"},
    {"", "restore mode. Replaced only if it holds nothing or was"},
    {"", "restored; any other (another WAD's, an older one, your copy)"},
    {"", "is refused:"},
    {"", "\"restore it first with vortalis R, or move BACKUP.WAD away\";"},
    {"", "a restore by name keeps it while any record was not put back"},
    {"DOOM.WA%", "beside DOOM.WAD while a run may leave it unfinished: it names"},
    {"", "the backup whose journal a later start that touches DOOM.WAD"},
    {"", "finishes, from any folder"},
    {"VORTALIS.CFG", "make mode: the record runs to take into the patch set: their"},
    {"", "number (1 or more, and exactly as many runs follow), then"},
    {"", "each run's first record and frame count"},
};

constexpr Row kStatuses[] = {
    {"0", "\"Abort Installation\", Esc, or a completed install, build or restore"},
    {"", "(a summary line is printed once the terminal is given back)"},
    {"1", "a fatal error, reported as \"Error...\" and the reason once the"},
    {"", "terminal is given back, a refused restore among them (no BACKUP.WAD,"},
    {"", "a damaged one, a DOOM.WAD changed since the install, nothing left"},
    {"", "to restore), an install refused over a backup still needed, and a"},
    {"", "run on files another run holds (\"in use by another run (process"},
    {"", "N)\": one run at a time locks DOOM.WAD and its backup's folder until"},
    {"", "it ends); also Ctrl-C, Ctrl-\\, SIGTERM, SIGHUP and the other"},
    {"", "signals that would end it (SIGALRM, SIGUSR1, SIGPWR, ...: \"User Abort\");"},
    {"", "a write past the file-size limit fails (\"Write Error\"); and a"},
    {"", "terminal it cannot draw on (TERM unset, unknown or \"dumb\")"},
    {"2", "an unknown option: nothing is done"},
};

// N is deduced from the array, so a table can grow without a count to keep in step.
template <size_t N>
void AddRows(std::string& text, const char* title, const Row (&rows)[N], size_t width)
{
    text += title;
    text += ":\n";
    for (const Row& row : rows) {
        std::string line = "  ";
        line += row.left;
        // resize pads but also cuts: at width 16, "--make" gets 10 spaces and its text starts in
        // the 19th column, while a left side of 16 characters would touch the text and a longer
        // one would lose its end.
        line.resize(2 + width, ' ');
        line += row.right;
        text += line + "\n";
    }
    text += "\n";
}

std::string UsageText()
{
    std::string text = "Usage: vortalis [";
    std::string modeRows;
    bool first = true;
    for (const Mode& mode : kModes) {
        // The separator goes before a named mode unless it is the first, so M and R give "[M |
        // R]".
        if (*mode.argument) {
            text += first ? "" : " | ";
            text += mode.argument;
            first = false;
        }
        std::string line = "  vortalis ";
        line += mode.argument;
        // "  vortalis " takes 11 of the 18 columns, so an argument of up to 6 characters still
        // leaves a space before its description.
        line.resize(2 + 16, ' ');
        modeRows += line + mode.does + "\n";
    }
    text += "]\n"
            "       vortalis --make | --restore\n"
            "       vortalis --help | -h | --version\n"
            "\n"
            "A full-screen installer for a terminal of at least 80 x 25 characters.\n"
            "It works on the files in the current directory.\n"
            "\n"
            "Modes (only the first letter of the first argument counts, in either\n"
            "case; any other word is normal mode; a first argument that begins\n"
            "with \"-\" must be one of the options):\n" +
            modeRows + "\n";
    AddRows(text, "Options", kOptions, 16);
    AddRows(text, "Keys", kKeys, 16);
    AddRows(text, "Files", kFiles, 16);
    // The statuses are single digits, so 3 columns are enough and leave more of the line for the
    // text.
    AddRows(text, "Exit status", kStatuses, 3);
    text += "See vortalis(1) for the whole story.\n";
    return text;
}

int Answer(const std::string& text)
{
    // fwrite may only fill stdout's buffer, so a full disk can show up first at the flush, and
    // both results count. The flush stands first in the test so that it runs even after a short
    // write.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written) {
        std::fputs("vortalis: cannot write to standard output\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

// The text must not be null; APP_InfoOption has tested argv[1] before it calls.
std::string APP_Printable(const char* text)
{
    // An argument may hold anything; what reaches the terminal may not.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char* ch = text; *ch; ++ch) {
        // Unsigned, since a negative char would shift to a negative index into kHex. Byte 0xC3
        // splits into 12 and 3 and comes out as "\xc3".
        const auto byte = static_cast<unsigned char>(*ch);
        // The backslash is escaped too, as "\x5c", so that a typed "\x41" cannot be mistaken for
        // an escaped byte.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        }
    }
    return shown;
}

bool APP_ModeOption(const char* argument, const char* option)
{
    // A null argument is no match. The whole word is compared, case included, so neither "--makes"
    // nor "--Make" counts as "--make".
    return argument && std::strcmp(argument, option) == 0;
}

int APP_InfoOption(int argc, const char* const* argv)
{
    if (argc < 2 || !argv[1]) {
        return -1;
    }
    const char* option = argv[1];
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        return Answer(UsageText());
    }
    if (std::strcmp(option, "--version") == 0) {
        return Answer(kVersion);
    }
    // A word without a leading dash, the empty string included, goes on to the normal start; "-"
    // alone or "--Make" falls through to status 2.
    if (option[0] != '-' || APP_ModeOption(option, "--make") || APP_ModeOption(option, "--restore")) {
        return -1;
    }
    const std::string line =
        "vortalis: unknown option '" + APP_Printable(option) + "'; try 'vortalis --help'\n";
    std::fputs(line.c_str(), stderr);
    return 2;
}
