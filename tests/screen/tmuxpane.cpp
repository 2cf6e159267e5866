/*
 * Runs a command in a tmux server of its own and reads back what the pane shows, so that tests can
 * check a real terminal's picture. The methods of TmuxPane work by running the tmux client through
 * Tmux, which picks the server by its socket name, and the waits repeat a capture or query until
 * it fits or time runs out. A capture with escapes goes on to ParseCapture, which turns it into
 * rows of cells with colours and attributes. The process functions read /proc and so depend on
 * Linux.
 */
#include "tmuxpane.h"

#include "tests/support/process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace screentest {

namespace {
// Looks through PATH in order, as a shell does. An empty result means that no tmux was found,
// which is what Available tests.
std::string TmuxPath()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/tmux";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// The steady clock doesn't jump when the system time is set, so the time limits built on it hold.
long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

// Makes one shell word of any text. A quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'. The result can itself be quoted again for a nested
// shell.
std::string Quote(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

bool TmuxPane::Available()
{
    return !TmuxPath().empty();
}

std::string TmuxPane::Tmux(const std::vector<std::string>& args) const
{
    // -L gives a server apart from the user's own, and the empty configuration keeps personal
    // settings out of the tests.
    std::vector<std::string> argv = {TmuxPath(), "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    // The server must take the pane's output as UTF-8 whatever the test's
    // own environment says.
    options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    options.timeoutMs = 10000;
    // Only the output is returned, not the exit status, so callers have to judge success by the
    // text.
    return testsupport::RunProcess(argv, options).out;
}

TmuxPane::TmuxPane(const std::string& command, int width, int height)
{
    static int counter = 0;
    // The process id keeps test programs running side by side apart, the counter separates panes
    // within one program, and the time covers a process id that is used again.
    socket_ = "vortalis-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
              std::to_string(NowMs() % 100000);
    // A placeholder first, so that the pane stays once its command ends.
    Tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y",
          std::to_string(height), "sleep 600"});
    // Both options must be set before the command starts: a command that ends at once would
    // otherwise take its pane with it, and the status line would take a row from the 25.
    Tmux({"set-option", "-g", "remain-on-exit", "on"});
    Tmux({"set-option", "-g", "status", "off"});
    Tmux({"respawn-pane", "-k", "-t", "t", command});
    // Asked now because the destructor needs the path after the server has gone.
    socketPath_ = Query("#{socket_path}");
}

TmuxPane::~TmuxPane()
{
    Tmux({"kill-server"});
    // The killed server leaves its socket behind.
    if (!socketPath_.empty()) {
        unlink(socketPath_.c_str());
    }
}

std::string TmuxPane::Capture(bool escapes) const
{
    if (escapes) {
        return Tmux({"capture-pane", "-p", "-e", "-t", "t"});
    }
    return Tmux({"capture-pane", "-p", "-t", "t"});
}

bool TmuxPane::WaitFor(const std::string& text, int timeoutMs) const
{
    const long long end = NowMs() + timeoutMs;
    // Looks at the pane before the clock, so even a limit of 0 gets one try.
    while (Capture().find(text) == std::string::npos) {
        if (NowMs() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool TmuxPane::WaitForGone(const std::string& text, int timeoutMs) const
{
    const long long end = NowMs() + timeoutMs;
    // An empty capture holds no text at all and therefore counts as gone.
    while (Capture().find(text) != std::string::npos) {
        if (NowMs() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool TmuxPane::WaitForExit(int timeoutMs) const
{
    // pane_dead, not tmux's "Pane is dead" line: that one waits for tmux to
    // collect the exit status, which it has been seen to miss.
    const long long end = NowMs() + timeoutMs;
    while (Query("#{pane_dead}") != "1") {
        if (NowMs() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void TmuxPane::Keys(const std::vector<std::string>& keys) const
{
    // The keys come right after the target, so a leading option such as -l still reaches tmux as
    // an option. Names like Escape or C-c are sent as keys, and a word tmux doesn't know as a key
    // is typed out.
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
}

void TmuxPane::Bytes(const std::string& bytes) const
{
    std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
    for (char c : bytes) {
        char hex[3];
        // Without the cast a byte from 0x80 up could be negative and print as ffffffc3, which the
        // buffer would cut to ff.
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        args.emplace_back(hex);
    }
    Tmux(args);
}

void TmuxPane::Resize(int width, int height) const
{
    Tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::string TmuxPane::Query(const std::string& format) const
{
    std::string out = Tmux({"display-message", "-p", "-t", "t", format});
    // Without the line break callers can compare the answer directly, as in "0 1 0 0".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

void TmuxPane::RecordOutput(const std::string& path) const
{
    // With -o a second call closes the open pipe and starts no new one.
    Tmux({"pipe-pane", "-o", "-t", "t", "cat > " + Quote(path)});
}

// Returns the first child of the pane's process. The shell may not have started it yet, so this
// keeps trying and gives -1 when time is up.
int TmuxPane::ChildPid(int timeoutMs) const
{
    const std::string shell = Query("#{pane_pid}");
    const long long end = NowMs() + timeoutMs;
    for (;;) {
        std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
        int pid = 0;
        if (children >> pid) {
            return pid;
        }
        if (NowMs() > end) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Follows the first child of each process down to the last one, past shells in between. It doesn't
// wait, so the program must already be running. Without children the result is the pane's own
// process, and a failed query gives 0.
int TmuxPane::ProgramPid() const
{
    int pid = std::atoi(Query("#{pane_pid}").c_str());
    for (int depth = 0; depth < 8 && pid > 0; ++depth) {
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        int child = 0;
        if (!(children >> child)) {
            break;
        }
        pid = child;
    }
    return pid;
}

long CpuTicks(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name in parentheses may hold blanks: count fields after it.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::stringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    // Past the parenthesis and the blank the text starts with field 3. Fields 14 and 15 are the
    // user and system time, and their sum is the result.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::atol(field.c_str());
        }
    }
    return ticks;
}

namespace {
// Changes only what the codes name and leaves the rest of state as it was. For the light colours,
// 93 gives 93 - 90 + 8 = 11.
void ApplySgr(const std::vector<int>& codes, ShownCell& state)
{
    for (size_t i = 0; i < codes.size(); ++i) {
        const int c = codes[i];
        if (c == 0) {
            state = ShownCell{};
        } else if (c == 1) {
            state.bold = true;
        } else if (c == 5) {
            state.blink = true;
        } else if (c == 7) {
            state.reverse = true;
        } else if (c == 22) {
            state.bold = false;
        } else if (c == 25) {
            state.blink = false;
        } else if (c == 27) {
            state.reverse = false;
        } else if (c >= 30 && c <= 37) {
            state.fg = c - 30;
        } else if (c == 39) {
            state.fg = -1;
        } else if (c >= 40 && c <= 47) {
            state.bg = c - 40;
        } else if (c == 49) {
            state.bg = -1;
        } else if (c >= 90 && c <= 97) {
            state.fg = c - 90 + 8;
        } else if (c >= 100 && c <= 107) {
            state.bg = c - 100 + 8;
        } else if ((c == 38 || c == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
            (c == 38 ? state.fg : state.bg) = codes[i + 2];
            // Step over the 5 and the colour number. Otherwise the 5 in 38;5;11 would be read next
            // as blink.
            i += 2;
        }
    }
}
} // namespace

std::vector<std::vector<ShownCell>> ParseCapture(const std::string& captured)
{
    std::vector<std::vector<ShownCell>> rows(1);
    // Kept across line breaks: a colour set on one row holds for the following ones until a code
    // changes it.
    ShownCell state;
    for (size_t i = 0; i < captured.size();) {
        const auto c = static_cast<unsigned char>(captured[i]);
        if (c == '\n') {
            rows.emplace_back();
            ++i;
        } else if (c == 0x1B && i + 1 < captured.size() && captured[i + 1] == '[') {
            size_t end = i + 2;
            // A byte from 0x40 to 0x7E ends the sequence. Only those ending in m carry attributes;
            // the others are skipped whole.
            while (end < captured.size() && !(captured[end] >= 0x40 && captured[end] <= 0x7E)) {
                ++end;
            }
            if (end < captured.size() && captured[end] == 'm') {
                std::vector<int> codes;
                std::stringstream params(captured.substr(i + 2, end - i - 2));
                std::string code;
                while (std::getline(params, code, ';')) {
                    // A parameter left out counts as 0, so ;1 resets and then sets bold.
                    codes.push_back(code.empty() ? 0 : std::atoi(code.c_str()));
                }
                // A sequence with no parameters at all is a reset.
                if (codes.empty()) {
                    codes.push_back(0);
                }
                ApplySgr(codes, state);
            }
            // If the text stops inside a sequence, this passes the end and the loop finishes.
            i = end + 1;
        } else if (c < 0x20) {
            ++i; // charset shifts and the like
        } else {
            // The first byte of a UTF-8 character tells its length: "─" starts with 0xE2, so three
            // bytes become one cell.
            size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            ShownCell cell = state;
            cell.glyph = captured.substr(i, length);
            rows.back().push_back(cell);
            i += length;
        }
    }
    return rows;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        lines.push_back(text.substr(start, at - start));
    }
    // Text that ends in a line break gives an empty last entry.
    lines.push_back(text.substr(start));
    return lines;
}

std::string Glyphs(const std::vector<ShownCell>& row, size_t from, size_t count)
{
    std::string text;
    // A range past the end of the row gives a shorter text, which then fails the caller's
    // comparison.
    for (size_t i = from; i < from + count && i < row.size(); ++i) {
        text += row[i].glyph;
    }
    return text;
}

} // namespace screentest
