#include "file/dospath_posix.h"

#include <algorithm>
#include <dirent.h>
#include <pwd.h>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool NameExists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const char* a, const std::string& b)
{
    size_t i = 0;
    for (; a[i] != '\0' && i < b.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return a[i] == '\0' && i == b.size();
}

// The byte-wise smallest entry of dir equal to name without regard to case;
// empty when there is none or dir cannot be read.
std::string FindIgnoringCase(const std::string& dir, const std::string& name)
{
    DIR* stream = opendir(dir.empty() ? "." : dir.c_str());
    if (!stream) {
        return {};
    }
    std::string best;
    while (const dirent* entry = readdir(stream)) {
        if (SameIgnoringCase(entry->d_name, name) && (best.empty() || best.compare(entry->d_name) > 0)) {
            best = entry->d_name;
        }
    }
    closedir(stream);
    return best;
}

// The home folder, as the shell finds it for "~".
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}
} // namespace

std::string ResolveDosPath(const char* path)
{
    std::string host(path ? path : "");
    std::replace(host.begin(), host.end(), '\\', '/');
    // "~/" at the start is the home folder, as in the shell; anywhere else
    // "~" is a character of a name.
    if (host.starts_with("~/")) {
        if (const std::string home = HomeFolder(); !home.empty()) {
            host = home + (home.ends_with('/') ? "" : "/") + host.substr(2);
        }
    }
    if (host.empty() || NameExists(host)) {
        return host;
    }

    std::string resolved;
    size_t start = 0;
    while (start < host.size() && host[start] == '/') {
        resolved += '/';
        ++start;
    }
    bool matching = true;
    while (start < host.size()) {
        size_t end = host.find('/', start);
        if (end == std::string::npos) {
            end = host.size();
        }
        std::string component = host.substr(start, end - start);
        if (matching && !component.empty() && !NameExists(resolved + component)) {
            std::string found = FindIgnoringCase(resolved, component);
            if (found.empty()) {
                // Nothing below a missing name can match: keep the rest as typed.
                matching = false;
            } else {
                component = found;
            }
        }
        resolved += component;
        if (end < host.size()) {
            resolved += '/';
        }
        start = end + 1;
    }
    return resolved;
}

bool SameFile(const char* first, const char* second)
{
    struct stat a {};
    struct stat b {};
    if (stat(ResolveDosPath(first).c_str(), &a) != 0 || stat(ResolveDosPath(second).c_str(), &b) != 0) {
        return false;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string AbsoluteDosPath(const char* path)
{
    const std::string host = ResolveDosPath(path);
    char resolved[PATH_MAX];
    if (realpath(host.c_str(), resolved)) {
        return resolved;
    }
    if (!host.empty() && host[0] == '/') {
        return host;
    }
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + host : host;
}
