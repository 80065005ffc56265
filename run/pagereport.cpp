#include "run/pagereport.h"

#include "pages/sidefiles.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "screen/layout.h"
#include "screen/msgbox.h"
#include "screen/video.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

namespace {

// The cells from the count's column to the frame: the label's last blanks,
// then the divider.
constexpr std::string_view kPageCountField = "    \xC4\xC4";

void writePageCount(std::int64_t total) {
    // A figure that became shorter ("1000k" after 999999) leaves nothing of
    // the longer one behind. The figure itself is written last: the cursor
    // stays after it, where standard output ("Time Out") then goes on, and
    // not at the frame.
    std::string text = pageCountText(total);
    if (text.size() < kPageCountField.size())
        writeAt(kPageCountField.substr(text.size()), kTotalPagesCol + static_cast<int>(text.size()), kTotalPagesRow,
                kAttrPanel);
    writeAt(text, kTotalPagesCol, kTotalPagesRow, kAttrPanel);
}

// The progress of the file being split changes at every line feed, and
// Total Pages at every page, but both are only seen when the screen is
// drawn, so they are written into the cells then (and when the file is
// done), not at every line and page.
class ScreenReport final : public PageReport {
public:
    void fileBegins(std::string_view name) override { statusLogAdd(progressText(name, 0, 0)); }
    void splitBegins() override {
        splitting_ = true;
        consoleBeforePresent(writePending);
    }
    void splitEnds() override {
        writePending();
        consoleBeforePresent(nullptr);
        splitting_ = false;
    }
    void progress(std::string_view name, std::int64_t page, std::int64_t line) override {
        pending_ = Pending{true, name, page, line};
    }
    void pageCounted(std::int64_t total) override {
        total_ = total;
        if (splitting_) pageCountDue_ = true;
        else writePageCount(total);
    }
    void notice(std::string_view shown) override { statusLogAdd(fitStatusLine(shown)); }
    void problem(std::string_view shown, std::string repeated) override {
        statusLogProblem(shown, std::move(repeated));
    }
    void sideFilesBusy() override {
        showRefusalBox(sideFilesBusyText, static_cast<int>(std::size(sideFilesBusyText)));
    }

private:
    struct Pending {
        bool due = false;
        std::string_view name;
        std::int64_t page = 0;
        std::int64_t line = 0;
    };

    // Does not look at the stop flag: it also runs while a stop unwinds the split.
    static void writePending();

    Pending pending_;
    bool splitting_ = false;
    bool pageCountDue_ = false;
    std::int64_t total_ = 0;
};

ScreenReport gScreenReport;

void ScreenReport::writePending() {
    ScreenReport& r = gScreenReport;
    if (r.pageCountDue_) {
        r.pageCountDue_ = false;
        writePageCount(r.total_);
    }
    if (!r.pending_.due) return;
    r.pending_.due = false;
    statusLogUpdate(progressText(r.pending_.name, r.pending_.page, r.pending_.line));
}

} // namespace

PageReport& screenPageReport() { return gScreenReport; }

std::string progressText(std::string_view name, std::int64_t page, std::int64_t line) {
    std::string numbers = formatText("%3lld, Line %3lld", static_cast<long long>(page), static_cast<long long>(line));
    // The name gives way, from the left, to what the numbers need of the status line.
    std::string shown = utf8ToCp437(name);
    int room = kPanelWidth - static_cast<int>(std::strlen("File :    Processing Page ") + numbers.size());
    if (static_cast<int>(shown.size()) > room && room > 3)
        shown = "..." + shown.substr(shown.size() - static_cast<std::size_t>(room - 3));
    return formatText("File %13s:    Processing Page ", shown.c_str()) + numbers;
}

std::string pageCountText(std::int64_t count) {
    char buf[24];
    std::string text(buf, std::to_chars(buf, buf + sizeof buf, count).ptr);
    if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
    for (const char* unit = "kMGTPE"; text.size() > kPageCountField.size() && *unit != '\0'; ++unit) {
        count /= 1000;
        text.assign(buf, std::to_chars(buf, buf + sizeof buf, count).ptr);
        text += *unit;
    }
    return text;
}
