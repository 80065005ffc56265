#pragma once
// What the whole-program benchmarks share: a clock, a program run in the
// work directory with its time and peak memory, and the work directory's
// removal. The PDFs they make are read back as the tests read them.

#include "tests/e2e/pdf_support.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figures {
    double seconds = 0;
    long peakKb = 0;
    bool ok = true;
};

// Runs a program in `dir`, standard input from /dev/null and standard
// output into `out` (or thrown away).
inline Figures runIn(const std::string& dir, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const char* out = nullptr) {
    double start = now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        int fd = ::open(out ? out : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Figures f;
    f.seconds = now() - start;
    f.peakKb = usage.ru_maxrss;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

inline long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

inline int removeEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }
inline void removeTree(const std::string& dir) {
    if (!dir.empty()) ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
