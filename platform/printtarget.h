#pragma once
// Which printer a port means. VERSALO_LPTn (n from 1 to 3) names it:
// "cups:QUEUE" a CUPS queue ("cups:" alone the default destination),
// "pdf:PATH" a PDF file for each pass (the prefixes in any case), anything
// else a device or file path.
// Unset, LPT1 is the CUPS default destination when CUPS has one, else
// /dev/lp0, as LPT2 and LPT3 are /dev/lp1 and /dev/lp2.

#include <string>

enum TargetKind { TARGET_PORT, TARGET_CUPS, TARGET_PDF };

// What the environment says of the printers, read once as the run's
// settings are made (run/settings.h) and handed here before any port is
// settled. Empty strings stand for variables not set.
struct PrinterEnvironment {
    std::string ports[3]; // VERSALO_LPT1 to VERSALO_LPT3
    std::string timeout;  // VERSALO_TIMEOUT, as it was set
    // VERSALO_CUPS_POLL: how often a queue's state is read, in seconds. A
    // setting for the tests, whose print server answers at once; a run
    // reads a queue once a second.
    double cupsPollSeconds = 1.0;
};
// Takes the run's environment; what was settled from the last one is forgotten.
void usePrinterEnvironment(const PrinterEnvironment& environment);
const PrinterEnvironment& printerEnvironment();

struct PrinterTarget {
    TargetKind kind = TARGET_PORT;
    std::string name; // the path, the queue ("" when CUPS has no default), the PDF path
};

// Settled once a run, at the first call for the port: the default
// destination is asked for only when a pass needs it, and not for longer
// than about a second.
const PrinterTarget& printerTarget(int port);
// Forgets what was settled (for tests).
void forgetPrinterTargets();

// Why a device or file printer's name is refused as a typing slip, or "":
// blanks at an end, or a name that is no file yet and looks like a
// mistyped prefix ("cupz:a4", "pdf" alone). Any name with a slash before
// its colon ("./cups") is taken as it is.
std::string mistypedPrinterName(const std::string& path);

// The system's paper ("a4", "letter") as libpaper finds it: PAPERSIZE, else
// the first word of the file PAPERCONF names, else that of /etc/papersize,
// else A4.
std::string systemPaperName();
