#pragma once
// Reading back the PDFs a run made, with poppler's tools, as a user would check them.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A page's text as the page shows it: its lines without trailing blanks, the
// blank lines above and below left out, and the indentation that all its
// lines share taken away (the reader counts columns from the leftmost text).
inline std::string plainPage(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    std::size_t indent = std::string::npos;
    for (const std::string& l : lines)
        if (!l.empty()) indent = std::min(indent, l.find_first_not_of(' '));
    std::string out;
    for (const std::string& l : lines) out += (l.empty() ? l : l.substr(indent)) + "\n";
    return out;
}

// Every page's text, in order.
inline std::vector<std::string> pdfPages(const std::string& path) {
    std::string text = commandOutput("pdftotext -layout '" + path + "' - 2>/dev/null");
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(plainPage(text.substr(start, ff - start)));
    return pages;
}

// "Pages:" and "Page size:" as pdfinfo tells them.
inline std::string pdfInfo(const std::string& path, const std::string& field) {
    std::string info = commandOutput("pdfinfo '" + path + "' 2>/dev/null");
    std::size_t at = info.find(field + ":");
    if (at == std::string::npos) return "";
    std::size_t value = info.find_first_not_of(' ', at + field.size() + 1);
    return info.substr(value, info.find('\n', value) - value);
}

// The heights of the words on all pages, rounded to a hundredth of a point:
// one height when every line is in one font size.
inline std::vector<std::string> pdfWordHeights(const std::string& path) {
    std::string boxes = commandOutput("pdftotext -bbox '" + path + "' - 2>/dev/null");
    std::vector<std::string> heights;
    for (std::size_t at = boxes.find("<word "); at != std::string::npos; at = boxes.find("<word ", at + 1)) {
        double x0, y0, x1, y1;
        if (std::sscanf(boxes.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1,
                        &y1) != 4)
            continue;
        char h[32];
        std::snprintf(h, sizeof h, "%.2f", y1 - y0);
        if (std::find(heights.begin(), heights.end(), h) == heights.end()) heights.push_back(h);
    }
    return heights;
}
