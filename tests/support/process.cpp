/*
 * Runs programs for the tests with their standard streams on pipes and collects what they write
 * and how they end. The constructor forks, sets up the child and sends the input; the waits and
 * Finish all read through Pump, which appends to the two output buffers and marks an ended stream
 * by setting its descriptor to -1. Finish reaps the child and clears the process id, which tells
 * the destructor that nothing is left to kill. RunProcess does the whole sequence in one call.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::string BinDir()
{
    return VORTALIS_BIN_DIR;
}

std::string SourceDir()
{
    return VORTALIS_SOURCE_DIR;
}

std::string ProgramPath()
{
    return BinDir() + "/vortalis";
}

std::string DriverPath(const std::string& name)
{
    return std::string(VORTALIS_DRIVER_DIR) + "/" + name;
}

namespace {
// The steady clock is not moved by changes of the system time, so deadlines built on it hold.
long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}
} // namespace

Child::Child(const std::vector<std::string>& argv, const RunOptions& options)
{
    int in[2];
    int out[2];
    int err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // The child leads a process group of its own, so that a kill of the negative id also
        // reaches the processes it starts.
        setpgid(0, 0);
        if (options.closedInput) {
            close(0);
        } else {
            dup2(in[0], 0);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must not keep spare pipe ends: holding the write end of its own input, it
        // would never see that input end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers copied from the test process. A bad
            // folder gives status 126, a failed exec 127.
            _exit(126);
        }
        for (const std::string& entry : options.env) {
            // putenv keeps the pointer it is given, hence a copy that is not freed; exec replaces
            // the memory anyway.
            putenv(strdup(entry.c_str()));
        }
        // An ignored signal or a blocked one outlives exec: the child starts
        // with every signal at its default, as from a shell, whatever this
        // process (or whoever started the tests) ignores.
        for (int sig = 1; sig < NSIG; ++sig) {
            // The system does not let these two be changed.
            if (sig != SIGKILL && sig != SIGSTOP) {
                signal(sig, SIG_DFL);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        // execv does not search PATH, so the first argument must be a path, relative to workDir if
        // not absolute.
        execv(args[0], args.data());
        _exit(127);
    }
    // With the write ends still open here, reading the output would never come to its end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    SetNonBlocking(outFd_);
    SetNonBlocking(errFd_);
    // Keys are small; write them all, then close so the child sees the end.
    signal(SIGPIPE, SIG_IGN);
    inFd_ = in[1];
    Write(options.input);
    if (!options.keepInputOpen) {
        CloseInput();
    }
}

void Child::Write(const std::string& bytes)
{
    size_t done = 0;
    while (inFd_ >= 0 && done < bytes.size()) {
        ssize_t n = write(inFd_, bytes.data() + done, bytes.size() - done);
        // SIGPIPE is ignored, so writing to a child that has closed its input fails here and the
        // rest is dropped, instead of the signal ending the tests.
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
}

void Child::CloseInput()
{
    if (inFd_ >= 0) {
        close(inFd_);
        inFd_ = -1;
    }
}

Child::~Child()
{
    CloseInput();
    if (pid_ > 0) {
        // Finish sets the id to -1, so this runs just for a child that was not finished; the wait
        // then keeps it from staying a zombie.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
    if (errFd_ >= 0) {
        close(errFd_);
    }
}

// Waits once for output on either stream and takes up to 64 KB from each that is ready. False
// means that both have ended or poll failed; a timeout returns true, and the callers check their
// own deadline.
bool Child::Pump(int timeoutMs)
{
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            fds[count++] = {fd, POLLIN, 0};
        }
    }
    if (count == 0) {
        return false;
    }
    int ready = poll(fds, count, timeoutMs);
    if (ready <= 0) {
        return ready == 0 || errno == EINTR;
    }
    for (nfds_t i = 0; i < count; ++i) {
        // A hang-up also leads to a read, since the pipe may still hold data; the end shows as a
        // read of 0.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        char buffer[65536];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        bool isOut = fds[i].fd == outFd_;
        if (n > 0) {
            (isOut ? out_ : err_).append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
            close(fds[i].fd);
            (isOut ? outFd_ : errFd_) = -1;
        }
    }
    return true;
}

bool Child::WaitForErr(const std::string& text, int timeoutMs)
{
    long long end = NowMs() + timeoutMs;
    // Searches everything received so far, so text that came before the call counts. Pump drains
    // the other stream too, which keeps the child from blocking on a full pipe.
    while (err_.find(text) == std::string::npos) {
        long long left = end - NowMs();
        if (left <= 0 || !Pump(static_cast<int>(left))) {
            return false;
        }
    }
    return true;
}

bool Child::WaitForOut(const std::string& text, int timeoutMs)
{
    long long end = NowMs() + timeoutMs;
    while (out_.find(text) == std::string::npos) {
        long long left = end - NowMs();
        if (left <= 0 || !Pump(static_cast<int>(left))) {
            return false;
        }
    }
    return true;
}

void Child::Signal(int signal) const
{
    // Goes to the child alone, not to its group.
    kill(pid_, signal);
}

ProcessResult Child::Finish(int timeoutMs)
{
    ProcessResult result;
    // A child that reads to the end of its input can end only after this.
    CloseInput();
    long long end = NowMs() + timeoutMs;
    while (outFd_ >= 0 || errFd_ >= 0) {
        long long left = end - NowMs();
        if (left <= 0) {
            result.timedOut = true;
            // What was read before the timeout stays in the result.
            kill(-pid_, SIGKILL);
            break;
        }
        Pump(static_cast<int>(left));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the id may be given to another process, so the destructor must not signal it.
    pid_ = -1;
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = out_;
    result.err = err_;
    return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options)
{
    Child child(argv, options);
    return child.Finish(options.timeoutMs);
}

} // namespace testsupport
