// DOS handler behaviour that needs a process of its own: closed standard
// streams, resource limits, a pending break. Results go to standard error.
#include "file/filehandler.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Lowers the soft and the hard limit together, so an unprivileged process cannot raise either
// again; each scenario that calls this therefore keeps the limit until it exits. A refused limit
// ends the process at once with status 3, apart from the 2 of an unknown scenario.
void Limit(int resource, rlim_t value)
{
    rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) {
        std::perror("setrlimit");
        _exit(3);
    }
}

// Each touches one file service with a break pending.
int16_t BreakOn(const char* call)
{
    auto is = [&](const char* name) { return std::strcmp(call, name) == 0; };
    // Opened before the signal is raised, so that close, read, write and seek have a handle from
    // before the break. THERE.WAD has to be in the working directory.
    int16_t handle = dosFileHandler.Open("THERE.WAD", 2);
    char byte = 0;
    // In this single thread a handler for the signal runs before raise returns, so the break comes
    // ahead of the call chosen below.
    std::raise(SIGINT);
    if (is("open")) {
        return dosFileHandler.Open("THERE.WAD", 0);
    }
    if (is("create")) {
        return dosFileHandler.Create("NEW.WAD");
    }
    if (is("close")) {
        return dosFileHandler.Close(handle);
    }
    if (is("delete")) {
        return dosFileHandler.Delete("THERE.WAD");
    }
    if (is("read")) {
        return static_cast<int16_t>(dosFileHandler.Read(&byte, 1, handle));
    }
    if (is("write")) {
        return static_cast<int16_t>(dosFileHandler.Write("x", 1, handle));
    }
    if (is("seek")) {
        return static_cast<int16_t>(dosFileHandler.Seek(handle, 0, 2));
    }
    if (is("rename")) {
        return dosFileHandler.Rename("THERE.WAD", "MOVED.WAD");
    }
    if (is("exists")) {
        return dosFileHandler.FileExists("THERE.WAD");
    }
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
    const char* scenario = argc > 1 ? argv[1] : "";
    auto is = [&](const char* name) { return std::strcmp(scenario, name) == 0; };

    if (is("handle")) {
        // Run with some standard streams closed; a file must not take them.
        int16_t handle = dosFileHandler.Create("NEW.WAD");
        // Taken before the write, so the number printed belongs to Create.
        int16_t error = dosFileHandler.GetError();
        dosFileHandler.Write("data", 4, handle);
        std::fprintf(stderr, "handle %d error %d\n", handle, error);
        return 0;
    }
    if (is("close-stdout-then-open")) {
        // POSIX gives a new descriptor the lowest free number, so a plain open after this would
        // get 1.
        close(1);
        int16_t handle = dosFileHandler.Open("THERE.WAD", 2);
        int16_t error = dosFileHandler.GetError();
        // Should standard output have become the file, this would land in it.
        std::fputs("stray", stdout);
        std::fflush(stdout);
        std::fprintf(stderr, "handle %d error %d\n", handle, error);
        return 0;
    }
    if (is("too-many-open")) {
        // The 16 counts descriptors already open, standard streams included, so the loop runs out
        // well before its 100 slots.
        Limit(RLIMIT_NOFILE, 16);
        int16_t handles[100] = {};
        int opened = 0;
        // The bound is tested first, which keeps the index inside the array; the 0 of a failed
        // open is stored but not counted, so the closing loop skips it.
        while (opened < 100 && (handles[opened] = dosFileHandler.Open("THERE.WAD", 0)) != 0) {
            ++opened;
        }
        std::fprintf(stderr, "error %d\n", dosFileHandler.GetError());
        // The sanitizers need descriptors of their own at exit.
        for (int i = 0; i < opened; ++i) {
            dosFileHandler.Close(handles[i]);
        }
        return 0;
    }
    if (is("file-size-limit")) {
        // The default action of SIGXFSZ kills the process; ignored, a write at the limit fails
        // with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        Limit(RLIMIT_FSIZE, 100);
        int16_t handle = dosFileHandler.Create("BIG.WAD");
        char bytes[200] = {};
        // Crosses the limit midway: the kernel has room for 100 of the 200 bytes, and the one-byte
        // write after it starts at the limit.
        uint16_t stored = dosFileHandler.Write(bytes, 200, handle);
        int16_t error = dosFileHandler.GetError();
        uint16_t more = dosFileHandler.Write(bytes, 1, handle);
        std::fprintf(stderr, "stored %u error %d more %u error %d\n", stored, error, more,
                     dosFileHandler.GetError());
        return 0;
    }
    // Six is the length of the prefix, so "break-read" passes "read" on.
    if (std::strncmp(scenario, "break-", 6) == 0) {
        int16_t result = BreakOn(scenario + 6);
        std::fprintf(stderr, "returned %d\n", result);
        return 0;
    }
    std::fputs("unknown scenario\n", stderr);
    return 2;
}
