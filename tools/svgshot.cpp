// Draws the main screen of a real run as an SVG picture, straight from the
// cell memory: the run's own stages on the sample files, captured when the
// operator prompt waits for its key.
//
//   versalo_svgshot OUT.svg [options and files as for versalo]

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "run/runsequence.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;

// The sixteen colours of the PC text screen.
const char* const kPalette[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

void appendEscaped(std::string& out, char32_t cp) {
    switch (cp) {
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '&': out += "&amp;"; break;
    default: appendUtf8(out, cp);
    }
}

std::string cellsToSvg(const Cell* cells) {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kScreenCols * kCellWidth) +
                      "\" height=\"" + std::to_string(kScreenRows * kCellHeight) + "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"14\">\n";
    for (int row = 0; row < kScreenRows; ++row) {
        const Cell* line = cells + row * kScreenCols;
        // One rectangle per run of one background, one text per run of one foreground.
        for (int col = 0; col < kScreenCols;) {
            int end = col;
            while (end < kScreenCols && (line[end].attr >> 4) == (line[col].attr >> 4)) ++end;
            svg += "<rect x=\"" + std::to_string(col * kCellWidth) + "\" y=\"" + std::to_string(row * kCellHeight) +
                   "\" width=\"" + std::to_string((end - col) * kCellWidth) + "\" height=\"" +
                   std::to_string(kCellHeight) + "\" fill=\"" + kPalette[line[col].attr >> 4] + "\"/>\n";
            col = end;
        }
        for (int col = 0; col < kScreenCols;) {
            int end = col;
            while (end < kScreenCols && (line[end].attr & 0x0F) == (line[col].attr & 0x0F)) ++end;
            // Every glyph is placed on its own, so the grid holds whatever the font.
            std::string glyphs;
            for (int c = col; c < end; ++c) {
                char32_t cp = cp437ToUnicode(line[c].ch);
                if (cp == U' ' || cp == 0xA0) continue;
                glyphs += "<text x=\"" + std::to_string(c * kCellWidth) + "\" y=\"" +
                          std::to_string(row * kCellHeight + 12) + "\">";
                appendEscaped(glyphs, cp);
                glyphs += "</text>";
            }
            if (!glyphs.empty()) svg += std::string("<g fill=\"") + kPalette[line[col].attr & 0x0F] + "\">" + glyphs + "</g>\n";
            col = end;
        }
    }
    return svg + "</svg>\n";
}

// The operator is a camera: at the first key it is asked for, it takes the
// picture and stops the run.
class Camera final : public KeySource {
public:
    explicit Camera(std::string path) : path_(std::move(path)) {}
    int nextKey() override {
        if (!taken) {
            std::ofstream(path_, std::ios::binary) << cellsToSvg(consoleCells());
            taken = true;
        }
        return kKeyEsc;
    }
    bool keyWaiting() override { return false; }
    bool taken = false;

private:
    std::string path_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT.svg [versalo arguments]\n", argv[0]);
        return 2;
    }
    ::setenv("VERSALO_LPT1", "/dev/null", 1);
    Camera camera(argv[1]);
    consoleAttach({nullptr, &camera, false});
    // The arguments after the picture's name are the run's own.
    argv[1] = argv[0];
    runSequence(argc - 1, argv + 1);
    if (!camera.taken) {
        std::fprintf(stderr, "the run never asked for a key\n");
        return 1;
    }
    return 0;
}
