#include "tests/pages/pages_support.h"

#include "print/passes.h"
#include "run/filelist.h"
#include "screen/layout.h"
#include "screen/msgbox.h"
#include "tests/print/scripted_printer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SideFilesTest : public PrintingTest {
protected:
    void SetUp() override {
        PrintingTest::SetUp();
        script.push('k');
        writeFile("doc.txt", "front\n\fback\n");
        expandFilePattern("doc.txt");
    }
    std::string statusLine(int k) { return screenText(kPanelLeft, kStatusTop + k, 40); }
};

TEST_F(SideFilesTest, APlantedLinkIsNeverWrittenThrough) {
    writeFile("victim.txt", "precious");
    for (const char* name : {kFrontsName, kBacksName, kReversedName}) {
        ASSERT_EQ(::symlink("victim.txt", name), 0);
        gStatusLog = StatusLog{};
        consoleClear();
        printer.sent.clear();
        processAndPrint();
        EXPECT_EQ(printer.sent, "") << name;
        bool reported = false;
        for (int k = 0; k < kStatusLines; ++k)
            reported |= statusLine(k).find(std::string(" ") + name + " file.") != std::string::npos;
        EXPECT_TRUE(reported) << name;
        deleteSideFiles();
        EXPECT_FALSE(fileExists(name));
        EXPECT_EQ(readFile("victim.txt"), "precious") << name;
    }
}

TEST_F(SideFilesTest, ACreationFailureIsReportedAndNothingPrinted) {
    ASSERT_EQ(::symlink("victim.txt", kBacksName), 0);
    processAndPrint();
    EXPECT_EQ(statusLine(0), "Error creating VSLBACK.TMP file." + std::string(8, ' '));
    EXPECT_EQ(printer.sent, "");
    EXPECT_FALSE(fileExists(kFrontsName) && readFile(kFrontsName) != "");
}

TEST_F(SideFilesTest, ASecondRunInTheSameDirectoryIsTurnedAway) {
    int lock = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // The lock is taken by another process, as another run would hold it.
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ::close(lock);
    writeFile(kFrontsName, "the other run's pages");
    processAndPrint();
    EXPECT_EQ(recorder.boxes,
              std::vector<std::string>{"Another VERSALO run is using the side files in this directory."});
    EXPECT_EQ(printer.sent, "");
    deleteSideFiles();
    EXPECT_EQ(readFile(kFrontsName), "the other run's pages");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(SideFilesTest, AFullDiskIsReportedAndNothingPrinted) {
    {
        FileSizeLimit limit(4);
        processAndPrint();
    }
    EXPECT_EQ(printer.sent, "");
    EXPECT_EQ(statusLine(1), "Error writing VSLFRONT.TMP file." + std::string(8, ' '));
}

TEST_F(SideFilesTest, IndexGrowsPastTwoHundredAndFortyNinePages) {
    std::string many;
    for (int i = 1; i <= 700; ++i) many += std::to_string(i) + "\n\f";
    SplitResult r = splitOne(many);
    // The final form feed opens page 701: an empty front with a blank back.
    EXPECT_EQ(r.index.frontCount, 352);
    EXPECT_EQ(r.reversed.substr(0, 7), "\f699\n\f6");
}

} // namespace
