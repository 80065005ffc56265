#pragma once
// What the page engine tells while it works. The engine draws nothing: the
// run hands it a report (run/pagereport.h puts it on the main screen), and
// a tool or a test that wants no screen hands it this quiet one.

#include <cstdint>
#include <string>
#include <string_view>

class PageReport {
public:
    virtual ~PageReport() = default;
    // The split of a file begins: its status line.
    virtual void fileBegins(std::string_view /*name*/) {}
    // The file is open, and from here until splitEnds (however the split
    // ends) its progress comes, at every line feed and page.
    virtual void splitBegins() {}
    virtual void splitEnds() {}
    // The file's own page and line so far.
    virtual void progress(std::string_view /*name*/, std::int64_t /*page*/, std::int64_t /*line*/) {}
    // Pages written to both side files so far, blank backs included.
    virtual void pageCounted(std::int64_t /*total*/) {}
    // A line of the status area that is no problem (code page 437).
    virtual void notice(std::string_view /*shown*/) {}
    // Why the run does less than asked: `shown` for the status line (code
    // page 437), `repeated` for the closing text (UTF-8).
    virtual void problem(std::string_view /*shown*/, std::string /*repeated*/) {}
    // Another run holds the side files of this directory.
    virtual void sideFilesBusy() {}
};

// Tells the report that a split begins, and that it ended however it ends:
// a stop signal unwinds through it.
struct SplitScope {
    PageReport& report;
    explicit SplitScope(PageReport& r) : report(r) { report.splitBegins(); }
    ~SplitScope() { report.splitEnds(); }
    SplitScope(const SplitScope&) = delete;
    SplitScope& operator=(const SplitScope&) = delete;
};
