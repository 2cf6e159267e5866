#include "file/dospath_posix.h"

#include "file/keptreads_posix.h"
#include "file/lock_posix.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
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

// What a run's lookups found (see DosLookupScope), forgotten at each change
// the program makes and when the last scope ends.
struct Lookup {
    std::string path;
    bool found = false;
    // Nothing there under any case: lstat said so, and the folder was read.
    bool missing = false;
    struct stat info {};
};
struct KeptLookups {
    int scopes = 0;
    // The working folder with a "/" at its end, asked once ("" when it
    // cannot be told): a run never changes it.
    std::string working;
    bool workingKnown = false;
    // By the path as the host writes it ("~/" made the home folder).
    std::unordered_map<std::string, Lookup> resolved;
    // What those found, by the path they gave.
    std::unordered_map<std::string, DosPathKnown> known;
    // What lstat found there, for the paths known there.
    std::unordered_map<std::string, struct stat> stats;
    // A folder's entries by the folder's path from the root (FolderKey);
    // none kept for a folder that could not be read.
    std::unordered_map<std::string, std::vector<std::string>> entries;
    // What fstat found of each folder read for them, by the same key.
    std::unordered_map<std::string, struct stat> folderStats;
    // DosFolderMissing by the folder as written.
    std::unordered_map<std::string, bool> folderMissing;
    std::unordered_map<std::string, std::string> absolute;
    // The last folder read, still open (-1: none), and what fstat found of
    // it: a lock on it takes it (DosTakeFolder).
    int folderFd = -1;
    struct stat folderInfo {};

    // A file the program made empty and closed, still open (-1: none).
    int madeFd = -1;
    std::string madeHost;
    struct stat madeInfo {};

    void CloseFolder()
    {
        if (folderFd >= 0) {
            close(folderFd);
            folderFd = -1;
        }
    }
    void CloseMade()
    {
        if (madeFd >= 0) {
            close(madeFd);
            madeFd = -1;
        }
    }
    void Forget()
    {
        CloseFolder();
        CloseMade();
        workingKnown = false;
        working.clear();
        resolved.clear();
        known.clear();
        stats.clear();
        entries.clear();
        folderStats.clear();
        folderMissing.clear();
        absolute.clear();
    }
};
KeptLookups kept;

// The working folder's entries as a run last read them, and what fstat
// found of the folder just before: kept past the run, so that the next
// one reads them again only once the folder's times have changed. Every
// entry made, removed or renamed in a folder stamps its times anew on the
// local file systems this host runs on; one that caches a server's times
// (NFS) may show another client's change late, as it shows its entries.
struct Listing {
    bool valid = false;
    struct stat info {};
    std::vector<std::string> names;
};
Listing workingListing;

bool SameStamps(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The entries just read of the working folder, fstat having found it as
// info before: kept where its last change lies before a tick of the clock.
void RememberWorking(const std::vector<std::string>& names, const struct stat& info)
{
    workingListing.valid = dosfile::ChangedBeforeNow(info);
    if (workingListing.valid) {
        workingListing.info = info;
        workingListing.names = names;
    }
}

// A folder as written ("" or ending in "/") from the root, so that the
// working folder's entries are kept once however a path names it.
std::string FolderKey(const std::string& folder)
{
    if (folder.starts_with('/')) {
        return folder;
    }
    if (!kept.workingKnown) {
        kept.workingKnown = true;
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) {
            kept.working = std::string(cwd) + (cwd[1] != '\0' ? "/" : "");
        }
    }
    return kept.working + folder;
}

// Every entry of the folder open as fd, read from where it stands.
bool ReadAll(int fd, std::vector<std::string>& names)
{
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            names.emplace_back(entry->d_name);
            at += entry->d_reclen;
        }
    }
}

// The names in dir, and what fstat found of it; false when dir cannot be
// read. In a run (keepOpen) the descriptor read stays open for the
// folder's lock to take, and its fstat tells the lock what it is; the
// working folder, once locked, is read through its lock's descriptor.
bool ReadEntries(const std::string& dir, std::vector<std::string>& names, struct stat& info, bool keepOpen)
{
    if (const int locked = keepOpen && dir.empty() ? LCK_WorkingFolder(FolderKey({}), info) : -1; locked >= 0) {
        // One fstat tells whether the entries an earlier run read still hold.
        struct stat now {};
        const bool stamped = workingListing.valid && fstat(locked, &now) == 0;
        if (stamped && SameStamps(now, workingListing.info)) {
            names = workingListing.names;
            return true;
        }
        if (lseek(locked, 0, SEEK_SET) == 0) {
            const bool read = ReadAll(locked, names);
            workingListing.valid = false;
            if (read && stamped) {
                RememberWorking(names, now);
            }
            return read;
        }
    }
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    bool read = fstat(fd, &info) == 0 && ReadAll(fd, names);
    if (read && keepOpen && dir.empty()) {
        RememberWorking(names, info);
    }
    if (read && keepOpen) {
        kept.CloseFolder();
        kept.folderFd = fd;
        kept.folderInfo = info;
    } else {
        close(fd);
    }
    return read;
}

