// What a run did less than asked is said with the closing text, and what
// the program writes stays inside its fields and never steers the terminal.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/pdf_support.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using OutcomeTest = TerminalRunTest;

const std::string kMissingLp = "VERSALO_LPT1=/dev/versalo-missing-lp";

// Each of `said` in the output, one after the other.
void expectSaidInOrder(const std::string& out, const std::vector<std::string>& said, const std::string& label) {
    std::size_t at = 0;
    for (const std::string& text : said) {
        std::size_t found = out.find(text, at);
        ASSERT_NE(found, std::string::npos) << label << ": " << text << "\n" << out;
        at = found + text.size();
    }
}

TEST_F(OutcomeTest, EveryRunThatDidLessSaysWhyBeforeTheClosingLine) {
    writeFile("doc.txt", "a\n");
    struct Case {
        std::vector<std::string> args, env;
        std::vector<std::string> said; // in this order, before the closing text
    };
    const Case cases[] = {
        {{"repot.txt"}, {}, {"No file matches repot.txt: nothing was printed."}},
        {{"doc.txt", "-q", "-p4", "-tx"},
         {},
         {"Unrecognized command line argument -q encountered\n",
          "Printer port should be one of the following types:\n"
          "   -p1 = LPT1 (default), -p2 = LPT2, -p3 = LPT3\n",
          "Printer should be one of the following types:\n  dj - DeskJet\n  dm - dot-matrix\n  lj - LaserJet\n"}},
        {{"doc.txt"}, {"VERSALO_LPT1=/dev/full"}, {"Cannot write to /dev/full: No space left on device"}},
    };
    for (const Case& c : cases) {
        Headless h = runHeadless(c.args, c.env);
        std::string label = testing::PrintToString(c.args);
        expectClosing(h, "", label);
        expectSaidInOrder(h.out, c.said, label);
        // A box's request for a key means nothing once the run is over.
        EXPECT_EQ(h.out.find("Press a key"), std::string::npos) << h.out;
        EXPECT_FALSE(fileExists("out.prn")) << label;
    }
}

TEST_F(OutcomeTest, TheFormFeedProbeBoundIsWorkedOutIn16Bits) {
    writeFile("doc.txt", "a\n\fb\n");
    struct Case {
        std::string pageLength, printed;
    };
    // A page length of 32767 wraps the bound to -32768: the probe stops at
    // the first character, and the file is paginated by line count, with a
    // header line feed on every page.
    const Case cases[] = {{"-l66", "b\n\r\f"}, {"-l32766", "b\n\r\f"}, {"-l32767", "\n\rb\n\r\f"}};
    for (const Case& c : cases) {
        ::unlink("out.prn");
        Headless h = runHeadless({c.pageLength, "-h1", "-ob", "doc.txt"});
        expectClosing(h, "", c.pageLength);
        EXPECT_EQ(printed(), c.printed) << c.pageLength;
    }
}

TEST_F(OutcomeTest, OutsideTextNeverReachesTheTerminalAsControlCodes) {
    writeFile("doc.txt", "a\n");
    const std::string evil = "evil\x1b]0;TITLE\x07\x1b[2J\x9b" "31m.txt";
    {
        auto run = start({evil, "-\x1b[31m"});
        ASSERT_TRUE(run->waitForText("Unrecognized command line argument -?[31m encountered"));
        run->send("k");
        expectGivenBack(*run);
        std::string screen = run->screen();
        EXPECT_NE(screen.find("No file matches evil?]0;TITLE??[2J?31m.txt: nothing was printed."), std::string::npos)
            << screen;
        EXPECT_NE(screen.find("Unrecognized command line argument -?[31m encountered"), std::string::npos) << screen;
        EXPECT_EQ(run->title(), "");
    }
    {
        auto run = start({"doc.txt"}, {"VERSALO_LPT1=/nonexistent\x1b]0;TITLE\x07/lp"});
        ASSERT_TRUE(run->waitForText(kOffline));
        run->send("\x1b");
        expectGivenBack(*run);
        EXPECT_NE(run->screen().find("Cannot open /nonexistent?]0;TITLE?/lp: No such file or directory"),
                  std::string::npos)
            << run->screen();
        EXPECT_EQ(run->title(), "");
    }
}

