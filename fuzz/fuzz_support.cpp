#include "fuzz/fuzz_support.h"

#include "platform/console.h"
#include "tests/doubles/scriptedkeys.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

ScriptedKeys gKeys;
std::string gWorkDir;

void removeWorkDir() {
    std::error_code ignored;
    std::filesystem::remove_all(gWorkDir, ignored);
}

} // namespace

void fuzzSetUp() {
    static bool done = false;
    if (done) return;
    done = true;
    // TMPDIR lets a runner keep even the directories of crashed runs, which
    // exit without the clean-up, where it removes them itself.
    const char* tmp = std::getenv("TMPDIR");
    const char* base = tmp && *tmp ? tmp : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/versalo-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr || ::chdir(templ.c_str()) != 0) fuzzFail("no work directory");
    gWorkDir = templ;
    std::atexit(removeWorkDir);
    // The paper paths are looked up in a configuration that is not there:
    // the user's own would make every accepted command line look up its
    // printer.
    ::setenv("XDG_CONFIG_HOME", (templ + "/no-config").c_str(), 1);
    consoleAttach({nullptr, &gKeys, false});
}

bool directoryIsEmpty() {
    DIR* d = ::opendir(".");
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") empty = false;
    }
    ::closedir(d);
    return empty;
}

void writeWhole(const char* path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path, "wb");
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::string readWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void fuzzFail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}