// The byte-wise smallest entry of dir equal to name without regard to case;
// empty when there is none or dir cannot be read (readable tells which).
std::string FindIgnoringCase(const std::string& dir, const std::string& name, bool& readable)
{
    std::vector<std::string> read;
    const std::vector<std::string>* names = &read;
    readable = true;
    if (kept.scopes > 0) {
        std::string key = FolderKey(dir);
        struct stat info {};
        if (const auto at = kept.entries.find(key); at != kept.entries.end()) {
            names = &at->second;
        } else if (ReadEntries(dir, read, info, true)) {
            kept.folderStats.insert_or_assign(key, info);
            names = &kept.entries.emplace(std::move(key), std::move(read)).first->second;
        } else {
            readable = false;
        }
    } else {
        struct stat info {};
        readable = ReadEntries(dir, read, info, false);
    }
    std::string best;
    for (const std::string& entry : *names) {
        if (SameIgnoringCase(entry.c_str(), name) && (best.empty() || best.compare(entry) > 0)) {
            best = entry;
        }
    }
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
// The path as this host writes it: backslashes made slashes, a leading "~/"
// the home folder.
std::string HostPath(const char* path)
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
    return host;
}

// Component by component from the root (or the working folder), each looked
// up without regard to case where it is not there as written.
std::string ResolveByComponents(const std::string& host)
{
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
            bool readable = false;
            std::string match = FindIgnoringCase(resolved, component, readable);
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

// In a run, a name whose folder's entries are kept and hold no entry spelt
// as it is: lstat would find nothing there, so the lookup is answered from
// the entries alone (the name that differs only in case, else the name as
// written, missing).
bool KnownNotAsWritten(const std::string& host, Lookup& lookup)
{
    if (kept.scopes == 0) {
        return false;
    }
    const size_t slash = host.find_last_of('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    if (nameAt == host.size()) {
        return false;
    }
    const std::string folder = host.substr(0, nameAt);
    auto at = kept.entries.find(FolderKey(folder));
    // The working folder's entries an earlier run read, where its lock can
    // tell with one fstat that they still hold: taken before any lstat.
    if (at == kept.entries.end() && folder.empty() && workingListing.valid) {
        struct stat info {};
        if (LCK_WorkingFolder(FolderKey({}), info) >= 0) {
            bool readable = false;
            FindIgnoringCase(folder, {}, readable);
            at = kept.entries.find(FolderKey(folder));
        }
    }
    if (at == kept.entries.end()) {
        return false;
    }
    const std::vector<std::string>& names = at->second;
    const std::string name = host.substr(nameAt);
    if (std::find(names.begin(), names.end(), name) != names.end()) {
        return false;
    }
    bool readable = false;
    const std::string match = FindIgnoringCase(folder, name, readable);
    lookup.path = folder + (match.empty() ? name : match);
    lookup.missing = match.empty();
    return true;
}

// ResolveDosPath of a host path, telling as well what lstat found at the
// path returned when it looked there (found), so that the caller need not
// ask again.
Lookup ResolveHost(const std::string& host)
{
    Lookup lookup;
    if (host.empty()) {
        return lookup;
    }
    if (KnownNotAsWritten(host, lookup)) {
        return lookup;
    }
    if (lstat(host.c_str(), &lookup.info) == 0) {
        lookup.found = true;
        lookup.path = host;
        return lookup;
    }
    const bool absent = errno == ENOENT;
    // Where the folder is there as written, so is every folder on the way
    // to it: only the last name is looked for, in one folder.
    const size_t slash = host.find_last_of('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    if (nameAt < host.size()) {
        const std::string folder = host.substr(0, nameAt);
        if (folder.empty() || !DosFolderMissing(host)) {
            const std::string name = host.substr(folder.size());
            bool readable = false;
            const std::string match = FindIgnoringCase(folder, name, readable);
            lookup.path = folder + (match.empty() ? name : match);
            lookup.missing = match.empty() && absent && readable;
            return lookup;
        }
    }
    lookup.path = ResolveByComponents(host);
    return lookup;
}

const Lookup& Resolve(const char* path, Lookup& scratch)
{
    std::string host = HostPath(path);
    if (kept.scopes == 0) {
        scratch = ResolveHost(host);
        return scratch;
    }
    if (const auto at = kept.resolved.find(host); at != kept.resolved.end()) {
        return at->second;
    }
    // A file of the working folder named from the root: what its lookup by
    // the short name found serves, the path made whole.
    if (host.starts_with('/')) {
        FolderKey({});
        const std::string& working = kept.working;
        if (working.size() > 1 && host.size() > working.size() && host.starts_with(working) &&
            host.find('/', working.size()) == std::string::npos) {
            if (const auto at = kept.resolved.find(host.substr(working.size()));
                at != kept.resolved.end() && !at->second.path.empty() && !at->second.path.starts_with('/') &&
                at->second.path.find('/') == std::string::npos) {
                Lookup whole = at->second;
                whole.path = working + whole.path;
                if (const auto known = kept.known.find(at->second.path); known != kept.known.end()) {
                    kept.known.insert_or_assign(whole.path, known->second);
                }
                if (const auto stat = kept.stats.find(at->second.path); stat != kept.stats.end()) {
                    kept.stats.insert_or_assign(whole.path, stat->second);
                }
                return kept.resolved.emplace(host, std::move(whole)).first->second;
            }
        }
    }
    Lookup lookup = ResolveHost(host);
    if (lookup.missing) {
        kept.known.insert_or_assign(lookup.path, DosPathKnown::missing);
    } else if (lookup.found && !S_ISLNK(lookup.info.st_mode)) {
        kept.known.insert_or_assign(lookup.path, DosPathKnown::there);
        kept.stats.insert_or_assign(lookup.path, lookup.info);
    }
    return kept.resolved.emplace(std::move(host), std::move(lookup)).first->second;
}
} // namespace

