#pragma once
// What handles opened read-only read of a file, kept after they close, so
// that a later handle on the very same file, unchanged, is given the same
// bytes without the host: the start's notice reads the patch set's header
// and index, and the install, after the menu, reads them again. Each open
// checks the file as fstat finds it then (device, inode, size, the times of
// its last change to the nanosecond); the bytes are kept only of a file
// whose last change lies before a tick of the clock that stamps it, so
// that any later change stamps it anew. A write through any handle of this
// process forgets the file. Internal to the file layer's host files.
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

namespace dosfile {
// A handle just opened read-only on the regular file fstat found as info:
// what earlier handles kept of it serves this one where the file is
// unchanged, and what this one reads is kept.
void AttachKept(int16_t handle, const struct stat& info);
// The last change fstat found as info lies before a tick of the clock that
// stamps files, so that any change from now on stamps it anew.
bool ChangedBeforeNow(const struct stat& info);
// The file of device and inode may change through this process: nothing
// kept of it serves again.
void ForgetKept(dev_t device, ino_t inode);
// count bytes at offset for handle from what was kept of its file: false
// when they were not all kept (or not for this handle).
bool ServeKept(int16_t handle, int64_t offset, void* buffer, size_t count);
// The host read count bytes at offset through handle: kept where there is
// room.
void KeepRead(int16_t handle, int64_t offset, const void* bytes, size_t count);
// The descriptor of a handle being closed, kept open with what it read
// while its file stays as its open found it: true when kept (the host's
// handle at the file's start, none kept of the file yet). A write through
// this process, or an open that finds the file changed, closes it.
bool KeepDescriptor(int16_t handle);
// A descriptor kept of the file a lookup found as info (that very device
// and inode, unchanged in size and times): taken back, standing at the
// file's start; else -1.
int TakeDescriptor(const struct stat& info);
// fd is kept by the above: no handle.
bool KeepsDescriptor(int fd);
} // namespace dosfile
