// The options fuzz target as libFuzzer runs it: one input after another in
// one process, each of which must leave nothing behind for the next.

#include "screen/msgbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int feed(const std::string& input) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(FuzzOptions, TheProblemsOfAnInputAreGoneBeforeTheNext) {
    // A wildcard that matches nothing is a problem told in the closing text.
    const std::string input = std::string("-h0\0no-such-file-*.txt", 22);
    feed(input);
    std::size_t once = runProblems().size();
    ASSERT_GT(once, 0u);
    for (int i = 0; i < 1000; ++i) feed(input);
    EXPECT_EQ(runProblems().size(), once);
}

} // namespace
