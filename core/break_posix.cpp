#include "core/break_posix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t breakRequested = 0;
BreakHandler breakHandler = nullptr;
int wakePipe[2] = {-1, -1};
bool endingTaken = false;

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
    if (pipe(wakePipe) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
        return;
    }
    for (int& fd : wakePipe) {
        // Never on a standard descriptor that was closed at start: keys
        // would be read from this pipe, reports written into it.
        if (fd <= STDERR_FILENO) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fd);
            fd = moved;
        }
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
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

void TakeIfDefault(int signal, const struct sigaction& action)
{
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        (now.sa_handler == SIG_DFL || now.sa_handler == OnBreakSignal)) {
        sigaction(signal, &action, nullptr);
    }
}
} // namespace

void BRK_Install(BreakHandler handler)
{
    breakHandler = handler;
    OpenWakePipe();
    struct sigaction action {};
    action.sa_handler = OnBreakSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kBreakSignals) {
        sigaction(signal, &action, nullptr);
    }
    // Nothing gives these back, and they take two calls each: once a
    // process is enough.
    if (!endingTaken) {
        endingTaken = true;
        for (int signal : kEndingSignals) {
            TakeIfDefault(signal, action);
        }
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            TakeIfDefault(signal, action);
        }
    }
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
