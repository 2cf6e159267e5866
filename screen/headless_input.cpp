#include "screen/headless_input.h"

#include "core/break_posix.h"
#include "core/error.h"
#include "screen/keys_host.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {
KeyDecoder decoder(true);
bool inputEnded = false;

// Reads what standard input has; false at its end (or when it cannot be
// read at all, e.g. closed).
bool ReadSome()
{
    unsigned char buffer[256];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                decoder.Push(buffer[i]);
            }
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && errno == EAGAIN;
    }
}
} // namespace

uint16_t HL_ReadKeystroke()
{
    for (;;) {
        BRK_Check();
        if (decoder.HasKey()) {
            return decoder.Pop();
        }
        if (inputEnded) {
            decoder.Flush();
            if (decoder.HasKey()) {
                continue;
            }
            ERR_UserAbort();
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {BRK_WakeFd(), POLLIN, 0}};
        const int ready = poll(fds, 2, decoder.Pending() ? kSequenceWaitMs : -1);
        if (ready < 0) {
            continue; // a signal: the break check comes first
        }
        if (ready == 0) {
            decoder.Flush();
            continue;
        }
        if (fds[0].revents != 0 && !ReadSome()) {
            inputEnded = true;
        }
    }
}
