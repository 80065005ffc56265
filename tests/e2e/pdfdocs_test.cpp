// PDF documents as input files on the real binary: their pages go through
// the same two passes as text, to pdf: targets, read back with poppler's
// tools; documents that cannot be read, and ports, are refused with reasons.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/pdf_support.h"
#include "tests/pdf_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

using PdfDocsRunTest = TerminalRunTest;

// "Name 1" to "Name n" on pages of US Letter, or of the given size.
std::string named(const std::string& name, int pages, double width = 612, double height = 792) {
    std::vector<FixturePage> list;
    for (int i = 1; i <= pages; ++i) list.push_back(fixturePage(width, height, name + " " + std::to_string(i)));
    return makeFixturePdf(list);
}

// A page's text as one line, for comparing the order of pages.
std::vector<std::string> pageLines(const std::string& path) {
    std::vector<std::string> pages = pdfPages(path);
    for (std::string& p : pages) {
        while (!p.empty() && p.back() == '\n') p.pop_back();
        for (char& c : p)
            if (c == '\n') c = '|';
    }
    return pages;
}

struct OrderCase {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> backs;  // empty with no backs file
    std::vector<std::string> fronts; // empty with no fronts file
};

TEST_F(PdfDocsRunTest, DocumentPagesGoToTheirSidesInTheOrderOfThePasses) {
    writeFile("one.pdf", named("One", 1));
    writeFile("two.pdf", named("Two", 2));
    writeFile("three.pdf", named("Three", 3));
    writeFile("seven.pdf", named("Seven", 7));
    writeFile("notes.txt", "notes first\n\fnotes second\n\fnotes third\n");
    const OrderCase cases[] = {
        {"one page", {"one.pdf"}, {""}, {"One 1"}},
        {"two pages", {"two.pdf"}, {"Two 2"}, {"Two 1"}},
        {"three pages", {"three.pdf"}, {"Three 2", ""}, {"Three 3", "Three 1"}},
        {"seven pages", {"seven.pdf"}, {"Seven 2", "Seven 4", "Seven 6", ""},
         {"Seven 7", "Seven 5", "Seven 3", "Seven 1"}},
        {"-n keeps reading order", {"-n", "three.pdf"}, {"Three 2", ""}, {"Three 1", "Three 3"}},
        {"mixed with text, each file on a new sheet", {"three.pdf", "notes.txt", "two.pdf", "one.pdf"},
         {"Three 2", "", "notes second", "", "Two 2", ""},
         {"One 1", "Two 1", "notes third", "notes first", "Three 3", "Three 1"}},
        {"--sheets counts a document's pages as sheets", {"--sheets=2-3", "seven.pdf"}, {"Seven 4", "Seven 6"},
         {"Seven 5", "Seven 3"}},
        {"--sheets over text and a document", {"--sheets=2-3", "-n", "notes.txt", "three.pdf"}, {"", "Three 2"},
         {"notes third", "Three 1"}},
        {"-ob", {"-ob", "notes.txt", "seven.pdf"}, {"notes second", "", "Seven 2", "Seven 4", "Seven 6", ""}, {}},
        {"-of", {"-of", "notes.txt", "seven.pdf"}, {},
         {"Seven 7", "Seven 5", "Seven 3", "Seven 1", "notes third", "notes first"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::remove("out-backs.pdf");
        std::remove("out-fronts.pdf");
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-h0");
        expectClosing(runPiped(args, "x", {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"}), "", c.label);
        EXPECT_EQ(fileExists("out-backs.pdf"), !c.backs.empty());
        EXPECT_EQ(fileExists("out-fronts.pdf"), !c.fronts.empty());
        if (!c.backs.empty()) {
            EXPECT_EQ(pageLines("out-backs.pdf"), c.backs);
        }
        if (!c.fronts.empty()) {
            EXPECT_EQ(pageLines("out-fronts.pdf"), c.fronts);
        }
        // Every sheet is the media, whatever the page was.
        for (const char* path : {"out-backs.pdf", "out-fronts.pdf"}) {
            if (!fileExists(path)) continue;
            std::string boxes = commandOutput(std::string("pdfinfo -box -f 1 -l 99 ") + path);
            for (std::size_t at = boxes.find("MediaBox:"); at != std::string::npos; at = boxes.find("MediaBox:", at + 1))
                EXPECT_EQ(boxes.substr(at, 46), "MediaBox:      0.00     0.00   595.28   841.89") << path;
        }
    }
}

// Where a word lies on its page: xMin, yMin, xMax, yMax in points from the
// top left, as pdftotext -bbox gives them.
std::vector<double> wordBox(const std::string& path, int page, const std::string& word) {
    std::string boxes = commandOutput("pdftotext -bbox -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                      " '" + path + "' - 2>/dev/null");
    std::size_t at = boxes.find(">" + word + "</word>");
    if (at == std::string::npos) return {};
    at = boxes.rfind("<word ", at);
    double x0, y0, x1, y1;
    if (std::sscanf(boxes.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1,
                    &y1) != 4)
        return {};
    return {x0, y0, x1, y1};
}

TEST_F(PdfDocsRunTest, MarginsShiftThePagesAndBlanksShiftTheFrontsOnly) {
    // An A5 page on A4 keeps its size, centred: its text starts at
    // (595.28 - 420) / 2 + 20 points from the left, then a tenth of an inch
    // further for each cell of -m, on both sides, and of -b, on the fronts.
    writeFile("a5.pdf", named("Small", 2, 420, 595));
    struct ShiftCase {
        std::vector<std::string> args;
        double front, back;
    };
    const double centred = (595.28 - 420) / 2 + 20;
    const ShiftCase cases[] = {
        {{}, centred, centred},
        {{"-m2"}, centred + 14.4, centred + 14.4},
        {{"-b3"}, centred + 21.6, centred},
        {{"-m2", "-b3"}, centred + 36, centred + 14.4},
    };
    for (const ShiftCase& c : cases) {
        std::string label = testing::PrintToString(c.args);
        std::vector<std::string> args = c.args;
        args.push_back("a5.pdf");
        expectClosing(runPiped(args, "x", {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"}), "", label);
        std::vector<double> front = wordBox("out-fronts.pdf", 1, "Small");
        std::vector<double> back = wordBox("out-backs.pdf", 1, "Small");
        ASSERT_EQ(front.size(), 4u) << label;
        ASSERT_EQ(back.size(), 4u) << label;
        EXPECT_NEAR(front[0], c.front, 0.5) << label;
        EXPECT_NEAR(back[0], c.back, 0.5) << label;
        // Not scaled: the same word is as high on both sides.
        EXPECT_NEAR(front[3] - front[1], back[3] - back[1], 0.01) << label;
    }
}

TEST_F(PdfDocsRunTest, PagesOfEverySizeAndTurnLandWholeOnTheSheet) {
    // Portrait, landscape, a page turned by /Rotate, one larger than the
    // sheet, one cropped, one of two content streams.
    writeFile("odd.pdf", makeFixturePdf({fixturePage(612, 792, "Upright"), fixturePage(842, 595, "Wide"),
                                         fixturePage(595, 842, "Rotated", 90), fixturePage(1191, 1684, "Huge"),
                                         fixturePage(595, 842, "Cropped", 0, 100), fixturePage(595, 842, "Split", 0, 0, true)}));
    expectClosing(runPiped({"-n", "odd.pdf"}, "x", {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"}), "");
    EXPECT_EQ(pageLines("out-fronts.pdf"), (std::vector<std::string>{"Upright", "Rotated", "Cropped"}));
    EXPECT_EQ(pageLines("out-backs.pdf"), (std::vector<std::string>{"Wide", "Huge", "Split"}));
    struct Placed {
        const char* path;
        int page;
        const char* word;
        bool across; // the word runs across the sheet, not along its height
    };
    const Placed placed[] = {
        {"out-fronts.pdf", 1, "Upright", true},
        // Shown landscape by /Rotate, so turned back to fit the portrait sheet.
        {"out-fronts.pdf", 2, "Rotated", true},
        {"out-fronts.pdf", 3, "Cropped", true},
        // A landscape page is turned a quarter rather than cut or shrunk.
        {"out-backs.pdf", 1, "Wide", false},
        {"out-backs.pdf", 2, "Huge", true},
        {"out-backs.pdf", 3, "Split", true},
    };
    for (const Placed& p : placed) {
        std::vector<double> box = wordBox(p.path, p.page, p.word);
        ASSERT_EQ(box.size(), 4u) << p.word;
        for (double v : box) EXPECT_TRUE(v >= 0 && v <= 842) << p.word;
        EXPECT_LE(box[2], 595.28) << p.word;
        EXPECT_EQ(box[2] - box[0] > box[3] - box[1], p.across) << p.word;
    }
    // The huge page is shrunk to fit: A2 on A4 at half its size, its word
    // at half its height of 24 points, where an A4 page keeps its own.
    std::vector<double> huge = wordBox("out-backs.pdf", 2, "Huge");
    std::vector<double> upright = wordBox("out-fronts.pdf", 1, "Upright");
    ASSERT_EQ(huge.size(), 4u);
    ASSERT_EQ(upright.size(), 4u);
    EXPECT_NEAR((huge[3] - huge[1]) / (upright[3] - upright[1]), 0.5, 0.02);
}

std::string throughQpdf(const std::string& bytes, const std::string& args, const std::string& out) {
    writeFile(out + ".in", bytes);
    std::string command = "qpdf " + args + " -- '" + out + ".in' '" + out + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::remove((out + ".in").c_str());
    return out;
}

TEST_F(PdfDocsRunTest, DocumentsThatCannotBeReadAreSkippedWithTheirReasonAndTheRestPrints) {
    std::string good = named("Good", 2);
    writeFile("truncated.pdf", good.substr(0, good.size() / 2));
    writeFile("fake.pdf", "%PDF-1.7\nthis only looks like one\n");
    writeFile("empty.pdf", makeFixturePdf(0));
    throughQpdf(good, "--encrypt secret owner 256", "locked.pdf");
    throughQpdf(good, "--encrypt '' owner 256 --print=none", "noprint.pdf");
    writeFile("good.pdf", good);
    // An object that is not where the cross-reference table says: the font,
    // which only the copy of a page would read.
    std::string off = good;
    std::size_t entry = off.find("\n", off.find("0000000000 65535 f")) + 1 + 2 * 20;
    off.replace(entry, 10, "0000000999");
    writeFile("offset.pdf", off);
    writeFile("notes.txt", "notes\n");
    // The first bytes as stored decide: text mode drops the carriage return.
    writeFile("cr.txt", "\r%PDF-1.4 is text\n");
    Headless h = runPiped({"truncated.pdf", "fake.pdf", "good.pdf", "empty.pdf", "locked.pdf", "noprint.pdf",
                           "offset.pdf", "notes.txt", "cr.txt"},
                          "x", {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"});
    for (const char* reason : {"truncated.pdf: skipped, it is damaged (", "fake.pdf: skipped, it is not a PDF document.",
                               "empty.pdf: skipped, it has no pages.", "locked.pdf: skipped, it needs a password.",
                               "noprint.pdf: skipped, its owner does not allow printing it.",
                               "offset.pdf: skipped, it is damaged ("})
        expectClosing(h, reason);
    EXPECT_EQ(pageLines("out-backs.pdf"), (std::vector<std::string>{"Good 2", "", ""}));
    EXPECT_EQ(pageLines("out-fronts.pdf"), (std::vector<std::string>{"%PDF-1.4 is text", "notes", "Good 1"}));
}

TEST_F(PdfDocsRunTest, TheCommandThatFinishesARunLeavesOutADocumentThatWasSkipped) {
    writeFile("a.txt", "a1\n\fa2\n\fa3\n");
    writeFile("c.txt", "c1\n");
    // Skipped for a reason that may go (its module missing, a download
    // not yet whole): once it prints, it would move every sheet after it.
    writeFile("b.pdf", "%PDF-1.4\nnot yet\n");
    Headless reference = runPiped({"-of", "a.txt", "c.txt"}, "", {"VERSALO_LPT1=pdf:ref.pdf"});
    ASSERT_EQ(reference.status, 0) << reference.out;
    Headless h = runPiped({"a.txt", "b.pdf", "c.txt"}, "\x1b", {"VERSALO_LPT1=pdf:out.pdf"});
    std::size_t at = h.out.find("To finish the work: ");
    ASSERT_NE(at, std::string::npos) << h.out;
    at += std::strlen("To finish the work: ");
    std::string command = h.out.substr(at, h.out.find('\n', at) - at);
    EXPECT_EQ(command.find("b.pdf"), std::string::npos) << command;
    writeFile("b.pdf", named("Mended", 2));
    std::string program = VERSALO_BINARY;
    commandOutput("PATH='" + program.substr(0, program.rfind('/')) + "':\"$PATH\" sh -c '" + command + " </dev/null'");
    EXPECT_EQ(pageLines("out-fronts.pdf"), pageLines("ref-fronts.pdf"));
}

// A trailer that counts one object too many, as an update appended to a
// file often leaves it, loses nothing: qpdf warns and reads every object.
TEST_F(PdfDocsRunTest, ADocumentWhoseTrailerMiscountsItsObjectsPrints) {
    std::string doc = named("Counted", 2);
    std::size_t size = doc.rfind("/Size ");
    ASSERT_NE(size, std::string::npos);
    std::size_t end = doc.find(' ', size + 6);
    doc.replace(size + 6, end - size - 6, std::to_string(std::stoi(doc.substr(size + 6)) + 1));
    writeFile("counted.pdf", doc);
    expectClosing(runPiped({"counted.pdf"}, "x", {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"}), "");
    EXPECT_EQ(pageLines("out-backs.pdf"), (std::vector<std::string>{"Counted 2"}));
    EXPECT_EQ(pageLines("out-fronts.pdf"), (std::vector<std::string>{"Counted 1"}));
}

// Resources that several pages reach, inherited from a node of the page
// tree or named by the page itself, are written once and drawn on each.
TEST_F(PdfDocsRunTest, ResourcesThatPagesShareThroughThePageTreeDrawEveryPage) {
    auto page = [](int parent, int contents, bool own) {
        return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R" + (own ? " /Resources 6 0 R" : "") +
               " /Contents " + std::to_string(contents) + " 0 R >>";
    };
    auto text = [](int n) {
        std::string shown = "BT /F1 24 Tf 20 752 Td (Shared " + std::to_string(n) + ") Tj ET";
        return "<< /Length " + std::to_string(shown.size()) + " >>\nstream\n" + shown + "\nendstream";
    };
    writeFile("tree.pdf",
              rawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /MediaBox [0 0 612 792] >>",
                      "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 9 0 R] /Count 2 /Resources 6 0 R >>",
                      "<< /Type /Pages /Parent 2 0 R /Kids [11 0 R 13 0 R] /Count 2 >>",
                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "<< /Font << /F1 5 0 R >> >>",
                      page(3, 8, false), text(1), page(3, 10, false), text(2), page(4, 12, true), text(3),
                      page(4, 14, true), text(4)}));
    expectClosing(runPiped({"tree.pdf"}, "x", {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"}), "");
    EXPECT_EQ(pageLines("out-backs.pdf"), (std::vector<std::string>{"Shared 2", "Shared 4"}));
    EXPECT_EQ(pageLines("out-fronts.pdf"), (std::vector<std::string>{"Shared 3", "Shared 1"}));
}

TEST_F(PdfDocsRunTest, APagesContentsThatAnotherPageDrawsAsAFormKeepsItsOwnBoxAndMatrixThere) {
    // Page 1 shows its stream whole; page 3 draws the same stream as a form,
    // moved 100 points right by its matrix and at half size.
    const std::string shown = "BT /F1 24 Tf 20 752 Td (Shared) Tj ET";
    const std::string drawer = "q 0.5 0 0 0.5 0 0 cm /X Do Q";
    const std::string resources = "/Resources << /Font << /F1 3 0 R >> /XObject << /X 4 0 R >> >>";
    writeFile("shared.pdf",
              rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [5 0 R 6 0 R 7 0 R] /Count 3 >>",
                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                      "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1 0 0 1 100 0] " + resources +
                          " /Length " + std::to_string(shown.size()) + " >>\nstream\n" + shown + "\nendstream",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [0 0 306 792] " + resources +
                          " /Contents 4 0 R >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " /Contents 8 0 R >>",
                      "<< /Length " + std::to_string(drawer.size()) + " >>\nstream\n" + drawer + "\nendstream"}));
    expectClosing(runPiped({"-of", "shared.pdf"}, "x", {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"}), "");
    ASSERT_EQ(pageLines("out-fronts.pdf"), (std::vector<std::string>{"Shared", "Shared"}));
    // Page 3 is a Letter page on A4, shrunk to the sheet's width.
    std::vector<double> drawn = wordBox("out-fronts.pdf", 1, "Shared");
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_NEAR(drawn[0], (100 + 20) * 0.5 * 595.28 / 612, 0.5);
    // Page 1 keeps its size, centred in its crop box.
    std::vector<double> shownBox = wordBox("out-fronts.pdf", 2, "Shared");
    ASSERT_EQ(shownBox.size(), 4u);
    EXPECT_NEAR(shownBox[0], (595.28 - 306) / 2 + 20, 0.5);
}

// What viewers print of odd but readable documents prints here too: each
// was skipped as 'damaged', or printed without its fields' values.
TEST_F(PdfDocsRunTest, OddButReadablePageTreesStreamsAndFormsPrintAsViewersShowThem) {
    auto text = [](const std::string& shown) {
        std::string drawn = "BT /F1 24 Tf 20 752 Td (" + shown + ") Tj ET";
        return "<< /Length " + std::to_string(drawn.size()) + " >>\nstream\n" + drawn + "\nendstream";
    };
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                             ">> >> /Contents ";
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    // The page tree names page 4 twice: each listing is a page.
    writeFile("twice.pdf", rawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [4 0 R 5 0 R 4 0 R] /Count 3 >>", font,
                                   page + "6 0 R >>", page + "7 0 R >>", text("Once"), text("Between")}));
    // A text field with its value and no appearance, which the form asks the
    // reader to draw (as form fillers that leave the drawing to viewers write
    // it), and the same where the form does not ask, which viewers draw too.
    auto form = [&](const std::string& asks) {
        return rawPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] " + asks +
                           "/DR << /Font << /Helv 3 0 R >> >> /DA (/Helv 12 Tf 0 g) >> >>",
                       "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", font, page + "6 0 R /Annots [5 0 R] >>",
                       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Filled in) /Rect [72 500 300 530] /F 4 "
                       "/P 4 0 R /DA (/Helv 14 Tf 0 g) >>",
                       text("Form")});
    };
    writeFile("form.pdf", form("/NeedAppearances true "));
    writeFile("lookless.pdf", form(""));
    // A page tree whose node and pages have no /Type, as some writers leave them.
    std::string untyped = page.substr(0, 3) + page.substr(page.find("/Parent"));
    writeFile("untyped.pdf", rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Kids [4 0 R 5 0 R] /Count 2 >>", font,
                                     untyped + "6 0 R >>", untyped + "7 0 R >>", text("Untyped 1"),
                                     text("Untyped 2")}));
    // Streams whose data follows a carriage return alone, and blanks.
    auto ending = [](const std::string& shown, const std::string& end) {
        std::string drawn = "BT /F1 24 Tf 20 752 Td (" + shown + ") Tj ET";
        return "<< /Length " + std::to_string(drawn.size()) + " >>\nstream" + end + drawn + "\nendstream";
    };
    writeFile("ends.pdf", rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>",
                                  font, page + "6 0 R >>", page + "7 0 R >>", ending("Ends 1", "\r"),
                                  ending("Ends 2", "  \r\n")}));
    expectClosing(runPiped({"twice.pdf", "form.pdf", "untyped.pdf", "ends.pdf", "lookless.pdf"}, "x",
                           {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"}),
                  "");
    EXPECT_EQ(pageLines("out-backs.pdf"), (std::vector<std::string>{"Between", "", "", "Untyped 2", "Ends 2", ""}));
    std::vector<std::string> fronts = pageLines("out-fronts.pdf");
    ASSERT_EQ(fronts.size(), 6u);
    for (std::size_t i : {0u, 3u}) {
        EXPECT_EQ(fronts[i].substr(0, 4), "Form") << i;
        EXPECT_NE(fronts[i].find("Filled in"), std::string::npos) << i << ": " << fronts[i];
    }
    EXPECT_EQ(fronts[1], "Ends 1");
    EXPECT_EQ(fronts[2], "Untyped 1");
    EXPECT_EQ(fronts[4], "Once");
    EXPECT_EQ(fronts[5], "Once");
}

// Layers that a document keeps off when it prints stay off on the sheet:
// the pass's document had no configuration of layers, so every one showed.
TEST_F(PdfDocsRunTest, LayersThatADocumentHidesWhenItPrintsStayHidden) {
    auto document = [](const std::string& configuration) {
        const std::string shown = "BT /F1 24 Tf 20 752 Td (Always) Tj ET /OC /a BDC BT /F1 24 Tf 20 652 Td (First) Tj "
                                  "ET EMC /OC /b BDC BT /F1 24 Tf 20 552 Td (Second) Tj ET EMC";
        return rawPdf({"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R 5 0 R] /D " + configuration +
                           " >> >>",
                       "<< /Type /Pages /Kids [6 0 R] /Count 1 >>",
                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "<< /Type /OCG /Name (First) >>",
                       "<< /Type /OCG /Name (Second) /Usage << /Print << /PrintState /OFF >> >> >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                       "/Properties << /a 4 0 R /b 5 0 R >> >> /Contents 7 0 R >>",
                       "<< /Length " + std::to_string(shown.size()) + " >>\nstream\n" + shown + "\nendstream"});
    };
    // Off by name; off for printing by its use; on by name where all are off but those named.
    writeFile("off.pdf", document("<< /OFF [4 0 R] >>"));
    writeFile("printing.pdf", document("<< /AS [<< /Event /Print /OCGs [5 0 R] /Category [/Print] >>] >>"));
    writeFile("named.pdf", document("<< /BaseState /OFF /ON [5 0 R] >>"));
    expectClosing(runPiped({"-of", "off.pdf", "printing.pdf", "named.pdf"}, "x", {"VERSALO_LPT1=pdf:out.pdf"}), "");
    std::vector<std::string> fronts = pageLines("out-fronts.pdf");
    ASSERT_EQ(fronts.size(), 3u);
    const std::vector<std::vector<std::string>> shown = {{"Always", "Second"}, {"Always", "First"}, {"Always", "Second"}};
    for (std::size_t i = 0; i < 3; ++i) {
        for (const char* line : {"Always", "First", "Second"}) {
            bool expected = std::find(shown[i].begin(), shown[i].end(), line) != shown[i].end();
            EXPECT_EQ(fronts[i].find(line) != std::string::npos, expected) << i << " " << line << ": " << fronts[i];
        }
    }
}

// A stream whose /Length is wrong is read as viewers and qpdf read it, to
// its endstream, where it made its document 'damaged' and skipped it.
TEST_F(PdfDocsRunTest, AStreamWhoseLengthIsWrongPrints) {
    const std::string shown = "BT /F1 24 Tf 20 752 Td (Lengths) Tj ET";
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                             ">> >> /Contents ";
    writeFile("notes.txt", "notes\n");
    for (const char* length : {"99", "9"}) {
        writeFile("length.pdf", rawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", page + "6 0 R >>",
                                        page + "7 0 R >>",
                                        "<< /Length " + std::string(length) + " >>\nstream\n" + shown + "\nendstream",
                                        "<< /Length 0 >>\nstream\n\nendstream"}));
        expectClosing(runPiped({"length.pdf", "notes.txt"}, "x", {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"}), "",
                      length);
        EXPECT_EQ(pageLines("out-fronts.pdf"), (std::vector<std::string>{"notes", "Lengths"})) << length;
    }
}

// A page whose contents are several streams has them decoded and joined
// into one as the pass is written: one that does not decode refuses its
// document as it is opened, where it had lost the pass of every file.
TEST_F(PdfDocsRunTest, APageWhoseContentsDoNotDecodeRefusesItsDocumentAndTheRestPrints) {
    struct PartCase {
        const char* label;
        std::string part; // the second of the page's content streams
    };
    const PartCase cases[] = {
        {"damaged", "<< /Length 17 /Filter /FlateDecode >>\nstream\nnot flate at all!\nendstream"},
        {"unknown", "<< /Length 15 /Filter /FooDecode >>\nstream\n(Unknown) Tj ET\nendstream"},
    };
    writeFile("notes.txt", "notes\n");
    for (const PartCase& c : cases) {
        std::string name = std::string(c.label) + ".pdf";
        writeFile(name, rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [6 0 R] /Count 1 >>",
                                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                "<< /Length 22 >>\nstream\nBT /F1 24 Tf 20 752 Td\nendstream", c.part,
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 "
                                "0 R >> >> /Contents [4 0 R 5 0 R] >>"}));
        Headless h = runPiped({"notes.txt", name}, "x", {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"});
        expectClosing(h, name + ": skipped, page 1 cannot be copied.", c.label);
        EXPECT_EQ(pageLines("out-fronts.pdf"), std::vector<std::string>{"notes"}) << c.label;
    }
}

TEST_F(PdfDocsRunTest, ADocumentCutShortUnderTheRunLosesThePassItWasToFillNotItsPages) {
    // The pages' streams are read as a pass is written: a document emptied
    // by another program at the prompt has nothing left for the fronts
    // (enough of them that they were not all read ahead with the backs: a
    // reading keeps the last 64 KB that it read).
    writeFile("doc.pdf", named("Doc", 1000));
    auto run = start({"doc.pdf"}, {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    ASSERT_EQ(::truncate("doc.pdf", 0), 0);
    run->send("k");
    expectGivenBack(*run);
    std::string closing = run->screen();
    closing.erase(std::remove(closing.begin(), closing.end(), '\n'), closing.end());
    EXPECT_NE(closing.find("Error writing out-fronts.pdf: a document could not be read whole ("), std::string::npos)
        << run->screen();
    // Blank sheets in place of its pages are no fronts at all.
    EXPECT_FALSE(fileExists("out-fronts.pdf"));
    std::vector<std::string> backs = pageLines("out-backs.pdf");
    ASSERT_EQ(backs.size(), 500u);
    EXPECT_EQ(backs.front(), "Doc 2");
    EXPECT_EQ(backs.back(), "Doc 1000");
}

TEST_F(PdfDocsRunTest, AStopSignalWhileAPassJoinsADocumentsPagesLeavesNoHalfDocument) {
    // Thousands of pages take a while to join: the stop is seen between
    // them, and what was written of the pass goes with its file. The pages
    // are joined into the pass's file once its drawn pages are done, so the
    // stop comes once the file being written holds some of them.
    writeFile("big.pdf", named("Big", 8000));
    auto run = start({"-ob", "big.pdf"}, {"VERSALO_LPT1=pdf:out.pdf", "PAPERSIZE=a4"});
    bool joining = false;
    for (auto until = std::chrono::steady_clock::now() + 20s; !joining && std::chrono::steady_clock::now() < until;) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.path().filename().string().rfind(".out-backs.pdf.", 0) == 0 && entry.file_size(ec) >= 64 * 1024)
                joining = true;
        if (!joining) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(joining) << run->screen();
    run->signal(SIGTERM);
    expectGivenBack(*run, 128 + SIGTERM);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"big.pdf"});
}

TEST_F(PdfDocsRunTest, APortRefusesADocumentAndPrintsTheOtherFiles) {
    writeFile("report.pdf", named("Report", 2));
    writeFile("notes.txt", "notes\n");
    Headless h = runPiped({"-h0", "-f0", "report.pdf", "notes.txt"}, "x", {"VERSALO_LPT1=out.prn"});
    expectClosing(h, "report.pdf: PDF documents print only on a cups: or pdf: target.");
    // The text alone reached the port: its page and its blank back.
    std::string printed = readFile("out.prn");
    EXPECT_NE(printed.find("notes"), std::string::npos);
    EXPECT_EQ(printed.find("PDF"), std::string::npos);
    EXPECT_EQ(printed.find("Report"), std::string::npos);
    // With nothing else, nothing is printed, and the run says so.
    Headless alone = runPiped({"report.pdf"}, "x", {"VERSALO_LPT1=out.prn"});
    expectClosing(alone, "report.pdf: PDF documents print only on a cups: or pdf: target.\nNothing was printed.\n");
}

TEST_F(PdfDocsRunTest, TheScreenCountsADocumentsPagesAndSaysOnceThatTextSettingsDoNotApply) {
    writeFile("a.txt", "a\n");
    writeFile("seven.pdf", named("Seven", 7));
    // Six short files first, so that the lines of interest stand below the
    // offline box of a PDF file that cannot be written.
    std::vector<std::string> args(6, "a.txt");
    args.insert(args.end(), {"-l50", "-c", "seven.pdf"});
    auto run = start(args, {"VERSALO_LPT1=pdf:nowhere/out.pdf"});
    ASSERT_TRUE(run->waitForText(kOffline));
    EXPECT_EQ(run->row(16), "║File     seven.pdf:    Processing Page   7, Line   0" + std::string(26, ' ') + "║")
        << run->screen();
    EXPECT_EQ(run->row(17), "║seven.pdf: -l, -h, -f and -c do not apply to a PDF document." + std::string(18, ' ') + "║")
        << run->screen();
    // Six pages of text with their blank backs, and seven pages and a blank back.
    EXPECT_TRUE(run->row(9).ends_with("es:  20 ──╢")) << run->row(9);
    run->send("\x1b");
    expectGivenBack(*run);
}

TEST_F(PdfDocsRunTest, TheSheetMapCountsADocumentsPagesAsARunPrintsThem) {
    writeFile("three.pdf", named("Three", 3));
    writeFile("notes.txt", "notes first\n\fnotes second\n");
    Headless h = runHeadless({"--map", "three.pdf", "notes.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
    expectClosing(h, "Sheet 1: front three.pdf page 1, back three.pdf page 2\n"
                     "Sheet 2: front three.pdf page 3, back blank\n"
                     "Sheet 3: front notes.txt page 1, back notes.txt page 2\n"
                     "Totals: 3 sheets, 5 pages, 1 blank back.\n");
    // A port would refuse the document, and the map says so.
    h = runHeadless({"--map", "three.pdf", "notes.txt"}, {"VERSALO_LPT1=out.prn"});
    expectClosing(h, "Sheet 1: front notes.txt page 1, back notes.txt page 2\nTotals: 1 sheet, 2 pages, 0 blank backs.\n"
                     "three.pdf: PDF documents print only on a cups: or pdf: target.\n");
}

} // namespace
