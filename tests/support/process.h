#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Where the build put the program, its tools and the test drivers.
std::string BinDir();
std::string SourceDir();
std::string ProgramPath();
std::string DriverPath(const std::string& name);

struct ProcessResult {
    int status = -1;   // exit status, or -1 when ended by a signal
    int signal = 0;    // the signal that ended it, if any
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;          // written to standard input, then closed
    bool keepInputOpen = false; // after the input, standard input stays open for Write
    bool closedInput = false;   // start with descriptor 0 closed
    std::string workDir;        // empty: the test's own
    std::vector<std::string> env; // NAME=value added to the environment
    int timeoutMs = 60000;
};

// A child process with its standard streams on pipes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const RunOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until the text shows on standard error (or output); false on
    // timeout or end of the stream.
    bool WaitForErr(const std::string& text, int timeoutMs = 20000);
    bool WaitForOut(const std::string& text, int timeoutMs = 20000);
    void Signal(int signal) const;
    // Only with keepInputOpen: more input, and its end.
    void Write(const std::string& bytes);
    void CloseInput();
    ProcessResult Finish(int timeoutMs = 60000);
    pid_t Pid() const { return pid_; }

private:
    bool Pump(int timeoutMs);
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int inFd_ = -1;
    std::string out_;
    std::string err_;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

} // namespace testsupport