TEST_F(OutcomeTest, AnOwnStatusLineStaysInsideTheFrame) {
    writeFile("doc.txt", "a\n");
    std::string path = "/nonexistent/" + std::string(70, 'd') + "/lp";
    auto run = start({"doc.txt"}, {"VERSALO_LPT1=" + path});
    ASSERT_TRUE(run->waitForText(kOffline));
    // The offline box covers the middle of the status line; both ends show.
    EXPECT_TRUE(run->row(11).starts_with("║Cannot ║")) << run->screen();
    EXPECT_TRUE(run->row(11).ends_with("║ directory║")) << run->screen();
    EXPECT_TRUE(run->row(12).starts_with("║       ║")) << run->screen();
    run->send("\x1b");
    expectGivenBack(*run);
    // The closing text says it in full.
    EXPECT_NE(run->flatScreen().find("Cannot open " + path + ": No such file or directory"), std::string::npos);
}

TEST_F(OutcomeTest, FiguresOfLargeFilesKeepCountingInsideTheirFields) {
    writeFile("a.txt", "a\n");
    writeFile("lines.txt", "\f" + std::string(40000, '\n'));
    writeFile("pages.txt", std::string(1'000'000, '\f'));
    // Six short files first, so that the two progress lines of interest
    // stand below the offline box.
    std::vector<std::string> args(6, "a.txt");
    args.insert(args.end(), {"-ob", "lines.txt", "pages.txt"});
    auto run = start(args, {kMissingLp});
    ASSERT_TRUE(run->waitForText(kOffline, std::chrono::seconds(60)));
    EXPECT_EQ(run->row(16), "║File     lines.txt:    Processing Page   2, Line 40000" + std::string(24, ' ') + "║");
    EXPECT_EQ(run->row(17), "║File     pages.txt:    Processing Page 1000001, Line   0" + std::string(22, ' ') + "║");
    // The box's top edge covers the start of the label.
    EXPECT_TRUE(run->row(9).ends_with("es: 1000k─╢")) << run->row(9);
    run->send("\x1b");
    expectGivenBack(*run);
}

TEST_F(OutcomeTest, ARefusedPortIsShownIn16BitArithmetic) {
    writeFile("doc.txt", "a\n");
    for (const std::string& port : {std::string("-p-32768"), std::string("-p32767"), std::string("-p0")}) {
        auto run = start({port, "doc.txt"});
        ASSERT_TRUE(run->waitForText("Printer port should be one of the following types:"));
        run->send("k");
        expectGivenBack(*run);
        std::string shown = port == "-p-32768" ? "LPT-32768" : port == "-p32767" ? "LPT32767" : "LPT0";
        EXPECT_NE(run->lastFullScreen().find("Printer Port :  " + shown + " "), std::string::npos)
            << port << "\n" << run->lastFullScreen();
    }
}

TEST_F(OutcomeTest, ARunStoppedEarlySaysWhatWasNotPrinted) {
    // Backs that a file printer takes in one write are sent before the
    // keyboard is first looked at, so a key typed ahead reaches the prompt;
    // sides of more than that block see it in the pass.
    writeFile("short.txt", "front\n\fb\n");
    const std::string longLine(300 * 1024, 'x');
    writeFile("long.txt", longLine + "\n\f" + longLine + "\n");
    ASSERT_EQ(::mkdir("p-backs.pdf", 0700), 0);
    struct Case {
        std::vector<std::string> args;
        std::string keys, printer, said;
    };
    const Case cases[] = {
        {{"short.txt"}, "\x1b", "out.prn", "Fronts not printed: ESC at the operator prompt."},
        {{"short.txt"}, "", "out.prn", "Fronts not printed: input ended at the operator prompt."},
        {{"long.txt"}, "\x1b", "out.prn", "Stopped by ESC while printing the backs: the fronts were not printed."},
        {{"-ob", "long.txt"}, "\x1b", "out.prn", "Stopped by ESC while printing the backs."},
        {{"-of", "long.txt"}, "\x1b", "out.prn", "Stopped by ESC while printing the fronts."},
        // ESC in the fault box.
        {{"-of", "short.txt"}, "\x1b", "/dev/full", "Stopped by ESC while printing the fronts."},
        // The backs pass fails at its end: the file cannot take its name.
        {{"short.txt"}, "k", "pdf:p.pdf", "Fronts not printed: the backs pass failed."},
        {{"short.txt"}, "k", "out.prn", ""},
    };
    for (const Case& c : cases) {
        std::string label = testing::PrintToString(c.args) + " keys " + testing::PrintToString(c.keys) + " to " +
                            c.printer;
        Headless h = runPiped(c.args, c.keys, {"VERSALO_LPT1=" + c.printer});
        expectClosing(h, c.said, label);
        // Said once, and nothing else of the kind.
        int told = 0;
        std::istringstream lines(h.out);
        for (std::string line; std::getline(lines, line);)
            told += line.find("not printed") != std::string::npos || line.find("Stopped by") != std::string::npos;
        EXPECT_EQ(told, c.said.empty() ? 0 : 1) << label << "\n" << h.out;
        ::unlink("out.prn");
    }
}

