#include "platform/modules.h"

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
        error = systemError(real);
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

const void* openModule(const char* file, const char* table, std::size_t size, std::string& error) {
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
            error = systemError(path);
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
        const void* entries = ::dlsym(handle, table);
        // The build is read only from a table as large as ours.
        const auto* mark = static_cast<const ModuleMark*>(entries);
        if (mark == nullptr || mark->size != size || mark->build != kModuleBuild) {
            error = real + ": not a module of this build of versalo";
            // It stays loaded, and its descriptor open: unloading it would
            // lose what the libraries it brought in have taken meanwhile.
            return nullptr;
        }
        return entries;
    }
    return nullptr;
}

template <class Entries>
struct Module {
    const char* file;
    const char* table;
    bool tried = false;
    const Entries* entries = nullptr;
    std::string error{};

    const Entries* open() {
        if (!tried) entries = static_cast<const Entries*>(openModule(file, table, sizeof(Entries), error));
        tried = true;
        return entries;
    }
    bool ready(std::string& why) {
        if (open() == nullptr) why = error;
        return entries != nullptr;
    }
};

Module<CupsEntries> gCups{"versalo_cups.so", "versaloCupsEntries"};
Module<PdfEntries> gPdf{"versalo_pdfpages.so", "versaloPdfEntries"};

} // namespace

bool cupsModuleReady(std::string& error) { return gCups.ready(error); }
bool pdfModuleReady(std::string& error) { return gPdf.ready(error); }

// Without the module there is no server to ask, as when CUPS is not running.
std::string findCupsDefault(double seconds) {
    const CupsEntries* cups = gCups.open();
    return cups ? cups->findDefault(seconds) : std::string();
}

CupsJob* startCupsJob(const CupsJobRequest& request, CupsMedia& media, std::string& error) {
    if (!cupsModuleReady(error)) return nullptr;
    return gCups.entries->startJob(request, media, error);
}
// A module that is not there fails as no server would answer: its reason says why.
CupsFailure lastCupsFailure() {
    const CupsEntries* cups = gCups.open();
    return cups ? cups->lastFailure() : CF_UNREACHABLE;
}

// A job comes only from a module that was opened.
int cupsJobNumber(const CupsJob* job) { return gCups.entries->jobNumber(job); }
std::string cupsJobQueue(const CupsJob* job) { return gCups.entries->jobQueue(job); }
bool writeCupsJob(CupsJob* job, const unsigned char* data, std::size_t size) {
    return gCups.entries->writeJob(job, data, size);
}
bool endCupsDocument(CupsJob* job, std::string& error) { return gCups.entries->endDocument(job, error); }
CupsState readCupsState(CupsJob* job) { return gCups.entries->readState(job); }
bool cancelCupsJob(CupsJob* job, std::string& error) { return gCups.entries->cancelJob(job, error); }
void closeCupsJob(CupsJob* job) {
    if (job != nullptr) gCups.entries->closeJob(job);
}

// Without the module there is no font; a caller asks pdfModuleReady before
// it lays pages out, and these measures only keep the arithmetic finite.
PdfFontMetrics pdfFontMetrics() {
    const PdfEntries* pdf = gPdf.open();
    return pdf ? pdf->fontMetrics() : PdfFontMetrics{1, 1};
}

PdfDocument* pdfOpen(double width, double height, double fontSize, PdfSink sink, void* context) {
    const PdfEntries* pdf = gPdf.open();
    return pdf ? pdf->open(width, height, fontSize, sink, context) : nullptr;
}

// A document comes only from a module that was opened.
void pdfDrawLine(PdfDocument* doc, double x, double baseline, std::span<const PageGlyph> glyphs) {
    gPdf.entries->drawLine(doc, x, baseline, glyphs);
}
void pdfEndPage(PdfDocument* doc) { gPdf.entries->endPage(doc); }
bool pdfClose(PdfDocument* doc) { return gPdf.entries->close(doc); }

// Fonts were taken up only if the module was opened; releasing must not open it.
void pdfReleaseFonts() {
    if (gPdf.entries) gPdf.entries->releaseFonts();
}
