// Pages per second, peak memory and output of the PDF a pass makes, beside
// cups-filters' texttopdf on the same text (a plain filter run on a file),
// in one run:
//
//   cmake --preset bench && cmake --build --preset bench
//   ./build/bench/bench/versalo_pages_speed           # five tries each
//   ./build/bench/bench/versalo_pages_speed --quick   # one try each
//
// The texts have pages of 50 lines of 80 columns (ASCII, box drawing,
// accented Latin, Greek, Cyrillic), parted by form feeds, which give
// texttopdf the same lines per page. Like is compared with like: one process
// making one PDF of N pages from its text, with its start-up and font
// set-up, for each program: texttopdf from an N-page text, VERSALO's backs
// pass (-ob) from a 2N-page text, whose split, reversal and measuring it
// pays for too; a one-page run is VERSALO's fronts pass (-of) of a
// one-page text. The tries of the programs take turns, so that a busy
// machine slows them alike; the ratio is of the medians. Peak memory is the
// largest resident size of a run.
//
// Each PDF is then checked as a user would: qpdf --check clean, every font
// embedded and a subset (pdffonts), and for VERSALO's the text that
// pdftotext -fixed gives at the cell's width, which must be the pages' lines.
// The goals are printed beside the figures.
//
// Peak memory is also measured, first, for pages of many distinct
// characters: some that no font has, every character some font might have,
// and thousands from one large fallback font, texttopdf given the same pages.
//
// The floor under VERSALO's figure is the writer's: the same 1,000 pages
// drawn in-process, through the calls a pass makes, into a document that is
// thrown away, with no start-up, reading or split.

#include "bench_support.h"
#include "platform/codepage.h"
#include "platform/pdfpages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* kTexttopdf = "/usr/lib/cups/filter/texttopdf";
const PdfModule* const kPdf = versaloPdfModule();

std::string gDir;

// Line l of page p: 80 columns, some of them outside ASCII.
std::string textLine(int p, int l) {
    static const char* const kTails[] = {
        "the quick brown fox jumps over the lazy dog",
        "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97 d\xC3\xA9j\xC3\xA0 vu, na\xC3\xAFve "
        "\xC3\xA9t\xC3\xA9, \xC3\xA5ngstr\xC3\xB6m \xE2\x95\x9A\xE2\x95\x90\xE2\x95\x9D",
        "\xCE\xB1\xCE\xB2\xCE\xB3 \xCE\xB4\xCE\xB5\xCE\xB6 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5 "
        "\xD0\xB6\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C \xD0\xBC\xD0\xB8\xD1\x80",
    };
    char head[64];
    int n = std::snprintf(head, sizeof head, "page %d, line %d: ", p, l);
    std::string line(head, static_cast<std::size_t>(n));
    line += kTails[(p + l) % 3];
    // Padded to 80 columns with a word that shows where the line ends.
    std::size_t columns = 0;
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
    while (columns + 4 <= 76) line += " fox", columns += 4;
    return line + " end";
}

void makeText(const std::string& path, int pages) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) std::perror(path.c_str()), std::exit(1);
    for (int p = 1; p <= pages; ++p) {
        for (int l = 1; l <= 50; ++l) std::fprintf(f, "%s\n", textLine(p, l).c_str());
        // The last page ends with the file: a form feed there would begin one more.
        if (p < pages) std::fputc('\f', f);
    }
    std::fclose(f);
}

void writeText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) std::perror(path.c_str()), std::exit(1);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Every character of the ranges once, 30 to a line, 50 lines to a page: in
// `ours` as pages of the backs pass (a page of "odd" before each), in
// `theirs` the same pages alone.
void makeCharacters(const std::string& ours, const std::string& theirs,
                    const std::vector<std::pair<char32_t, char32_t>>& ranges) {
    std::string mine = "odd\n\f", other, line;
    int lines = 0;
    for (auto [first, last] : ranges)
        for (char32_t c = first; c < last; ++c) {
            appendUtf8(line, c);
            if (line.size() < 30 * 3) continue;
            mine += line + "\n";
            other += line + "\n";
            line.clear();
            if (++lines % 50 == 0) mine += "\fodd\n\f", other += "\f";
        }
    writeText(ours, mine + line + "\n");
    writeText(theirs, other + line + "\n");
}

