#include "platform/userconfig.h"

#include "platform/clock.h"
#include "platform/outputfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t kLargestConfig = 1 << 20;

std::string reason(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// A path of this user's, or the system's: a link another user made could
// send the read or the write anywhere that user likes.
bool ownLink(const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return true;
    if (S_ISLNK(st.st_mode) && st.st_uid != ::getuid() && st.st_uid != 0) {
        error = path + ": a link of another user; it is not followed.";
        return false;
    }
    return true;
}

// The directory must be this user's and closed to the writes of others, or
// a file in it could be swapped between the check and the read.
bool safeDirectory(const std::string& dir, std::string& error) {
    if (!ownLink(dir, error)) return false;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        error = reason(dir, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = reason(dir, ENOTDIR);
        return false;
    }
    if (st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = dir + ": others may change it; it is not used.";
        return false;
    }
    return true;
}

// Each missing directory on the way is made for this user alone.
bool makeDirectories(const std::string& dir, std::string& error) {
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = reason(part, errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

// Holds the directory `dir` against the same hold of another run.
int holdDirectory(const std::string& dir, std::string& error) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = reason(dir, errno);
        return -1;
    }
    // Another run holds it for the moment of a small read and write. A file
    // system without locks is used as it is: the lock guards, nothing more.
    const double deadline = monotonicSeconds() + 5;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
        if (monotonicSeconds() > deadline) {
            ::close(fd);
            error = dir + ": another versalo run keeps it busy.";
            return -1;
        }
        ::usleep(10000);
    }
    return fd;
}

// Where the file `path` is written: at its name, or, when it is a link of
// this user's (or the system's) to a plain file of this user's that nobody
// else may change, on the file it leads to, so that a link the user keeps
// (a file of a dotfiles directory) stays a link. The new text is renamed
// onto that file from its own directory, which must be closed to others as
// the configuration's is. False with the reason.
bool writePlace(const std::string& path, std::string& place, std::string& error) {
    place = path;
    std::string at = path;
    struct stat st {};
    // Each link on the way is checked as the first is: one of another user
    // could send the write onto any file of this user's.
    for (int hops = 0; ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
        if (!ownLink(at, error)) return false;
        char target[4096];
        ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0 || hops == 40) return true; // replaced, as any name that leads nowhere
        std::string next(target, static_cast<std::size_t>(n));
        at = next[0] == '/' ? next : at.substr(0, at.rfind('/') + 1) + next;
    }
    if (at == path) return true;
    // A link to nothing, or to what could not be read, is replaced.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return true;
    // The configuration's name is absolute, and so is every name on the way.
    std::size_t slash = at.rfind('/');
    if (!safeDirectory(slash == 0 ? "/" : at.substr(0, slash), error)) return false;
    place = at;
    return true;
}

} // namespace

std::string userConfigDir(std::string& error) {
    // Relative values are to be ignored, as the base directory rules say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/versalo";
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
        home = pw->pw_dir;
    if (home.empty()) {
        error = "No home directory to keep the paper paths in (HOME is not set).";
        return {};
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? "" : home) + "/.config/versalo";
}

ConfigRead readConfigFile(const std::string& name, std::string& text, std::string& error) {
    std::string dir = userConfigDir(error);
    if (dir.empty()) return CONFIG_REFUSED;
    std::string path = dir + "/" + name;
    struct stat st {};
    // No directory there (a file in its place) holds no file either; a
    // write says what keeps the directory from being made.
    if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return CONFIG_MISSING;
    if (!safeDirectory(dir, error) || !ownLink(path, error)) return CONFIG_REFUSED;
    // Non-blocking, so that a FIFO put there cannot hold the run.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return CONFIG_MISSING;
        error = reason(path, errno);
        return CONFIG_REFUSED;
    }
    ConfigRead result = CONFIG_REFUSED;
    if (::fstat(fd, &st) != 0) error = reason(path, errno);
    else if (!S_ISREG(st.st_mode)) error = path + ": not a plain file; it is not read.";
    else if (st.st_uid != ::getuid()) error = path + ": another user owns it; it is not read.";
    // Written by this user, as an editor under a umask of 002 would write
    // it: the way out is the user's own, and is said.
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        error = path + ": others may change it; it is not read (chmod go-w " + path + " lets it be read).";
    else if (st.st_size > kLargestConfig) error = path + ": too large to be what versalo wrote.";
    else result = CONFIG_FOUND;
    text.clear();
    char buf[4096];
    while (result == CONFIG_FOUND) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = reason(path, errno);
            result = CONFIG_REFUSED;
        }
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > static_cast<std::size_t>(kLargestConfig)) {
            error = path + ": too large to be what versalo wrote.";
            result = CONFIG_REFUSED;
        }
    }
    ::close(fd);
    return result;
}

bool writeConfigFile(const std::string& name, const std::string& text, std::string& error) {
    std::string dir = userConfigDir(error);
    if (dir.empty() || !makeDirectories(dir, error) || !safeDirectory(dir, error)) return false;
    // The new file is made under a temporary name, for this user alone
    // whatever the umask (a file that others may change is not read), and
    // renamed over the old one.
    std::string place;
    if (!writePlace(dir + "/" + name, place, error)) return false;
    OutputFile* file = createOutputFile(place, error, true);
    if (file == nullptr) return false;
    // A failed write is told by the commit, which then deletes the file.
    writeOutputFile(file, text.data(), text.size());
    return commitOutputFile(file, error);
}

bool configWritable(const std::string& name, const std::string& text, std::string& error) {
    // The directories made stay, empty and the user's alone, though the run
    // may end before it writes: one taken away again could be pulled from
    // under another run that found it there and is about to write in it.
    int lock = lockConfigDir(error);
    if (lock < 0) return false;
    // Written as writeConfigFile writes it, but never put in place.
    std::string place;
    OutputFile* file =
        writePlace(userConfigDir(error) + "/" + name, place, error) ? createOutputFile(place, error, true) : nullptr;
    bool writable = file != nullptr && writeOutputFile(file, text.data(), text.size());
    if (file != nullptr && !writable) error = reason(place, outputFileWriteError(file));
    if (file != nullptr) discardOutputFile(file);
    unlockConfigDir(lock);
    return writable;
}

int lockConfigDir(std::string& error) {
    std::string dir = userConfigDir(error);
    if (dir.empty() || !makeDirectories(dir, error) || !safeDirectory(dir, error)) return -1;
    return holdDirectory(dir, error);
}

void unlockConfigDir(int lock) {
    if (lock >= 0) ::close(lock);
}

std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        dir = path;
        last.clear();
    }
    char* real = ::realpath(dir.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string whole = real;
    std::free(real);
    if (last.empty()) return whole;
    return (whole == "/" ? "" : whole) + "/" + last;
}
