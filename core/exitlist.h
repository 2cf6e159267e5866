#pragma once
#include "core/list.h"

#include <cstdint>

using ExitFunction = void (*)();

class ExitNode : public ListNode {
public:
    explicit ExitNode(ExitFunction function) : exitFunction(function) {}
    ~ExitNode() override;

    ExitFunction exitFunction;
};

class ExitList : public List {
public:
    ~ExitList() override;

    int16_t outOfMemory = 0;
    ExitFunction outOfMemoryHandler = nullptr;
};

// The program's one exit list; null before the owner made it and after
// EXIT_Program destroyed it.
extern ExitList* exitList;

class ExitListOwner {
public:
    ExitListOwner();
    ~ExitListOwner();
    ExitListOwner(const ExitListOwner&) = delete;
    ExitListOwner& operator=(const ExitListOwner&) = delete;
};

// Every unit that may report includes this header (error.h does), and this
// counter builds the owner before the first static object of any such unit,
// whatever the link order.
namespace exitlist_detail {
struct OwnerInit {
    OwnerInit();
    ~OwnerInit();
    OwnerInit(const OwnerInit&) = delete;
    OwnerInit& operator=(const OwnerInit&) = delete;
};
static const OwnerInit ownerInit;
} // namespace exitlist_detail

void EXIT_Add(ExitList* list, ExitFunction function);
void EXIT_Remove(ExitList* list, ExitFunction function);
// Ahead of every other function: files are put in order before the screen
// is given back, which may fail on a lost terminal. False when memory is short.
bool EXIT_AddFirst(ExitList* list, ExitFunction function);
void SetOutOfMemoryHandler(ExitList* list, ExitFunction function);
[[noreturn]] void EXIT_Program(int16_t status);
[[noreturn]] void EXIT_Normal();
