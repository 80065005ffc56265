#include "platform/runfiles.h"

#include "platform/signals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Made {
    const char* name = nullptr; // kUnnamed for a file made without a name
    dev_t dev = 0;
    ino_t ino = 0;
};

constexpr const char* kUnnamed = "";
constexpr int kMaxMade = 6;
Made gMade[kMaxMade];

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name still leads to the file open on `fd`, without following a link.
bool nameIsFile(const char* name, int fd) {
    struct stat byName {}, byFd {};
    return ::lstat(name, &byName) == 0 && ::fstat(fd, &byFd) == 0 && sameFile(byName, byFd);
}

// A lock of the open file description where the system has them: unlike a
// process's record locks, it is not lost when some other descriptor of the
// same file is closed, and like them it is known to the NFS lock service.
int lockWhole(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINVAL) return -1;
    fl.l_pid = 0;
    return ::fcntl(fd, F_SETLK, &fl);
}

bool heldByAnother(int error) { return error == EAGAIN || error == EACCES; }

enum class Holder { NONE, RUN, OTHER };

// Who holds the lock that kept us off the leftover open on `fd`. A run
// takes a write lock, and the mode cannot tell its file from another's: on
// some mounts it stays what the mount says, and a new file has the umask's
// until the run sets its own. So any write lock is taken for a run's;
// another user could take one only on a file they may write. A read lock
// is never a run's, and must not turn a run away.
Holder lockHolder(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // Not knowing who holds it, the file is left to whoever may be using it.
        if (::fcntl(fd, F_GETLK, &fl) != 0) return Holder::RUN;
    }
    if (fl.l_type == F_UNLCK) return Holder::NONE;
    return fl.l_type == F_RDLCK ? Holder::OTHER : Holder::RUN;
}

RunFileMade fault(RunFileFault f, int error = 0) { return RunFileMade{-1, f, error}; }

void remember(const char* name, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (name == kUnnamed) {
        // Nothing to delete by name: only known, as an input it must not be.
        for (Made& m : gMade) {
            if (m.name != nullptr) continue;
            m = Made{kUnnamed, st.st_dev, st.st_ino};
            return;
        }
        return;
    }
    for (Made& m : gMade) {
        if (m.name == nullptr || (m.name != kUnnamed && std::strcmp(m.name, name) == 0)) {
            m = Made{name, st.st_dev, st.st_ino};
            registerEmergencyUnlink(name, fd);
            return;
        }
    }
}

// What stands in the way of a new file: RF_NONE when it is a leftover of
// this user's that may be replaced.
RunFileFault judge(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return RF_LINK;
    if (!S_ISREG(st.st_mode)) return RF_NOT_PLAIN;
    if (st.st_uid != ::geteuid()) return RF_FOREIGN;
    if (st.st_nlink != 1) return RF_LINKED;
    return RF_NONE;
}

} // namespace

RunFileMade makeRunFile(const char* name, bool lock) {
    // A few turns at most: each one is lost only to another run that made or
    // replaced the name in between, which the next turn finds.
    for (int turn = 0; turn < 4; ++turn) {
        int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Exactly 0600 whatever the umask: neither the job nor the
            // lock may be left to other users.
            if (::fchmod(fd, 0600) != 0) {
                int error = errno;
                if (nameIsFile(name, fd)) ::unlink(name);
                ::close(fd);
                return fault(RF_SYSTEM, error);
            }
            if (lock && lockWhole(fd) != 0) {
                int error = errno;
                // Another run took the new file for a leftover and replaces it.
                if (!heldByAnother(error) && nameIsFile(name, fd)) ::unlink(name);
                ::close(fd);
                return heldByAnother(error) ? fault(RF_BUSY) : fault(RF_LOCK, error);
            }
            if (lock && !nameIsFile(name, fd)) {
                ::close(fd);
                continue;
            }
            remember(name, fd);
            return RunFileMade{fd, RF_NONE, 0};
        }
        if (errno != EEXIST) return fault(RF_SYSTEM, errno);

        struct stat st {};
        if (::lstat(name, &st) != 0) {
            if (errno == ENOENT) continue;
            return fault(RF_SYSTEM, errno);
        }
        if (RunFileFault f = judge(st); f != RF_NONE) return fault(f);
        if (!lock) {
            // Only the run that holds the lock makes these, so a leftover
            // here belongs to no run.
            ::unlink(name);
            continue;
        }
        int old = ::open(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (old < 0) {
            if (errno == ENOENT) continue;
            return fault(RF_SYSTEM, errno);
        }
        struct stat opened {};
        if (::fstat(old, &opened) != 0 || !sameFile(st, opened)) {
            ::close(old);
            continue;
        }
        if (lockWhole(old) != 0) {
            int error = errno;
            if (!heldByAnother(error)) {
                ::close(old);
                return fault(RF_LOCK, error);
            }
            Holder holder = lockHolder(old);
            // Some other program's lock: the leftover is replaced as one
            // that nobody holds is. Without the lock, a run replacing it at
            // the same time may lose its new file to this; the check after
            // its own lock sees that, and it tries again.
            if (holder == Holder::OTHER && nameIsFile(name, old)) ::unlink(name);
            ::close(old);
            if (holder == Holder::RUN) return fault(RF_BUSY);
            continue;
        }
        // No run uses it. The name goes while the lock is held, so that no
        // other run can take the leftover for its own meanwhile.
        if (nameIsFile(name, old)) ::unlink(name);
        ::close(old);
    }
    return lock ? fault(RF_BUSY) : fault(RF_SYSTEM, EEXIST);
}