bool DosFolderMissing(const std::string& host)
{
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) {
        return false;
    }
    std::string folder = host.substr(0, slash + 1);
    if (kept.scopes > 0) {
        if (const auto at = kept.folderMissing.find(folder); at != kept.folderMissing.end()) {
            return at->second;
        }
        // The working folder, as the run found it, is there.
        if (FolderKey({}); !kept.working.empty() && folder == kept.working) {
            kept.folderMissing.emplace(std::move(folder), false);
            return false;
        }
    }
    struct stat info {};
    const bool missing = stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
    if (kept.scopes > 0) {
        kept.folderMissing.emplace(std::move(folder), missing);
    }
    return missing;
}

DosLookupScope::DosLookupScope()
{
    ++kept.scopes;
}

DosLookupScope::~DosLookupScope()
{
    if (--kept.scopes == 0) {
        kept.Forget();
    }
}

void DosPathsChanged()
{
    workingListing.valid = false;
    kept.Forget();
}

void DosPathChanged(const std::string& host, bool there)
{
    workingListing.valid = false;
    if (kept.scopes == 0) {
        return;
    }
    const size_t slash = host.find_last_of('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = host.substr(nameAt);
    if (name.empty() || name == "." || name == "..") {
        kept.Forget();
        return;
    }
    // A file made or gone changes what a path resolves to only where one of
    // the path's names is that file's without regard to case (in whatever
    // folder: a link may make two folders one); whether a folder is there
    // does not change with a file.
    const auto named = [&name](const std::string& path) {
        for (size_t start = 0; start <= path.size();) {
            size_t end = path.find_first_of("/\\", start);
            end = end == std::string::npos ? path.size() : end;
            if (end - start == name.size() && SameIgnoringCase(name.c_str(), path.substr(start, end - start))) {
                return true;
            }
            start = end + 1;
        }
        return false;
    };
    if (kept.madeFd >= 0 && named(kept.madeHost)) {
        kept.CloseMade();
    }
    std::erase_if(kept.resolved, [&](const auto& entry) { return named(entry.first) || named(entry.second.path); });
    std::erase_if(kept.known, [&](const auto& entry) { return named(entry.first); });
    std::erase_if(kept.stats, [&](const auto& entry) { return named(entry.first); });
    std::erase_if(kept.absolute, [&](const auto& entry) { return named(entry.first) || named(entry.second); });
    const std::string key = FolderKey(host.substr(0, nameAt));
    for (auto at = kept.entries.begin(); at != kept.entries.end();) {
        if (at->first != key) {
            // Perhaps the same folder by another way (a link): read again.
            at = kept.entries.erase(at);
            continue;
        }
        std::vector<std::string>& names = at->second;
        if (!there) {
            std::erase(names, name);
        } else if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
        ++at;
    }
    if (there) {
        // The name as made resolves to itself: it is there as written.
        Lookup made;
        made.path = host;
        kept.resolved.insert_or_assign(host, std::move(made));
        kept.known.insert_or_assign(host, DosPathKnown::there);
        return;
    }
    // A name gone from a folder whose entries are kept, with no other case
    // of it left there, is missing under any case.
    const auto folder = kept.entries.find(key);
    if (folder == kept.entries.end() ||
        std::any_of(folder->second.begin(), folder->second.end(),
                    [&name](const std::string& entry) { return SameIgnoringCase(entry.c_str(), name); })) {
        return;
    }
    Lookup gone;
    gone.path = host;
    gone.missing = true;
    kept.resolved.insert_or_assign(host, std::move(gone));
    kept.known.insert_or_assign(host, DosPathKnown::missing);
}

int DosTakeFolder(const struct stat& info)
{
    if (kept.scopes == 0 || kept.folderFd < 0 || kept.folderInfo.st_dev != info.st_dev ||
        kept.folderInfo.st_ino != info.st_ino) {
        return -1;
    }
    const int fd = kept.folderFd;
    kept.folderFd = -1;
    return fd;
}

void DosKeepMade(const std::string& host, int fd)
{
    kept.CloseMade();
    if (kept.scopes == 0) {
        close(fd);
        return;
    }
    kept.madeFd = fd;
    kept.madeHost = host;
    kept.madeInfo = {};
}

void DosForgetMade(dev_t device, ino_t inode)
{
    // A file made new whose identity was not asked yet: asked now.
    if (kept.madeFd >= 0 && kept.madeInfo.st_ino == 0 && fstat(kept.madeFd, &kept.madeInfo) != 0) {
        kept.CloseMade();
    }
    if (kept.madeFd >= 0 && kept.madeInfo.st_dev == device && kept.madeInfo.st_ino == inode) {
        kept.CloseMade();
    }
}

bool DosInRun()
{
    return kept.scopes > 0;
}

bool DosKeepsOpen(int fd)
{
    return fd >= 0 && (fd == kept.folderFd || fd == kept.madeFd);
}

int DosTakeMade(const std::string& host, struct stat& info)
{
    if (kept.scopes == 0 || kept.madeFd < 0 || kept.madeHost != host || DosKnownPath(host) != DosPathKnown::there) {
        return -1;
    }
    const int fd = kept.madeFd;
    kept.madeFd = -1;
    info = kept.madeInfo;
    return fd;
}

std::string ResolveDosPath(const char* path)
{
    Lookup scratch;
    return Resolve(path, scratch).path;
}

DosPathKnown DosKnownPath(const std::string& host)
{
    if (kept.scopes == 0) {
        return DosPathKnown::unknown;
    }
    const auto at = kept.known.find(host);
    return at == kept.known.end() ? DosPathKnown::unknown : at->second;
}

bool DosKnownStat(const std::string& host, struct stat& info)
{
    if (kept.scopes == 0) {
        return false;
    }
    if (const auto at = kept.stats.find(host); at != kept.stats.end()) {
        info = at->second;
        return true;
    }
    // A folder whose entries the run read: what fstat found of it.
    if (host.empty()) {
        return false;
    }
    const std::string folder = host == "." ? std::string() : host.ends_with('/') ? host : host + "/";
    const auto at = kept.folderStats.find(FolderKey(folder));
    if (at == kept.folderStats.end()) {
        return false;
    }
    info = at->second;
    return true;
}

bool SameFile(const char* first, const char* second)
{
    // What lstat found serves unless it was a link, which stat follows.
    const auto statOf = [](const char* path, struct stat& info) {
        Lookup scratch;
        const Lookup& lookup = Resolve(path, scratch);
        if (lookup.found && !S_ISLNK(lookup.info.st_mode)) {
            info = lookup.info;
            return true;
        }
        return !lookup.missing && stat(lookup.path.c_str(), &info) == 0;
    };
    struct stat a {};
    struct stat b {};
    if (!statOf(first, a) || !statOf(second, b)) {
        return false;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {
// In a run, a name of the working folder that its lookup found there and no
// link, or missing: realpath would only put the working folder before it
// (a missing one, as the fallback below does).
bool KnownAbsolute(const std::string& host, std::string& absolute)
{
    if (kept.scopes == 0 || host.empty() || host == "." || host == ".." || host.find('/') != std::string::npos) {
        return false;
    }
    FolderKey({});
    const std::string& working = kept.working;
    if (working.empty()) {
        return false;
    }
    if (kept.stats.contains(host)) {
        absolute = working + host;
        return true;
    }
    if (DosKnownPath(host) == DosPathKnown::missing) {
        absolute = (working.size() > 1 ? working : "//") + host;
        return true;
    }
    return false;
}

std::string Absolute(const char* path)
{
    const std::string host = ResolveDosPath(path);
    if (std::string known; KnownAbsolute(host, known)) {
        return known;
    }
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
} // namespace

std::string AbsoluteDosPath(const char* path)
{
    if (kept.scopes == 0) {
        return Absolute(path);
    }
    std::string given(path ? path : "");
    if (const auto at = kept.absolute.find(given); at != kept.absolute.end()) {
        return at->second;
    }
    std::string absolute = Absolute(path);
    kept.absolute.emplace(std::move(given), absolute);
    return absolute;
}
