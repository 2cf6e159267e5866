#pragma once
// Test seam: what a disk holds after the power goes. While a plan with a
// cut is installed, the DOS handler tells this log of every change it is
// about to make and has made: per file (known by its inode, whatever its
// names), the bytes it held at its last Sync and each write and truncation
// since; per folder, the names as they stood at its last sync and each
// create, rename and delete since. The cut puts every file and name back as
// the disk would hold them and ends the process.
//
// Seed 0 drops every change that was not made durable. Any other seed keeps
// a part of them, chosen by the seed: each 4 KiB page of each write, each
// truncation and each name change kept or dropped on its own, so that the
// writes reach the disk out of order (the name changes of a folder are
// still applied in order, those that no longer apply skipped).
#include <cstdint>

namespace powercut {

// A new log: nothing known, nothing pending.
void Reset();

// A file's data, around a change the handler makes through the open handle.
void BeforeData(int handle);
void Wrote(int handle, int64_t offset, uint64_t bytes);
void Truncated(int handle, int64_t length);
// The file's data and length made durable.
void Synced(int handle);

// Names, around the change; host paths. handle: the created file's, or -1
// when it was closed at once.
void BeforeCreate(const char* path);
void Created(const char* path, int handle);
void BeforeRename(const char* from, const char* to);
void Renamed(const char* from, const char* to);
void BeforeDelete(const char* path);
void Deleted(const char* path);
// Every name change in the folder that holds path made durable.
void FolderSynced(const char* path);

// The power goes: every file and name as the disk holds them, then the end
// of the process with kFaultDeathStatus.
[[noreturn]] void Cut(uint32_t seed);

} // namespace powercut
