#pragma once
// The settings of a run and the small enumerations every module shares.
// With run/filelist.h, one of the two records of run/ that the lower layers
// (pages/, print/, screen/, platform/) may read.

#include "platform/printtarget.h"

#include <cstdint>

// How a pass, a printer box or the operator prompt ended: on, or given up
// (ESC, the end of input, a printer that failed the pass).
enum class PassResult : std::int8_t { CONTINUE, ABORT };

enum SideSelection : std::int16_t { BOTH_SIDES = 0, FRONTS_ONLY = 1, BACKS_ONLY = 2 };

enum PrinterType : std::int16_t { PT_DESKJET = 0, PT_DOTMATRIX = 1, PT_LASERJET = 2 };

// How the operator puts the printed stack back for the fronts, as --calibrate
// learned it for the run's printer: which way the blank sides face, and
// whether the top edge of the printed pages goes towards the printer.
// TURN_UNLEARNED keeps the operator prompt of old.
enum StackTurn : std::int16_t {
    TURN_UNLEARNED = 0,
    TURN_BLANK_UP_TOP_IN,
    TURN_BLANK_UP_TOP_OUT,
    TURN_BLANK_DOWN_TOP_IN,
    TURN_BLANK_DOWN_TOP_OUT,
};

struct PrintSettings {
    // What the environment says of the printers, read once by loadDefaults.
    PrinterEnvironment environment;
    std::int16_t pageLength = 66;
    std::int16_t headerLines = 3;
    std::int16_t footerLines = 3;
    std::int16_t leadingBlanks = 0;
    std::int16_t marginPad = 0;
    bool addCarriageReturn = true; // -c: no carriage return after a line feed
    std::int16_t portIndex = 0;
    PrinterType printerType = PT_DESKJET;
    SideSelection sideSelection = BOTH_SIDES;
    bool reversePages = true;      // -n: fronts in reading order, not last first
    bool textPageOptions = false;  // -l, -h, -f or -c was given: none applies to a PDF document

    // The long options.
    bool mapOnly = false;          // --map: the sheets are listed, nothing is printed
    bool calibrate = false;        // --calibrate: the test sheets and their questions
    std::int64_t firstSheet = 1;   // --sheets=N-M: the sheets of the run that print
    std::int64_t lastSheet = 0;    // 0: up to the last
    std::int64_t batchSheets = 0;  // --batch=N: sheets a batch; 0: one batch
    // The paper path learned for the run's printer; see run/profiles.h.
    StackTurn stackTurn = TURN_UNLEARNED;
    bool backsTurned = false;      // queues and PDF files: backs drawn turned by 180 degrees
};

// Sums of 16-bit settings are taken back into 16 bits as the original's
// arithmetic did: values above 32767 wrap into the negative range.
inline std::int16_t wrap16(int value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned>(value)));
}

// The run's settings: written by loadDefaults and the option parser only,
// and handed down from run/ as a const record; no lower layer reads this
// global (the layering test keeps it so).
extern PrintSettings gSettings;

// The defaults, with the environment read once for the whole run and
// handed to the printer targets.
void loadDefaults();
PrinterEnvironment readPrinterEnvironment();
