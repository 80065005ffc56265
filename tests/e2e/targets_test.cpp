// What VERSALO_LPTn names, as a user types it: the prefixes in any case, and
// a device or file printer that a slip of the keys or of the file names
// would make into a new file, or into one of the run's own inputs.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/pdf_support.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TargetTest = TerminalRunTest;

TEST_F(TargetTest, APrefixInCapitalsIsThePrefix) {
    writeFile("doc.txt", "front\n\fback\n");
    Headless h = runHeadless({"-ob", "doc.txt"}, {"VERSALO_LPT1=PDF:out.pdf"});
    expectClosing(h, "1 sheet printed on their backs.");
    EXPECT_EQ(pdfInfo("out-backs.pdf", "Pages"), "1");
    EXPECT_FALSE(fileExists("PDF:out.pdf"));
}

TEST_F(TargetTest, ANameThatLooksLikeAMistypedPrefixIsRefusedAndMakesNoFile) {
    writeFile("doc.txt", "front\n\fback\n");
    struct SlipCase {
        std::string target, why;
    };
    const SlipCase cases[] = {
        // In quotes, where the blank can be seen.
        {" cups:a4", "Cannot open \" cups:a4\": its name begins with a blank"},
        {"out.prn ", "Cannot open \"out.prn \": its name ends with a blank"},
        {"cups", "it is no file yet and looks like a mistyped cups: target (give it as ./cups to print into a new "
                 "file of that name)"},
        {"PDF", "looks like a mistyped pdf: target"},
        {"cupz:a4", "looks like a mistyped cups: target (give it as ./cupz:a4 "},
        {"cusp:a4", "looks like a mistyped cups: target"},
        {"cup:a4", "looks like a mistyped cups: target"},
        {"pfd:x.pdf", "looks like a mistyped pdf: target"},
    };
    for (const SlipCase& c : cases) {
        Headless h = runHeadless({"-ob", "doc.txt"}, {"VERSALO_LPT1=" + c.target});
        expectRefused(h, c.why.starts_with("Cannot open ") ? c.why : "Cannot open " + c.target + ": ", c.target);
        EXPECT_NE(h.out.find(c.why), std::string::npos) << c.target << "\n" << h.out;
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(".")) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"doc.txt"}) << c.target;
    }
    // Given as a path, or there already, such a name is the file.
    writeFile("cupz:a4", "");
    for (const std::string target : {"./cups", "cupz:a4", "pdfs.prn", "cupsule"}) {
        Headless h = runHeadless({"-ob", "doc.txt"}, {"VERSALO_LPT1=" + target});
        expectClosing(h, "1 sheet printed on their backs.", target);
        EXPECT_EQ(readFile(target), "back\n\r\f") << target;
    }
}