int pageCount(const std::string& path) {
    std::string pages = pdfInfo(path, "Pages");
    return pages.empty() ? -1 : std::atoi(pages.c_str());
}

// What a user would check of a PDF: qpdf finds nothing wrong, and every
// font is embedded and cut down.
std::string checkPdf(const std::string& path) {
    std::string problems;
    if (commandOutput("qpdf --check '" + path + "' 2>&1").find("No syntax or stream encoding errors") ==
        std::string::npos)
        problems += " qpdf-check";
    std::string fonts = commandOutput("pdffonts '" + path + "' 2>/dev/null");
    std::size_t rows = 0, good = 0;
    for (std::size_t at = fonts.find("\n---"); at != std::string::npos;) {
        at = fonts.find('\n', at + 1);
        if (at == std::string::npos || at + 1 >= fonts.size()) break;
        std::string row = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
        ++rows;
        good += row.find(" yes yes ") != std::string::npos;
    }
    if (rows == 0 || good != rows) problems += " fonts-not-embedded-subsets";
    return problems.empty() ? "qpdf clean, fonts embedded and subset" : "FAULTS:" + problems;
}

// The text of a pass's PDF as pdftotext -fixed gives it at the cell's width,
// against the lines of its pages (pages `first` down to `last`, as a backs
// pass has them, the page's indent taken away).
std::string checkText(const std::string& path, int first, int last, int step) {
    std::string boxes = commandOutput("pdftotext -f 1 -l 1 -bbox '" + path + "' - 2>/dev/null");
    std::size_t at = boxes.find("<word ");
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (at == std::string::npos ||
        std::sscanf(boxes.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1,
                    &y1) != 4)
        return "FAULT: no text";
    // The first word is "page": four cells.
    double cell = (x1 - x0) / 4;
    char command[512];
    std::snprintf(command, sizeof command, "pdftotext -fixed %.6f '%s' - 2>/dev/null", cell, path.c_str());
    std::string text = commandOutput(command);
    std::string want;
    for (int p = first; step > 0 ? p <= last : p >= last; p += step) {
        for (int l = 1; l <= 50; ++l) want += textLine(p, l) + "\n";
        want += "\f";
    }
    // The page's margin comes first on every line, blank lines after the last.
    std::string got;
    std::size_t indent = std::string::npos;
    for (std::size_t s = 0; s < text.size();) {
        std::size_t e = text.find_first_of("\n\f", s);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(s, e - s);
        if (line.find_first_not_of(' ') != std::string::npos) indent = std::min(indent, line.find_first_not_of(' '));
        s = e + 1;
    }
    for (std::size_t s = 0; s < text.size();) {
        std::size_t e = text.find_first_of("\n\f", s);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(s, e - s);
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty()) got += line.substr(std::min(indent, line.size())) + "\n";
        if (e < text.size() && text[e] == '\f') got += "\f";
        s = e + 1;
    }
    if (got == want) return "pdftotext -fixed gives the lines exactly";
    std::size_t diff = 0;
    while (diff < got.size() && diff < want.size() && got[diff] == want[diff]) ++diff;
    return "FAULT: pdftotext -fixed differs at byte " + std::to_string(diff) + ": \"" + got.substr(diff, 40) +
           "\" for \"" + want.substr(diff, 40) + "\"";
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
    PdfDocument* doc = kPdf->open(595.28, 841.89, kFontSize, countBytes, &bytes);
    double ascent = kPdf->fontMetrics().ascent * kFontSize;
    std::vector<PageGlyph> glyphs;
    for (int p = 1; doc && p <= pages; ++p) {
        for (int l = 1; l <= 50; ++l) {
            std::string line = textLine(p, l);
            glyphs.clear();
            std::int32_t column = 0;
            for (std::size_t i = 0; i < line.size(); ++column) {
                auto c = static_cast<unsigned char>(line[i]);
                char32_t ch = c;
                std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                if (n > 1) ch = c & (0x7F >> n);
                for (std::size_t k = 1; k < n; ++k) ch = ch << 6 | (static_cast<unsigned char>(line[i + k]) & 0x3F);
                if (ch != ' ') glyphs.push_back({column, ch});
                i += n;
            }
            kPdf->drawLine(doc, kMargin, kMargin + (l - 1) * kLineHeight + ascent, glyphs);
        }
        kPdf->endPage(doc);
    }
    Figures f;
    f.ok = doc && kPdf->close(doc) && bytes > 0;
    f.seconds = now() - start;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    f.peakKb = usage.ru_maxrss;
    return f;
}

