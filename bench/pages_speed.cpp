// Pages per second and peak memory of the PDF a pass makes, beside
// cups-filters' texttopdf on the same text (a plain filter run on a file):
//
//   cmake --preset bench && cmake --build --preset bench
//   ./build/bench/bench/versalo_pages_speed           # 1,000 pages, and memory at 10,000
//   ./build/bench/bench/versalo_pages_speed --quick   # 1,000 pages only
//
// The text has 1,000 pages of 50 lines, parted by form feeds, so that both
// programs make 1,000 pages of it. VERSALO makes them in two runs, the
// backs (-ob) and the fronts (-of), to a pdf: target; its figures are whole
// runs, the split and the reversal included. Peak memory is the largest
// resident size of a run.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* kTexttopdf = "/usr/lib/cups/filter/texttopdf";

std::string gDir;

int removeEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

double now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void makeText(const std::string& path, int pages) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) std::perror(path.c_str()), std::exit(1);
    for (int p = 1; p <= pages; ++p) {
        for (int l = 1; l <= 50; ++l)
            std::fprintf(f, "page %d, line %d: the quick brown fox jumps over the lazy dog\n", p, l);
        // The last page ends with the file: a form feed there would begin one more.
        if (p < pages) std::fputc('\f', f);
    }
    std::fclose(f);
}

struct Figures {
    double seconds = 0;
    long peakKb = 0;
    bool ok = true;
};

// Runs a program in the work directory, standard input closed and standard
// output into `out` (or thrown away).
Figures run(const std::vector<std::string>& args, const std::vector<std::string>& env, const char* out) {
    double start = now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(gDir.c_str()) != 0) ::_exit(126);
        ::close(STDIN_FILENO);
        int fd = ::open(out ? out : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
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

int pdfPages(const std::string& path) {
    std::string command = "pdfinfo '" + path + "' 2>/dev/null";
    int pages = -1;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p))
            if (std::sscanf(line, "Pages: %d", &pages) == 1) break;
        ::pclose(p);
    }
    return pages;
}

// Both passes of VERSALO on the text; the pages made and the figures of both runs.
Figures versalo(const std::string& text, int& pages) {
    Figures total;
    pages = 0;
    for (const char* side : {"-ob", "-of"}) {
        Figures f = run({VERSALO_BINARY, side, text}, {"VERSALO_LPT1=pdf:out.pdf", "CUPS_SERVER=/nonexistent"}, nullptr);
        total.seconds += f.seconds;
        total.peakKb = std::max(total.peakKb, f.peakKb);
        total.ok = total.ok && f.ok;
    }
    pages = pdfPages(gDir + "/out-backs.pdf") + pdfPages(gDir + "/out-fronts.pdf");
    return total;
}

void report(const char* who, int pages, const Figures& f) {
    std::printf("%-28s %6d pages %8.2f s %9.0f pages/s %7.1f MB peak%s\n", who, pages, f.seconds,
                f.seconds > 0 ? pages / f.seconds : 0.0, static_cast<double>(f.peakKb) / 1024.0,
                f.ok ? "" : "  (failed)");
}

} // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    char templ[] = "/tmp/versalo-pages-XXXXXX";
    if (!::mkdtemp(templ)) return std::perror("mkdtemp"), 1;
    gDir = templ;

    makeText(gDir + "/pages1k.txt", 1000);
    int pages = 0;
    Figures ours = versalo("pages1k.txt", pages);
    report("VERSALO, 1,000 pages", pages, ours);
    if (::access(kTexttopdf, X_OK) == 0) {
        Figures theirs = run({kTexttopdf, "1", "user", "title", "1", "", "pages1k.txt"}, {},
                             (gDir + "/texttopdf.pdf").c_str());
        int theirPages = pdfPages(gDir + "/texttopdf.pdf");
        report("texttopdf, 1,000 pages", theirPages, theirs);
        if (theirs.seconds > 0 && ours.seconds > 0)
            std::printf("VERSALO makes pages %.2f times as fast as texttopdf\n",
                        (pages / ours.seconds) / (theirPages / theirs.seconds));
    } else {
        std::printf("%s is not installed (cups-filters): no comparison\n", kTexttopdf);
    }
    if (!quick) {
        makeText(gDir + "/pages20k.txt", 20000);
        Figures f = run({VERSALO_BINARY, "-ob", "pages20k.txt"}, {"VERSALO_LPT1=pdf:big.pdf", "CUPS_SERVER=/nonexistent"},
                        nullptr);
        report("VERSALO, 10,000-page pass", pdfPages(gDir + "/big-backs.pdf"), f);
    }
    ::nftw(gDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
