#pragma once
// A new file put in the place of an old one in the manner of a lock file:
// made under a side name of its own, written and synced, renamed over the
// old one in one step, then the folder synced, so that a reader finds the
// old file or the new one whole, never a part of either. Until the new
// file is in place or kept, every way out removes it: the end of its
// scope, and the exit list on a fatal report (the break held while it
// goes).
#include "file/filehandler.h"

#include <cstdint>
#include <string>

class Replacement {
public:
    // side: the new file's name, a file of this run's own from now on (its
    // caller makes and writes it); target: the file it will replace.
    Replacement(FileHandler& handler, const char* side, const char* target);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // From here on the side file stays on every way out: it holds what no
    // other file does, and the next start puts it in place.
    void Keep();

    enum class Put : uint8_t { placed, notRenamed, notDurable };
    // The side file, written and synced, renamed over the target, then the
    // folder synced. notRenamed: the target is as it was and the side file
    // is still the run's (removed on the way out unless kept); notDurable:
    // in place, but the rename may not outlive a power cut.
    Put PutInPlace();

private:
    void Disarm();
    // The exit function: every side file still armed goes.
    static void RemoveArmed();

    // The side files not yet in place nor kept, the latest first.
    static inline Replacement* armedList_ = nullptr;

    FileHandler& handler_;
    const std::string side_;
    const std::string target_;
    bool armed_ = true;
    // The others armed before this one, for the exit function.
    Replacement* next_ = nullptr;
};
