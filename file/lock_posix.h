#pragma once
// What the DOS services may ask of the locks held (file/filelock.h).
// Internal to the file layer's host files.
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The descriptor of the lock held on the file of device and inode, lent to
// a handle opened read-only on it (the locks' descriptors are read-only):
// -1 when none is held, or it is lent already.
int LCK_Lend(dev_t device, ino_t inode);
// The handle closed is a lent lock's descriptor: true, and it stays open;
// false for any other.
bool LCK_Return(int fd);
// fd is a held lock's descriptor (lent or not).
bool LCK_Holds(int fd);
// The descriptor of the working folder's lock, taken while the working
// folder was working (its path, as getcwd gives it, "/"-ended), and what
// the lock knows of it: -1 when none was taken there. The program never
// changes its working folder, so the descriptor is that folder.
int LCK_WorkingFolder(const std::string& working, struct stat& info);
