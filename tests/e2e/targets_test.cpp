// What VERSALO_LPTn names, as a user types it: the prefixes in any case, and
// a device or file printer that a slip of the keys or of the file names
// would make into a new file, or into one of the run's own inputs.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/pdf_support.h"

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
        {" cups:a4", "its name begins with a blank"},
        {"out.prn ", "its name ends with a blank"},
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
        expectClosing(h, "Cannot open " + c.target + ": ", c.target);
        EXPECT_NE(h.out.find(c.why), std::string::npos) << c.target << "\n" << h.out;
        EXPECT_NE(h.out.find("0 of the 1 sheet asked for were printed."), std::string::npos) << c.target << h.out;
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

TEST_F(TargetTest, AFilePrinterThatIsOneOfTheFilesTheRunPrintsIsRefused) {
    writeFile("doc.txt", "front\n\fback\n");
    writeFile("other.txt", "other\n");
    ASSERT_EQ(::link("doc.txt", "same.prn"), 0);
    ASSERT_EQ(::symlink("doc.txt", "link.prn"), 0);
    // By its own name, by a path, by another name of the same file, by a link.
    for (const std::string& target : {dir + "/doc.txt", std::string("./doc.txt"), std::string("same.prn"),
                                     std::string("link.prn")}) {
        Headless h = runHeadless({"-ob", "other.txt", "doc.txt"}, {"VERSALO_LPT1=" + target});
        expectClosing(h, "Cannot open " + target + ": it is one of the files this run prints", target);
        EXPECT_EQ(readFile("doc.txt"), "front\n\fback\n") << target;
    }
    // A file printer that the run does not print is written as ever.
    Headless h = runHeadless({"-ob", "doc.txt"}, {"VERSALO_LPT1=other.txt"});
    expectClosing(h, "1 sheet printed on their backs.");
    EXPECT_EQ(readFile("other.txt"), "other\nback\n\r\f");
}

} // namespace
