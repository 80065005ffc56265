#include "platform/outputfile.h"

#include "platform/signals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The longest name that Linux file systems take.
constexpr std::size_t kLongestName = 255;

struct OutputFile {
    std::string path;
    char temp[4096] = {};
    int fd = -1;
    // The temporary file as it was made: what a name put in its place
    // meanwhile leads to is not deleted with it.
    dev_t device = 0;
    ino_t inode = 0;
    int writeErrno = 0;
    bool keepPrivate = false;
};

namespace {

void release(OutputFile* file, bool unlinkTemp) {
    if (file->fd >= 0) ::close(file->fd);
    if (unlinkTemp) unlinkIfStill(file->temp, file->device, file->inode);
    unregisterEmergencyUnlink(file->temp);
    delete file;
}

} // namespace

OutputFile* createOutputFile(const std::string& path, std::string& error, bool keepPrivate) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary name is the file's own between a dot and six random
    // letters, cut where that would make it longer than a name may be.
    std::string pattern = dir + "." + base.substr(0, kLongestName - 8) + ".XXXXXX";
    if (base.empty() || pattern.size() >= sizeof OutputFile::temp) {
        error = path + ": " + std::strerror(base.empty() ? EISDIR : ENAMETOOLONG);
        return nullptr;
    }
    auto* file = new OutputFile;
    file->path = path;
    file->keepPrivate = keepPrivate;
    std::memcpy(file->temp, pattern.c_str(), pattern.size() + 1);
    // mkostemp makes the file new, for its owner only, and never through a
    // name someone else planted.
    file->fd = ::mkostemp(file->temp, O_CLOEXEC);
    struct stat made {};
    if (file->fd >= 0 && ::fstat(file->fd, &made) != 0) {
        int err = errno;
        ::unlink(file->temp);
        ::close(file->fd);
        file->fd = -1;
        errno = err;
    }
    if (file->fd < 0) {
        int err = errno;
        // The temporary file is what failed, so the fault is the directory's.
        std::string where = dir.empty()      ? "the current directory"
                            : dir.size() > 1 ? dir.substr(0, dir.size() - 1)
                                             : dir;
        error = "Cannot write " + base + " in " + where + ": " + std::strerror(err);
        delete file;
        return nullptr;
    }
    file->device = made.st_dev;
    file->inode = made.st_ino;
    registerEmergencyUnlink(file->temp, file->fd);
    return file;
}

int outputFileWriteError(const OutputFile* file) { return file->writeErrno; }

bool writeOutputFile(OutputFile* file, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (file->writeErrno == 0 && size > 0) {
        ssize_t n = ::write(file->fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            file->writeErrno = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return file->writeErrno == 0;
}

bool commitOutputFile(OutputFile* file, std::string& error) {
    int err = file->writeErrno;
    // Made for its owner alone, so that no one reads it half written; once
    // whole it gets the mode any new file of the user's would get. Where the
    // mount cannot change modes it stays private, which loses nothing.
    if (err == 0 && !file->keepPrivate) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(file->fd, 0666 & ~mask);
    }
    if (err == 0 && ::fsync(file->fd) != 0) err = errno;
    if (::close(file->fd) != 0 && err == 0) err = errno;
    file->fd = -1;
    if (err == 0 && ::rename(file->temp, file->path.c_str()) != 0) err = errno;
    if (err != 0) error = file->path + ": " + std::strerror(err);
    release(file, err != 0);
    return err == 0;
}

void discardOutputFile(OutputFile* file) { release(file, true); }

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool nameTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

StaleFile removeStaleFile(const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return STALE_ABSENT;
        error = std::strerror(errno);
        return STALE_KEPT;
    }
    // A link, a directory or a device is not what a run wrote, nor is a
    // file of another user's (which root, or anyone in a shared directory,
    // could otherwise delete).
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return STALE_NOT_A_FILE;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return STALE_REMOVED;
    error = std::strerror(errno);
    return STALE_KEPT;
}
