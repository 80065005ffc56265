#include "run/profiles.h"

#include "platform/codepage.h"
#include "platform/modules.h"
#include "platform/userconfig.h"
#include "screen/msgbox.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr const char* kHeader =
    "# How the stack of each printer is turned between the passes, as\n"
    "# \"versalo --calibrate\" learned it: one section a printer target. Run it\n"
    "# again to learn a printer anew; delete a section to forget it.\n";

// Each setting of a section: its key, and its two values (true first).
struct Key {
    const char* name;
    const char* yes;
    const char* no;
    bool PaperPath::*field;
};
constexpr Key kKeys[] = {
    {"blank sides", "up", "down", &PaperPath::blankSidesUp},
    {"top edge", "towards the printer", "away from the printer", &PaperPath::topEdgeIn},
    {"fronts", "last to first", "in reading order", &PaperPath::frontsReversed},
    {"backs", "turned 180 degrees", "upright", &PaperPath::backsTurned},
};
constexpr const char* kToldKey = "calibrated";

// The setting of that key; nullptr for none.
const Key* keyNamed(std::string_view key) {
    const Key* k = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const Key& c) { return key == c.name; });
    return k == std::end(kKeys) ? nullptr : k;
}

// An editor may put a byte order mark first; it says nothing here.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isSectionLine(std::string_view line) { return line.size() > 2 && line.front() == '[' && line.back() == ']'; }

// The servers that a system reaches when nothing names another: its own
// socket, else the port on localhost.
constexpr std::string_view kLocalServers[] = {"/run/cups/cups.sock", "/var/run/cups/cups.sock", "localhost:631"};

// The sections that only say that a printer's first run told of
// --calibrate are kept for this many printers, the latest: scripted runs to
// a new PDF file each day would grow the file without end, until it was
// too large to be read and every learned path in it was lost with it.
constexpr std::ptrdiff_t kMostTold = 64;

// The problems of the file told one by one; the rest are counted.
constexpr std::size_t kMostProblemsTold = 5;
// The longest part of a line of the file that a problem shows.
constexpr std::size_t kLongestShown = 60;

// A line of the file as a problem shows it: only what a terminal prints as
// itself, and not all of a line that runs on for ever.
std::string shown(std::string_view text) {
    if (text.size() <= kLongestShown) return printableUtf8(text);
    std::size_t cut = kLongestShown;
    // Not inside a character of UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return printableUtf8(text.substr(0, cut)) + "...";
}

std::string sectionShown(std::string_view target) {
    std::string text(1, '[');
    text.append(shown(target)).append(1, ']');
    return text;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// What applyPaperPath found for the run's printer.
enum class Found { NOT_LOOKED, NONE, TOLD, LEARNED, UNREADABLE };
Found gFound = Found::NOT_LOOKED;
std::string gKey;

// The file as read; false, with the reasons in `problems`, when it cannot
// be used whole.
bool readProfiles(std::vector<Profile>& profiles, std::vector<std::string>& problems, std::string& text) {
    std::string error;
    text.clear();
    profiles.clear();
    switch (readConfigFile(kProfilesName, text, error)) {
    case CONFIG_MISSING: return true;
    case CONFIG_REFUSED: problems.push_back(error); return false;
    case CONFIG_FOUND: break;
    }
    profiles = parseProfiles(text, problems);
    return problems.empty();
}

bool readProfiles(std::vector<Profile>& profiles, std::vector<std::string>& problems) {
    std::string text;
    return readProfiles(profiles, problems, text);
}

// The same, with the reasons told.
bool readProfiles(std::vector<Profile>& profiles, std::string& text) {
    std::vector<std::string> problems;
    bool whole = readProfiles(profiles, problems, text);
    for (const std::string& problem : problems) statusLogProblem(problem);
    return whole;
}

const Profile* find(const std::vector<Profile>& profiles, const std::string& key) {
    auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.target == key; });
    return it == profiles.end() ? nullptr : &*it;
}

