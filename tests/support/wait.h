#pragma once
#include <functional>
#include <string>

namespace testsupport {

// Polls until the condition holds; false once the deadline has passed. The
// deadline is generous on purpose: load may slow a test, never fail it.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 30000);

// A counter of /proc/<pid>/io ("rchar": bytes the process has read so far,
// "wchar": written), or -1 when the process is gone.
long long ProcessIo(int pid, const std::string& field);

} // namespace testsupport
