#include "screen/signals_posix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t suspendRequested = 0;
volatile std::sig_atomic_t resizeRequested = 0;
int wakePipe[2] = {-1, -1};
struct sigaction previousTstp, previousWinch, previousCont;

extern "C" void OnScreenSignal(int signal)
{
    const int saved = errno;
    if (signal == SIGTSTP) {
        suspendRequested = 1;
    } else {
        // Resized, or continued after a stop from outside: draw anew.
        resizeRequested = 1;
    }
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        const ssize_t ignored = write(wakePipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

} // namespace

void TSIG_Drain()
{
    char buffer[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

void TSIG_Install()
{
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = OnScreenSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed before ncurses starts, so that it leaves these alone: its
    // own handlers would call it from inside a signal. Ctrl-Z is taken only
    // where it would stop the program anyway: started with it ignored (no
    // job control), a stop could never be undone.
    sigaction(SIGTSTP, nullptr, &previousTstp);
    if (previousTstp.sa_handler == SIG_DFL) {
        sigaction(SIGTSTP, &action, nullptr);
    }
    sigaction(SIGWINCH, &action, &previousWinch);
    sigaction(SIGCONT, &action, &previousCont);
}

void TSIG_Remove()
{
    sigaction(SIGTSTP, &previousTstp, nullptr);
    sigaction(SIGWINCH, &previousWinch, nullptr);
    sigaction(SIGCONT, &previousCont, nullptr);
    for (int& fd : wakePipe) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    suspendRequested = 0;
    resizeRequested = 0;
}

int TSIG_WakeFd()
{
    return wakePipe[0];
}

bool TSIG_Take(bool& suspend, bool& resize)
{
    // Cheap when nothing came: the output calls this for every line.
    if (!suspendRequested && !resizeRequested) {
        return false;
    }
    TSIG_Drain();
    suspend = suspendRequested != 0;
    resize = resizeRequested != 0;
    if (suspend) {
        suspendRequested = 0;
    }
    if (resize) {
        resizeRequested = 0;
    }
    return suspend || resize;
}

void TSIG_Stop()
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &standard, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
}
