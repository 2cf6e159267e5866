#pragma once
// What this process knows of where each open file stands and how long it is,
// so that a seek to where the file already is costs no system call: the
// install and the build seek before every record they move. A write or a
// truncation makes the length unknown to every other handle on the same file.
// Internal to the file layer's host files.
#include "file/fileplace.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/stat.h>

namespace dosfile {
struct KnownFile {
    FilePlace place;
    dev_t device = 0;
    ino_t inode = 0;
    bool regular = false;
    // A seek answered from place has not reached the host: the host's
    // handle stands elsewhere (at kernel, when kernelKnown) until Settle
    // moves it; sequential calls meanwhile go by offset.
    bool deferred = false;
    bool kernelKnown = false;
    int64_t kernel = 0;
    // The deferred place came from a seek from the end (asked for the length).
    bool placedFromEnd = false;
    // What earlier handles read of the file, kept (file/keptreads_posix.h):
    // the entry, and whether it serves this handle.
    uint32_t kept = 0;
    bool keptServes = false;
    // The file was made empty through this handle in a run (or taken back
    // so): only this handle's own writes give it bytes, so a read at the
    // end place knows needs no host.
    bool made = false;
    // A new file this handle made (LearnMade): device and inode not asked
    // of the host yet. No other handle is of its file until one is learnt.
    bool pending = false;
};
// The entry stands for a regular file or another of known identity.
inline bool Identified(const KnownFile& known)
{
    return known.device != 0 || known.pending;
}
constexpr int kKnownFiles = 1024;

// The entry of handle, or null for one the table has no room for.
KnownFile* Known(int16_t handle);
// Forgets what the table knows of handle, the handle first put where a
// deferred seek left it (unless it is being closed).
void Forget(int16_t handle, bool closing = false);
// A seek to target (known, not negative) answered without the host; false
// when the handle's file is not one a seek can be put off on.
bool DeferSeek(int16_t handle, int64_t target, bool fromEnd);
// Where a deferred seek put the handle, for a sequential call to read or
// write there by offset, leaving the host where it stands; nothing when the
// host stands there itself.
std::optional<int64_t> DeferredPlace(int16_t handle);
// The host's handle moved where a deferred seek put it: 0, or the host's
// errno.
int Settle(int16_t handle);
// Settle before a call that leaves the handle where it stands, so that the
// host's handle, too, stands where the last seek from the start or from
// the handle put it; a seek from the end, asked for the length, is not
// followed there.
int SettlePlaced(int16_t handle);
// The host's seek has just put the handle where place says.
void Settled(int16_t handle);
// Another handle's length of this file is no longer to be trusted.
void LengthChanged(int16_t handle, const struct stat* info = nullptr);
// A handle just opened on the file info tells of, standing at its start;
// where the file ends taken from info unless endKnown is false.
void LearnOpened(int16_t handle, const struct stat& info, bool endKnown = true);
// A handle that has just made a new file (none was there: created
// exclusively), regular and empty, standing at its start: its identity is
// asked of the host only once another handle is learnt, which could be of
// the same file.
void LearnMade(int16_t handle);
// A handle lent a descriptor that stands wherever its last user left it:
// at the start for its calls, the host's place unknown (as after a seek
// answered without the host).
void LearnLent(int16_t handle, const struct stat& info);
// A sequential read or write moved the handle by bytes.
void LearnMoved(int16_t handle, size_t bytes, bool wrote);
// The file's end after a positioned write that reached end.
void LearnWroteTo(int16_t handle, int64_t end);
// The host's handle of the regular file open as handle stands at its start.
bool HostAtStart(int16_t handle);
// Where the regular file open as handle ends, as the calls made on it tell,
// or nothing when they do not (then only the host can say).
std::optional<int64_t> KnownEnd(int16_t handle);
} // namespace dosfile
