// The modules of the queue and PDF targets: a copy of the binary whose
// modules are missing, broken or open to other users prints nothing to
// those targets and says why, while a device or file still prints; and the
// screen's module, without which a run at a terminal runs as one without.

#include "tests/e2e/e2e_support.h"

#include "platform/modules.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

using ModulesTest = TerminalRunTest;

enum Beside { NOTHING, PDF_ONLY, PDF_NOT_A_LIBRARY, BOTH_IN_OPEN_DIR, BOTH_GROUP_WRITABLE, BOTH_UNDER_OPEN_DIR, PDF_OF_ANOTHER_BUILD, PDF_A_LINK };

struct ModuleCase {
    const char* label;
    Beside beside;
    std::string target;
    std::string problem; // in the closing text; "" when the run prints
};

TEST_F(ModulesTest, ATargetWhoseModuleCannotBeLoadedIsAPrinterThatCannotBeOpened) {
    // Missing beside the program, a module is looked for where an installation keeps it.
    const std::string bin = dir + "/bin/";
    const std::string installed = (fs::path(bin) / VERSALO_MODULE_DIR).lexically_normal().string();
    const std::string places = " is neither in " + bin.substr(0, bin.size() - 1) + " nor in " + installed;
    const ModuleCase kCases[] = {
        {"no modules", NOTHING, "pdf:out.pdf", "out-backs.pdf: versalo_pdfpages.so" + places},
        {"no queue module", PDF_ONLY, "cups:Office", "Office: versalo_cups.so" + places},
        {"no queue module for the default queue", PDF_ONLY, "cups:", "cups: versalo_cups.so" + places},
        {"the loader's reason", PDF_NOT_A_LIBRARY, "pdf:out.pdf",
         "out-backs.pdf: " + bin + "versalo_pdfpages.so: invalid ELF header"},
        {"a directory others may write to", BOTH_IN_OPEN_DIR, "pdf:out.pdf",
         "out-backs.pdf: " + bin + "versalo_pdfpages.so: not loaded, as another user may change it"},
        // The group is the user's own, which others may share.
        {"a module its group may write to", BOTH_GROUP_WRITABLE, "pdf:out.pdf",
         "out-backs.pdf: " + bin + "versalo_pdfpages.so: not loaded, as another user may change it"},
        // Whoever may write the parent may put another directory in its place.
        {"a directory under one others may write to", BOTH_UNDER_OPEN_DIR, "pdf:out.pdf",
         "out-backs.pdf: " + bin + "versalo_pdfpages.so: not loaded, as another user may change it"},
        {"a module of another build", PDF_OF_ANOTHER_BUILD, "pdf:out.pdf",
         "out-backs.pdf: " + bin + "versalo_pdfpages.so: not a module of this build of versalo"},
        {"a module that is a link", PDF_A_LINK, "pdf:out.pdf",
         "out-backs.pdf: " + bin + "versalo_pdfpages.so: not loaded, as modules may not be links"},
        {"a file needs no module", NOTHING, "out.prn", ""},
    };
    writeFile("doc.txt", "front\n\fback\n");
    for (const ModuleCase& c : kCases) {
        fs::remove_all(dir + "/bin");
        fs::create_directories(dir + "/bin");
        fs::remove("out.prn");
        std::string program = dir + "/bin/versalo";
        fs::copy_file(VERSALO_BINARY, program);
        bool both = c.beside == BOTH_IN_OPEN_DIR || c.beside == BOTH_GROUP_WRITABLE || c.beside == BOTH_UNDER_OPEN_DIR;
        if (c.beside == PDF_ONLY || both) fs::copy_file(VERSALO_PDF_MODULE, dir + "/bin/versalo_pdfpages.so");
        if (both) fs::copy_file(VERSALO_CUPS_MODULE, dir + "/bin/versalo_cups.so");
        if (c.beside == BOTH_IN_OPEN_DIR) {
            ASSERT_EQ(::chmod((dir + "/bin").c_str(), 0777), 0);
        }
        if (c.beside == BOTH_GROUP_WRITABLE) {
            ASSERT_EQ(::chown((dir + "/bin/versalo_pdfpages.so").c_str(), ::getuid(), ::getgid()), 0);
            ASSERT_EQ(::chmod((dir + "/bin/versalo_pdfpages.so").c_str(), 0775), 0);
        }
        if (c.beside == BOTH_UNDER_OPEN_DIR) {
            ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        }
        if (c.beside == PDF_OF_ANOTHER_BUILD) {
            // The same interface, marked by a build that differs.
            std::string module = readFile(VERSALO_PDF_MODULE);
            const ModuleMark ours{sizeof(PdfModule), kModuleBuild};
            std::size_t at = module.find(std::string(reinterpret_cast<const char*>(&ours), sizeof ours));
            ASSERT_NE(at, std::string::npos);
            module[at + sizeof ours - 1] ^= 1;
            writeFile(dir + "/bin/versalo_pdfpages.so", module);
        }
        if (c.beside == PDF_A_LINK) fs::create_symlink(VERSALO_PDF_MODULE, dir + "/bin/versalo_pdfpages.so");
        if (c.beside == PDF_NOT_A_LIBRARY) writeFile(dir + "/bin/versalo_pdfpages.so", std::string(4096, 'x'));

        Headless h = runHeadless({"-ob", "doc.txt"}, {"VERSALO_LPT1=" + c.target}, false, 0, program);
        ::chmod((dir + "/bin").c_str(), 0700);
        ::chmod(dir.c_str(), 0700);
        if (c.problem.empty()) {
            expectClosing(h, "", c.label);
            EXPECT_EQ(printed(), "back\n\r\f") << c.label;
        } else {
            // The offline box came up, and ESC at it ended the run.
            expectClosing(h, c.problem, c.label);
            EXPECT_NE(h.out.find(kOffline), std::string::npos) << c.label << "\n" << h.out;
            EXPECT_FALSE(fileExists("out-backs.pdf")) << c.label;
        }
    }
}