namespace {

// A file of this user alone that no name leads to, open for reading and
// writing, or -1 and errno.
int withoutName(int fd) {
    errno = 0;
    struct stat st {};
    if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 0) {
        int error = errno != 0 ? errno : EEXIST;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// In a new directory of the user's alone: its one file loses its name and
// the directory goes before anything else is done, with the stop signals
// held off meanwhile, so that no signal can leave either behind.
int inPrivateDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/versalo-XXXXXX";
    sigset_t all, before;
    ::sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    int fd = -1;
    int error = 0;
    if (::mkdtemp(templ.data()) == nullptr) {
        error = errno;
    } else {
        // Through the directory as it was made, whatever is put at its name.
        int dir = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            error = dir < 0 ? errno : EPERM;
        } else {
            fd = ::openat(dir, "side", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) error = errno;
            else ::unlinkat(dir, "side", 0);
        }
        if (dir >= 0) ::close(dir);
        ::rmdir(templ.c_str());
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    return withoutName(fd);
}

} // namespace

RunFileMade makeUnnamedRunFile() {
    // O_EXCL: no name can ever be given to it.
    int fd = ::open(".", O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) fd = withoutName(fd);
    if (fd < 0) fd = inPrivateDirectory();
    if (fd < 0) return fault(RF_SYSTEM, errno);
    remember(kUnnamed, fd);
    return RunFileMade{fd, RF_NONE, 0};
}

void forgetUnnamedRunFiles() {
    for (Made& m : gMade)
        if (m.name == kUnnamed) m = Made{};
}

bool isRunFile(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    return isRunFileId(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

bool isRunFileId(std::uint64_t device, std::uint64_t inode) {
    for (const Made& m : gMade)
        if (m.name != nullptr && static_cast<std::uint64_t>(m.dev) == device && static_cast<std::uint64_t>(m.ino) == inode)
            return true;
    return false;
}

void removeLeftover(const char* name) {
    // Only the run that holds the lock comes here, so a leftover belongs to no run.
    struct stat st {};
    if (::lstat(name, &st) == 0 && judge(st) == RF_NONE) ::unlink(name);
}

bool namesEntryHere(const char* path, const char* name) {
    std::string_view p(path);
    std::size_t slash = p.rfind('/');
    if (p.substr(slash == std::string_view::npos ? 0 : slash + 1) != name) return false;
    if (slash == std::string_view::npos) return true;
    std::string dir(p.substr(0, std::max<std::size_t>(slash, 1)));
    struct stat there {}, here {};
    return ::stat(dir.c_str(), &there) == 0 && ::stat(".", &here) == 0 && sameFile(there, here);
}

bool hasRunFileName(const char* path) {
    std::string_view p(path);
    std::size_t slash = p.rfind('/');
    std::string_view last = p.substr(slash == std::string_view::npos ? 0 : slash + 1);
    for (const char* name : {kFrontsName, kBacksName, kReversedName})
        if (last == name) return true;
    return false;
}

void removeRunFile(const char* name) {
    for (Made& m : gMade) {
        if (m.name == nullptr || m.name == kUnnamed || std::strcmp(m.name, name) != 0) continue;
        unlinkIfStill(name, m.dev, m.ino);
        unregisterEmergencyUnlink(name);
        m = Made{};
    }
}
