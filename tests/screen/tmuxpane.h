#pragma once
#include <string>
#include <vector>

namespace screentest {

// A detached tmux server of the test's own, with one pane of the given size
// (80 x 25 unless told) that runs a shell command; the server goes with the
// object.
class TmuxPane {
public:
    static bool Available();

    explicit TmuxPane(const std::string& command, int width = 80, int height = 25);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // The pane's rows; with escapes, its colours and attributes as SGR codes.
    std::string Capture(bool escapes = false) const;
    // Polls the pane until the text shows; false after the timeout.
    bool WaitFor(const std::string& text, int timeoutMs = 30000) const;
    bool WaitForGone(const std::string& text, int timeoutMs = 30000) const;
    // Polls until the pane's program has ended.
    bool WaitForExit(int timeoutMs = 30000) const;
    // tmux key names ("Up", "C-c", "q").
    void Keys(const std::vector<std::string>& keys) const;
    // Raw bytes, as a terminal would send them.
    void Bytes(const std::string& bytes) const;
    void Resize(int width, int height) const;
    // A tmux format ("#{alternate_on}") for the pane.
    std::string Query(const std::string& format) const;
    // Everything the pane's program writes from now on goes to the file.
    void RecordOutput(const std::string& path) const;
    // The process the pane's shell started, once there is one.
    int ChildPid(int timeoutMs = 5000) const;
    // The pane's innermost process (the program under the shell, if any).
    int ProgramPid() const;

private:
    std::string Tmux(const std::vector<std::string>& args) const;
    std::string socket_;
    std::string socketPath_;
};

// One cell of a "capture-pane -e" picture: its glyph and how it is shown.
struct ShownCell {
    std::string glyph;
    int fg = -1; // -1: the terminal's default
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
};

// Rows of cells, the SGR state carried from cell to cell as a terminal would.
std::vector<std::vector<ShownCell>> ParseCapture(const std::string& captured);
// The captured text split at its line ends.
std::vector<std::string> Lines(const std::string& text);
// The glyphs of a row from a column on, as one string.
std::string Glyphs(const std::vector<ShownCell>& row, size_t from, size_t count);

// The user and system CPU time a process has used so far, in clock ticks.
long CpuTicks(int pid);

// A shell word for sh -c.
std::string Quote(const std::string& word);

} // namespace screentest
