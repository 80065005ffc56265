#include "platform/modules.h"
#include "platform/signals.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// Where an installation keeps the modules, from the directory of the program.
#ifndef VERSALO_MODULE_DIR
#define VERSALO_MODULE_DIR "../lib/versalo"
#endif

namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool ownedByUs(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::getuid(); }

bool othersMayChange(const struct stat& file) {
    return !ownedByUs(file) || (file.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A directory open to others' writing may still hold a module safely when
// it is root's and sticky, as /tmp is: nobody else may rename what is in it.
bool othersMayChangeDirectory(const struct stat& dir) {
    if (!ownedByUs(dir)) return true;
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    return !(dir.st_uid == 0 && (dir.st_mode & S_ISVTX));
}

// A module runs as the user: only one that the user or root put in place,
// in directories that nobody else can change all the way up, is loaded. It
// is opened once, here, and the loader is given that very file, so that
// nothing can be swapped in between the look and the load. `real` is its
// path with the links resolved, for the messages; -1 with `error` when it
// is not to be loaded.
int openTrusted(const std::string& path, std::string& real, std::string& error) {
    char resolved[PATH_MAX];
    if (::realpath(directoryOf(path).c_str(), resolved) == nullptr) {
        error = systemError(path);
        return -1;
    }
    std::string where = resolved;
    real = (where == "/" ? "" : where) + path.substr(path.rfind('/'));
    for (std::string up = where;; up = directoryOf(up)) {
        struct stat dir {};
        if (::stat(up.c_str(), &dir) != 0) {
            error = systemError(up);
            return -1;
        }
        if (othersMayChangeDirectory(dir)) {
            error = real + ": not loaded, as another user may change it";
            return -1;
        }
        if (up == "/") break;
    }
    int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link could be turned elsewhere by whoever owns where it leads.
        error = errno == ELOOP ? real + ": not loaded, as modules may not be links" : systemError(real);
        return -1;
    }
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        error = systemError(real);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(file.st_mode) || othersMayChange(file)) {
        error = real + ": not loaded, as another user may change it";
        ::close(fd);
        return -1;
    }
    return fd;
}

// The interface object that the module's factory `factory` gives, once its
// mark says that it is of this build.
template <class Interface>
const Interface* openModule(const char* file, const char* factory, std::string& error) {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) {
        if (n > 0) errno = ENAMETOOLONG;
        error = systemError("/proc/self/exe");
        return nullptr;
    }
    std::string programDir = directoryOf(std::string(self, static_cast<std::size_t>(n)));
    // The program's path has no links left in it, so ".." can be taken away by name.
    std::string installed = (std::filesystem::path(programDir) / VERSALO_MODULE_DIR).lexically_normal();
    for (const std::string& place : {programDir, installed}) {
        std::string path = place + "/" + file;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // Missing from both places: both are named, the first as the one
            // a build keeps it in.
            if (errno == ENOENT && place == installed)
                error = std::string(file) + " is neither in " + programDir + " nor in " + installed;
            else error = systemError(path);
            continue;
        }
        // The first one found is the program's, loaded from there or not at all.
        std::string real;
        int fd = openTrusted(path, real, error);
        if (fd < 0) return nullptr;
        std::string byFd = "/proc/self/fd/" + std::to_string(fd);
        // The loader knows a module by the name it was given: while the
        // descriptor stays open, no other module is given the same one,
        // which it would take for this module, already loaded.
        void* handle = ::dlopen(byFd.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            error = why ? why : byFd + ": could not be loaded";
            // The loader names the file as it was given it.
            if (error.starts_with(byFd)) error.replace(0, byFd.size(), real);
            ::close(fd);
            return nullptr;
        }
        auto make = reinterpret_cast<const Interface* (*)()>(::dlsym(handle, factory));
        const Interface* made = make ? make() : nullptr;
        // Every build's interface has its mark in the same place, after the
        // pointer to its calls; no call is made before the mark is read.
        if (made == nullptr || made->mark.size != sizeof(Interface) || made->mark.build != kModuleBuild) {
            error = real + ": not a module of this build of versalo";
            // It stays loaded, and its descriptor open: unloading it would
            // lose what the libraries it brought in have taken meanwhile.
            return nullptr;
        }
        return made;
    }
    return nullptr;
}

template <class Interface>
struct Module {
    const char* file;
    const char* factory;
    bool tried = false;
    const Interface* calls = nullptr;
    std::string error{};

    const Interface* open(std::string& why) {
        if (!tried) calls = openModule<Interface>(file, factory, error);
        tried = true;
        if (calls == nullptr) why = error;
        return calls;
    }
};

Module<CupsModule> gCups{"versalo_cups.so", "versaloCupsModule"};
Module<PdfModule> gPdf{"versalo_pdfpages.so", "versaloPdfModule"};
Module<PdfDocsModule> gDocs{"versalo_pdfdocs.so", "versaloPdfDocsModule"};
Module<TerminalModule> gTerminal{"versalo_terminal.so", "versaloTerminalModule"};

} // namespace

const CupsModule* cupsModule(std::string& error) {
    bool first = !gCups.tried;
    const CupsModule* calls = gCups.open(error);
    if (first && calls != nullptr) setStopHook(calls->stopHook());
    return calls;
}
const PdfModule* pdfModule(std::string& error) { return gPdf.open(error); }
const PdfDocsModule* pdfDocsModule(std::string& error) { return gDocs.open(error); }
const TerminalModule* terminalModule(std::string& error) { return gTerminal.open(error); }
const PdfModule* pdfModuleIfOpen() { return gPdf.calls; }
