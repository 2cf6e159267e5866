#include "core/break_posix.h"

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t breakRequested = 0;
BreakHandler breakHandler = nullptr;
int wakePipe[2] = {-1, -1};

extern "C" void OnBreakSignal(int)
{
    // Only async-signal-safe work here: a flag and one write to the pipe.
    breakRequested = 1;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        const ssize_t ignored = write(wakePipe[1], &byte, 1);
        (void)ignored;
    }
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
} // namespace

void BRK_Install(BreakHandler handler)
{
    breakHandler = handler;
    OpenWakePipe();
    struct sigaction action {};
    action.sa_handler = OnBreakSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGQUIT too: its default would dump core with the screen and the files
    // as they happen to be.
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // A closed terminal or pipe must surface as a failed write, not kill us
    // with the files half written.
    std::signal(SIGPIPE, SIG_IGN);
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
