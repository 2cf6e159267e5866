#include "core/break_posix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <iterator>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t breakRequested = 0;
BreakHandler breakHandler = nullptr;
int wakePipe[2] = {-1, -1};

extern "C" void OnBreakSignal(int)
{
    // Only async-signal-safe work here: a flag and one write to the pipe,
    // which may find it full (a signal that keeps coming) and must not
    // change what the call it interrupted left in errno.
    const int saved = errno;
    breakRequested = 1;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        const ssize_t ignored = write(wakePipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void OpenWakePipe()
{
    if (wakePipe[0] >= 0) {
        return;
    }
    // Both ends close-on-exec and non-blocking from the start: one call.
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
        return;
    }
    for (int& fd : wakePipe) {
        // Never on a standard descriptor that was closed at start: keys
        // would be read from this pipe, reports written into it. The copy
        // shares the end's non-blocking mode.
        if (fd <= STDERR_FILENO) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fd);
            fd = moved;
        }
    }
}

// The break key's signals. SIGQUIT too: its default would dump core with
// the screen and the files as they happen to be.
constexpr int kBreakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The other signals sent from outside whose default would end the program
// with the files half written and the terminal in the screen's modes: each
// asks the program to end, so each takes the break key's road (SIGXCPU is
// followed by SIGKILL at the hard limit: the sooner the better). Taken only
// where the default is still in force: one the program was started with
// ignored stays so, and a handler already in place (a profiler's SIGPROF)
// is left to its owner. The faults of the program itself (SIGSEGV, SIGBUS,
// ...) are not among them: nothing can be trusted after one.
constexpr int kEndingSignals[] = {
    SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Takes each signal whose action is still the default and gives any other
// its action back at once: one call a signal where a query and a set took
// two. The signals are blocked meanwhile, so one sent between the two calls
// is neither taken nor lost: it waits for the action put back (an ignored
// one is discarded as SIG_IGN is set again, as it would have been).
void TakeWhereDefault(const int* signals, size_t count, const struct sigaction& action)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (size_t k = 0; k < count; ++k) {
        sigaddset(&blocked, signals[k]);
    }
    sigset_t before;
    const bool masked = sigprocmask(SIG_BLOCK, &blocked, &before) == 0;
    for (size_t k = 0; k < count; ++k) {
        struct sigaction old {};
        if (sigaction(signals[k], &action, &old) != 0) {
            continue;
        }
        if ((old.sa_flags & SA_SIGINFO) != 0 || (old.sa_handler != SIG_DFL && old.sa_handler != OnBreakSignal)) {
            sigaction(signals[k], &old, nullptr);
        }
    }
    if (masked) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
}

bool signalsTaken = false;
} // namespace

void BRK_Install(BreakHandler handler)
{
    breakHandler = handler;
    // Nothing gives the signals back, so once a process is enough: a later
    // call (a run holding the break, then giving it back) only changes who
    // answers it.
    if (signalsTaken) {
        return;
    }
    signalsTaken = true;
    OpenWakePipe();
    struct sigaction action {};
    action.sa_handler = OnBreakSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kBreakSignals) {
        sigaction(signal, &action, nullptr);
    }
    int ending[std::size(kEndingSignals) + 64];
    size_t count = 0;
    for (int signal : kEndingSignals) {
        ending[count++] = signal;
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX && count < std::size(ending); ++signal) {
        ending[count++] = signal;
    }
    TakeWhereDefault(ending, count, action);
    // A closed terminal or pipe, and a write past the file-size limit, must
    // surface as a failed write (EPIPE, EFBIG), which puts DOOM.WAD back,
    // not kill us with the files half written.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool BRK_Pending()
{
    return breakRequested != 0;
}

void BRK_Check()
{
    if (breakRequested && breakHandler) {
        BreakHandler handler = breakHandler;
        // The report runs the exit functions, which may reach a check again.
        breakHandler = nullptr;
        handler();
    }
}

int BRK_WakeFd()
{
    return wakePipe[0];
}
