/*
 * Lets tests wait for a condition by polling and read a process's I/O counters.
 */
#include "tests/support/wait.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so it is tried at least once, even with a
    // timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

long long ProcessIo(int pid, const std::string& field)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value) {
        // The kernel writes each name with its colon.
        if (name == field + ":") {
            return value;
        }
    }
    return -1;
}

} // namespace testsupport