// What is left is told in the words of the printer it is left on: a PDF
// file's fronts are a file to write, not a stack to put back; one sheet is
// one.
TEST_F(OutcomeTest, WhatIsLeftIsToldInTheTargetsWords) {
    writeFile("short.txt", "front\n\fb\n");
    writeFile("two.txt", "1\n\f2\n\f3\n\f4\n");
    struct Case {
        std::vector<std::string> args;
        std::string keys, printer;
        std::vector<std::string> said; // in this order
    };
    const Case cases[] = {
        {{"short.txt"},
         "",
         "pdf:o.pdf",
         {"0 of the 1 sheet asked for were printed.\nTo finish the work: VERSALO_LPT1=pdf:o.pdf ",
          " versalo -of --sheets=1- short.txt\n"}},
        {{"short.txt"},
         "",
         "out.prn",
         {"To finish, put the stack of sheet 1 back in the tray turned for its fronts, and run: VERSALO_LPT1=out.prn ",
          " versalo -of --sheets=1- short.txt\n"}},
        {{"--batch=1", "two.txt"}, "k\x1b", "out.prn", {"1 of the 2 sheets asked for was printed.\n"}},
    };
    for (const Case& c : cases) {
        std::string label = testing::PrintToString(c.args) + " to " + c.printer;
        Headless h = runPiped(c.args, c.keys, {"VERSALO_LPT1=" + c.printer});
        expectClosing(h, "", label);
        expectSaidInOrder(h.out, c.said, label);
        ::unlink("out.prn");
        ::unlink("o-backs.pdf");
    }
}