// A name refused for good is no printer that a box could wait for: at a
// terminal the run ends before its first pass, with the reason, what to do
// and a failing exit status, and no box waits for a key.
TEST_F(TargetTest, APrinterRefusedForGoodEndsTheRunAtATerminalWithoutABox) {
    writeFile("doc.txt", "front\n\fback\n");
    ASSERT_EQ(::mkdir("other", 0700), 0);
    struct Case {
        std::vector<std::string> args;
        std::string variable, target, reason;
    };
    const Case cases[] = {
        {{"doc.txt"}, "VERSALO_LPT1", "cusp:a4", "Cannot open cusp:a4: it is no file yet and looks like a mistyped cups:"},
        {{"doc.txt"}, "VERSALO_LPT1", " pdf:x.pdf", "Cannot open \" pdf:x.pdf\": its name begins with a blank"},
        {{"doc.txt"}, "VERSALO_LPT1", "doc.txt", "Cannot open doc.txt: it is one of the files this run prints"},
        {{"doc.txt"}, "VERSALO_LPT1", "other/VSLBACK.TMP", "Cannot open other/VSLBACK.TMP: it has a side file's name"},
        {{"doc.txt"}, "VERSALO_LPT1", "pdf:other/", "pdf: needs a file name: pdf:other/"},
        {{"-p2", "doc.txt"}, "VERSALO_LPT2", "cusp:a4", "Cannot open cusp:a4: it is no file yet"},
        {{"-of", "doc.txt"}, "VERSALO_LPT1", "cusp:a4", "Cannot open cusp:a4: it is no file yet"},
        {{"--calibrate"}, "VERSALO_LPT1", "cusp:a4", "Cannot open cusp:a4: it is no file yet"},
    };
    for (const Case& c : cases) {
        const std::string label = c.args[0] + " " + c.variable + "=" + c.target;
        auto run = start(c.args, {c.variable + "=" + c.target});
        expectGivenBack(*run, 1);
        const std::string port = c.variable.substr(c.variable.size() - 1);
        const std::string said = "Nothing printed: LPT" + port + " names a printer that cannot be used, which no "
                                 "wait would mend; set " + c.variable + " to another.";
        std::string screen = run->flatScreen();
        EXPECT_NE(screen.find(c.reason), std::string::npos) << label << "\n" << screen;
        EXPECT_NE(screen.find(said), std::string::npos) << label << "\n" << screen;
        EXPECT_EQ(run->output().find(kOffline), std::string::npos) << label;
        EXPECT_EQ(run->output().find(kPrompt), std::string::npos) << label;
        for (const char* nothing : {"To finish the work", "sheets asked for", "Calibration stopped", "Tip:"})
            EXPECT_EQ(screen.find(nothing), std::string::npos) << label << "\n" << screen;
        EXPECT_TRUE(std::filesystem::is_empty("other")) << label;
        EXPECT_FALSE(fileExists("cusp:a4")) << label;
        EXPECT_EQ(readFile("doc.txt"), "front\n\fback\n") << label;
    }
    // Another user's link where others may write is found when the printer
    // is opened in the pass, and is as much refused for good.
    if (::getuid() == 0) {
        ASSERT_EQ(::mkdir("shared", 0700), 0);
        ASSERT_EQ(::chmod("shared", 01777), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        writeFile("victim.txt", "precious\n");
        ASSERT_EQ(std::system(("setpriv --reuid=nobody --regid=nogroup --clear-groups ln -s '" + dir +
                               "/victim.txt' shared/q.prn")
                                  .c_str()),
                  0);
        auto run = start({"doc.txt"}, {"VERSALO_LPT1=shared/q.prn"});
        expectGivenBack(*run, 1);
        ::chmod(dir.c_str(), 0700);
        std::string screen = run->flatScreen();
        EXPECT_NE(screen.find("Cannot open shared/q.prn: it is a link of another user"), std::string::npos) << screen;
        EXPECT_NE(screen.find(kRefused.substr(0, kRefused.size() - 1)), std::string::npos) << screen;
        EXPECT_EQ(run->output().find(kOffline), std::string::npos);
        EXPECT_EQ(readFile("victim.txt"), "precious\n");
    }
    // A printer that is there but not ready is waited for, as ever.
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    auto run = start({"doc.txt"}, {"VERSALO_LPT1=lp.fifo"});
    ASSERT_TRUE(run->waitForText(kOffline)) << run->screen();
    run->send("\x1b");
    expectGivenBack(*run);
}

TEST_F(TargetTest, AFilePrinterThatIsOneOfTheFilesTheRunPrintsIsRefused) {
    writeFile("doc.txt", "front\n\fback\n");
    writeFile("other.txt", "other\n");
    ASSERT_EQ(::link("doc.txt", "same.prn"), 0);
    ASSERT_EQ(::symlink("doc.txt", "link.prn"), 0);
    // By its own name, by a path, by another name of the same file, by a link.
    for (const std::string& target : {dir + "/doc.txt", std::string("./doc.txt"), std::string("same.prn"),
                                     std::string("link.prn")}) {
        Headless h = runHeadless({"-ob", "other.txt", "doc.txt"}, {"VERSALO_LPT1=" + target});
        expectRefused(h, "Cannot open " + target + ": it is one of the files this run prints", target);
        EXPECT_EQ(readFile("doc.txt"), "front\n\fback\n") << target;
    }
    // A file printer that the run does not print is written as ever.
    Headless h = runHeadless({"-ob", "doc.txt"}, {"VERSALO_LPT1=other.txt"});
    expectClosing(h, "1 sheet printed on their backs.");
    EXPECT_EQ(readFile("other.txt"), "other\nback\n\r\f");
}

} // namespace
