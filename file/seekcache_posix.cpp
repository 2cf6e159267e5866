// The seek cache of the DOS services: each handle's place and its file's
// identity, so a write through one handle makes the others forget the end.
#include "file/seekcache_posix.h"

#include "file/keptreads_posix.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dosfile {
namespace {
// Indexed by the handle itself, so a lookup needs no search; knownHandles spares the scans for
// other handles of a file from walking all 1024 slots.
KnownFile knownFiles[kKnownFiles];
// The handles with an entry above; a run keeps a handful open.
std::vector<int16_t> knownHandles;
} // namespace

// Handles from 0 to 1023 have a slot. For the others callers get null and must do without the
// cache.
KnownFile* Known(int16_t handle)
{
    return handle >= 0 && handle < kKnownFiles ? &knownFiles[handle] : nullptr;
}

void Forget(int16_t handle, bool closing)
{
    if (KnownFile* known = Known(handle)) {
        // The deferred place exists only in this entry, so the host must be moved there before the
        // entry is wiped. A handle being closed needs no place.
        if (!closing) {
            // What the caller was told of the handle's place stays true.
            [[maybe_unused]] const int error = Settle(handle);
        }
        *known = KnownFile{};
        std::erase(knownHandles, handle);
    }
}

// Every handle whose file's identity waits is asked it: the handle about
// to be learnt may be of one of those files.
void IdentifyPending()
{
    for (int16_t other : knownHandles) {
        KnownFile& file = knownFiles[other];
        if (!file.pending) {
            continue;
        }
        file.pending = false;
        struct stat info {};
        // On failure device stays 0, so Identified turns false and DeferSeek, HostAtStart and
        // KnownEnd decline the handle.
        if (fstat(other, &info) == 0) {
            file.device = info.st_dev;
            file.inode = info.st_ino;
        } else {
            // Nothing told of its place can be tied to its file.
            file.regular = false;
        }
    }
}

void LengthChanged(int16_t handle, const struct stat* info)
{
    const KnownFile* known = Known(handle);
    if ((!known && !info) || (!info && known->pending)) {
        // A new file no other handle is of, nor anything kept.
        return;
    }
    // info, when given, decides which file is meant, so even a handle without an entry can make
    // the others forget.
    const dev_t device = info ? info->st_dev : known->device;
    const ino_t inode = info ? info->st_ino : known->inode;
    ForgetKept(device, inode);
    for (int16_t other : knownHandles) {
        KnownFile& file = knownFiles[other];
        // The writing handle keeps its own end, which its caller brings up to date. With handles 5
        // and 7 on one file, a write through 5 makes only 7 forget.
        if (other != handle && file.device == device && file.inode == inode) {
            file.place.ForgetEnd();
        }
    }
}

void LearnOpened(int16_t handle, const struct stat& info, bool endKnown)
{
    // Must come first: the new handle may be of a file just made through a pending one, and
    // LengthChanged matches handles by device and inode.
    IdentifyPending();
    if (KnownFile* known = Known(handle)) {
        // Removed before it is added again, so a handle number learnt twice is listed once.
        std::erase(knownHandles, handle);
        *known = KnownFile{{}, info.st_dev, info.st_ino, S_ISREG(info.st_mode)};
        known->place.Learn(0);
        if (S_ISREG(info.st_mode) && endKnown) {
            known->place.LearnEnd(info.st_size);
        }
        knownHandles.push_back(handle);
    }
}

void LearnMade(int16_t handle)
{
    if (KnownFile* known = Known(handle)) {
        std::erase(knownHandles, handle);
        *known = KnownFile{};
        // Regular and pending together let Identified accept the entry while device is still 0, so
        // seeks can be deferred without an fstat.
        known->regular = true;
        known->pending = true;
        known->place.Learn(0);
        known->place.LearnEnd(0);
        knownHandles.push_back(handle);
    }
}

void LearnLent(int16_t handle, const struct stat& info)
{
    LearnOpened(handle, info, false);
    if (KnownFile* known = Known(handle)) {
        // Place says 0 but the host may stand anywhere. With kernelKnown false, DeferSeek cannot
        // conclude that the host is already at a target, so the handle stays deferred until it is
        // settled.
        known->deferred = true;
        known->kernelKnown = false;
    }
}

void LearnMoved(int16_t handle, size_t bytes, bool wrote)
{
    KnownFile* known = Known(handle);
    if (!known) {
        return;
    }
    // A write of no bytes leaves the length alone, so the other handles may keep their ends.
    if (wrote && bytes > 0) {
        LengthChanged(handle);
    }
    known->place.Moved(static_cast<int64_t>(bytes), wrote);
}

void LearnWroteTo(int16_t handle, int64_t end)
{
    LengthChanged(handle);
    if (KnownFile* known = Known(handle); known && Identified(*known)) {
        known->place.WroteTo(end);
    }
}

bool DeferSeek(int16_t handle, int64_t target, bool fromEnd)
{
    KnownFile* known = Known(handle);
    if (!known || !Identified(*known) || !known->regular || target < 0) {
        return false;
    }
    // Only the first of several deferred seeks notes the host's place, before Learn overwrites it.
    // From 100, seeks to 500 and 900 leave kernel at 100; a seek back to 100 then clears deferred,
    // and no lseek is ever made.
    if (!known->deferred) {
        known->deferred = true;
        known->kernelKnown = known->place.Known();
        known->kernel = known->place.Position();
    }
    known->place.Learn(target);
    known->placedFromEnd = fromEnd;
    if (known->kernelKnown && known->kernel == target) {
        known->deferred = false;
    }
    return true;
}

std::optional<int64_t> DeferredPlace(int16_t handle)
{
    const KnownFile* known = Known(handle);
    if (!known || !known->deferred) {
        return std::nullopt;
    }
    return known->place.Position();
}

int Settle(int16_t handle)
{
    KnownFile* known = Known(handle);
    if (!known || !known->deferred) {
        return 0;
    }
    // Cleared whatever lseek answers; on failure the place is forgotten too, so no later call
    // relies on it.
    known->deferred = false;
    if (lseek(handle, static_cast<off_t>(known->place.Position()), SEEK_SET) < 0) {
        const int error = errno;
        known->place.Forget();
        return error;
    }
    return 0;
}

// A place asked for from the end stays deferred and gives 0, the same answer as when nothing was
// waiting.
int SettlePlaced(int16_t handle)
{
    const KnownFile* known = Known(handle);
    return known && known->deferred && !known->placedFromEnd ? Settle(handle) : 0;
}

// kernel may be stale from here on. It is read only while deferred is set, and DeferSeek writes it
// anew when it sets that.
void Settled(int16_t handle)
{
    if (KnownFile* known = Known(handle)) {
        known->deferred = false;
    }
}

bool HostAtStart(int16_t handle)
{
    const KnownFile* known = Known(handle);
    if (!known || !Identified(*known) || !known->regular) {
        return false;
    }
    // While a seek is deferred, place is the caller's view and kernel the host's: with the host at
    // 0 and a seek to 500 waiting, the answer is true.
    return known->deferred ? known->kernelKnown && known->kernel == 0 : known->place.At(0);
}

std::optional<int64_t> KnownEnd(int16_t handle)
{
    const KnownFile* known = Known(handle);
    if (!known || !Identified(*known) || !known->regular) {
        return std::nullopt;
    }
    // The target of a seek by 0 from the end is the end itself.
    return known->place.Target(0, kSeekEnd);
}
} // namespace dosfile