// `learned`, when given, says that the printer's path was learned by the
// time the file was read: a calibration that ran while this run printed.
bool storeLocked(const Profile& profile, std::string& error, bool* learned) {
    std::vector<Profile> profiles;
    std::string text;
    if (!readProfiles(profiles, text)) {
        // Sections that were not understood would be lost by a rewrite.
        error = profilesPath() + ": not rewritten, since it could not be read whole.";
        return false;
    }
    auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.target == profile.target; });
    // That the tip was told never takes the place of what was learned.
    if (it != profiles.end() && it->calibrated && !profile.calibrated) {
        if (learned != nullptr) *learned = true;
        return true;
    }
    if (it == profiles.end()) profiles.push_back(profile);
    else *it = profile;
    // The oldest of the sections that only say the tip was told go first;
    // a learned path stays whatever the count.
    auto told = std::count_if(profiles.begin(), profiles.end(), [](const Profile& p) { return !p.calibrated; });
    for (auto at = profiles.begin(); told > kMostTold && at != profiles.end();) {
        if (at->calibrated || at->target == profile.target) {
            ++at;
            continue;
        }
        at = profiles.erase(at);
        --told;
    }
    return writeConfigFile(kProfilesName, editProfiles(text, profiles, profile.target), error);
}

// Read, changed and written under the lock: two runs that store at once
// would otherwise each write the file as it read it, and one of the two
// sections would be lost, though its calibration said it was kept.
bool store(const Profile& profile, std::string& error, bool* learned = nullptr) {
    int lock = lockConfigDir(error);
    if (lock < 0) return false;
    bool stored = storeLocked(profile, error, learned);
    unlockConfigDir(lock);
    return stored;
}

} // namespace

std::string profileKey(const PrinterTarget& target) {
    if (target.name.empty()) return {};
    std::string key;
    switch (target.kind) {
    case TARGET_CUPS: {
        // A queue of the same name on another server is another printer.
        // The system's own local server adds nothing, as before servers
        // were told apart, so that the sections kept then are still found.
        std::string unloaded;
        const CupsModule* cups = cupsModule(unloaded);
        if (cups == nullptr) return {};
        std::string server = cups->serverName();
        key = "cups:" + target.name;
        if (std::find(std::begin(kLocalServers), std::end(kLocalServers), server) == std::end(kLocalServers)) key += "@" + server;
        break;
    }
    // A relative name is another file in each directory.
    case TARGET_PDF: key = "pdf:" + absolutePath(target.name); break;
    case TARGET_PORT: key = absolutePath(target.name); break;
    }
    if (key == "pdf:" || key.empty()) return {};
    // A name that would break its section's line cannot have one.
    for (char c : key)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
    return key;
}

std::vector<Profile> parseProfiles(std::string_view text, std::vector<std::string>& problems) {
    std::vector<Profile> profiles;
    // The names of the sections kept, to find one given twice without a
    // search of all of them for each: a file of many small sections would
    // take minutes.
    std::unordered_set<std::string_view> names;
    // Which keys the open section has; a learned path needs all of them.
    unsigned seen = 0;
    bool bad = false;
    int sectionLine = 0;
    std::string_view sectionName; // of the open section, in `text`
    // A damaged file may have a fault on every line: the first few are
    // told, the rest counted, so that neither the screen nor memory fills.
    const std::string where = profilesPath();
    std::int64_t untold = 0;
    auto tell = [&](int line, const std::string& what) {
        if (problems.size() < kMostProblemsTold) problems.push_back(where + ", line " + std::to_string(line) + ": " + what);
        else ++untold;
    };
    auto close = [&] {
        if (profiles.empty()) return;
        Profile& p = profiles.back();
        bool complete = seen == (1u << std::size(kKeys)) - 1;
        if (!bad && p.calibrated && !complete) {
            tell(sectionLine, sectionShown(p.target) + " lacks a setting; run versalo --calibrate for it again.");
            bad = true;
        }
        if (bad) profiles.pop_back();
        else names.insert(sectionName);
    };
    int lineNo = 0;
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        auto fault = [&](const std::string& what) {
            tell(lineNo, what);
            bad = true;
        };
        if (isSectionLine(line)) {
            close();
            sectionName = line.substr(1, line.size() - 2);
            std::string target(sectionName);
            bool twice = names.contains(sectionName);
            profiles.push_back(Profile{target, false, {}});
            bad = false;
            if (twice) fault(sectionShown(target) + " is there twice; the second is left out.");
            seen = 0;
            sectionLine = lineNo;
            continue;
        }
        std::size_t eq = line.find('=');
        if (profiles.empty() || eq == std::string_view::npos) {
            fault(profiles.empty() ? "a setting before the first [printer]." : "not a setting (key = value).");
            continue;
        }
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        Profile& p = profiles.back();
        if (key == kToldKey && value == "no" && seen == 0 && !p.calibrated) continue;
        const Key* k = keyNamed(key);
        if (k == nullptr || (value != k->yes && value != k->no)) {
            fault('"' + shown(line) + "\" is not understood.");
            continue;
        }
        const unsigned bit = 1u << (k - std::begin(kKeys));
        // The first is kept, as of a section given twice. The section
        // stays; the file is not rewritten, which would lose the second.
        if ((seen & bit) != 0) {
            tell(lineNo, "\"" + std::string(key) + "\" is there twice in " + sectionShown(p.target) +
                             "; the second is left out.");
            continue;
        }
        p.calibrated = true;
        p.path.*(k->field) = value == k->yes;
        seen |= bit;
    }
    close();
    if (untold > 0)
        problems.push_back("... and " + std::to_string(untold) + " more " + (untold == 1 ? "line" : "lines") + " of " +
                           where + (untold == 1 ? " is" : " are") + " not understood.");
    return profiles;
}

