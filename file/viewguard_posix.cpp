// A bus error while views' bytes are read turned into a failed read: the
// host raises one when a mapped file is cut short under the mapping.
#include "file/filehandler.h"

#include <csetjmp>
#include <csignal>

namespace {
sigjmp_buf* volatile guarding = nullptr;
struct sigaction previousBusError;
bool installed = false;

void OnBusError(int signal, siginfo_t* info, void* context)
{
    if (sigjmp_buf* jump = guarding) {
        guarding = nullptr;
        siglongjmp(*jump, 1);
    }
    // Not a read of ours: the error goes on as it would have without us,
    // raised again when the faulting instruction runs again.
    sigaction(SIGBUS, &previousBusError, nullptr);
    static_cast<void>(signal);
    static_cast<void>(info);
    static_cast<void>(context);
}
} // namespace

bool ReadViews(bool (*read)(void* context), void* context)
{
    if (!installed) {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        // Not blocked in the handler, so that the jump out leaves the mask as
        // it was without saving it here (a system call per read).
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousBusError);
        installed = true;
    }
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        lastError = kDosGeneralFailure;
        return false;
    }
    guarding = &jump;
    const bool ok = read(context);
    guarding = nullptr;
    return ok;
}
