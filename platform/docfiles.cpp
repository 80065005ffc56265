#include "platform/docfiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every document of a run stays open until the run ends, and a wildcard may
// list more of them than the usual limit of 1,024 descriptors allows: the
// limit is raised, once, as far as the system lets a user raise it.
void allowManyDocuments() {
    static bool raised = false;
    if (raised) return;
    raised = true;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int openDocumentFile(const char* name, std::string& error) {
    allowManyDocuments();
    // Without O_NONBLOCK a FIFO would hold the open until a writer came.
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "a PDF document must be a regular file";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int makeScratchFile(std::string& error) {
    int fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a new name of mkostemp's, for the
    // owner only, gone again before anything is written.
    char name[] = ".versalo-pages.XXXXXX";
    fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        error = std::string("Cannot make a scratch file in the current directory: ") + std::strerror(errno);
        return -1;
    }
    ::unlink(name);
    return fd;
}

bool writeWholly(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeFile(int fd) {
    if (fd >= 0) ::close(fd);
}
