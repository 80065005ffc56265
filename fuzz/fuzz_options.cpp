// parseNumber and parseOptions on arguments cut from the input at NUL bytes.
// They may look at the directory but must never create anything in it.

#include "fuzz/fuzz_support.h"
#include "run/filelist.h"
#include "run/options.h"
#include "screen/msgbox.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzSetUp();
    // The problems a run tells are kept for its closing text; each input is
    // a run of its own, and millions of them would fill the memory.
    clearRunProblems();
    std::string text(reinterpret_cast<const char*>(data), size);
    std::int16_t n = parseNumber(text);
    (void)n;

    std::vector<std::string> args{"versalo"};
    std::string current;
    for (char c : text) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
        if (args.size() > 32) break;
    }
    args.push_back(current);
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());

    gSettings = PrintSettings{};
    bool accepted = parseOptions(static_cast<int>(argv.size()), argv.data());
    if (accepted && (gSettings.portIndex < 0 || gSettings.portIndex > 2)) fuzzFail("accepted a bad port");
    if (!directoryIsEmpty()) fuzzFail("parseOptions created a file");
    releaseFileList();
    return 0;
}
