#pragma once
// The exit function that runs while a build is under way, so that a fatal
// end (the break key, a failed file call, memory running out) leaves the
// user's files as they were: the exit list runs it on every way out. The
// install's is the journal's (journal/journal.h).
#include <cstdint>

// The build: the new patch set is made under a temporary name of its own
// (a file it made), removed on a fatal end, so the old patch set stays as it
// was.
namespace BuildGuard {
void Begin(const char* temporaryPath);
void End();
} // namespace BuildGuard
