#include "pages/splitter.h"

#include "pages/docpages.h"
#include "pages/sidefiles.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/pdfdocs.h"
#include "platform/textfile.h"

#include <algorithm>
#include <bit>
#include <cstring>

std::int64_t gTotalPages = 0;
std::int64_t gFilePages = 0;

namespace {

constexpr char kFormFeed = '\f';
constexpr int kLinesPerIdle = 4096;

bool isFront(std::int64_t page) { return (page & 1) != 0; }

void writeLineFeeds(TextFile* out, int count) {
    for (int i = 0; i < count; ++i) textPutc(out, '\n');
}

void startPage(SplitState& s) {
    if (s.mode == Pagination::LINE_COUNT) {
        writeLineFeeds(s.output->file, s.settings->headerLines);
        s.line = s.settings->headerLines;
    } else {
        s.line = 0;
    }
}

void countPage(PageReport& report) { report.pageCounted(++gTotalPages); }

// Ends the current page on its side and moves on, as a form feed does.
void endPageWithFormFeed(SplitState& s) {
    textPutc(s.output->file, kFormFeed);
    countPage(*s.report);
    switchPage(s);
}

// Closes the page of one side at the end of a file with its form feed.
void closeSidePage(SideFile& side, Side which, PageReport& report) {
    textPutc(side.file, kFormFeed);
    countPage(report);
    recordPageStart(which);
}

void finishFile(SplitState& s) {
    gFilePages = s.page;
    // A front gets a blank back, keeping the two side files in step.
    if (isFront(s.page)) closeSidePage(gFrontSide, SIDE_FRONTS, *s.report);
    closeSidePage(gBackSide, SIDE_BACKS, *s.report);
}

// The probe over characters in hand, `lineFeeds` counting on from earlier
// ones: OWN_FORM_FEEDS or LINE_COUNT once they settle it, UNDECIDED when
// the characters after them are needed. It stops at the first form feed, or once it has seen
// one line feed more than a page holds. The bound is worked out in 16 bits
// like the settings: -l32767 wraps it to -32768, which every count has
// reached after the first character.
Pagination probeChars(std::span<const char> chars, int& lineFeeds, std::int16_t pageLength) {
    const std::int16_t limit = wrap16(pageLength + 1);
    if (chars.empty()) return Pagination::UNDECIDED;
    if (limit <= 0) return chars[0] == kFormFeed ? Pagination::OWN_FORM_FEEDS : Pagination::LINE_COUNT;
    const char* p = chars.data();
    const char* end = p + chars.size();
    const char* ff = static_cast<const char*>(std::memchr(p, kFormFeed, chars.size()));
    const char* stop = ff ? ff : end;
    while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)))) {
        p = lf + 1;
        if (++lineFeeds >= limit) return Pagination::LINE_COUNT;
    }
    return ff ? Pagination::OWN_FORM_FEEDS : Pagination::UNDECIDED;
}

// The probe answered from the first block the split reads, when that block
// settles it (a file that fits it, or an early form feed or full page).
// Pagination::UNDECIDED when it does not and the file can be read again from its
// start: the split then goes on as though the file counted its pages by
// lines and settles the probe on the way. Any other file is opened a second
// time to probe it.
Pagination probeInput(TextFile* in, const char* name, std::int16_t pageLength) {
    bool whole = textHoldsRest(in);
    int lineFeeds = 0;
    Pagination result = probeChars(textPeek(in), lineFeeds, pageLength);
    if (result != Pagination::UNDECIDED) return result;
    if (whole) return Pagination::LINE_COUNT;
    return textRewindable(in) ? Pagination::UNDECIDED : probeFormFeeds(name, pageLength);
}

// The next line feed before `end`, or nullptr. Short lines are common
// enough that the next 16 characters are tested here, eight at a time,
// before memchr is called: a word holds a line feed when one of its bytes,
// xored with it, is zero, and the lowest such byte is the first one.
const char* findLineFeed(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        for (int k = 0; k < 2 && end - p >= 8; ++k, p += 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            std::uint64_t x = word ^ (kOnes * '\n');
            if (std::uint64_t zero = (x - kOnes) & ~x & kHighs) return p + std::countr_zero(zero) / 8;
        }
    }
    return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

} // namespace

Pagination probeFormFeeds(const char* name, std::int16_t pageLength) {
    TextFilePtr file(textOpen(name));
    if (!file) return Pagination::LINE_COUNT;
    int lineFeeds = 0;
    for (std::span<const char> chunk = textPeek(file.get()); !chunk.empty(); chunk = textPeek(file.get())) {
        Pagination result = probeChars(chunk, lineFeeds, pageLength);
        if (result != Pagination::UNDECIDED) return result;
        textSkip(file.get(), chunk.size());
    }
    return Pagination::LINE_COUNT;
}

