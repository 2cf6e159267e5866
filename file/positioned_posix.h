#pragma once
// The positioned transfers' host loops, shared by the positioned calls, the
// copies and the views. Internal to the file layer's host files.
#include "file/faultplan.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

namespace dosfile {
// A positioned call's offset and count stay inside DOS positions.
bool InPositions(int32_t offset, uint64_t count);
// A positioned read's start: StartTransfer's checks, then its place
// (kDosInvalidFunction outside DOS positions).
bool StartReadAt(int16_t handle, int32_t offset, uint32_t count, FaultAction& fault, size_t& wanted);
// The bytes of iov (at most limit of them) written at offset, however the
// kernel splits them; the count stored, error set when it stopped short.
size_t WriteVector(int fd, std::vector<iovec>& iov, off_t offset, size_t limit, int& error);
// Up to count bytes of the file at offset, however the kernel splits them:
// fewer only where the file ends. 0, or the errno of the read that failed.
int ReadFully(int fd, unsigned char* bytes, size_t count, off_t offset, size_t& got);
} // namespace dosfile