TEST_F(OutcomeTest, ARunStoppedByASignalSaysWhereItWas) {
    std::string big;
    for (int i = 0; i < 4000; ++i) big += "filling the pipe of a printer that never reads\n";
    writeFile("backs.txt", "front\n\f" + big);
    writeFile("fronts.txt", big + "\fback\n");
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    int reader = ::open("lp.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct Case {
        std::vector<std::string> args;
        std::string printer, waitFor;
        int sig;
        std::string keys; // typed instead of sent
        std::string said;
    };
    const Case cases[] = {
        {{"-h0", "backs.txt"}, "VERSALO_LPT1=lp.fifo", "  Printing backs of pages  ", SIGTERM, "",
         "Stopped by a signal (SIGTERM) while printing the backs: the fronts were not printed."},
        {{"-of", "fronts.txt"}, "VERSALO_LPT1=lp.fifo", "  Printing fronts of pages  ", SIGQUIT, "\x1c",
         "Stopped by a signal (SIGQUIT) while printing the fronts."},
        {{"-h0", "backs.txt"}, "VERSALO_LPT1=/dev/null", kPrompt, SIGINT, "\x03",
         "Fronts not printed: a signal (SIGINT) at the operator prompt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        auto run = start(c.args, {c.printer, "VERSALO_TIMEOUT=60"});
        ASSERT_TRUE(run->waitForText(c.waitFor, 20s));
        if (!c.keys.empty()) run->send(c.keys);
        else run->signal(c.sig);
        expectGivenBack(*run, 128 + c.sig);
        EXPECT_NE(run->flatScreen().find(c.said), std::string::npos) << run->screen();
        char buf[4096];
        while (::read(reader, buf, sizeof buf) > 0) {
        }
    }
    ::close(reader);
}

// A PDF file is written whole or not at all, so a pass to one that a signal
// stopped put no page anywhere, however many it had drawn: the closing text
// and the command that finishes the work count none of them.
TEST_F(OutcomeTest, APdfPassStoppedByASignalPrintedNothingOfIt) {
    auto growing = [] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(".", ec))
            if (entry.path().filename().string().starts_with(".o-backs.pdf.") && entry.file_size(ec) > 64 * 1024)
                return true;
        return false;
    };
    // The pass is held (SIGSTOP) while pages have gone to the writer, and
    // the stop signal comes then; a pass that ended first, or was held as
    // its file went into place, is followed by a longer one.
    for (int pages : {40000, 400000}) {
        std::string text;
        for (int i = 1; i <= pages; ++i) text += "page " + std::to_string(i) + " of a long report, to be stopped\n\f";
        writeFile("long.txt", text);
        auto run = start({"-ob", "long.txt"}, {"VERSALO_LPT1=pdf:o.pdf"});
        ASSERT_TRUE(run->waitForText("  Printing backs of pages  ", 20s));
        ASSERT_TRUE(run->waitFor([&] { return growing() || fileExists("o-backs.pdf"); }, 20s)) << run->screen();
        run->signal(SIGSTOP);
        // Stopped once the system says so, not when the signal was sent.
        auto stopped = [&] {
            std::ifstream stat("/proc/" + std::to_string(run->pid()) + "/stat");
            std::string line;
            std::getline(stat, line);
            std::size_t paren = line.rfind(')');
            return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'T';
        };
        for (int i = 0; i < 1000 && !stopped(); ++i) std::this_thread::sleep_for(1ms);
        if (!stopped() || !growing() || fileExists("o-backs.pdf")) {
            run->signal(SIGCONT);
            run->wait(60s);
            ::unlink("o-backs.pdf");
            continue;
        }
        run->signal(SIGTERM);
        run->signal(SIGCONT);
        expectGivenBack(*run, 128 + SIGTERM);
        std::string closing = run->flatScreen();
        std::string sheets = std::to_string(pages / 2 + 1);
        if (fileExists("o-backs.pdf")) {
            // Held as the file went into place: what it wrote is printed.
            EXPECT_NE(closing.find("Wrote " + sheets + " pages to o-backs.pdf."), std::string::npos)
                << closing;
            EXPECT_EQ(closing.find(" asked for "), std::string::npos) << closing;
            EXPECT_EQ(closing.find("--sheets="), std::string::npos) << closing;
            ::unlink("o-backs.pdf");
            continue;
        }
        EXPECT_NE(closing.find("0 of the " + sheets + " sheets asked for were printed."), std::string::npos) << closing;
        EXPECT_EQ(closing.find("Error writing"), std::string::npos) << closing;
        EXPECT_NE(closing.find("versalo --sheets=1- -ob long.txt"), std::string::npos) << closing;
        return;
    }
    FAIL() << "every pass ended before it could be stopped";
}

