#include "platform/modules.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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

bool othersMayChange(const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != ::getuid()) return true;
    if (st.st_mode & S_IWOTH) return true;
    return (st.st_mode & S_IWGRP) && st.st_gid != ::getgid();
}

// A module runs as the user: only one that the user or root put in place,
// in a directory that nobody else can write to, is loaded. `real` is the
// path with its links resolved, the one that was looked at.
bool trusted(const std::string& path, std::string& real, std::string& error) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        error = systemError(path);
        return false;
    }
    real = resolved;
    struct stat file {}, dir {};
    std::string where = directoryOf(real);
    if (::stat(real.c_str(), &file) != 0 || ::stat(where.c_str(), &dir) != 0) {
        error = systemError(real);
        return false;
    }
    if (othersMayChange(file) || othersMayChange(dir)) {
        error = real + ": not loaded, as another user may change it";
        return false;
    }
    return true;
}

const void* openModule(const char* file, const char* table, std::size_t size, std::string& error) {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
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
        if (!trusted(path, real, error)) return nullptr;
        void* handle = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            error = why ? why : real + ": could not be loaded";
            return nullptr;
        }
        const void* entries = ::dlsym(handle, table);
        if (entries == nullptr || *static_cast<const std::size_t*>(entries) != size) {
            error = real + ": not a module of this build of versalo";
            ::dlclose(handle);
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