// Without the screen's module a run at a terminal would print the backs and
// wait for a key that no prompt asked for: it says why and prints nothing.
// A run without a terminal never needs it (the file cases above have no
// module beside them).
TEST_F(ModulesTest, ARunAtATerminalWithoutItsModuleSaysSoAndPrintsNothing) {
    const std::string bin = dir + "/bin/";
    const std::string installed = (fs::path(bin) / VERSALO_MODULE_DIR).lexically_normal().string() + "/";
    fs::create_directories(bin);
    fs::copy_file(VERSALO_BINARY, bin + "versalo");
    writeFile("doc.txt", "front\n\fback\n");
    PtyRun run({bin + "versalo", "doc.txt"}, {"VERSALO_LPT1=out.prn"}, dir);
    EXPECT_EQ(run.wait(), 1);
    std::string installedDir = installed.substr(0, installed.size() - 1);
    EXPECT_NE(run.output().find("versalo: cannot show its screen at this terminal, so nothing was printed: "
                                "versalo_terminal.so is neither in " +
                                bin.substr(0, bin.size() - 1) + " nor in " + installedDir),
              std::string::npos)
        << run.output();
    EXPECT_FALSE(run.altScreen());
    EXPECT_FALSE(fileExists("out.prn"));
    expectNoSideFiles();
    // Help and the map are text, and need no screen.
    PtyRun map({bin + "versalo", "--map", "doc.txt"}, {"VERSALO_LPT1=out.prn"}, dir);
    EXPECT_EQ(map.wait(), 0);
    EXPECT_NE(map.output().find("Sheet 1: front doc.txt page 1, back doc.txt page 2"), std::string::npos)
        << map.output();
}

// A screen's module that is not this build's (left by an older
// installation, or another module under its name) is refused before any of
// its calls is made, with the reason, as a missing one is.
TEST_F(ModulesTest, AScreenModuleOfAnotherBuildIsRefusedWithTheReason) {
    const std::string bin = dir + "/bin/";
    const std::string installed = (fs::path(bin) / VERSALO_MODULE_DIR).lexically_normal().string() + "/";
    const std::string ours = readFile(VERSALO_TERMINAL_MODULE);
    const ModuleMark mark{sizeof(TerminalModule), kModuleBuild};
    const std::size_t at = ours.find(std::string(reinterpret_cast<const char*>(&mark), sizeof mark));
    ASSERT_NE(at, std::string::npos);
    // The same module marked by a build that differs, or with an interface of another size.
    std::string otherBuild = ours, otherSize = ours;
    otherBuild[at + sizeof mark - 1] ^= 1;
    otherSize[at] ^= 8;
    struct Case {
        const char* label;
        std::string where; // the folder it is in
        std::string module;
        std::string reason;
    };
    const Case cases[] = {
        {"another build beside the program", bin, otherBuild, "not a module of this build of versalo"},
        {"an older installation's", installed, otherBuild, "not a module of this build of versalo"},
        {"an interface of another size", bin, otherSize, "not a module of this build of versalo"},
        {"another module under its name", bin, readFile(VERSALO_CUPS_MODULE), "not a module of this build of versalo"},
        {"no library at all", bin, std::string(4096, 'x'), "invalid ELF header"},
    };
    writeFile("doc.txt", "front\n\fback\n");
    for (const Case& c : cases) {
        fs::remove_all(dir + "/bin");
        fs::remove_all(installed);
        fs::create_directories(bin);
        fs::create_directories(c.where);
        fs::copy_file(VERSALO_BINARY, bin + "versalo");
        writeFile(c.where + "versalo_terminal.so", c.module);
        ::chmod((c.where + "versalo_terminal.so").c_str(), 0755);
        PtyRun run({bin + "versalo", "doc.txt"}, {"VERSALO_LPT1=out.prn"}, dir);
        EXPECT_EQ(run.wait(), 1) << c.label;
        EXPECT_NE(run.output().find("versalo: cannot show its screen at this terminal, so nothing was printed: " +
                                    c.where + "versalo_terminal.so: " + c.reason),
                  std::string::npos)
            << c.label << "\n" << run.output();
        EXPECT_FALSE(run.altScreen()) << c.label;
        EXPECT_FALSE(fileExists("out.prn")) << c.label;
        expectNoSideFiles(c.label);
    }
    fs::remove_all(installed);
}

} // namespace
