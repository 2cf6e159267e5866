#include "file/replacement.h"

#include "core/break_posix.h"
#include "core/error.h"
#include "core/exitlist.h"

Replacement::Replacement(FileHandler& handler, const char* side, const char* target)
    : handler_(handler), side_(side), target_(target)
{
    if (!armedList_) {
        // Ahead of the screen's exit function: the file goes before the
        // screen is given back, which may fail on a lost terminal.
        if (!EXIT_AddFirst(exitList, RemoveArmed)) {
            ERR_OutOfMemory();
        }
    }
    next_ = armedList_;
    armedList_ = this;
}

Replacement::~Replacement()
{
    if (armed_) {
        handler_.Delete(side_.c_str());
        handler_.GetError();
        Disarm();
    }
}

void Replacement::Keep()
{
    Disarm();
}

Replacement::Put Replacement::PutInPlace()
{
    if (handler_.ReplaceFile(side_.c_str(), target_.c_str()) != 0) {
        return Put::notRenamed;
    }
    Disarm();
    return handler_.SyncFolder(target_.c_str()) == 1 && handler_.GetError() == 0 ? Put::placed : Put::notDurable;
}

void Replacement::Disarm()
{
    if (!armed_) {
        return;
    }
    armed_ = false;
    for (Replacement** link = &armedList_; *link; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
    if (!armedList_) {
        EXIT_Remove(exitList, RemoveArmed);
    }
}

void Replacement::RemoveArmed()
{
    // Nothing on the way out may raise another report: a break request now
    // would cut the repair short.
    BRK_Install(nullptr);
    for (Replacement* side = armedList_; side; side = side->next_) {
        side->armed_ = false;
        side->handler_.Delete(side->side_.c_str());
    }
    armedList_ = nullptr;
}
