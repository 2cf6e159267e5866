#include "app/guard.h"

#include "core/break_posix.h"
#include "core/error.h"
#include "file/basefile.h"

#include <cstring>

namespace {
// Nothing on the way out may raise another report: a break request now
// would cut the repair short.
void HoldBreaks()
{
    BRK_Install(nullptr);
}

char buildTemporary[BaseFile::kFileNameSize] = {};

void RemoveTemporary()
{
    HoldBreaks();
    if (buildTemporary[0] != '\0') {
        dosFileHandler.Delete(buildTemporary);
    }
    buildTemporary[0] = '\0';
}
} // namespace

namespace BuildGuard {
void Begin(const char* temporaryPath)
{
    std::strncpy(buildTemporary, temporaryPath, sizeof buildTemporary - 1);
    buildTemporary[sizeof buildTemporary - 1] = '\0';
    // Ahead of the screen's exit function: the file goes before the screen
    // is given back, which may fail on a lost terminal.
    if (!EXIT_AddFirst(exitList, RemoveTemporary)) {
        ERR_OutOfMemory();
    }
}

void End()
{
    EXIT_Remove(exitList, RemoveTemporary);
    buildTemporary[0] = '\0';
}
} // namespace BuildGuard