namespace {

// The settings of a section, each line ended by `eol`.
std::string settingsOf(const Profile& p, std::string_view eol) {
    std::string text;
    if (!p.calibrated) return text.append(kToldKey).append(" = no").append(eol);
    for (const Key& k : kKeys) text.append(k.name).append(" = ").append(p.path.*(k.field) ? k.yes : k.no).append(eol);
    return text;
}

std::string formatSection(const Profile& p, std::string_view eol) {
    std::string text = "[" + p.target + "]";
    return text.append(eol).append(settingsOf(p, eol));
}

} // namespace

std::string formatProfiles(const std::vector<Profile>& profiles) {
    std::string text = kHeader;
    for (const Profile& p : profiles) text.append("\n").append(formatSection(p, "\n"));
    return text;
}

std::string editProfiles(std::string_view text, const std::vector<Profile>& profiles, std::string_view changed) {
    std::string_view body = text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return formatProfiles(profiles);
    std::unordered_set<std::string_view> wanted;
    const Profile* change = nullptr;
    for (const Profile& p : profiles) {
        wanted.insert(p.target);
        if (p.target == changed) change = &p;
    }
    std::unordered_set<std::string_view> written;
    // The line ending of the file's first line is the file's.
    std::size_t firstEnd = body.find('\n');
    const bool crlf = firstEnd != std::string_view::npos && firstEnd > 0 && body[firstEnd - 1] == '\r';
    const std::string_view eol = crlf ? "\r\n" : "\n";
    std::string out(text.substr(0, text.size() - body.size()));
    out.reserve(text.size() + 256);
    auto copy = [&](std::string_view raw) {
        out += raw;
        if (!raw.ends_with('\n')) out += eol;
    };
    bool inSection = false;
    bool dropping = false; // the open section is taken out
    bool blanksGo = false; // and the blank lines under it
    bool editing = false;  // the open section is the changed one
    bool pending = false;  // and none of its new settings is written yet
    std::size_t settingsAt = 0;
    // A section that had no setting gets its new ones under its name.
    auto settle = [&] {
        if (pending) out.insert(settingsAt, settingsOf(*change, eol));
        pending = editing = false;
    };
    for (std::size_t at = 0; at < body.size();) {
        std::size_t end = body.find('\n', at);
        end = end == std::string_view::npos ? body.size() : end + 1;
        std::string_view raw = body.substr(at, end - at);
        at = end;
        std::string_view line = trim(raw.substr(0, raw.size() - (raw.ends_with('\n') ? 1 : 0)));
        if (isSectionLine(line)) {
            settle();
            std::string_view name = line.substr(1, line.size() - 2);
            inSection = true;
            dropping = blanksGo = !wanted.contains(name) || !written.insert(name).second;
            if (dropping) continue;
            copy(raw);
            editing = pending = change != nullptr && name == changed;
            settingsAt = out.size();
            continue;
        }
        // Comments are the user's, and stay where they stand. A section
        // taken out takes the blank lines under it with it, up to a
        // comment, so that the file of a script that prints to a new file
        // each day does not grow by a line each day.
        if (line.empty() || line[0] == '#' || !inSection) {
            if (!line.empty()) blanksGo = false;
            if (!blanksGo) out += raw;
            continue;
        }
        if (dropping) continue;
        if (!editing) {
            out += raw;
            continue;
        }
        // The changed section: each of its settings is replaced where it
        // stands, when the new ones have the same keys; otherwise the new
        // ones take the place of the first.
        std::string_view key = trim(line.substr(0, line.find('=')));
        const Key* k = keyNamed(key);
        if (change->calibrated && k != nullptr) {
            out.append(k->name).append(" = ").append(change->path.*(k->field) ? k->yes : k->no).append(eol);
            pending = false;
        } else if (pending) {
            out += settingsOf(*change, eol);
            pending = false;
        }
    }
    settle();
    for (const Profile& p : profiles) {
        if (written.contains(p.target)) continue;
        if (!out.empty() && !out.ends_with('\n')) out += eol;
        // A blank line before a section, as the file's own are written.
        if (!out.ends_with("\n\n") && !out.ends_with("\n\r\n") && out.size() > text.size() - body.size()) out += eol;
        out += formatSection(p, eol);
        written.insert(p.target);
    }
    return out;
}

