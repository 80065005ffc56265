// Pages per second and peak memory of the PDF a pass makes, beside
// cups-filters' texttopdf on the same text (a plain filter run on a file):
//
//   cmake --preset bench && cmake --build --preset bench
//   ./build/bench/bench/versalo_pages_speed           # five tries each, and memory at 10,000 pages
//   ./build/bench/bench/versalo_pages_speed --quick   # one try each
//
// The texts have pages of 50 lines, parted by form feeds. Like is compared
// with like: one process making one PDF of 1,000 pages from its text, with
// its start-up and font set-up, for each program. texttopdf makes them from
// a 1,000-page text; VERSALO's backs pass (-ob) makes them from a
// 2,000-page text, whose split, reversal and measuring it pays for too. The
// whole job of a 1,000-page text (both passes, two runs of 500 pages, each
// with its own start-up and split) is shown beside them. The tries of the
// programs take turns, so that a busy machine slows them alike; the ratio
// is of the medians. Peak memory is the largest resident size of a run.
//
// The floor under VERSALO's figure is the writer's: the same pages drawn
// in-process, through the calls a pass makes, into a document that is
// thrown away, with no start-up, reading or split.

#include "platform/pdfpages.h"

#include <algorithm>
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

bool countBytes(void* context, const unsigned char*, std::size_t size) {
    *static_cast<std::size_t*>(context) += size;
    return true;
}

// The 1,000 pages of the text, drawn as a pass draws them: A4, 66 lines a
// page (the default page length) and the font size that fits them.
Figures drawAlone(int pages) {
    constexpr double kFontSize = 10.17, kLineHeight = kFontSize * 1.2, kMargin = 18;
    double start = now();
    std::size_t bytes = 0;
    const PdfModule& pdf = *versaloPdfModule();
    PdfDocument* doc = pdf.open(595.28, 841.89, kFontSize, countBytes, &bytes);
    double ascent = pdf.fontMetrics().ascent * kFontSize;
    std::vector<PageGlyph> glyphs;
    char line[128];
    for (int p = 1; doc && p <= pages; ++p) {
        for (int l = 1; l <= 50; ++l) {
            int n = std::snprintf(line, sizeof line, "page %d, line %d: the quick brown fox jumps over the lazy dog",
                                  p, l);
            glyphs.clear();
            for (int c = 0; c < n; ++c)
                if (line[c] != ' ') glyphs.push_back({c, static_cast<unsigned char>(line[c])});
            pdf.drawLine(doc, kMargin, kMargin + (l - 1) * kLineHeight + ascent, glyphs);
        }
        pdf.endPage(doc);
    }
    Figures f;
    f.ok = doc && pdf.close(doc) && bytes > 0;
    f.seconds = now() - start;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    f.peakKb = usage.ru_maxrss;
    return f;
}

Figures versaloRun(const char* side, const std::string& text, const char* pdf) {
    std::string target = std::string("VERSALO_LPT1=pdf:") + pdf;
    return run({VERSALO_BINARY, side, text}, {target, "CUPS_SERVER=/nonexistent"}, nullptr);
}

// Both passes of VERSALO on the text, the figures of both runs together.
Figures versaloJob(const std::string& text) {
    Figures total;
    for (const char* side : {"-ob", "-of"}) {
        Figures f = versaloRun(side, text, "job.pdf");
        total.seconds += f.seconds;
        total.peakKb = std::max(total.peakKb, f.peakKb);
        total.ok = total.ok && f.ok;
    }
    return total;
}

Figures texttopdf(const std::string& text) {
    return run({kTexttopdf, "1", "user", "title", "1", "", text}, {}, (gDir + "/texttopdf.pdf").c_str());
}

// The tries of one program and the pages it made.
struct Tries {
    std::vector<Figures> runs;
    int pages = 0;
    double seconds(std::size_t rank) const {
        std::vector<double> s;
        for (const Figures& f : runs) s.push_back(f.seconds);
        std::sort(s.begin(), s.end());
        return s[rank];
    }
    double median() const { return seconds(runs.size() / 2); }
};

void report(const char* who, const Tries& t) {
    long peakKb = 0;
    bool ok = true;
    for (const Figures& f : t.runs) peakKb = std::max(peakKb, f.peakKb), ok = ok && f.ok;
    double median = t.median();
    std::printf("%-34s %6d pages %6.2f s (%.2f-%.2f) %6.0f pages/s %6.1f MB peak%s\n", who, t.pages, median,
                t.seconds(0), t.seconds(t.runs.size() - 1), median > 0 ? t.pages / median : 0.0,
                static_cast<double>(peakKb) / 1024.0, ok ? "" : "  (failed)");
}

} // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    char templ[] = "/tmp/versalo-pages-XXXXXX";
    if (!::mkdtemp(templ)) return std::perror("mkdtemp"), 1;
    gDir = templ;

    makeText(gDir + "/pages1k.txt", 1000);
    makeText(gDir + "/pages2k.txt", 2000);
    ::sync();
    const int tries = quick ? 1 : 5;
    const bool compare = ::access(kTexttopdf, X_OK) == 0;
    Tries pass, job, theirs, alone;
    alone.pages = 1000;
    for (int i = 0; i < tries; ++i) {
        alone.runs.push_back(drawAlone(alone.pages));
        pass.runs.push_back(versaloRun("-ob", "pages2k.txt", "pass.pdf"));
        if (compare) theirs.runs.push_back(texttopdf("pages1k.txt"));
        job.runs.push_back(versaloJob("pages1k.txt"));
    }
    pass.pages = pdfPages(gDir + "/pass-backs.pdf");
    job.pages = pdfPages(gDir + "/job-backs.pdf") + pdfPages(gDir + "/job-fronts.pdf");
    report("VERSALO, a pass of 1,000 pages", pass);
    if (compare) {
        theirs.pages = pdfPages(gDir + "/texttopdf.pdf");
        report("texttopdf, 1,000 pages", theirs);
        std::printf("VERSALO makes pages %.2f times as fast as texttopdf (medians)\n",
                    (pass.pages / pass.median()) / (theirs.pages / theirs.median()));
    } else {
        std::printf("%s is not installed (cups-filters): no comparison\n", kTexttopdf);
    }
    report("VERSALO, both passes of 1,000", job);
    report("the writer alone, in-process", alone);
    if (!quick) {
        makeText(gDir + "/pages20k.txt", 20000);
        Tries big;
        big.runs.push_back(versaloRun("-ob", "pages20k.txt", "big.pdf"));
        big.pages = pdfPages(gDir + "/big-backs.pdf");
        report("VERSALO, a pass of 10,000 pages", big);
    }
    ::nftw(gDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
