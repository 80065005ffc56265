/*
 * Checks the PDF module through its function table, from opening a source to the finished output.
 * The fixture writes generated PDFs to a temporary directory, some of them reworked by qpdf, and
 * opens them by descriptor. An output is started with a sink, takes pages from one or more
 * sources, and is finished before those sources are closed. The collected bytes are then read back
 * with pdftotext, pdfinfo and qpdf, so those programs must be installed. The last test checks the
 * placement arithmetic alone.
 */
#include "platform/pdfdocs.h"

#include "tests/pdf_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The module's own object, its code linked in.
const PdfDocsModule* const docs = versaloPdfDocsModule();

class PdfDocsTest : public ::testing::Test {
protected:
    // Makes a fresh directory for one test and removes it with its contents when the fixture is
    // destroyed.
    struct Dir {
        std::string path;
        Dir() {
            std::string pattern = (std::filesystem::temp_directory_path() / "vpdfdocs.XXXXXX").string();
            // mkdtemp fills in the X's inside `pattern` itself, so `pattern` holds the real name
            // afterwards.
            path = ::mkdtemp(pattern.data()) ? pattern : "";
        }
        ~Dir() { std::filesystem::remove_all(path); }
    } dir;

    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir.path + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller opens the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    PdfSourceOpened open(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns one. A test therefore goes on after a failed open.
        EXPECT_GE(fd, 0) << path;
        PdfSourceOpened opened = docs->openSource(fd);
        // The source keeps a descriptor of its own.
        ::close(fd);
        return opened;
    }
    // The fixture turned through the qpdf program, as a user's tool would.
    std::string throughQpdf(const std::string& name, const std::string& bytes, const std::string& args) {
        std::string in = write(name + ".in.pdf", bytes);
        std::string out = dir.path + "/" + name;
        // The paths are quoted but `args` is not, so the shell splits it into separate options.
        // Quotes needed inside it must come from the caller.
        std::string command = "qpdf " + args + " -- '" + in + "' '" + out + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }
};

// Returns what the command prints on standard output. Its exit status is dropped, so callers that
// want it add "echo $?" to the command. A command that cannot be started looks like one that
// printed nothing.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// The text of each page of a PDF file, as pdftotext reads it, trimmed.
std::vector<std::string> pageTexts(const std::string& path, int pages) {
    // One pdftotext call per page ties a text to its page number. A page that cannot be read gives
    // an empty text, just as a blank sheet does.
    std::vector<std::string> texts;
    for (int i = 1; i <= pages; ++i) {
        std::string text = run("pdftotext -q -f " + std::to_string(i) + " -l " + std::to_string(i) + " '" + path +
                               "' - 2>/dev/null");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\f' || text.back() == ' ')) text.pop_back();
        texts.push_back(text);
    }
    return texts;
}

// The sink for the outputs: `context` is the std::string that collects the bytes, and it must live
// until finishOutput has returned. Returning true tells the module that the bytes were taken.
bool toFile(void* context, const unsigned char* data, std::size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return true;
}

struct OpenCase {
    const char* name;
    std::string bytes;
    const char* qpdfArgs; // the fixture turned through the qpdf program first, or nullptr
    PdfSourceFault fault;
    std::int64_t pages;
    const char* reason; // part of the reason, for a fault
};

// Dropping the second half takes away the end of the file, where a PDF says where its
// cross-reference table lies.
std::string truncated(std::string bytes) {
    bytes.resize(bytes.size() / 2);
    return bytes;
}

// Changes the first occurrence only. `from` must occur in `bytes`: otherwise find returns npos and
// replace throws std::out_of_range.
std::string replaced(std::string bytes, const std::string& from, const std::string& to) {
    bytes.replace(bytes.find(from), from.size(), to);
    return bytes;
}

