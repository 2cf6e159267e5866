#pragma once
// Shared by the file tests: a temporary directory that is also the working
// directory while a test runs, so DOS-style relative paths work as typed.
#include "file/filehandler.h"
#include "tests/support/tempdir.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

class InTempDir : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        lastError = 0;
    }
    void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }

    void Put(const std::string& name, const std::string& bytes) { testsupport::WriteFileBytes(dir / name, bytes); }
    std::string Get(const std::string& name) const { return testsupport::ReadFileBytes(dir / name); }
    bool Exists(const std::string& name) const { return testsupport::PathExists(dir / name); }

    testsupport::TempDir dir;

private:
    char saved_[4096] = {};
};

// Bytes 0, 1, 2 ... wrapping at 251 (a prime, so pieces of 0x8000 never line up).
inline std::string Pattern(size_t length, unsigned seed = 0)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i + seed) % 251);
    }
    return bytes;
}

// How many descriptors of this process name the file at path now.
inline int DescriptorsOf(const std::string& path)
{
    char wanted[PATH_MAX];
    if (!realpath(path.c_str(), wanted)) {
        return 0;
    }
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (const dirent* entry = fds ? readdir(fds) : nullptr) {
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == wanted) {
            ++count;
        }
    }
    if (fds) {
        closedir(fds);
    }
    return count;
}
