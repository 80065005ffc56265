// The pdf: target on the real binary: each pass a PDF whose pages are the
// side file's pages, read back with poppler's tools.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/pdf_support.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using PdfTest = TerminalRunTest;

std::string numbered(const std::string& prefix, int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += prefix + std::to_string(i) + "\n";
    return out;
}

std::vector<std::string> dirNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).find(".pdf") != std::string::npos)
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(PdfTest, EachPassIsAPdfOfExactlyItsSideFilesPages) {
    // one.txt is split at its form feeds; its first page fills the page
    // exactly, which on text/plain queues costs a blank sheet. two.txt is
    // paginated at 66 lines. Both have three pages, so each gets a blank back.
    const std::string one1 = numbered("one, first page, line ", 1, 66);
    const std::string one2 = "one, second page\n   indented by three\n\tafter a tab\n";
    const std::string one3 = "one, third page: d\xC3\xA9j\xC3\xA0 vu \xE2\x80\x93 \xE2\x98\xBA\n";
    std::string two = numbered("two, line ", 1, 140);
    // Code page 437 box drawing on a line of its own, and on one with a Latin-1 byte.
    two.replace(two.find("two, line 70\n"), 13, "\xC9\xCD\xCD\xBB line 70\n");
    two.replace(two.find("two, line 139\n"), 14, "\xBA caf\x82 \xBA\n");
    writeFile("one.txt", one1 + "\f" + one2 + "\f" + one3);
    writeFile("two.txt", two);
    auto run = start({"-h0", "-f0", "-b3", "one.txt", "two.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    // The backs are in place before the operator turns the stack; the
    // fronts are not written yet.
    EXPECT_TRUE(fileExists("out-backs.pdf"));
    EXPECT_FALSE(fileExists("out-fronts.pdf"));
    run->send("k");
    expectGivenBack(*run);

    auto lines = [&](int from, int to) {
        std::string out;
        std::size_t at = 0;
        for (int i = 1; i < from; ++i) at = two.find('\n', at) + 1;
        for (int i = from; i <= to; ++i) {
            std::size_t end = two.find('\n', at) + 1;
            out += two.substr(at, end - at);
            at = end;
        }
        return out;
    };
    // Code page 437 as Unicode, as the reader gives it back.
    auto unicode = [](std::string s) {
        for (auto [from, to] : {std::pair<std::string, std::string>{"\xC9", "╔"}, {"\xCD", "═"}, {"\xBB", "╗"},
                                {"\xBA", "║"}, {"\x82", "é"}})
            for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
        return s;
    };
    const std::string one2Read = "one, second page\n   indented by three\n        after a tab\n";
    const std::vector<std::string> backs = {one2Read, "", unicode(lines(67, 132)), ""};
    const std::vector<std::string> fronts = {unicode(lines(133, 140)), unicode(lines(1, 66)), plainPage(one3),
                                             plainPage(one1)};
    EXPECT_EQ(pdfInfo("out-backs.pdf", "Pages"), "4");
    EXPECT_EQ(pdfInfo("out-fronts.pdf", "Pages"), "4");
    EXPECT_EQ(pdfPages("out-backs.pdf"), backs);
    EXPECT_EQ(pdfPages("out-fronts.pdf"), fronts);
    EXPECT_EQ(pdfInfo("out-backs.pdf", "Page size"), pdfInfo("out-fronts.pdf", "Page size"));
    std::vector<std::string> heights = pdfWordHeights("out-backs.pdf");
    EXPECT_EQ(heights.size(), 1u);
    EXPECT_EQ(heights, pdfWordHeights("out-fronts.pdf"));
    EXPECT_EQ(dirNames(dir), (std::vector<std::string>{"one.txt", "out-backs.pdf", "out-fronts.pdf", "two.txt"}));
}

TEST_F(PdfTest, EachPassIsAFileThatLooksLikeAPdf) {
    writeFile("doc.txt", "front\n\fback\n");
    struct NameCase {
        std::string target, backs, fronts;
    };
    const NameCase cases[] = {
        {"noext", "noext-backs.pdf", "noext-fronts.pdf"},
        {".pdf", "backs.pdf", "fronts.pdf"},
        {"out.tar.gz", "out.tar.gz-backs.pdf", "out.tar.gz-fronts.pdf"},
        // As long as a name may be: the file written first under a temporary
        // name of its own must not be longer.
        {std::string(244, 'n') + ".pdf", std::string(244, 'n') + "-backs.pdf", std::string(244, 'n') + "-fronts.pdf"},
    };
    for (const NameCase& c : cases) {
        expectClosing(runPiped({"doc.txt"}, "k", {"VERSALO_LPT1=pdf:" + c.target}), "", c.target);
        std::vector<std::string> expected{c.backs, "doc.txt", c.fronts};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dirNames(dir), expected) << c.target;
        EXPECT_EQ(pdfPages(c.fronts), std::vector<std::string>{"front\n"}) << c.target;
        std::remove(c.backs.c_str());
        std::remove(c.fronts.c_str());
    }
}

TEST_F(PdfTest, PagesAreOnTheSystemsPaperAsLibpaperFindsIt) {
    writeFile("doc.txt", "back\n");
    writeFile("legal.conf", "# the paper of this machine\nlegal\n");
    struct PaperCase {
        std::vector<std::string> env;
        std::string size;
        std::string said; // "" for nothing said of the paper
    };
    const PaperCase cases[] = {
        {{"PAPERSIZE=letter", "PAPERCONF=legal.conf"}, "612 x 792 ", ""},
        {{"PAPERSIZE=A5", "PAPERCONF=legal.conf"}, "419.53 x 595.28 ", ""},
        {{"PAPERSIZE=", "PAPERCONF=legal.conf"}, "612 x 1008 ", ""},
        // A name mistyped is no reason to stop, but the user should know.
        {{"PAPERSIZE=leter", "PAPERCONF=legal.conf"}, "595.28 x 841.89 ",
         "Paper \"leter\" is not known: the pages are on A4.\n"},
    };
    for (const PaperCase& c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back("VERSALO_LPT1=pdf:out.pdf");
        Headless h = runHeadless({"-ob", "doc.txt"}, env);
        expectClosing(h, c.said, c.env[0]);
        if (c.said.empty()) {
            EXPECT_EQ(h.out.find("is not known"), std::string::npos) << h.out;
        }
        EXPECT_EQ(pdfInfo("out-backs.pdf", "Page size").substr(0, c.size.size()), c.size) << c.env[0];
    }
}

TEST_F(PdfTest, APaperFileThatIsNoRegularFileIsPassedOverAtOnce) {
    writeFile("doc.txt", "back\n");
    ASSERT_EQ(::mkfifo("paper.fifo", 0600), 0);
    // The paper that is found when there is no paper file at all.
    expectClosing(runHeadless({"-ob", "doc.txt"}, {"PAPERSIZE=", "PAPERCONF=none.conf", "VERSALO_LPT1=pdf:none.pdf"}),
                  "");
    const std::string size = pdfInfo("none-backs.pdf", "Page size");
    ASSERT_FALSE(size.empty());
    // A FIFO that no one writes to held the run before its first page.
    auto run = start({"-ob", "doc.txt"}, {"PAPERSIZE=", "PAPERCONF=paper.fifo", "VERSALO_LPT1=pdf:out.pdf"});
    expectGivenBack(*run);
    EXPECT_EQ(pdfInfo("out-backs.pdf", "Page size"), size);
}

TEST_F(PdfTest, ARunInBatchesWritesAllItsSheetsIntoTheFilesOfItsTwoPasses) {
    // Each batch's passes wrote the same two files, over the batch before.
    writeFile("doc.txt", "p1\n\fp2\n\fp3\n\fp4\n");
    auto run = start({"--batch=1", "doc.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    run->send("k");
    expectGivenBack(*run);
    EXPECT_NE(run->screen().find("A PDF file takes the whole run at once: --batch is not used."), std::string::npos)
        << run->screen();
    EXPECT_EQ(pdfPages("out-backs.pdf"), (std::vector<std::string>{"p2\n", "p4\n"}));
    EXPECT_EQ(pdfPages("out-fronts.pdf"), (std::vector<std::string>{"p3\n", "p1\n"}));
}

TEST_F(PdfTest, AWrittenPdfHasTheModeTheUmaskGivesWhileTheSideFilesStayPrivate) {
    writeFile("doc.txt", "front\n\fback\n");
    auto mode = [](const char* path) {
        struct stat st {};
        return ::stat(path, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    mode_t saved = ::umask(022);
    auto run = start({"doc.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
    ::umask(saved);
    ASSERT_TRUE(run->waitForText(kPrompt));
    EXPECT_EQ(mode("out-backs.pdf"), 0644);
    int sideFiles = 0;
    for (const char* name : {"VSLFRONT.TMP", "VSLBACK.TMP", "VSLRFRNT.TMP"}) {
        if (!fileExists(name)) continue;
        ++sideFiles;
        EXPECT_EQ(mode(name), 0600) << name;
    }
    EXPECT_GT(sideFiles, 0);
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(mode("out-fronts.pdf"), 0644);

    for (mode_t mask : {027, 077}) {
        saved = ::umask(mask);
        Headless h = runHeadless({"-of", "doc.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
        ::umask(saved);
        expectClosing(h, "");
        EXPECT_EQ(mode("out-fronts.pdf"), 0666 & ~static_cast<int>(mask)) << mask;
    }
}

TEST_F(PdfTest, LinesThatAreNotUtf8AreReadInTheCodePageTheUserNames) {
    // One line in a single-byte code page, one in UTF-8, which no code page changes.
    const std::string text = "caf\xE9\x80 \xA4 \xBD\nna\xC3\xAFve\n";
    writeFile("doc.txt", text);
    struct CodePageCase {
        std::string option, line;
    };
    const CodePageCase cases[] = {
        {"", "cafΘÇ ñ ╜"},
        {"--codepage=437", "cafΘÇ ñ ╜"},
        {"--codepage=IBM850", "cafÚÇ ñ ¢"},
        {"--codepage=1252", "café€ ¤ ½"},
        {"--codepage=CP1252", "café€ ¤ ½"},
        // 0x80 is a control code there: it prints nothing.
        {"--codepage=8859-1", "café ¤ ½"},
        {"--codepage=latin1", "café ¤ ½"},
        {"--codepage=ISO-8859-15", "café € œ"},
    };
    for (const CodePageCase& c : cases) {
        std::vector<std::string> args{"-of", "doc.txt"};
        if (!c.option.empty()) args.insert(args.begin(), c.option);
        expectClosing(runHeadless(args, {"VERSALO_LPT1=pdf:out.pdf"}), "", c.option);
        EXPECT_EQ(pdfPages("out-fronts.pdf"), std::vector<std::string>{c.line + "\nna\u00EFve\n"}) << c.option;
    }
    // A port gets the bytes as they are.
    expectClosing(runHeadless({"--codepage=1252", "-h0", "-f0", "-c", "-of", "doc.txt"}), "");
    EXPECT_EQ(printed(), text + "\f");
    // A code page the program does not know prints nothing and says which it knows.
    std::remove("out.prn");
    Headless h = runHeadless({"--codepage=koi8-r", "-of", "doc.txt"});
    EXPECT_NE(h.out.find("Code page should be one of the following:"), std::string::npos) << h.out;
    EXPECT_FALSE(fileExists("out.prn"));
}

TEST_F(PdfTest, CarriageReturnsChangeNothingAndLinesTooLongForTheSmallestFontAreCut) {
    writeFile("doc.txt", "a short line\n" + std::string(600, 'x') + "END\n");
    Headless with = runHeadless({"-of", "doc.txt"}, {"VERSALO_LPT1=pdf:with.pdf"});
    Headless without = runHeadless({"-of", "-c", "doc.txt"}, {"VERSALO_LPT1=pdf:without.pdf"});
    expectClosing(with, " columns are cut at the right edge.");
    expectClosing(without, " columns are cut at the right edge.");
    std::vector<std::string> pages = pdfPages("with-fronts.pdf");
    EXPECT_EQ(pages, pdfPages("without-fronts.pdf"));
    ASSERT_EQ(pages.size(), 1u);
    // The cut is where the closing text says it is.
    int columns = 0;
    std::size_t said = with.out.find("Lines longer than ");
    ASSERT_NE(said, std::string::npos);
    columns = std::atoi(with.out.c_str() + said + std::strlen("Lines longer than "));
    EXPECT_GT(columns, 80);
    EXPECT_EQ(pages[0], "a short line\n" + std::string(static_cast<std::size_t>(columns), 'x') + "\n");
}

TEST_F(PdfTest, AnAbortedPassLeavesNoHalfFileAndKeepsTheOlderOne) {
    std::string big;
    for (int page = 0; page < 12000; ++page) big += numbered("a line of a long job ", 1, 60) + "\f";
    writeFile("big.txt", big);
    writeFile("out-backs.pdf", "older backs");
    writeFile("out-fronts.pdf", "older fronts");
    auto run = start({"big.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
    ASSERT_TRUE(run->waitForText("Writing the backs to out-backs.pdf.", 20s));
    run->send("\x1b");
    expectGivenBack(*run);
    EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
    EXPECT_EQ(readFile("out-backs.pdf"), "older backs");
    EXPECT_EQ(readFile("out-fronts.pdf"), "older fronts");
    EXPECT_EQ(dirNames(dir), (std::vector<std::string>{"big.txt", "out-backs.pdf", "out-fronts.pdf"}));
}

TEST_F(PdfTest, APassThatDidNotPrintTakesTheOlderFileOfItsSideAwayAndTheRunSaysWhereItsPagesAre) {
    writeFile("doc.txt", "front\n\fback\n");
    auto older = [&] {
        writeFile("out-backs.pdf", "older backs");
        writeFile("out-fronts.pdf", "older fronts");
    };
    auto isPdf = [&](const char* name) { return readFile(name).rfind("%PDF-", 0) == 0; };
    const std::vector<std::string> both{"doc.txt", "out-backs.pdf", "out-fronts.pdf"};
    // The closing text as written, its lines wrapped at the terminal's edge.
    auto closing = [](const PtyRun& r) {
        std::string text = r.screen();
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        return text;
    };

    // ESC at the prompt: the new backs, and no older fronts beside them.
    older();
    auto run = start({"doc.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    run->send("\x1b");
    expectGivenBack(*run);
    EXPECT_NE(closing(*run).find("The pages of this run are in out-backs.pdf alone; the older out-fronts.pdf was "
                                 "deleted."),
              std::string::npos)
        << run->screen();
    EXPECT_EQ(dirNames(dir), (std::vector<std::string>{"doc.txt", "out-backs.pdf"}));
    EXPECT_TRUE(isPdf("out-backs.pdf"));

    // What is not a file the run could have written stays, and the run says it is not this run's.
    ASSERT_EQ(::mkdir("out-fronts.pdf", 0700), 0);
    run = start({"doc.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    run->send("\x1b");
    expectGivenBack(*run);
    EXPECT_NE(closing(*run).find("The pages of this run are in out-backs.pdf alone; out-fronts.pdf is not from this "
                                 "run."),
              std::string::npos)
        << run->screen();
    EXPECT_EQ(dirNames(dir), both);
    ::rmdir("out-fronts.pdf");

    // Nor is a file of another user's, where root, or a user of a shared
    // directory, could take it away.
    if (::geteuid() == 0) {
        writeFile("out-fronts.pdf", "another user's fronts");
        ASSERT_EQ(::chown("out-fronts.pdf", 65534, 65534), 0);
        run = start({"doc.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
        ASSERT_TRUE(run->waitForText(kPrompt));
        run->send("\x1b");
        expectGivenBack(*run);
        EXPECT_NE(closing(*run).find("out-fronts.pdf is not from this run."), std::string::npos) << run->screen();
        EXPECT_EQ(readFile("out-fronts.pdf"), "another user's fronts");
        std::remove("out-fronts.pdf");
    }

    // Only the backs asked for: the older fronts may still be their partner.
    // Both passes printed: both files are new. Neither says anything of the files.
    struct KeptCase {
        std::vector<std::string> args;
        std::string keys;
    };
    const KeptCase kept[] = {{{"-ob", "doc.txt"}, ""}, {{"doc.txt"}, "k"}};
    for (const KeptCase& c : kept) {
        older();
        Headless h = runPiped(c.args, c.keys, {"VERSALO_LPT1=pdf:out.pdf"});
        expectClosing(h, "", c.args[0]);
        EXPECT_EQ(h.out.find("The pages of this run"), std::string::npos) << h.out;
        EXPECT_EQ(dirNames(dir), both) << c.args[0];
        EXPECT_TRUE(isPdf("out-backs.pdf")) << c.args[0];
        EXPECT_EQ(isPdf("out-fronts.pdf"), c.keys == "k") << c.args[0];
    }
}

TEST_F(PdfTest, ADirectoryThatCannotBeWrittenIsAnOfflinePrinterAndTheRunSaysWhy) {
    writeFile("doc.txt", "front\n\fback\n");
    ASSERT_EQ(::chmod("doc.txt", 0644), 0);
    ASSERT_EQ(::mkdir("out", 0555), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    Headless h = runHeadless({"doc.txt"}, {"VERSALO_LPT1=pdf:out/x.pdf"}, true);
    ::chmod(dir.c_str(), 0700);
    ::chmod("out", 0700);
    // No terminal: the box's key read ends in ESC, and the run says why it
    // printed nothing, in one line that blames the directory.
    expectClosing(h, "\nCannot write x-backs.pdf in out: Permission denied\n");
    EXPECT_EQ(dirNames(dir + "/out"), std::vector<std::string>{});
}

TEST_F(PdfTest, APathThatNamesNoFileIsAPrinterThatCannotBeOpened) {
    writeFile("doc.txt", "front\n\fback\n");
    ASSERT_EQ(::mkdir("o", 0700), 0);
    auto everything = [](const std::string& d) { return commandOutput("ls -A '" + d + "'"); };
    for (const char* target : {"pdf:", "pdf:o/", "pdf:o/.", "pdf:o/.."}) {
        Headless h = runHeadless({"doc.txt"}, {std::string("VERSALO_LPT1=") + target});
        expectRefused(h, "pdf: needs a file name: " + std::string(target) + "\n", target);
        EXPECT_EQ(everything(dir), "doc.txt\no\n") << target;
        EXPECT_EQ(everything(dir + "/o"), "") << target;
    }
}

TEST_F(PdfTest, PagesTooTallForTheSmallestFontAreSaidOnce) {
    // The first page ends at a form feed after one line, so the file is
    // split at its form feeds and its second page, a back, has 400 lines;
    // its third page is empty.
    writeFile("tall.txt", "first\n\f" + numbered("line ", 1, 400) + "\f");
    auto run = start({"tall.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    run->send("k");
    expectGivenBack(*run);
    // Once for the run, though both passes are printed in it.
    const std::string said = "Pages of 400 lines: printed at ";
    std::string closing = run->screen();
    std::size_t at = closing.find(said);
    ASSERT_NE(at, std::string::npos) << closing;
    EXPECT_EQ(closing.find(said, at + 1), std::string::npos) << closing;
    double size = std::atof(closing.c_str() + at + said.size());
    EXPECT_GT(size, 0);
    EXPECT_LT(size, 5);
    EXPECT_EQ(closing.substr(closing.find(" pt.", at), 4), " pt.");
    EXPECT_EQ(pdfPages("out-backs.pdf"), (std::vector<std::string>{numbered("line ", 1, 400), ""}));
    EXPECT_EQ(pdfPages("out-fronts.pdf"), (std::vector<std::string>{"", "first\n"}));
    EXPECT_EQ(pdfWordHeights("out-backs.pdf"), pdfWordHeights("out-fronts.pdf"));

    // Pages that the readable font still fits say nothing.
    writeFile("ordinary.txt", "first\n\f" + numbered("line ", 1, 100) + "\f");
    Headless h = runHeadless({"-ob", "ordinary.txt"}, {"VERSALO_LPT1=pdf:ordinary.pdf"});
    expectClosing(h, "");
    EXPECT_EQ(h.out.find("Pages of "), std::string::npos) << h.out;
}

} // namespace
