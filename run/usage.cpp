/*
 * Answers a request for help or the version from two fixed texts, without reading or changing the
 * run's settings. The arguments are scanned for the first such word, its text is written to
 * standard output and flushed, and the outcome becomes the exit status. A command line without
 * either word writes nothing and gets a value that is no exit status, so the caller can go on.
 */
#include "run/usage.h"

#include <cstdio>
#include <cstring>

// The defaults named here are typed by hand and must follow the initial values in PrintSettings:
// 66 lines a page, 3 header and 3 footer lines, port index 0 shown as -p1.
const char* const usageText =
    "Usage: versalo [OPTION]... FILE...\n"
    "Print text files on both sides of the paper on a printer without a duplex\n"
    "unit: the backs (even pages) first, then the operator turns the stack and the\n"
    "fronts (odd pages) print last to first, so that page 1 ends up on top.\n"
    "FILE may be a wildcard pattern, quoted, with * and ? in its last part.\n"
    "\n"
    "Each value follows its letter with no blank in between: -m4, not -m 4.\n"
    "  -bNN    blanks at the start of every line of the fronts (default 0)\n"
    "  -c      no carriage return after each line feed\n"
    "  -fNN    footer lines left free at the foot of a page (default 3)\n"
    "  -hNN    header lines at the top of a page (default 3)\n"
    "  -lNN    page length in lines (default 66)\n"
    "  -mNN    blanks at the start of every line on all pages (default 0)\n"
    "  -n      print the fronts in reading order, not last to first\n"
    "  -ob     print the backs only;  -of  the fronts only\n"
    "  -pN     printer port: 1, 2 or 3 for LPT1 to LPT3 (default 1)\n"
    "  -tXX    printer type: dj (DeskJet, the default), dm or lj; only dj prints,\n"
    "          and leaving -t out prints on any printer target, queues included\n"
    "\n"
    "  --calibrate    print a test on two sheets and learn, from a few answers, how\n"
    "                 the printer's stack must be turned; later runs follow it\n"
    "  --map          print nothing: list what goes on the front and back of every\n"
    "                 sheet, and the totals; with -ob, -of, --sheets or --batch, of\n"
    "                 what that run would print\n"
    "  --sheets=N-M   print only sheets N to M of the run, as --map numbers them\n"
    "                 (N- to the last sheet, N alone one sheet)\n"
    "  --batch=N      print in batches of N sheets: backs, turn, fronts, a pause to\n"
    "                 fill the tray, the next batch\n"
    "  --codepage=CP  for queues and PDF files, the code page of lines that are not\n"
    "                 UTF-8: 437 (the default), 850, 1252, 8859-1 or 8859-15\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Printer targets: VERSALO_LPT1, VERSALO_LPT2 and VERSALO_LPT3 name the printer\n"
    "behind -p1, -p2 and -p3:\n"
    "  cups:QUEUE     a CUPS queue (cups: alone is the default destination)\n"
    "  pdf:FILE.pdf   a PDF file for each pass: FILE-backs.pdf and FILE-fronts.pdf\n"
    "  /dev/usb/lp0   a printer device, or any other path: a file is appended to\n"
    "Unset, LPT1 is the CUPS default destination when there is one, else /dev/lp0;\n"
    "LPT2 and LPT3 are /dev/lp1 and /dev/lp2.\n"
    "\n"
    "What --calibrate learns is kept per printer target in\n"
    "$XDG_CONFIG_HOME/versalo/paper-paths, else ~/.config/versalo/paper-paths.\n"
    "Without arguments versalo shows an introduction, and versalo '?' the options.\n";

namespace {

// VERSALO_VERSION must expand to a string literal, as it is joined to its neighbours at compile
// time.
constexpr const char* kVersionText = "versalo (VERSALO) " VERSALO_VERSION "\n";

} // namespace

int answerInfoRequest(int argc, const char* const argv[]) {
    const char* answer = nullptr;
    // The scan ends at the first match, wherever it stands: "a.txt --version --help" gives the
    // version.
    for (int a = 1; a < argc && answer == nullptr; ++a) {
        // Whole arguments are compared, so "--help=x" or "--hel" is no match.
        if (std::strcmp(argv[a], "--help") == 0) answer = usageText;
        else if (std::strcmp(argv[a], "--version") == 0) answer = kVersionText;
    }
    if (answer == nullptr) return -1;
    // A full disk or a closed pipe must not pass for a help that was given.
    bool written = std::fputs(answer, stdout) >= 0;
    // The flush stands before && so that it runs even when fputs failed. Output may sit in the
    // buffer until then, so a write error can show up only here.
    written = std::fflush(stdout) == 0 && written;
    if (!written) std::fputs("versalo: cannot write to standard output\n", stderr);
    return written ? 0 : 1;
}
