#include "platform/outputfile.h"
#include "tests/support.h"

#include <cstdio>
#include <filesystem>

namespace {

using OutputFileTest = RunTest;

// The temporary name beside `final`, as the directory holds it.
std::string temporaryOf(const std::string& final) {
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().starts_with("." + final + ".")) return entry.path().filename().string();
    return {};
}

// What a discarded or failed file deletes is the file it made: one put at
// its name meanwhile (by whoever may write to the directory) stays.
TEST_F(OutputFileTest, OnlyTheFileItMadeGoesWithIt) {
    for (bool commitFails : {false, true}) {
        std::string error;
        OutputFile* file = createOutputFile("out.pdf", error);
        ASSERT_NE(file, nullptr) << error;
        std::string temp = temporaryOf("out.pdf");
        ASSERT_FALSE(temp.empty());
        ASSERT_EQ(std::rename(temp.c_str(), "moved"), 0);
        writeFile(temp, "theirs");
        if (commitFails) {
            // A directory in the way of the final name fails the rename.
            std::filesystem::create_directory("out.pdf");
            writeFile("out.pdf/x", "");
            EXPECT_FALSE(commitOutputFile(file, error));
        } else {
            discardOutputFile(file);
        }
        EXPECT_EQ(readFile(temp), "theirs") << commitFails;
        std::filesystem::remove_all("out.pdf");
        std::filesystem::remove(temp);
        std::filesystem::remove("moved");
    }
}

} // namespace
