#include "platform/printtarget.h"

#include "platform/modules.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string_view>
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

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether `v` starts with `prefix` ("cups:", "pdf:") in any case.
bool hasPrefix(const std::string& v, std::string_view prefix) {
    if (v.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(v[i])) != prefix[i]) return false;
    return true;
}

PrinterTarget settle(int port) {
    char name[32];
    const std::string& v = gEnvironment.ports[port];
    // A value with blanks at an end is a typing slip: it goes to the port,
    // which refuses it with the reason (mistypedPrinterName).
    bool blanks = !v.empty() && (isBlank(v.front()) || isBlank(v.back()));
    if (!blanks && hasPrefix(v, "cups:")) {
        std::string queue = v.substr(5);
        if (queue.empty()) queue = findCupsDefault();
        return {TARGET_CUPS, queue};
    }
    if (!blanks && hasPrefix(v, "pdf:")) return {TARGET_PDF, v.substr(4)};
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

namespace {

// Whether `word` is at most one slip away from `target`: a letter left out,
// one too many, one wrong, or two swapped.
bool oneSlipFrom(std::string_view word, std::string_view target) {
    std::string w(word);
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w == target) return true;
    std::size_t n = w.size(), m = target.size();
    if (n + 1 < m || n > m + 1) return false;
    std::size_t head = 0;
    while (head < std::min(n, m) && w[head] == target[head]) ++head;
    auto sameFrom = [&](std::size_t i, std::size_t j) { return w.compare(i, std::string::npos, target.substr(j)) == 0; };
    if (n == m)
        return sameFrom(head + 1, head + 1) ||
               (head + 1 < n && w[head] == target[head + 1] && w[head + 1] == target[head] && sameFrom(head + 2, head + 2));
    return n < m ? sameFrom(head, head + 1) : sameFrom(head + 1, head);
}

} // namespace

std::string mistypedPrinterName(const std::string& path) {
    if (!path.empty() && (isBlank(path.front()) || isBlank(path.back())))
        return std::string("its name ") + (isBlank(path.front()) ? "begins" : "ends") + " with a blank";
    // Only a name that would be made new: what is there is a printer.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return {};
    std::size_t colon = path.find(':');
    std::string_view word = std::string_view(path).substr(0, colon);
    if (word.find('/') != std::string_view::npos) return {};
    for (std::string_view prefix : {std::string_view("cups"), std::string_view("pdf")}) {
        // A word alone is a slip only when it is the prefix itself.
        bool bare = colon == std::string::npos;
        if (bare ? word.size() == prefix.size() && hasPrefix(path, prefix) : oneSlipFrom(word, prefix))
            return "it is no file yet and looks like a mistyped " + std::string(prefix) +
                   ": target (give it as ./" + path + " to print into a new file of that name)";
    }
    return {};
}