TEST_F(PdfDocsTest, DocumentsOpenOrAreRefusedWithTheirReason) {
    std::string three = makeFixturePdf(3);
    // The page edits replace text by text of the same length, padded with spaces, so the byte
    // offsets in the cross-reference table stay right and only the page is at fault. The
    // "badxref.pdf" edit puts a 1 before the offset, turning 900, say, into 1900. It may lengthen
    // the file because it comes after the objects.
    const OpenCase cases[] = {
        {"one.pdf", makeFixturePdf(1), nullptr, PDF_SOURCE_OK, 1, ""},
        {"seven.pdf", makeFixturePdf(7), nullptr, PDF_SOURCE_OK, 7, ""},
        {"none.pdf", makeFixturePdf(0), nullptr, PDF_SOURCE_OK, 0, ""},
        {"mixed.pdf", makeFixturePdf({{}, fixturePage(842, 595), fixturePage(420, 595, "", 90),
                                       fixturePage(612, 792, "", 270, 36, true)}), nullptr,
         PDF_SOURCE_OK, 4, ""},
        {"objstreams.pdf", three, "--object-streams=generate", PDF_SOURCE_OK, 3, ""},
        {"openable.pdf", three, "--encrypt '' owner 256", PDF_SOURCE_OK, 3, ""},
        {"truncated.pdf", truncated(three), nullptr, PDF_SOURCE_DAMAGED, 0, "damaged"},
        {"badxref.pdf", replaced(three, "startxref\n", "startxref\n1"), nullptr, PDF_SOURCE_DAMAGED, 0, "damaged"},
        {"fake.pdf", "%PDF-1.7\nnothing here but words\n", nullptr, PDF_SOURCE_NOT_PDF, 0, "not a PDF"},
        {"text.pdf", "Dear reader,\n%PDF-1.4\n", nullptr, PDF_SOURCE_NOT_PDF, 0, "not a PDF"},
        {"empty.pdf", "", nullptr, PDF_SOURCE_NOT_PDF, 0, "not a PDF"},
        {"locked.pdf", three, "--encrypt secret owner 256", PDF_SOURCE_PASSWORD, 0, "password"},
        {"noprint.pdf", three, "--encrypt '' owner 256 --print=none", PDF_SOURCE_NO_PRINT, 0, "printing"},
        {"nobox.pdf", replaced(three, "/MediaBox [0 0 612 792]", "/MediaBox [0 0 612   0]"), nullptr,
         PDF_SOURCE_BAD_PAGE, 0, "page 1 cannot be copied"},
        {"badcontents.pdf", replaced(three, "/Contents 6 0 R", "/Contents 6    "), nullptr, PDF_SOURCE_BAD_PAGE, 0,
         "page 2 cannot be copied"},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.qpdfArgs ? throughQpdf(c.name, c.bytes, c.qpdfArgs) : write(c.name, c.bytes);
        PdfSourceOpened opened = open(path);
        EXPECT_EQ(opened.fault, c.fault) << opened.reason;
        EXPECT_EQ(opened.pages, c.pages);
        EXPECT_NE(opened.reason.find(c.reason), std::string::npos) << opened.reason;
        // A source comes back exactly when there is no fault; a document without pages still
        // counts as opened.
        EXPECT_EQ(opened.source == nullptr, c.fault != PDF_SOURCE_OK);
        // Called for refused documents as well, where the source is null.
        docs->closeSource(opened.source);
    }
}

