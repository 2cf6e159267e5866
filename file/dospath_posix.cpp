#include "file/dospath_posix.h"

#include <algorithm>
#include <dirent.h>
#include <pwd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

#ifdef VORTALIS_OWN_PASSWD_READER
// The user's entry of the password file, read as it is: the program is
// linked statically, where the name service's modules cannot be loaded.
std::string AccountHome(uid_t uid)
{
    std::FILE* file = std::fopen("/etc/passwd", "re");
    if (!file) {
        return {};
    }
    std::string home;
    char buffer[4096];
    passwd entry {};
    passwd* read = nullptr;
    while (fgetpwent_r(file, &entry, buffer, sizeof buffer, &read) == 0 && read) {
        if (entry.pw_uid == uid) {
            home = entry.pw_dir ? entry.pw_dir : "";
            break;
        }
    }
    std::fclose(file);
    return home;
}
#else
// The user's entry in the system's account database, whatever its source.
std::string AccountHome(uid_t uid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
    passwd entry {};
    passwd* found = nullptr;
    int error = 0;
    while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t {1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return error == 0 && found && entry.pw_dir ? entry.pw_dir : "";
}
#endif

// The home folder, as the shell finds it for "~".
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    return AccountHome(getuid());
}
} // namespace

namespace {
// ResolveDosPath, telling as well what lstat found at the path returned
// when it looked there (found), so that the caller need not ask again.
std::string Resolve(const char* path, struct stat& info, bool& found)
{
    found = false;
    std::string host(path ? path : "");
    std::replace(host.begin(), host.end(), '\\', '/');
    // "~/" at the start is the home folder, as in the shell; anywhere else
    // "~" is a character of a name.
    if (host.starts_with("~/")) {
        if (const std::string home = HomeFolder(); !home.empty()) {
            host = home + (home.ends_with('/') ? "" : "/") + host.substr(2);
        }
    }
    if (host.empty()) {
        return host;
    }
    if (lstat(host.c_str(), &info) == 0) {
        found = true;
        return host;
    }

    std::string resolved;
    size_t start = 0;
    while (start < host.size() && host[start] == '/') {
        resolved += '/';
        ++start;
    }
    bool matching = true;
    // While every component so far is as typed, the last one's lookup is
    // the one already made for the whole path: it is not made again.
    bool asTyped = true;
    while (start < host.size()) {
        size_t end = host.find('/', start);
        if (end == std::string::npos) {
            end = host.size();
        }
        std::string component = host.substr(start, end - start);
        const bool knownMissing = asTyped && end == host.size();
        if (matching && !component.empty() && (knownMissing || !NameExists(resolved + component))) {
            std::string match = FindIgnoringCase(resolved, component);
            if (match.empty()) {
                // Nothing below a missing name can match: keep the rest as typed.
                matching = false;
            } else {
                asTyped = asTyped && match == component;
                component = match;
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
} // namespace

std::string ResolveDosPath(const char* path)
{
    struct stat info {};
    bool found = false;
    return Resolve(path, info, found);
}

bool SameFile(const char* first, const char* second)
{
    // What lstat found serves unless it was a link, which stat follows.
    const auto statOf = [](const char* path, struct stat& info) {
        bool found = false;
        const std::string host = Resolve(path, info, found);
        return (found && !S_ISLNK(info.st_mode)) || stat(host.c_str(), &info) == 0;
    };
    struct stat a {};
    struct stat b {};
    if (!statOf(first, a) || !statOf(second, b)) {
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