void switchPage(SplitState& s) {
    ++s.page;
    if (isFront(s.page)) {
        s.output = &gFrontSide;
        recordPageStart(SIDE_BACKS);
    } else {
        s.output = &gBackSide;
        recordPageStart(SIDE_FRONTS);
    }
    startPage(s);
}

void splitFile(const char* fileName, const PrintSettings& settings, PageReport& report) {
    std::string_view name(fileName);
    gFilePages = 0;
    report.fileBegins(name);
    // A leftover name in a wildcard's list can be one of the files this run
    // writes: reading it while writing it would never end. A name that leads
    // to one otherwise is found once the file is open, on the file opened.
    auto skipOwnSideFile = [&] {
        report.problem("Skipped: it is one of this run's own side files.",
                         std::string(name) + ": skipped, it is one of this run's own side files.");
    };
    if (hasSideFileName(fileName)) {
        if (isSideFile(fileName)) return skipOwnSideFile();
        report.problem("Skipped: it has a side file's name.",
                         std::string(name) + ": skipped, it has a side file's name.");
        return;
    }
    TextFilePtr input(textOpen(fileName));
    TextFile* in = input.get();
    if (in == nullptr) {
        report.problem("ERROR opening file!", std::string(name) + ": ERROR opening file!");
        return;
    }
    if (isSideFile(in)) return skipOwnSideFile();
    // A failed read ends a file as its end does: the file must not pass for
    // an empty or a shorter one, and the closing text says what was lost.
    auto reportReadError = [&](const char* lost) {
        std::string reason = std::strerror(textReadError(in));
        report.problem("ERROR reading file: " + reason, std::string(name) + ": ERROR reading file: " + reason + lost);
    };
    // A file whose first bytes as stored are those of a PDF document is one,
    // whatever its name; a carriage return that text mode would drop before
    // them makes it text.
    if (textStartsWith(in, kPdfMagic)) {
        input.reset();
        splitDocument(fileName, settings, report);
        return;
    }
    // Its first read failed: nothing of it goes to the side files, as for
    // a file that cannot be opened.
    if (textReadError(in) != 0) return reportReadError("; it was skipped.");
    SplitScope scope(report);
    SplitState s;
    s.settings = &settings;
    s.report = &report;
    s.mode = probeInput(in, fileName, settings.pageLength);
    // A file whose first block leaves the probe open (one without line
    // feeds, say) is split as one counted by lines, and the probe goes on
    // with the split: a form feed before the page's line feeds are all seen
    // makes it a file of form feeds after all, and it starts again from its
    // first byte; the end of the file, or a page full of lines, keeps it
    // counted. Before the first page would end, the probe reads ahead to
    // settle it, so that no page has gone to the other side by then. A file
    // without line feeds is so read once, not twice.
    bool undecided = s.mode == Pagination::UNDECIDED;
    if (undecided) s.mode = Pagination::LINE_COUNT;
    // As many line feeds as settle it, counted as the probe counts them.
    const std::int16_t probeLimit = wrap16(settings.pageLength + 1);
    auto lineFeedsSeen = [&] { return s.line - settings.headerLines; };
    s.lineLimit = wrap16(settings.pageLength - settings.headerLines - settings.footerLines);
    const std::int64_t frontStart = textTell(gFrontSide.file);
    s.page = 1;
    s.output = &gFrontSide;
    startPage(s);
    s.atLineStart = true;
    // Starts the file again, its pages ended by its own form feeds.
    auto countFormFeeds = [&] {
        undecided = false;
        textTruncate(gFrontSide.file, frontStart);
        textSeek(in, 0);
        s.mode = Pagination::OWN_FORM_FEEDS;
        s.page = 1;
        s.output = &gFrontSide;
        startPage(s);
        s.atLineStart = true;
    };
    // At the end of the first page, before it ends: true when the file goes
    // on counted by lines, false when it starts again with its form feeds.
    auto settleAtPageEnd = [&](const char* from, const char* to) {
        int lineFeeds = static_cast<int>(lineFeedsSeen());
        Pagination r = probeChars({from, static_cast<std::size_t>(to - from)}, lineFeeds, settings.pageLength);
        if (r == Pagination::UNDECIDED) {
            textScanAhead(in, [&](std::span<const char> raw) {
                r = probeChars(raw, lineFeeds, settings.pageLength);
                return r == Pagination::UNDECIDED;
            });
        }
        if (r == Pagination::OWN_FORM_FEEDS) {
            countFormFeeds();
            return false;
        }
        undecided = false;
        return true;
    };

    // Blanks in front of each line: leading blanks on fronts only, then the margin.
    const int frontBlanks = std::max(0, static_cast<int>(settings.leadingBlanks)) +
                            std::max(0, static_cast<int>(settings.marginPad));
    const int backBlanks = std::max(0, static_cast<int>(settings.marginPad));
    // Long work looks at the screen and the stop flag now and then, not per line.
    int linesUntilIdle = kLinesPerIdle;
    for (std::span<const char> chunk = textPeek(in); !chunk.empty(); chunk = textPeek(in)) {
        const char* p = chunk.data();
        const char* end = p + chunk.size();
        // Form feeds are rare: the next one is looked up once, not per line.
        auto nextFormFeed = [end](const char* from) {
            const void* found = std::memchr(from, kFormFeed, static_cast<std::size_t>(end - from));
            return found ? static_cast<const char*>(found) : end;
        };
        const char* ff = nextFormFeed(p);
        bool restarted = false;
        // Counts the lines that have just ended at p; false when the probe
        // settles there that the file starts again with its form feeds.
        auto linesEnded = [&](std::int64_t lines) {
            s.line += lines;
            if (undecided && lineFeedsSeen() >= probeLimit) undecided = false;
            if (s.mode == Pagination::LINE_COUNT && s.line >= s.lineLimit) {
                if (undecided && !settleAtPageEnd(p, end)) return false;
                endPageWithFormFeed(s);
            }
            return true;
        };
        auto idleAfter = [&](int lines) {
            linesUntilIdle -= lines;
            if (linesUntilIdle <= 0) {
                linesUntilIdle = kLinesPerIdle;
                report.progress(name, s.page, s.line);
                consoleIdle();
            }
        };
        while (p < end) {
            int blanks = s.atLineStart ? (isFront(s.page) ? frontBlanks : backBlanks) : 0;
            // A run of form feeds is a run of pages with nothing on them but
            // their blanks: each ends where it begins, with no search for
            // the next form feed or line feed.
            if (*p == kFormFeed && s.atLineStart && !undecided) {
                textWriteLine(s.output->file, blanks, p, 0, kFormFeed);
                ++p;
                switchPage(s);
                countPage(report);
                idleAfter(1);
                continue;
            }
            if (ff < p) ff = nextFormFeed(p);
            // The whole lines before the next form feed that the page still
            // has room for go out in one call: short and empty lines cost a
            // call each otherwise. The progress is told where the screen may
            // be drawn, which is all that anyone sees of it.
            std::int64_t room = s.mode == Pagination::LINE_COUNT ? s.lineLimit - s.line : linesUntilIdle;
            if (s.atLineStart && room > 0 && ff > p) {
                std::int64_t lines = std::min<std::int64_t>(room, linesUntilIdle);
                p += textWriteLines(s.output->file, blanks, p, static_cast<std::size_t>(ff - p), lines);
                if (lines > 0) {
                    if (!linesEnded(lines)) {
                        restarted = true;
                        break;
                    }
                    idleAfter(static_cast<int>(lines));
                    continue;
                }
            }
            // Ordinary characters up to the next line feed or form feed go
            // out with their blanks and that character in one call; only
            // those two characters steer the pages.
            const char* lf = findLineFeed(p, ff);
            const char* stop = lf ? lf : ff;
            if (stop == end) {
                // The line goes on in the next block.
                textWriteLine(s.output->file, blanks, p, static_cast<std::size_t>(end - p), 0);
                s.atLineStart = false;
                break;
            }
            char c = *stop;
            textWriteLine(s.output->file, blanks, p, static_cast<std::size_t>(stop - p), c);
            p = stop + 1;
            s.atLineStart = true;
            if (c == '\n') {
                if (!linesEnded(1)) {
                    restarted = true;
                    break;
                }
            } else if (undecided) {
                countFormFeeds();
                restarted = true;
                break;
            } else {
                switchPage(s);
                countPage(report);
            }
            idleAfter(1);
        }
        if (!restarted) textSkip(in, chunk.size());
        report.progress(name, s.page, s.line);
        // After a failed write the rest of the file can only be lost too.
        if (textWriteFailed(gFrontSide.file) || textWriteFailed(gBackSide.file)) return;
        consoleIdle();
    }
    // The pages read before the failure are the file's, and print.
    if (textReadError(in) != 0) reportReadError("; the rest of it was not read.");
    input.reset();
    finishFile(s);
}
