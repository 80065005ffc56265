#include "print/passes.h"

#include "pages/sidefiles.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/textfile.h"
#include "print/driver.h"
#include "print/passwindow.h"
#include "run/filelist.h"
#include "screen/layout.h"
#include "screen/msgbox.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

std::int64_t gPassPagesSent = 0;

namespace {

// "notes.txt, letter.txt: backs": the files by their own names, and the pass.
// The print server takes only UTF-8 for a title, and drops one that is not.
std::string passTitle(Side side) {
    constexpr std::size_t kRoom = 200;
    std::string title;
    for (const std::string& name : gFileList.names) {
        if (!title.empty()) title += ", ";
        std::size_t slash = name.rfind('/');
        title += printableUtf8(slash == std::string::npos ? name : name.substr(slash + 1));
        if (title.size() > kRoom) {
            std::size_t cut = kRoom;
            while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
            title.resize(cut);
            title += "...";
            break;
        }
    }
    return title + (title.empty() ? "" : ": ") + (side == SIDE_BACKS ? "backs" : "fronts");
}

// Keys typed during a pass: ESC ends it.
PassResult checkKeys() {
    consoleIdle();
    return escapeTyped() ? PassResult::ABORT : PassResult::CONTINUE;
}

} // namespace

PassResult printSideFile(SideFile& sideFile, std::string_view banner, const PrintSettings& settings) {
    TextFile* file = sideFile.file;
    if (file == nullptr) return PassResult::CONTINUE;
    textSeek(file, 0);
    showBanner(banner, kAttrValue);
    Side side = &sideFile == &gBackSide ? SIDE_BACKS : SIDE_FRONTS;
    // A stop signal unwinds through the pass: what it printed is what the
    // printer can tell, as at its end, where it can (a PDF file of a pass
    // cut short is never written, whatever went to its writer).
    struct CountOnStop {
        ~CountOnStop() {
            if (std::uncaught_exceptions() == 0) return;
            if (std::int64_t completed = printerPagesCompletedNow(); completed >= 0) gPassPagesSent = completed;
        }
    } countOnStop;
    PassResult result = beginPrinterPass(passTitle(side), side, settings);
    // The file's characters are taken a block at a time. A printer that
    // takes blocks gets the block in one call, a parallel port each byte on
    // its own.
    const bool blocks = printerTakesBlocks();
    const bool addReturns = printerWantsCarriageReturns() && settings.addCarriageReturn;
    std::vector<char> expanded;
    bool firstBlock = true;
    // Only the pages of the window go out: those before it are passed over
    // by their form feeds, and the pass ends with the form feed of its last.
    const PassWindow window = gPassWindow;
    std::int64_t page = 1;
    gPassPagesSent = 0;
    bool windowDone = false;
    for (std::span<const char> whole = textPeek(file); result == PassResult::CONTINUE && !whole.empty() && !windowDone;
         whole = textPeek(file)) {
        std::span<const char> chunk = whole;
        while (page < window.first && !chunk.empty()) {
            const void* ff = std::memchr(chunk.data(), '\f', chunk.size());
            std::size_t skip = ff ? static_cast<std::size_t>(static_cast<const char*>(ff) - chunk.data()) + 1 : chunk.size();
            chunk = chunk.subspan(skip);
            if (ff) ++page;
        }
        // The chunk's form feeds are found once: they count its pages, and
        // the one that ends the window's last page cuts the chunk there.
        std::int64_t formFeeds = 0;
        for (const char *p = chunk.data(), *end = p + chunk.size();;) {
            const void* ff = std::memchr(p, '\f', static_cast<std::size_t>(end - p));
            if (!ff) break;
            p = static_cast<const char*>(ff) + 1;
            ++formFeeds;
            if (window.last != 0 && page + formFeeds - 1 == window.last) {
                chunk = chunk.first(static_cast<std::size_t>(p - chunk.data()));
                windowDone = true;
                break;
            }
        }
        page += formFeeds;
        if (chunk.empty()) {
            // Pages before the window only.
        } else if (blocks) {
            // The keys are looked at between blocks: a pass that fits one is
            // sent whole before a key typed ahead is read, which then
            // answers what follows the pass.
            if (!firstBlock && (result = checkKeys()) != PassResult::CONTINUE) break;
            firstBlock = false;
            std::span<const char> block = chunk;
            if (addReturns) {
                // Each run up to a line feed goes as it is, the carriage
                // return after it.
                expanded.clear();
                for (const char *p = chunk.data(), *end = p + chunk.size(); p < end;) {
                    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                    const char* stop = lf ? static_cast<const char*>(lf) + 1 : end;
                    expanded.insert(expanded.end(), p, stop);
                    if (lf) expanded.push_back('\r');
                    p = stop;
                }
                block = expanded;
            }
            // The block's pages are sent once their form feeds are written
            // to the port: all of them, or, when ESC, a failed printer or a
            // stop signal cut the block short, those of the part written,
            // so that the command that finishes the work neither prints a
            // page twice nor leaves one out.
            struct Sent {
                std::span<const char> block;
                std::int64_t formFeeds;
                ~Sent() {
                    std::size_t unwritten = std::min(block.size(), printerUnwrittenBytes());
                    gPassPagesSent += unwritten == 0 ? formFeeds
                                                     : std::count(block.begin(), block.end() - static_cast<std::ptrdiff_t>(unwritten), '\f');
                }
            } sent{block, formFeeds};
            result = sendPrinterBlock(block);
            // What the printer has not taken yet goes before the next block,
            // the keys looked at between its waits, so that what is held
            // stays one block.
            while (result == PassResult::CONTINUE && printerHoldsUnwrittenBytes()) {
                if (flushPrinter() == PassResult::ABORT) result = PassResult::ABORT;
                else result = checkKeys();
            }
        } else {
            for (char ch : chunk) {
                int c = static_cast<unsigned char>(ch);
                if (sendPrinterByte(c) == PassResult::ABORT) {
                    result = PassResult::ABORT;
                    break;
                }
                // Counted as they go: a stop signal asks where the pass was.
                gPassPagesSent += c == '\f';
                if (c == '\n' && settings.addCarriageReturn && sendPrinterByte('\r') == PassResult::ABORT) {
                    result = PassResult::ABORT;
                    break;
                }
                if (keyCheckDue() && (result = checkKeys()) != PassResult::CONTINUE) break;
            }
        }
        textSkip(file, whole.size());
    }
    // A side file that its disk cut short would print as a shorter pass,
    // and the fronts would go on backs that are not there.
    if (result == PassResult::CONTINUE && !windowDone && textReadError(file) != 0) {
        statusLogProblem("Error reading " + std::string(sideFile.name) + " file: " +
                         std::strerror(textReadError(file)) + ".");
        result = PassResult::ABORT;
    }
    // The pass is over when the printer has all of it, not when it was sent:
    // first what the port still holds, then a page job's completion. The
    // prompt to turn the stack comes after.
    while (result == PassResult::CONTINUE && printerHoldsBytes()) {
        if (flushPrinter() == PassResult::ABORT) result = PassResult::ABORT;
        else result = checkKeys();
    }
    // Keys typed during the pass are dropped, also in a pass too short to
    // have looked at them, so that a key typed ahead does not answer the
    // operator prompt: one look more.
    if (result == PassResult::CONTINUE && keyTypedDuringWork()) result = checkKeys();
    if (result == PassResult::CONTINUE) result = finishPrinterPass();
    else abortPrinterPass();
    // A printer that tells what it put on paper is believed; a port has
    // printed the pages whose form feeds it took.
    if (std::int64_t completed = printerPagesCompleted(); completed >= 0) gPassPagesSent = completed;
    clearBanner();
    return result;
}

PassResult printBacks(const PrintSettings& settings) {
    return printSideFile(gBackSide, "  Printing backs of pages  ", settings);
}

PassResult printFronts(const PrintSettings& settings) {
    // For printers that stack the other way the fronts go in reading order.
    SideFile& side = settings.reversePages ? gReversedSide : gFrontSide;
    return printSideFile(side, "  Printing fronts of pages  ", settings);
}
