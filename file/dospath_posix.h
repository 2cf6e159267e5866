#pragma once
#include <string>

// DOS paths on this host: "\" and "/" both separate, and a path that does not
// exist as written is looked up component by component without regard to
// case. An exact name wins; among several case-insensitive matches the
// byte-wise smallest is taken, so the choice never depends on directory
// order. Components that match nothing are kept as written, so a new file is
// created under the name the user typed. A
// leading "~/" is the home folder.
std::string ResolveDosPath(const char* path);

// True when both paths resolve to one existing file (same device and inode).
bool SameFile(const char* first, const char* second);

// The resolved path made absolute (from the working directory), so that it
// names the same file after the working directory or the path typed changed.
std::string AbsoluteDosPath(const char* path);
