// Throughput of the page engine on a generated 100 MB text file: the split
// into side files (probe included) and the reversal of the fronts, measured
// beside `pr -l66 -o5` on the same file in the same run, side files deleted
// inside the timing. The input is removed at the end. Whole-program figures
// are versalo_speed's (speed.cpp).
//
//   cmake --preset bench && cmake --build --preset bench
//   ./build/bench/bench/versalo_bench

#include "pages/sidefiles.h"
#include "pages/splitter.h"
#include "platform/console.h"
#include "run/pagereport.h"
#include "run/settings.h"
#include "tests/doubles/scriptedkeys.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kInputBytes = 100'000'000;

std::string gDir;

// The input and its directory go when the benchmark ends.
void removeInput() {
    if (gDir.empty()) return;
    std::string file = gDir + "/big.txt";
    ::unlink(file.c_str());
    ::rmdir(gDir.c_str());
}

// Lines of 0 to 14 words, about 50 characters on average, made once.
const std::string& inputPath() {
    static std::string path = [] {
        char templ[] = "/tmp/versalo-bench-XXXXXX";
        std::string dir = ::mkdtemp(templ);
        std::string file = dir + "/big.txt";
        std::FILE* f = std::fopen(file.c_str(), "w");
        const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog",
                               "printing", "pages", "on", "both", "sides", "of", "paper"};
        std::mt19937 rng(1);
        std::size_t written = 0;
        std::string line;
        while (written < kInputBytes) {
            line.clear();
            for (int w = static_cast<int>(rng() % 15); w > 0; --w) {
                line += words[rng() % 16];
                if (w > 1) line += ' ';
            }
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), f);
            written += line.size();
        }
        std::fclose(f);
        if (::chdir(dir.c_str()) != 0) std::abort();
        gDir = dir;
        std::atexit(removeInput);
        return file;
    }();
    return path;
}

std::size_t inputSize() {
    struct stat st {};
    ::stat(inputPath().c_str(), &st);
    return static_cast<std::size_t>(st.st_size);
}

void BM_SplitAndReverse(benchmark::State& state) {
    const std::string& path = inputPath();
    ScriptedKeys keys;
    consoleAttach({nullptr, &keys, false});
    gSettings = PrintSettings{};
    gSettings.marginPad = 5;
    for (auto _ : state) {
        PageReport& report = screenPageReport();
        createSideFiles(gSettings, report);
        splitFile(path.c_str(), gSettings, report);
        finishSideFiles(report);
        buildReversedFronts(report);
        // A run ends by deleting its side files; what that costs is the run's.
        deleteSideFiles();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize()));
    state.counters["pages"] = static_cast<double>(gPageIndex.frontCount - 1) * 2;
}

void BM_Pr(benchmark::State& state) {
    std::string command = "pr -l66 -o5 '" + inputPath() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("pr failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize()));
}

} // namespace

BENCHMARK(BM_SplitAndReverse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Pr)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
