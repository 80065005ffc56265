// A PDF document through a backs pass to pdf:, beside qpdf selecting the same
// even pages (qpdf --empty --pages in.pdf 1-z:even -- out.pdf), and the peak
// memory of the run. The document is generated: 1,000 pages of 60 lines of
// text, each with an image of incompressible bytes, about 50 MB once the
// qpdf program has packed its streams, as a scanned or illustrated document
// would be. The tries take turns, so that a busy machine slows both alike;
// the ratio is of the medians. Then the same for 10,000 pages of smaller
// images (about 90 MB), once each, for how the peak memory grows with the
// pages, and the same pages with a link on each, as a table of contents or
// the cross-references of many a document have them.
//
//   versalo_pdfdocs_speed           five tries each
//   versalo_pdfdocs_speed --quick   one try each

#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string gDir;

void removeDir() { removeTree(gDir); }
void onSignal(int) {
    removeDir();
    ::_exit(130);
}

// The document, its streams unpacked; the qpdf program packs them. Each
// object is written as it is made, so that this process stays small: a
// child's peak memory counts what its parent held when it forked.
void makeDocument(const std::string& path, int pages, std::size_t imageBytes, bool links = false) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    auto put = [&](const std::string& text) {
        out << text;
        at += text.size();
    };
    auto add = [&](const std::string& body) {
        offsets.push_back(at);
        put(std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n");
        return offsets.size();
    };
    put("%PDF-1.4\n");
    add("<< /Type /Catalog /Pages 2 0 R >>");
    // The page tree comes last, as object 2: its number is kept free here.
    offsets.push_back(0);
    std::size_t font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::mt19937_64 random(1);
    std::string kids;
    std::string image(imageBytes, '\0');
    for (int p = 1; p <= pages; ++p) {
        std::string text;
        for (int l = 0; l < 60; ++l)
            text += "BT /F1 10 Tf 50 " + std::to_string(780 - l * 12) + " Td (Line " + std::to_string(l + 1) +
                    " of page " + std::to_string(p) + ", words enough to fill a line of the page) Tj ET\n";
        text += "q 100 0 0 100 400 50 cm /Im Do Q\n";
        std::size_t contents = add("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
        for (char& c : image) c = static_cast<char>(random());
        std::size_t im = add("<< /Type /XObject /Subtype /Image /Width " + std::to_string(imageBytes) +
                             " /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                             std::to_string(imageBytes) + " >>\nstream\n" + image + "\nendstream");
        // A link to the first page: object 7, after the font and its contents, image and link.
        std::string annotations =
            links ? std::to_string(add("<< /Type /Annot /Subtype /Link /Rect [50 770 300 790] /Dest [7 0 R /Fit] >>")) +
                        " 0 R"
                  : "";
        std::size_t page = add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                               std::to_string(font) + " 0 R >> /XObject << /Im " + std::to_string(im) +
                               " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R" +
                               (links ? " /Annots [" + annotations + "]" : "") + " >>");
        kids += std::to_string(page) + " 0 R ";
    }
    offsets[1] = at;
    put("2 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>\nendobj\n");
    std::size_t xref = at;
    put("xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        put(line);
    }
    put("trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n");
}

// The size of a file of the work directory.
long sizeOf(const std::string& name) { return fileSize(gDir + "/" + name); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int tries = quick ? 1 : 5;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/versalo-pdfdocs.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    gDir = pattern;
    std::atexit(removeDir);
    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);

    makeDocument(gDir + "/raw.pdf", 1000, 48 * 1024);
    if (!runIn(gDir, {"qpdf", "raw.pdf", "in.pdf"}, {}).ok) {
        std::fprintf(stderr, "the qpdf program could not pack the document\n");
        return 1;
    }
    ::remove((gDir + "/raw.pdf").c_str());
    ::sync();
    std::printf("document: 1,000 pages, %.1f MB\n", static_cast<double>(sizeOf("in.pdf")) / 1e6);

    std::vector<double> ours, theirs;
    long peak = 0;
    bool ok = true;
    for (int t = 0; t < tries; ++t) {
        Figures q = runIn(gDir, {"qpdf", "--empty", "--pages", "in.pdf", "1-z:even", "--", "even.pdf"}, {});
        Figures v = runIn(gDir, {VERSALO_BINARY, "-ob", "in.pdf"}, {"VERSALO_LPT1=pdf:out.pdf"});
        ok = ok && q.ok && v.ok;
        theirs.push_back(q.seconds);
        ours.push_back(v.seconds);
        peak = std::max(peak, v.peakKb);
    }
    std::string pages = pdfInfo(gDir + "/out-backs.pdf", "Pages");
    ok = ok && pages == "500" && pdfInfo(gDir + "/even.pdf", "Pages") == "500";
    std::printf("qpdf --pages 1-z:even: %.3f s (%.1f MB out)\n", median(theirs),
                static_cast<double>(sizeOf("even.pdf")) / 1e6);
    std::printf("versalo -ob to pdf:    %.3f s (%.1f MB out, %s pages), peak memory %.1f MB\n", median(ours),
                static_cast<double>(sizeOf("out-backs.pdf")) / 1e6, pages.c_str(), static_cast<double>(peak) / 1024.0);
    double ratio = median(ours) / median(theirs);
    std::printf("ratio %.2fx: goal of 1.5x %s; peak memory goal of 64 MB %s\n", ratio, ratio <= 1.5 ? "met" : "NOT MET",
                peak <= 64 * 1024 ? "met" : "NOT MET");

    // Ten times the pages: what the memory does as a document grows.
    makeDocument(gDir + "/raw.pdf", 10000, 4 * 1024);
    bool packed = runIn(gDir, {"qpdf", "raw.pdf", "in10k.pdf"}, {}).ok;
    ::remove((gDir + "/raw.pdf").c_str());
    ::sync();
    if (packed) {
        Figures q = runIn(gDir, {"qpdf", "--empty", "--pages", "in10k.pdf", "1-z:even", "--", "even.pdf"}, {});
        Figures v = runIn(gDir, {VERSALO_BINARY, "-ob", "in10k.pdf"}, {"VERSALO_LPT1=pdf:out.pdf"});
        bool whole = q.ok && v.ok && pdfInfo(gDir + "/out-backs.pdf", "Pages") == "5000";
        ok = ok && whole;
        std::printf("10,000 pages, %.1f MB: qpdf %.3f s, peak %.1f MB; versalo -ob %.3f s, peak %.1f MB (%.2fx the "
                    "1,000 pages' peak)\n",
                    static_cast<double>(sizeOf("in10k.pdf")) / 1e6, q.seconds, static_cast<double>(q.peakKb) / 1024.0,
                    v.seconds, static_cast<double>(v.peakKb) / 1024.0,
                    static_cast<double>(v.peakKb) / static_cast<double>(std::max(peak, 1L)));
        // The same pages, each with a link.
        makeDocument(gDir + "/raw.pdf", 10000, 4 * 1024, true);
        packed = runIn(gDir, {"qpdf", "raw.pdf", "links.pdf"}, {}).ok;
        ::remove((gDir + "/raw.pdf").c_str());
        Figures l = runIn(gDir, {VERSALO_BINARY, "-ob", "links.pdf"}, {"VERSALO_LPT1=pdf:out.pdf"});
        ok = ok && packed && l.ok && pdfInfo(gDir + "/out-backs.pdf", "Pages") == "5000";
        std::printf("the same with a link on each page: versalo -ob %.3f s, peak %.1f MB (%.2fx without)\n", l.seconds,
                    static_cast<double>(l.peakKb) / 1024.0,
                    static_cast<double>(l.peakKb) / static_cast<double>(std::max(v.peakKb, 1L)));
    } else {
        ok = false;
    }
    if (!ok) std::printf("a run failed or wrote the wrong pages\n");
    return ok ? 0 : 1;
}
