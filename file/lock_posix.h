#pragma once
// What the DOS services may ask of the locks held (file/filelock.h).
// Internal to the file layer's host files.
#include <sys/types.h>

// The descriptor of the lock held on the file of device and inode, lent to
// a handle opened read-only on it (the locks' descriptors are read-only and
// nothing else moves them): -1 when none is held, or it is lent already.
int LCK_Lend(dev_t device, ino_t inode);
// The handle closed is a lent lock's descriptor: true, and it stays open
// (put back at the file's start, unless it stands there); false for any
// other.
bool LCK_Return(int fd, bool atStart);