StackTurn stackTurnOf(const PaperPath& path) {
    if (path.blankSidesUp) return path.topEdgeIn ? TURN_BLANK_UP_TOP_IN : TURN_BLANK_UP_TOP_OUT;
    return path.topEdgeIn ? TURN_BLANK_DOWN_TOP_IN : TURN_BLANK_DOWN_TOP_OUT;
}

std::string profilesPath() {
    std::string error;
    std::string dir = userConfigDir(error);
    return dir.empty() ? std::string("~/.config/versalo/") + kProfilesName : dir + "/" + kProfilesName;
}

void applyPaperPath() {
    gFound = Found::NONE;
    std::vector<Profile> profiles;
    std::string text;
    if (!readProfiles(profiles, text)) gFound = Found::UNREADABLE;
    // The printer is looked up only when there is a profile to find, so
    // that a run with none asks nothing of a print server before its pass.
    if (profiles.empty()) return;
    const PrinterTarget& target = printerTarget(gSettings.portIndex);
    gKey = profileKey(target);
    const Profile* p = find(profiles, gKey);
    if (p == nullptr) return;
    if (!p->calibrated) {
        if (gFound == Found::NONE) gFound = Found::TOLD;
        return;
    }
    gFound = Found::LEARNED;
    gSettings.stackTurn = stackTurnOf(p->path);
    // -n asks for reading order, which a learned path can only agree with.
    if (!p->path.frontsReversed) gSettings.reversePages = false;
    gSettings.backsTurned = p->path.backsTurned && target.kind != TARGET_PORT;
}

bool paperPathLearned() { return gFound == Found::LEARNED; }

bool firstRunUncalibrated() {
    if (gFound != Found::NONE) return false;
    gKey = profileKey(printerTarget(gSettings.portIndex));
    if (gKey.empty()) return false;
    // Told once: the file remembers it, and a file that cannot be written
    // is no reason to keep quiet about --calibrate.
    Profile told{gKey, false, {}};
    std::string error;
    bool learned = false;
    store(told, error, &learned);
    gFound = Found::TOLD;
    // Calibrated while this run printed: the tip would be stale.
    return !learned;
}

bool saveProfile(const PaperPath& path, std::string& error) {
    gKey = profileKey(printerTarget(gSettings.portIndex));
    if (gKey.empty()) {
        error = "This printer has no name to keep its paper path under.";
        return false;
    }
    Profile profile{gKey, true, path};
    return store(profile, error);
}

bool profilesWritable(std::string& error) {
    std::vector<Profile> profiles;
    std::vector<std::string> problems;
    std::string text;
    readProfiles(profiles, problems, text);
    // The text as a save would write it, so that a disk with no room for
    // it is found too. A queue's key is known only from its server.
    std::string key = profileKey(printerTarget(gSettings.portIndex));
    profiles.push_back(Profile{key.empty() ? std::string("cups:") : key, true, {}});
    return configWritable(kProfilesName, editProfiles(text, profiles, profiles.back().target), error);
}

bool profilesKeepable() {
    std::vector<Profile> profiles;
    std::vector<std::string> problems;
    if (readProfiles(profiles, problems)) return true;
    // What applyPaperPath found is told already; a file that went bad since
    // is told now.
    if (gFound != Found::UNREADABLE)
        for (const std::string& problem : problems) statusLogProblem(problem);
    return false;
}
