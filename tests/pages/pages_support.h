/*
 * Runs the page splitter over text held in memory and hands back what landed in the side files.
 * splitAll writes the inputs, splits them through the shared gSettings and gPageIndex, and ends
 * with the reversal. The result is a copy, so a later run does not disturb it. Settings have to be
 * changed before the call.
 */
#pragma once

#include "pages/sidefiles.h"
#include "pages/splitter.h"
#include "run/pagereport.h"
#include "run/settings.h"
#include "tests/support.h"

#include <utility>

struct SplitResult {
    std::string fronts, backs, reversed; // as read back: CR LF as LF
    std::string storedFronts;            // as stored
    PageIndex index;
};

inline std::string cooked(std::string stored) {
    std::string out;
    for (char c : stored)
        if (c != '\r') out += c;
    return out;
}

// Splits the files in order into fresh side files and builds the reversal.
inline SplitResult splitAll(const std::vector<std::pair<std::string, std::string>>& files,
                            const std::vector<std::string>& missing = {}) {
    for (const auto& [name, content] : files) writeFile(name, content);
    // gPageIndex starts afresh here but gTotalPages does not, so a test that checks it twice
    // resets it itself.
    gPageIndex = PageIndex{};
    PageReport& report = screenPageReport();
    EXPECT_TRUE(createSideFiles(gSettings, report));
    for (const auto& [name, content] : files) splitFile(name.c_str(), gSettings, report);
    // This call does not write these files, so that opening them fails.
    for (const auto& name : missing) splitFile(name.c_str(), gSettings, report);
    EXPECT_TRUE(finishSideFiles(report));
    EXPECT_TRUE(buildReversedFronts(report));
    SplitResult r;
    r.storedFronts = readFile(kFrontsName);
    r.fronts = cooked(r.storedFronts);
    r.backs = cooked(readFile(kBacksName));
    r.reversed = cooked(readFile(kReversedName));
    r.index = gPageIndex;
    return r;
}

inline SplitResult splitOne(const std::string& content) { return splitAll({{"in.txt", content}}); }

inline std::string linesFrom(int first, int last) {
    std::string s;
    for (int i = first; i <= last; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}
