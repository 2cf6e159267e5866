#pragma once
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);
// The names in the directory, without "." and ".."; none when it cannot be read.
std::set<std::string> FilesIn(const std::string& path);
// The files of tests/<folder>/corpus/<target> in the source tree, sorted.
std::vector<std::string> SeedFiles(const std::string& folder, const std::string& target);

} // namespace testsupport
