// Preloaded into the real binary to make the reads of one file fail as a
// failing disk's do: every read of the file named VERSALO_TEST_FAIL_READ
// (its last part) gives the bytes before VERSALO_TEST_FAIL_READ_AT and then
// fails with EIO, at that offset and past it.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// How many bytes a read of fd may give before the failing part: -1 for
// any number (not the file), 0 for none (it fails).
long long roomBeforeFault(int fd) {
    static const char* name = std::getenv("VERSALO_TEST_FAIL_READ");
    if (name == nullptr || *name == '\0') return -1;
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return -1;
    path[n] = '\0';
    const char* last = std::strrchr(path, '/');
    if (std::strcmp(last != nullptr ? last + 1 : path, name) != 0) return -1;
    const char* at = std::getenv("VERSALO_TEST_FAIL_READ_AT");
    off_t from = at != nullptr ? std::strtoll(at, nullptr, 10) : 0;
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    return here >= from ? 0 : static_cast<long long>(from - here);
}

} // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    long long room = roomBeforeFault(fd);
    if (room == 0) {
        errno = EIO;
        return -1;
    }
    if (room > 0 && static_cast<unsigned long long>(room) < count) count = static_cast<size_t>(room);
    return ::syscall(SYS_read, fd, buf, count);
}
