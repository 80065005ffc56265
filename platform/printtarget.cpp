#include "platform/printtarget.h"

#include "platform/modules.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<PrinterTarget> gTargets[3];
PrinterEnvironment gEnvironment;

// Without the module there is no server to ask, as when CUPS is not running.
std::string findCupsDefault() {
    std::string unloaded;
    const CupsModule* cups = cupsModule(unloaded);
    return cups ? cups->findDefault(kDefaultLookupSeconds) : std::string();
}

PrinterTarget settle(int port) {
    char name[32];
    const std::string& v = gEnvironment.ports[port];
    if (v.rfind("cups:", 0) == 0) {
        std::string queue = v.substr(5);
        if (queue.empty()) queue = findCupsDefault();
        return {TARGET_CUPS, queue};
    }
    if (v.rfind("pdf:", 0) == 0) return {TARGET_PDF, v.substr(4)};
    if (!v.empty()) return {TARGET_PORT, v};
    if (port == 0) {
        if (std::string queue = findCupsDefault(); !queue.empty()) return {TARGET_CUPS, queue};
    }
    std::snprintf(name, sizeof name, "/dev/lp%d", port);
    return {TARGET_PORT, name};
}

} // namespace

const PrinterTarget& printerTarget(int port) {
    std::optional<PrinterTarget>& t = gTargets[port < 0 || port > 2 ? 0 : port];
    if (!t) t = settle(port < 0 || port > 2 ? 0 : port);
    return *t;
}

void usePrinterEnvironment(const PrinterEnvironment& environment) {
    gEnvironment = environment;
    forgetPrinterTargets();
}

const PrinterEnvironment& printerEnvironment() { return gEnvironment; }

void forgetPrinterTargets() {
    for (auto& t : gTargets) t.reset();
}

namespace {

// The first word of a paper file, or "" when it cannot be read or holds none.
// Only a regular file is read, and only so far: a FIFO that no one writes
// to, a device or a file of endless junk would hold the run or fill memory.
std::string paperFileWord(const char* path) {
    constexpr std::size_t kLongestName = 64;
    constexpr std::size_t kMostRead = 1024 * 1024;
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string word;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool comment = false, done = !regular;
    char buf[4096];
    for (std::size_t total = 0; !done && total < kMostRead;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        for (ssize_t i = 0; i < n && !done; ++i) {
            char c = buf[i];
            if (comment) {
                comment = c != '\n';
            } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
                done = !word.empty();
            } else if (c == '#' && word.empty()) {
                // Comment lines start with '#'.
                comment = true;
            } else {
                word += c;
                // No paper has so long a name.
                done = word.size() >= kLongestName;
            }
        }
    }
    ::close(fd);
    return word;
}

} // namespace

std::string systemPaperName() {
    if (const char* size = std::getenv("PAPERSIZE"); size && *size) return size;
    if (const char* conf = std::getenv("PAPERCONF"); conf && *conf)
        if (std::string word = paperFileWord(conf); !word.empty()) return word;
    if (std::string word = paperFileWord("/etc/papersize"); !word.empty()) return word;
    return "a4";
}
