#include "core/exitlist.h"

#include "core/break_posix.h"
#include "core/error.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>

ExitList* exitList = nullptr;

namespace {
int ownerInitCount = 0;
alignas(ExitListOwner) unsigned char ownerStorage[sizeof(ExitListOwner)];
// Set while the run-time's own exit processing runs, where exit() must not be
// entered a second time.
bool inRuntimeExit = false;
} // namespace

exitlist_detail::OwnerInit::OwnerInit()
{
    if (ownerInitCount++ == 0) {
        new (ownerStorage) ExitListOwner();
    }
}

exitlist_detail::OwnerInit::~OwnerInit()
{
    if (--ownerInitCount == 0) {
        reinterpret_cast<ExitListOwner*>(ownerStorage)->~ExitListOwner();
    }
}

ExitNode::~ExitNode()
{
    if (exitFunction) {
        ExitFunction function = exitFunction;
        exitFunction = nullptr;
        function();
    }
}

ExitList::~ExitList()
{
    Clear();
    if (outOfMemory && outOfMemoryHandler) {
        outOfMemoryHandler();
    }
}

ExitListOwner::ExitListOwner()
{
    exitList = new (std::nothrow) ExitList();
    if (!exitList) {
        ERR_OutOfMemory();
    }
    BRK_Install(ERR_UserAbort);
}

namespace {
// Runs the remaining exit functions while the list is still reachable, so a
// report raised by one of them runs the rest and nothing runs twice.
void DestroyExitList()
{
    if (!exitList) {
        return;
    }
    exitList->Clear();
    ExitList* list = exitList;
    exitList = nullptr;
    delete list;
}
} // namespace

ExitListOwner::~ExitListOwner()
{
    // Reached when main returns instead of calling EXIT_Normal.
    inRuntimeExit = true;
    DestroyExitList();
}

void EXIT_Add(ExitList* list, ExitFunction function)
{
    if (!list) {
        return;
    }
    auto* node = new (std::nothrow) ExitNode(function);
    if (!node) {
        ERR_OutOfMemory();
    }
    list->Append(node);
}

void EXIT_Remove(ExitList* list, ExitFunction function)
{
    if (!list) {
        return;
    }
    bool found = true;
    while (found) {
        found = false;
        ListNode* cursor = nullptr;
        while (list->Next(cursor)) {
            auto* node = static_cast<ExitNode*>(cursor);
            if (node->exitFunction == function) {
                node->exitFunction = nullptr;
                list->Remove(node, nullptr);
                found = true;
                break;
            }
        }
    }
}

void SetOutOfMemoryHandler(ExitList* list, ExitFunction function)
{
    if (list) {
        list->outOfMemoryHandler = function;
    }
}

bool EXIT_AddFirst(ExitList* list, ExitFunction function)
{
    if (!list) {
        return true;
    }
    auto* node = new (std::nothrow) ExitNode(function);
    if (!node) {
        return false;
    }
    list->Prepend(node);
    return true;
}

void EXIT_Program(int16_t status)
{
    DestroyExitList();
    if (inRuntimeExit) {
        std::fflush(nullptr);
        _exit(status);
    }
    // Out before any exit hook runs: one that ends the process itself (a
    // leak checker's) would otherwise lose the report still buffered.
    std::fflush(nullptr);
    std::exit(status);
}

void EXIT_Normal()
{
    EXIT_Program(0);
}