// A PDF file that a run writes is never one of the files it was to print:
// a document named like a pass's file, or an earlier run's pass that a
// wildcard lists, would be written over.
TEST_F(OutcomeTest, APdfRunThatWouldWriteOverOneOfItsFilesPrintsNothing) {
    const std::string doc = "%PDF-1.4 a document of the user's own, not to be lost\n";
    struct Case {
        std::vector<std::string> args;
        std::string target, said; // said empty: the run prints
    };
    const Case cases[] = {
        {{"in-backs.pdf", "a.txt"}, "pdf:in.pdf",
         "Nothing printed: in-backs.pdf, which the run would write, is one of its files."},
        {{"*"}, "pdf:in.pdf", "Nothing printed: in-backs.pdf, which the run would write, is one of its files."},
        {{"a.txt", "same.pdf"}, "pdf:in.pdf",
         "Nothing printed: in-backs.pdf, which the run would write, is one of its files."},
        {{"-of", "a.txt", "in-backs.pdf"}, "pdf:in.pdf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.target);
        writeFile("a.txt", "front\n\fback\n");
        writeFile("in-backs.pdf", doc);
        ::unlink("same.pdf");
        ASSERT_EQ(::link("in-backs.pdf", "same.pdf"), 0);
        Headless h = runPiped(c.args, "x", {"VERSALO_LPT1=" + c.target});
        if (c.said.empty()) {
            EXPECT_TRUE(fileExists("in-fronts.pdf")) << h.out;
        } else {
            expectClosing(h, c.said);
            EXPECT_FALSE(fileExists("in-fronts.pdf"));
        }
        EXPECT_EQ(readFile("in-backs.pdf"), doc);
        ::unlink("in-fronts.pdf");
    }
}

// A run to a PDF file that wrote none leaves an earlier run's files, which
// look like its own: the closing text names them.
TEST_F(OutcomeTest, APdfRunThatWroteNoFileNamesTheEarlierRunsFiles) {
    writeFile("a.txt", "front\n\fback\n");
    writeFile("fake.pdf", "%PDF-1.7\nthis only looks like one\n");
    runPiped({"a.txt"}, "x", {"VERSALO_LPT1=pdf:zz.pdf"});
    ASSERT_TRUE(fileExists("zz-backs.pdf") && fileExists("zz-fronts.pdf"));
    Headless none = runPiped({"fake.pdf"}, "x", {"VERSALO_LPT1=pdf:zz.pdf"});
    expectClosing(none, "This run wrote no PDF file: zz-backs.pdf and zz-fronts.pdf are from an earlier run.");
    ::unlink("zz-fronts.pdf");
    Headless backs = runPiped({"-ob", "fake.pdf"}, "x", {"VERSALO_LPT1=pdf:zz.pdf"});
    expectClosing(backs, "This run wrote no PDF file: zz-backs.pdf is from an earlier run.");
    EXPECT_TRUE(fileExists("zz-backs.pdf"));
}

// The command that finishes a run names the files that the run printed
// where a wildcard found them: run again, the wildcard would also match
// what came since (a file saved meanwhile, the run's own PDF files), and
// other pages would land on the stack.
TEST_F(OutcomeTest, TheCommandThatFinishesARunNamesTheFilesAWildcardFound) {
    writeFile("a.txt", "A1\n\fA2\n");
    writeFile("b.txt", "B1\n\fB2\n");
    writeFile("-dash.txt", "D1\n\fD2\n");
    Headless stopped = runPiped({"*.txt"}, "\x1b", {"VERSALO_LPT1=pdf:out.pdf"});
    const std::string lead = "To finish the work: ";
    std::size_t at = stopped.out.find(lead);
    ASSERT_NE(at, std::string::npos) << stopped.out;
    at += lead.size();
    std::string command = stopped.out.substr(at, stopped.out.find('\n', at) - at);
    EXPECT_EQ(command.find('*'), std::string::npos) << command;
    writeFile("c.txt", "C1\n\fC2\n");
    writeFile("finish.sh", command + " </dev/null\n");
    std::string program = VERSALO_BINARY;
    commandOutput("PATH='" + program.substr(0, program.rfind('/')) + "':\"$PATH\" sh finish.sh");
    // The fronts, last first, of the three files the run had.
    std::vector<std::string> fronts = pdfPages("out-fronts.pdf");
    ASSERT_EQ(fronts.size(), 3u) << command;
    std::string backs = commandOutput("pdftotext -layout out-backs.pdf - 2>/dev/null");
    for (std::size_t i = 0; i < fronts.size(); ++i) {
        ASSERT_GE(fronts[i].size(), 2u);
        // Each front is on the sheet of its back: X1 behind X2.
        std::string back = std::string(1, fronts[i][0]) + "2";
        EXPECT_NE(backs.find(back), std::string::npos) << fronts[i];
    }
    EXPECT_EQ(std::count_if(fronts.begin(), fronts.end(), [](const std::string& f) { return f.starts_with("C"); }), 0);
}

} // namespace