TEST_F(PdfDocsTest, ChosenPagesAndBlanksLandOnSheetsOfTheMediaInOrder) {
    // A portrait page, a landscape one, one rotated, one of two content streams.
    std::string first = write("a.pdf", makeFixturePdf({{}, fixturePage(842, 595, "Wide"), fixturePage(612, 792, "Turned", 90),
                                                       fixturePage(612, 792, "Split", 0, 0, true)}));
    std::string second = write("b.pdf", makeFixturePdf(2));
    PdfSourceOpened a = open(first), b = open(second);
    ASSERT_TRUE(a.source && b.source);
    std::string bytes;
    // The sheet size is given in points; 595.28 by 841.89 is A4, as pdfinfo names it below.
    PdfOutput* out = docs->startOutput(595.28, 841.89, toFile, &bytes);
    std::string reason;
    // Page numbers count from 0, so 3, 1, 0, 2 bring "Split", "Wide", "Page 1" and "Turned".
    for (std::int64_t page : {3, 1, 0, 2}) EXPECT_TRUE(docs->addPage(out, a.source, page, {}, reason)) << reason;
    docs->addBlankPage(out);
    EXPECT_TRUE(docs->addPage(out, b.source, 1, {36, true}, reason)) << reason;
    // `b` has pages 0 and 1 only. The refused page adds no sheet, so the count stays at 4 + 1 + 1
    // = 6, and the output can still be finished.
    EXPECT_FALSE(docs->addPage(out, b.source, 2, {}, reason));
    EXPECT_EQ(docs->outputPages(out), 6);
    ASSERT_TRUE(docs->finishOutput(out, reason)) << reason;
    docs->closeSource(a.source);
    docs->closeSource(b.source);
    std::string result = write("out.pdf", bytes);
    EXPECT_EQ(pageTexts(result, 6), (std::vector<std::string>{"Split", "Wide", "Page 1", "Turned", "", "Page 2"}));
    std::string info = run("pdfinfo -box -f 1 -l 6 '" + result + "'");
    EXPECT_NE(info.find("Pages:           6"), std::string::npos) << info;
    // Every sheet is the media, upright, whatever the page was.
    for (int i = 1; i <= 6; ++i) {
        // pdfinfo pads the page number to four places, so these four spaces fit numbers of one
        // digit only.
        std::string page = "Page    " + std::to_string(i);
        EXPECT_NE(info.find(page + " size:  595.28 x 841.89 pts (A4)"), std::string::npos) << info;
        // Holds for sheet 6 too, which was asked to be turned: the turn is made in the placed
        // content and not by a page rotation entry.
        EXPECT_NE(info.find(page + " rot:   0"), std::string::npos) << info;
        EXPECT_NE(info.find(page + " MediaBox:      0.00     0.00   595.28   841.89"), std::string::npos) << info;
    }
    // The copied pages stay text, and the output is whole by qpdf's reading too.
    EXPECT_EQ(run("qpdf --check '" + result + "' >/dev/null 2>&1; echo $?"), "0\n");
}