Figures versaloRun(const char* side, const std::string& text, const char* pdf) {
    std::string target = std::string("VERSALO_LPT1=pdf:") + pdf;
    return runIn(gDir, {VERSALO_BINARY, side, text}, {target, "CUPS_SERVER=/nonexistent"});
}

Figures texttopdf(const std::string& text, const std::string& pdf) {
    return runIn(gDir, {kTexttopdf, "1", "user", "title", "1", "", text}, {}, (gDir + "/" + pdf).c_str());
}

// The tries of one program and the pages it made.
struct Tries {
    std::vector<Figures> runs;
    int pages = 0;
    long bytes = 0;
    double seconds(std::size_t rank) const {
        std::vector<double> s;
        for (const Figures& f : runs) s.push_back(f.seconds);
        std::sort(s.begin(), s.end());
        return s[rank];
    }
    double median() const { return seconds(runs.size() / 2); }
    double rate() const { return median() > 0 ? pages / median() : 0; }
    long peakKb() const {
        long peak = 0;
        for (const Figures& f : runs) peak = std::max(peak, f.peakKb);
        return peak;
    }
};

void report(const char* who, const Tries& t) {
    bool ok = true;
    for (const Figures& f : t.runs) ok = ok && f.ok;
    std::printf("%-32s %6d pages %7.3f s (%.3f-%.3f) %7.0f pages/s %5.1f MB peak %9ld bytes%s\n", who, t.pages,
                t.median(), t.seconds(0), t.seconds(t.runs.size() - 1), t.rate(),
                static_cast<double>(t.peakKb()) / 1024.0, t.bytes, ok ? "" : "  (failed)");
}

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

} // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    char templ[] = "/tmp/versalo-pages-XXXXXX";
    if (!::mkdtemp(templ)) return std::perror("mkdtemp"), 1;
    gDir = templ;
    const bool compare = ::access(kTexttopdf, X_OK) == 0;
    if (!compare) std::printf("%s is not installed (cups-filters): no comparison\n", kTexttopdf);
    const int tries = quick ? 1 : 5;
    bool allMet = true;
    // First, while this process is small: its peak is the writer's.
    Tries alone;
    alone.pages = 1000;
    for (int i = 0; i < tries; ++i) alone.runs.push_back(drawAlone(alone.pages));
    report("the writer alone, in-process", alone);

    // Memory whatever the characters (measured while this process is still
    // small, as a child's peak counts what it was forked from): many that no
    // font has (each its own box code), every character that some font might
    // have, drawn from every fallback font there is, and thousands of one
    // large fallback font. texttopdf, beside them, draws what it cannot show
    // in its Courier as other characters.
    struct Characters {
        const char* name;
        std::vector<std::pair<char32_t, char32_t>> ranges;
    };
    for (const Characters& set :
         {Characters{"120,000 private-use characters, in no font", {{0xF0000, 0xF0000 + 120000}}},
          Characters{"every character from U+00A0 to U+2FFFD",
                     {{0xA0, 0xD800}, {0xE000, 0xFFFE}, {0x10000, 0x2FFFE}}},
          Characters{"20,000 CJK ideographs (U+4E00 on)", {{0x4E00, 0x4E00 + 20000}}}}) {
        makeCharacters(gDir + "/chars.txt", gDir + "/theirchars.txt", set.ranges);
        Tries pass, other;
        for (int i = 0; i < std::min(tries, 3); ++i) {
            pass.runs.push_back(versaloRun("-ob", "chars.txt", "chars.pdf"));
            if (compare) other.runs.push_back(texttopdf("theirchars.txt", "theirchars.pdf"));
        }
        std::string file = gDir + "/chars-backs.pdf";
        pass.pages = pageCount(file);
        pass.bytes = fileSize(file);
        std::printf("\n%s\n", set.name);
        report("VERSALO, a pass", pass);
        bool memory = pass.peakKb() <= 16 * 1024;
        std::printf("  %s; peak memory at most 16 MB: %s\n", checkPdf(file).c_str(), verdict(memory));
        allMet = allMet && memory;
        if (!compare) continue;
        other.pages = pageCount(gDir + "/theirchars.pdf");
        other.bytes = fileSize(gDir + "/theirchars.pdf");
        if (other.pages <= 0) {
            std::printf("texttopdf makes no page of it (%ld bytes), in %.3f s and %.1f MB\n", other.bytes,
                        other.median(), static_cast<double>(other.peakKb()) / 1024.0);
            continue;
        }
        report("texttopdf", other);
        std::printf("  %s\n", checkPdf(gDir + "/theirchars.pdf").c_str());
    }

    struct Size {
        const char* name;
        int pages;
    };
    for (Size size : {Size{"one page", 1}, Size{"1,000 pages", 1000}, Size{"10,000 pages", 10000}}) {
        const int n = size.pages;
        const bool onePage = n == 1;
        // A one-page run is the fronts of a one-page text; a pass of N pages
        // the backs of a 2N-page text.
        std::string ours = "ours" + std::to_string(n) + ".txt", theirs = "theirs" + std::to_string(n) + ".txt";
        makeText(gDir + "/" + ours, onePage ? 1 : 2 * n);
        makeText(gDir + "/" + theirs, n);
        std::string pdf = "pass" + std::to_string(n) + ".pdf";
        std::string passFile = gDir + "/pass" + std::to_string(n) + (onePage ? "-fronts.pdf" : "-backs.pdf");
        std::string theirFile = "texttopdf" + std::to_string(n) + ".pdf";
        Tries pass, other;
        for (int i = 0; i < (n >= 10000 ? std::min(tries, 3) : tries); ++i) {
            pass.runs.push_back(versaloRun(onePage ? "-of" : "-ob", ours, pdf.c_str()));
            if (compare) other.runs.push_back(texttopdf(theirs, theirFile));
        }
        pass.pages = pageCount(passFile);
        pass.bytes = fileSize(passFile);
        std::printf("\n%s\n", size.name);
        report("VERSALO, a pass", pass);
        bool memory = pass.peakKb() <= 16 * 1024;
        std::printf("  %s; %s\n", checkPdf(passFile).c_str(),
                    checkText(passFile, onePage ? 1 : 2, onePage ? 1 : 2 * n, onePage ? 1 : 2).c_str());
        std::printf("  peak memory at most 16 MB: %s\n", verdict(memory));
        allMet = allMet && memory;
        if (!compare) continue;
        other.pages = pageCount(gDir + "/" + theirFile);
        other.bytes = fileSize(gDir + "/" + theirFile);
        report("texttopdf", other);
        std::printf("  %s\n", checkPdf(gDir + "/" + theirFile).c_str());
        double speed = other.rate() > 0 ? pass.rate() / other.rate() : 0;
        bool fast = onePage ? pass.median() <= other.median() : speed >= 2;
        bool small = pass.bytes <= other.bytes;
        if (onePage)
            std::printf("  VERSALO takes %.2f times texttopdf's time (goal: no slower): %s\n",
                        other.median() > 0 ? pass.median() / other.median() : 0.0, verdict(fast));
        else
            std::printf("  VERSALO makes pages %.2f times as fast as texttopdf (goal: 2): %s\n", speed, verdict(fast));
        std::printf("  output %.2f times texttopdf's (goal: no larger): %s\n",
                    other.bytes > 0 ? static_cast<double>(pass.bytes) / static_cast<double>(other.bytes) : 0.0,
                    verdict(small));
        allMet = allMet && fast && small;
    }

    std::printf("\n%s\n", allMet ? "every goal met" : "some goal NOT MET");
    removeTree(gDir);
    return 0;
}
