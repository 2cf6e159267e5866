#pragma once
// What every DOS service of this host shares: the start of a call (the
// break, the fault seam, the handle), the DOS code of a host error, and the
// benchmark's switch. Internal to the file layer's host files.
#include "file/faultplan.h"
#include "file/filehandler.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace dosfile {
// What the fault plan says of this call (nothing, without a plan).
FaultAction Consult(FileCall call);
// Whether the plan wants every change told to the power-cut log.
bool Logged();

// The DOS code of a host error; path (resolved) tells a missing file from a
// missing folder.
int16_t DosCode(int error, const std::string& path = {});

template <typename Result>
Result Fail(int16_t code)
{
    lastError = code;
    return Result{0};
}

bool ValidHandle(int16_t handle);
// The result of open() as a handle: moved off the standard streams, and
// refused when it does not fit 16 bits.
int16_t AsHandle(int fd);

// What every call on an open handle checks first: the break, the fault plan,
// the handle. False when the call fails at once, with lastError set.
bool StartCall(FileCall call, int16_t handle, FaultAction& fault);
bool StartCall(FileCall call, int16_t handle);
// What every call on a path checks first: the break, the fault plan; host
// is the path resolved. False when the plan fails the call, with lastError
// set to the code it names.
bool StartPathCall(FileCall call, const char* path, std::string& host);
// A transfer's start: also how many bytes it is to move.
bool StartTransfer(FileCall call, int16_t handle, uint32_t count, FaultAction& fault, size_t& wanted);

// Benchmark seam, set by tools/bench.sh alone: the run's cost without the
// disk's flushes, everything else the same.
bool SkipFsync();
} // namespace dosfile