TEST_F(PdfDocsTest, ALongDocumentCopiesWholeOverSeveralReadingsOfIt) {
    // More pages than one reading of a document serves, so that its pages,
    // and the font they all share, are found again in later readings; as the
    // document is, with its objects in object streams, and encrypted.
    constexpr int kPages = 2100;
    std::string doc = makeFixturePdf(kPages);
    struct Case {
        const char* name;
        const char* qpdfArgs;
    } cases[] = {{"plain.pdf", nullptr}, {"objstreams.pdf", "--object-streams=generate"},
                 {"encrypted.pdf", "--encrypt '' owner 256"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfSourceOpened a = open(c.qpdfArgs ? throughQpdf(c.name, doc, c.qpdfArgs) : write(c.name, doc));
        ASSERT_TRUE(a.source) << a.reason;
        ASSERT_EQ(a.pages, kPages);
        std::string bytes;
        PdfOutput* out = docs->startOutput(612, 792, toFile, &bytes);
        std::string reason;
        // The even pages, then the odd ones last to first, as the two passes take them.
        std::vector<std::string> expected;
        // Takes indexes 1, 3, up to 2099, which carry the texts "Page 2" to "Page 2100". The loop
        // after it goes from 2098 down to 0, for "Page 2099" to "Page 1".
        for (int p = 1; p < kPages; p += 2) {
            // ASSERT stops at the first page that fails, where EXPECT could repeat the message up
            // to 2100 times.
            ASSERT_TRUE(docs->addPage(out, a.source, p, {}, reason)) << reason;
            expected.push_back("Page " + std::to_string(p + 1));
        }
        for (int p = kPages - 2; p >= 0; p -= 2) {
            ASSERT_TRUE(docs->addPage(out, a.source, p, {}, reason)) << reason;
            expected.push_back("Page " + std::to_string(p + 1));
        }
        ASSERT_TRUE(docs->finishOutput(out, reason)) << reason;
        docs->closeSource(a.source);
        std::string result = write(std::string("out-") + c.name, bytes);
        EXPECT_EQ(run("qpdf --check '" + result + "' >/dev/null 2>&1; echo $?"), "0\n");
        std::vector<std::string> texts;
        std::stringstream all(run("pdftotext -q '" + result + "' - 2>/dev/null"));
        // pdftotext ends a page with a form feed, so a single call serves the whole document here,
        // where pageTexts would start 2100 processes.
        for (std::string page; std::getline(all, page, '\f');) {
            while (!page.empty() && (page.back() == '\n' || page.back() == ' ')) page.pop_back();
            // An empty text is kept while pages are still due, so a page that came out blank shows
            // at its own place instead of shifting the rest. Once the count is reached, an empty
            // remainder after the last form feed is dropped.
            if (!page.empty() || texts.size() < expected.size()) texts.push_back(page);
        }
        EXPECT_EQ(texts, expected);
    }
}

TEST_F(PdfDocsTest, OutputsThatTakeTurnsWithOneDocumentEachGetWholePages) {
    // What one output has written is let go in the document's reading: the
    // other, and one made after it, read the document anew.
    PdfSourceOpened a = open(write("a.pdf", makeFixturePdf(6)));
    ASSERT_TRUE(a.source);
    std::string bytes[3];
    std::string reason;
    PdfOutput* fronts = docs->startOutput(612, 792, toFile, &bytes[0]);
    PdfOutput* backs = docs->startOutput(612, 792, toFile, &bytes[1]);
    // Even indexes go to `fronts` and odd ones to `backs`, so the two outputs alternate on one
    // source. Each has its own string as sink, which keeps their bytes apart.
    for (int p = 0; p < 6; ++p) ASSERT_TRUE(docs->addPage(p % 2 ? backs : fronts, a.source, p, {}, reason)) << reason;
    ASSERT_TRUE(docs->finishOutput(fronts, reason)) << reason;
    ASSERT_TRUE(docs->finishOutput(backs, reason)) << reason;
    PdfOutput* again = docs->startOutput(612, 792, toFile, &bytes[2]);
    // Both pages were already written to the earlier outputs, page 5 to `backs` and page 0 to
    // `fronts`, and both of those are finished by now.
    for (int p : {5, 0}) ASSERT_TRUE(docs->addPage(again, a.source, p, {}, reason)) << reason;
    ASSERT_TRUE(docs->finishOutput(again, reason)) << reason;
    docs->closeSource(a.source);
    EXPECT_EQ(pageTexts(write("f.pdf", bytes[0]), 3), (std::vector<std::string>{"Page 1", "Page 3", "Page 5"}));
    EXPECT_EQ(pageTexts(write("b.pdf", bytes[1]), 3), (std::vector<std::string>{"Page 2", "Page 4", "Page 6"}));
    EXPECT_EQ(pageTexts(write("g.pdf", bytes[2]), 2), (std::vector<std::string>{"Page 6", "Page 1"}));
}

TEST_F(PdfDocsTest, AFilledFormPrintsWithWhatItsFieldsShow) {
    FixturePage form = fixturePage(612, 792, "Form");
    form.annotation = "Filled in";
    PdfSourceOpened a = open(write("form.pdf", makeFixturePdf({form, fixturePage(612, 792, "Plain")})));
    ASSERT_TRUE(a.source) << a.reason;
    std::string bytes;
    PdfOutput* out = docs->startOutput(612, 792, toFile, &bytes);
    std::string reason;
    for (std::int64_t page : {0, 1}) ASSERT_TRUE(docs->addPage(out, a.source, page, {}, reason)) << reason;
    ASSERT_TRUE(docs->finishOutput(out, reason)) << reason;
    docs->closeSource(a.source);
    std::string result = write("out.pdf", bytes);
    std::vector<std::string> texts = pageTexts(result, 2);
    // Looks for the two texts separately, so their order and spacing on the page do not matter.
    EXPECT_NE(texts[0].find("Form"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("Filled in"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1], "Plain");
}

TEST_F(PdfDocsTest, AFailingSinkFailsTheDocument) {
    PdfSourceOpened a = open(write("a.pdf", makeFixturePdf(2)));
    ASSERT_TRUE(a.source);
    // A lambda without captures converts to the plain function pointer that startOutput takes. It
    // ignores its context, so nullptr will do.
    auto refuse = [](void*, const unsigned char*, std::size_t) { return false; };
    PdfOutput* out = docs->startOutput(612, 792, refuse, nullptr);
    std::string reason;
    // The result is left unchecked, since the refusal may show here or only later. What counts is
    // that finishOutput reports it.
    docs->addPage(out, a.source, 0, {}, reason);
    EXPECT_FALSE(docs->finishOutput(out, reason));
    EXPECT_EQ(reason, "the document could not be kept");
    docs->closeSource(a.source);
}

// One placement on a 612 by 792 sheet. `box` is x0 y0 x1 y1 in page units, and `unit` scales it:
// 306 by 396 with unit 2 fills the sheet.
struct FitCase {
    const char* name;
    double box[4];
    int rotate;
    double unit;
    PdfPlacement placement;
    double placed[4];    // where the page lands on a Letter sheet: x0 y0 x1 y1
    double topLeft[2];   // where the page's own top-left corner (as shown) lands
};

TEST(FitPdfPage, PagesKeepTheirSizeFitAndAreCentredOrTurned) {
    // A page is turned only if it does not fit as it is: 792 by 612 turns, 500 by 300 stays.
    // Tabloid fits neither way and shrinks by 792/1224 = 0.647 to a width of 512.47, leaving (612
    // - 512.47) / 2 = 49.76 at the left. The shift is added after centring, so A5 moves from 96 to
    // 132. Shifted Letter has 576 points of width left and shrinks by 576/612. Turning the sheet
    // comes last: 132 to 552 becomes 60 to 480.
    const FitCase cases[] = {
        {"letter", {0, 0, 612, 792}, 0, 1, {}, {0, 0, 612, 792}, {0, 792}},
        {"a5 centred, never enlarged", {0, 0, 420, 595}, 0, 1, {}, {96, 98.5, 516, 693.5}, {96, 693.5}},
        {"cropped", {100, 100, 300, 400}, 0, 1, {}, {206, 246, 406, 546}, {206, 546}},
        {"landscape turned to fit", {0, 0, 792, 612}, 0, 1, {}, {0, 0, 612, 792}, {0, 0}},
        {"rotated page set upright", {0, 0, 612, 792}, 90, 1, {}, {0, 0, 612, 792}, {0, 0}},
        {"upside down", {0, 0, 612, 792}, 180, 1, {}, {0, 0, 612, 792}, {0, 792}},
        {"small landscape kept", {0, 0, 500, 300}, 0, 1, {}, {56, 246, 556, 546}, {56, 546}},
        {"tabloid scaled, not turned", {0, 0, 792, 1224}, 0, 1, {}, {49.76, 0, 562.24, 792}, {49.76, 792}},
        {"user unit", {0, 0, 306, 396}, 0, 2, {}, {0, 0, 612, 792}, {0, 792}},
        {"shifted a5", {0, 0, 420, 595}, 0, 1, {36, false}, {132, 98.5, 552, 693.5}, {132, 693.5}},
        {"shifted letter shrinks", {0, 0, 612, 792}, 0, 1, {36, false}, {36, 23.29, 612, 768.71}, {36, 768.71}},
        {"turned sheet", {0, 0, 612, 792}, 0, 1, {0, true}, {0, 0, 612, 792}, {612, 0}},
        {"shifted then turned", {0, 0, 420, 595}, 0, 1, {36, true}, {60, 98.5, 480, 693.5}, {480, 98.5}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        PdfMatrix m = fitPdfPage(c.box, c.rotate, c.unit, 612, 792, c.placement);
        // Applies the matrix as PDF does, with `e` and `f` as the offset.
        auto map = [&](double x, double y) {
            return std::pair<double, double>{m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
        };
        // Starts from an inside-out box that the first corner replaces. Four corners are needed
        // because a turn changes which of them is lowest or leftmost.
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (double x : {c.box[0], c.box[2]})
            for (double y : {c.box[1], c.box[3]}) {
                auto [px, py] = map(x, y);
                x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
            }
        // The expected numbers are rounded to two decimals, hence the tolerance.
        EXPECT_NEAR(x0, c.placed[0], 0.01);
        EXPECT_NEAR(y0, c.placed[1], 0.01);
        EXPECT_NEAR(x1, c.placed[2], 0.01);
        EXPECT_NEAR(y1, c.placed[3], 0.01);
        // The page's top-left as shown: its own corner turned by /Rotate.
        double cx = c.box[0], cy = c.box[3];
        // /Rotate turns clockwise, so at 90 the page's lower left corner is shown at the top left,
        // and at 180 its lower right one. There is no branch for 270; a case with that angle would
        // need one.
        if (c.rotate == 90) cx = c.box[0], cy = c.box[1];
        if (c.rotate == 180) cx = c.box[2], cy = c.box[1];
        auto [tx, ty] = map(cx, cy);
        EXPECT_NEAR(tx, c.topLeft[0], 0.01);
        EXPECT_NEAR(ty, c.topLeft[1], 0.01);
    }
}

} // namespace
