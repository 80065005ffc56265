#pragma once
// Small PDF documents written by hand for the tests: each page shows one
// line of text ("Page N", or its own) in a standard font, so that pdftotext
// reads back which page landed where.

#include <cstdio>
#include <string>
#include <vector>

struct FixturePage {
    double width = 612, height = 792;
    std::string text;     // empty: "Page N"
    int rotate = 0;       // /Rotate, 0 for none
    double cropInset = 0; // a /CropBox this far inside the media box
    bool splitContents = false; // the contents as an array of two streams
    std::string annotation;     // the text of an annotation marked for printing, drawn by its appearance
};

// A document of the given objects (1 0 R first) after `head`, with its
// cross-reference table.
inline std::string rawPdf(const std::vector<std::string>& objects, const std::string& head = "%PDF-1.4\n") {
    std::string out = head;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

inline FixturePage fixturePage(double width, double height, std::string text = "", int rotate = 0,
                               double cropInset = 0, bool splitContents = false) {
    FixturePage page;
    page.width = width;
    page.height = height;
    page.text = std::move(text);
    page.rotate = rotate;
    page.cropInset = cropInset;
    page.splitContents = splitContents;
    return page;
}

// The document's bytes; `pages` may be empty (a document with no pages).
inline std::string makeFixturePdf(const std::vector<FixturePage>& pages) {
    std::vector<std::string> objects; // object i + 1
    auto add = [&](std::string body) {
        objects.push_back(std::move(body));
        return static_cast<int>(objects.size());
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add(""); // the page tree, once its kids are known
    int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const FixturePage& p = pages[i];
        std::string text = p.text.empty() ? "Page " + std::to_string(i + 1) : p.text;
        char pos[64];
        std::snprintf(pos, sizeof pos, "%g %g", p.cropInset + 20, p.height - p.cropInset - 40);
        std::string first = "BT /F1 24 Tf " + std::string(pos) + " Td";
        std::string second = " (" + text + ") Tj ET\n";
        auto stream = [&](const std::string& data) {
            return add("<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
        };
        std::string contents;
        if (p.splitContents) {
            int a = stream(first);
            int b = stream(second);
            contents = "[" + std::to_string(a) + " 0 R " + std::to_string(b) + " 0 R]";
        } else {
            contents = std::to_string(stream(first + second)) + " 0 R";
        }
        char box[128];
        std::snprintf(box, sizeof box, "[0 0 %g %g]", p.width, p.height);
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                           " /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> /Contents " + contents;
        if (p.cropInset > 0) {
            std::snprintf(box, sizeof box, " /CropBox [%g %g %g %g]", p.cropInset, p.cropInset,
                          p.width - p.cropInset, p.height - p.cropInset);
            page += box;
        }
        if (p.rotate != 0) page += " /Rotate " + std::to_string(p.rotate);
        if (!p.annotation.empty()) {
            std::string look = "BT /F1 18 Tf 2 6 Td (" + p.annotation + ") Tj ET";
            int ap = add("<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F1 " +
                         std::to_string(font) + " 0 R >> >> /Length " + std::to_string(look.size()) +
                         " >>\nstream\n" + look + "\nendstream");
            int annot = add("<< /Type /Annot /Subtype /FreeText /Rect [50 300 250 330] /F 4 /DA (/F1 18 Tf) "
                            "/Contents (" + p.annotation + ") /AP << /N " + std::to_string(ap) + " 0 R >> >>");
            page += " /Annots [" + std::to_string(annot) + " 0 R]";
        }
        kids += std::to_string(add(page + " >>")) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    return rawPdf(objects, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
}

// n pages of US Letter, "Page 1" to "Page n".
inline std::string makeFixturePdf(int n) { return makeFixturePdf(std::vector<FixturePage>(static_cast<std::size_t>(n))); }
