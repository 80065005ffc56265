/*
 * Drives processAndPrint over one two-page document while the side files are made to fail: names
 * taken by symbolic links, a lock held elsewhere, a file size limit. The tests then look at what
 * reached the scripted printer, what the user is told and what is left in the directory. The last
 * one prints nothing and checks the page index on a long input.
 */
#include "tests/pages/pages_support.h"

#include "print/passes.h"
#include "run/runstage.h"
#include "run/filelist.h"
#include "screen/layout.h"
#include "screen/msgbox.h"
#include "tests/print/scripted_printer.h"

#include <fcntl.h>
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
    // Without the reversal the backs are still printed.
    const std::pair<const char*, std::string> cases[] = {{kFrontsName, ""}, {kBacksName, ""}, {kReversedName, "back\n\r\f"}};
    for (const auto& [name, sent] : cases) {
        ASSERT_EQ(::symlink("victim.txt", name), 0);
        // Log, screen and printer output are emptied so that a case cannot pass on the report of
        // the one before.
        gStatusLog = StatusLog{};
        consoleClear();
        printer.sent.clear();
        processAndPrint(gSettings);
        EXPECT_EQ(printer.sent, sent) << name;
        bool reported = false;
        for (int k = 0; k < kStatusLines; ++k)
            reported |= statusLine(k).find(std::string(" ") + name + " file.") != std::string::npos;
        EXPECT_TRUE(reported) << name;
        deleteSideFiles();
        // Refused, so not this run's to delete.
        EXPECT_TRUE(fileExists(name)) << name;
        EXPECT_EQ(readFile("victim.txt"), "precious") << name;
        ::unlink(name);
    }
}

TEST_F(SideFilesTest, ACreationFailureIsReportedAndNothingPrinted) {
    // No victim.txt is written in this test, so the link dangles.
    ASSERT_EQ(::symlink("victim.txt", kBacksName), 0);
    processAndPrint(gSettings);
    // 32 characters of text and 8 blanks fill the 40 cells that statusLine reads.
    EXPECT_EQ(statusLine(0), "Error creating VSLBACK.TMP file." + std::string(8, ' '));
    EXPECT_EQ(printer.sent, "");
    EXPECT_FALSE(fileExists(kFrontsName) && readFile(kFrontsName) != "");
}

TEST_F(SideFilesTest, ASecondRunInTheSameDirectoryIsTurnedAway) {
    writeFile(kFrontsName, "the other run's pages");
    ::chmod(kFrontsName, 0600);
    // Held through a descriptor of its own, as another run would hold it.
    int other = ::open(kFrontsName, O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    // Open file description locks conflict between two descriptors of one process, which ordinary
    // fcntl record locks do not. The zeroed start and length cover the whole file, and l_pid has
    // to be zero.
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0);
    processAndPrint(gSettings);
    EXPECT_EQ(recorder.boxes,
              std::vector<std::string>{"Another VERSALO run is using the side files in this directory."});
    EXPECT_EQ(printer.sent, "");
    deleteSideFiles();
    EXPECT_EQ(readFile(kFrontsName), "the other run's pages");
    EXPECT_FALSE(fileExists(kBacksName));
    ::close(other);
}

TEST_F(SideFilesTest, AFullDiskIsReportedAndNothingPrinted) {
    {
        FileSizeLimit limit(4);
        processAndPrint(gSettings);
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
    // Pages 1, 3 and so on to 701 make 351 fronts, and the count stands one above that. The
    // reversal opens with the bare form feed of page 701.
    EXPECT_EQ(r.reversed.substr(0, 7), "\f699\n\f6");
}

} // namespace
