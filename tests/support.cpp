/*
 * Gives the tests helpers that read files and the console's cells, a guard that limits the size of
 * files, and the fixture RunTest. SetUp moves the process into a new directory, points the
 * environment at places beside or in it and calls resetRun to put the program's globals back to
 * their start; TearDown calls resetRun again, then leaves and removes the directories. Directory,
 * environment and globals belong to the whole process, so tests of this fixture cannot run side by
 * side in one process.
 */
#include "tests/support.h"

#include "pages/sidefiles.h"
#include "pages/splitter.h"
#include "platform/printer.h"
#include "platform/textfile.h"
#include "print/driver.h"
#include "run/filelist.h"
#include "run/settings.h"
#include "screen/layout.h"
#include "screen/msgbox.h"
#include "screen/video.h"
#include "tests/doubles/testprinter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

// A file that cannot be opened gives an empty string, the same as an empty file; use fileExists to
// tell them apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Empties a file that is already there. Gives null when the file cannot be opened.
TextFile* textCreate(const char* path) {
    int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd < 0 ? nullptr : textAdopt(fd);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link that leads nowhere counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// Columns and rows count from 1. A length past column 80 runs on into the next row; nothing is
// checked against the end of the cells, so the caller has to stay within them.
std::string screenText(int col, int row, int length) {
    std::string out;
    for (int i = 0; i < length; ++i)
        out += static_cast<char>(consoleCells()[(row - 1) * kScreenCols + col - 1 + i].ch);
    return out;
}

std::string screenRow(int row) { return screenText(1, row, kScreenCols); }
std::uint8_t attrAt(int col, int row) { return consoleCells()[(row - 1) * kScreenCols + col - 1].attr; }
std::uint8_t charAt(int col, int row) { return consoleCells()[(row - 1) * kScreenCols + col - 1].ch; }
// A copy, so later drawing does not change it.
std::vector<Cell> snapshot() { return std::vector<Cell>(consoleCells(), consoleCells() + kScreenCells); }

FileSizeLimit::FileSizeLimit(long bytes) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    oldCur_ = static_cast<long>(old.rlim_cur);
    oldMax_ = static_cast<long>(old.rlim_max);
    // Going over the limit raises SIGXFSZ, which would end the process; with the signal ignored,
    // the write fails with an error that the tested code can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // Lowers the soft limit and keeps the hard one, since a process without privileges could not
    // raise that again in the destructor.
    rlimit lim{static_cast<rlim_t>(bytes), old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit old{static_cast<rlim_t>(oldCur_), static_cast<rlim_t>(oldMax_)};
    ::setrlimit(RLIMIT_FSIZE, &old);
}

std::string boxFirstLine() {
    // A box is the one double frame whose colours are not the panel's.
    for (int row = 1; row <= 22; ++row) {
        for (int col = 1; col <= 80; ++col) {
            if (charAt(col, row) != 0xC9 || attrAt(col, row) == kAttrPanel) continue;
            // Goes down the left edge for as long as it is a double vertical. Rows with nothing
            // but blanks are skipped, and the first row with text is returned without the blanks
            // around it.
            for (int r = row + 1; r <= 25 && charAt(col, r) == 0xBA; ++r) {
                std::string line;
                for (int c = col + 1; c <= 80 && charAt(c, r) != 0xBA; ++c) line += static_cast<char>(charAt(c, r));
                auto first = line.find_first_not_of(' ');
                if (first == std::string::npos) continue;
                return line.substr(first, line.find_last_not_of(' ') - first + 1);
            }
            // The search ends at the first box found, even if it holds no text.
            return "";
        }
    }
    return "";
}

void attachConsole(KeySource& source, bool stdoutOnScreen) {
    // The console gets the address of source, so source must live until another one is attached.
    consoleAttach({nullptr, &source, stdoutOnScreen});
    consoleClear();
}

void RunTest::resetRun() {
    deleteSideFiles();
    closePrinter();
    usePrinterBackend(nullptr);
    closePrinter();
    for (const char* name : {"VERSALO_LPT1", "VERSALO_LPT2", "VERSALO_LPT3", "VERSALO_TIMEOUT"}) ::unsetenv(name);
    // Comes after the variables are removed, so that nothing a test set in them is read again.
    usePrinterEnvironment(readPrinterEnvironment());
    // Also takes the place of a source that a test attached from its own stack, and clears the
    // screen.
    attachConsole(keys);
    consoleSetCursorShape(kNormalCursor);
    consoleBeforePresent(nullptr);
    gSettings = PrintSettings{};
    gStatusLog = StatusLog{};
    clearRunProblems();
    gPageIndex = PageIndex{};
    gTotalPages = 0;
    gVideoConfig = VideoConfig{};
    releaseFileList();
}

void RunTest::SetUp() {
    oldDir_ = std::filesystem::current_path();
    // An array that can be written to, because mkdtemp puts the name it chose in place of the X's.
    char templ[] = "/tmp/versalo-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // No test reaches the machine's own print server: a run that picks the
    // default destination finds none, unless a test names its own server.
    ::setenv("CUPS_SERVER", (dir + "/no-cups.sock").c_str(), 1);
    // Nor the user's own configuration: the paper paths a test learns are
    // its own, beside its directory, where no listing of it sees them.
    ::setenv("XDG_CONFIG_HOME", (dir + "-config").c_str(), 1);
    // And what a run keeps in the user's cache (fontconfig's answer) is the test's own.
    ::setenv("XDG_CACHE_HOME", (dir + "-cache").c_str(), 1);
    resetRun();
}

void RunTest::TearDown() {
    resetRun();
    // The keys go with the fixture.
    consoleAttach({});
    // The process leaves the directory before it is removed.
    ASSERT_EQ(::chdir(oldDir_.c_str()), 0);
    std::error_code error;
    // With an error code remove_all does not throw, and a path that is not there is no error, so
    // the config and cache directories need not have been made.
    std::filesystem::remove_all(dir, error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::remove_all(dir + "-config", error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::remove_all(dir + "-cache", error);
    ASSERT_FALSE(error) << error.message();
}

// Attaches the console anew, which clears the screen, so call it before anything is drawn.
void RunTest::stdoutOnScreen(bool on) { attachConsole(keys, on); }
