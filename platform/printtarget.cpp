#include "platform/printtarget.h"

#include "platform/modules.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

std::optional<PrinterTarget> gTargets[3];

// Without the module there is no server to ask, as when CUPS is not running.
std::string findCupsDefault() {
    std::string unloaded;
    const CupsModule* cups = cupsModule(unloaded);
    return cups ? cups->findDefault(kDefaultLookupSeconds) : std::string();
}

PrinterTarget settle(int port) {
    char name[32];
    std::snprintf(name, sizeof name, "VERSALO_LPT%d", port + 1);
    const char* value = std::getenv(name);
    std::string v = value ? value : "";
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

void forgetPrinterTargets() {
    for (auto& t : gTargets) t.reset();
}

namespace {

// The first word of a paper file, or "" when it cannot be read or holds none.
std::string paperFileWord(const char* path) {
    std::ifstream in(path);
    std::string word;
    while (in >> word) {
        // Comment lines start with '#'.
        if (word[0] != '#') return word;
        std::getline(in, word);
    }
    return {};
}

} // namespace

std::string systemPaperName() {
    if (const char* size = std::getenv("PAPERSIZE"); size && *size) return size;
    if (const char* conf = std::getenv("PAPERCONF"); conf && *conf)
        if (std::string word = paperFileWord(conf); !word.empty()) return word;
    if (std::string word = paperFileWord("/etc/papersize"); !word.empty()) return word;
    return "a4";
}
