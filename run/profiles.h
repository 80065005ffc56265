#pragma once
// Paper-path profiles: what --calibrate learned of how a printer's stack
// must be turned, kept per printer target (the queue, the PDF file, the
// device path) in the file paper-paths of the user's configuration, a
// small file of sections that a user may read and edit.

#include "platform/printtarget.h"
#include "run/settings.h"

#include <string>
#include <string_view>
#include <vector>

constexpr const char* kProfilesName = "paper-paths";

// What a run does differently on a printer whose paper path was learned.
struct PaperPath {
    bool blankSidesUp = true;   // the stack goes back with its blank sides facing up
    bool topEdgeIn = true;      // the top edge of the printed pages goes towards the printer
    bool frontsReversed = true; // the fronts print last to first
    bool backsTurned = false;   // the backs are drawn turned by 180 degrees (queues and PDF files)
};

struct Profile {
    std::string target;       // the key of the printer target
    bool calibrated = false;  // false: a run was told of --calibrate, nothing more
    PaperPath path;
};

// The key of a printer target: "cups:QUEUE", "pdf:PATH", or the device or
// file path. "" for a target with no name (a queue CUPS has no default for).
std::string profileKey(const PrinterTarget& target);

// The file's text read as sections. A section that is not understood is
// left out, with a line for each such in `problems`.
std::vector<Profile> parseProfiles(std::string_view text, std::vector<std::string>& problems);
// The text of a new file for these sections, in their order.
std::string formatProfiles(const std::vector<Profile>& profiles);
// The file's `text` changed to hold these sections: the settings of the
// section `changed` are replaced where they stand, a section it lacks is
// added at its end, one that `profiles` lacks is taken out. Every other
// line (other sections, the user's comments and blank lines) is kept as it
// is, and the file's line ending is used for the new lines. `text` is one
// that parseProfiles understands whole.
std::string editProfiles(std::string_view text, const std::vector<Profile>& profiles, std::string_view changed);
// The stack turn that a learned path asks the operator for.
StackTurn stackTurnOf(const PaperPath& path);

// The file's full name, for the texts that tell where it is.
std::string profilesPath();

// Looks the run's printer up, and sets the settings from its profile: the
// operator prompt's turn, the order of the fronts (unless -n was given),
// the backs' rotation. Problems with the file are told on status lines.
void applyPaperPath();
// Whether the run's printer has a learned paper path (after applyPaperPath).
bool paperPathLearned();
// Once a run has printed to a printer that was never calibrated: whether
// it is the first such, in which case its closing text tells of --calibrate
// and the profile file remembers that it did.
bool firstRunUncalibrated();
// Stores the profile of the run's printer, replacing the one it had.
bool saveProfile(const PaperPath& path, std::string& error);
// Whether the file could be rewritten with a profile added: false, with
// its faults told (once in a run), when it cannot be read whole, and a
// rewrite would lose what it was not understood of it.
bool profilesKeepable();
// Whether the file could be written now with a learned path of the run's
// printer added: false with the reason when the directory cannot be made,
// or the file not written there (a directory of another user or read only,
// a full disk). Of the check only the directory stays.
bool profilesWritable(std::string& error);
