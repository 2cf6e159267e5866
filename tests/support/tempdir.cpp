/*
 * Gives tests a folder of their own and plain helpers to read, write and list files. The listing
 * helpers report a folder they cannot read as empty rather than throwing.
 */
#include "tests/support/tempdir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vortalis-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the pattern is the real path afterwards.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The overload with an error code does not throw on a file that cannot be removed, as a
    // destructor must not.
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool PathExists(const std::string& path)
{
    std::error_code ignored;
    // Looks at the link itself, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::set<std::string> FilesIn(const std::string& path)
{
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::vector<std::string> SeedFiles(const std::string& folder, const std::string& target)
{
    const std::filesystem::path root =
        std::filesystem::path(VORTALIS_SOURCE_DIR) / "tests" / folder / "corpus" / target;
    std::vector<std::string> seeds;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
        seeds.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(seeds.begin(), seeds.end());
    return seeds;
}

} // namespace testsupport
