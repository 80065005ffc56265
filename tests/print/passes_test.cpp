#include "pages/sidefiles.h"
#include "print/passes.h"
#include "run/runstage.h"
#include "run/filelist.h"
#include "run/runsequence.h"
#include "screen/layout.h"
#include "screen/msgbox.h"
#include "tests/pages/pages_support.h"
#include "tests/print/scripted_printer.h"
#include "tests/support.h"

#include <chrono>
#include <set>
#include <thread>

namespace {

const std::string kPrompt = "Once printing is finished, remove stack of paper, spin it 180 degrees";
const std::string kBacksBanner = "  Printing backs of pages  ";
const std::string kFrontsBanner = "  Printing fronts of pages  ";

class PassesTest : public PrintingTest {
protected:
    void SetUp() override {
        PrintingTest::SetUp();
        // Keys come when a box asks for one, not while a pass polls.
        script.quietPolls = 1 << 30;
        // Which banner was up while each byte went out.
        printer.onPrint = [this] {
            std::string row = screenText(25, kBannerRow, 28);
            banners.insert(row.substr(0, row.find("  ", 2) + 2));
        };
    }
    // A file of three own pages: a front, its back, a second front.
    void run(const std::string& content = "f1\n\fb1\n\ff2\n") {
        writeFile("doc.txt", content);
        expandFilePattern("doc.txt");
        processAndPrint(gSettings);
    }

    std::set<std::string> banners;
};

TEST_F(PassesTest, BothSidesPrintBacksThenPromptThenReversedFronts) {
    script.push('k');
    run();
    EXPECT_EQ(printer.sent, "b1\n\r\f\f" "f2\n\r\ff1\n\r\f");
    EXPECT_EQ(recorder.boxes, std::vector<std::string>{kPrompt});
    EXPECT_EQ(screenText(kPanelLeft, kBannerRow, kPanelWidth), std::string(kPanelWidth, '\xCD'));
}

TEST_F(PassesTest, SideSelectionCarriageReturnsAndPageOrder) {
    struct Case {
        std::string label;
        void (*settings)(PrintSettings&);
        std::string sent;
        std::vector<std::string> boxes;
        bool reversed; // the reversed fronts file is made
    };
    const Case cases[] = {
        {"-c", [](PrintSettings& s) { s.addCarriageReturn = false; }, "b1\n\f\ff2\n\ff1\n\f", {kPrompt}, true},
        {"-n", [](PrintSettings& s) { s.reversePages = false; }, "b1\n\r\f\ff1\n\r\ff2\n\r\f", {kPrompt}, false},
        {"-of", [](PrintSettings& s) { s.sideSelection = FRONTS_ONLY; }, "f2\n\r\ff1\n\r\f", {}, true},
        {"-ob", [](PrintSettings& s) { s.sideSelection = BACKS_ONLY; }, "b1\n\r\f\f", {}, false},
    };
    for (const Case& c : cases) {
        gSettings = PrintSettings{};
        c.settings(gSettings);
        printer.sent.clear();
        recorder.boxes.clear();
        script = ScriptedKeys{'k'};
        script.quietPolls = 1 << 30;
        releaseFileList();
        run();
        EXPECT_EQ(printer.sent, c.sent) << c.label;
        EXPECT_EQ(recorder.boxes, c.boxes) << c.label;
        // The reversal is built only for a fronts pass that prints it.
        EXPECT_EQ(fileExists(kReversedName), c.reversed) << c.label;
        runCleanup();
    }
}

TEST_F(PassesTest, EscapeDuringThePassStopsEverythingAfterIt) {
    // Keys typed in one burst while the printer takes the second byte of a
    // long back, and long enough before the keyboard is looked at again: the
    // ESC among them aborts within a few bytes, the rest of the keys are
    // dropped, and nothing of the fronts follows.
    script.quietPolls = 0;
    printer.onPrint = [this, noteBanner = printer.onPrint] {
        noteBanner();
        if (printer.sent.size() != 2) return;
        for (int k : std::initializer_list<int>{'a', 'b', 27, 'c'}) script.push(k);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    const std::string back(500, 'b');
    run("f1\n\f" + back + "\n\ff2\n");
    EXPECT_GE(printer.sent.size(), 2u);
    EXPECT_LE(printer.sent.size(), 10u);
    EXPECT_EQ(printer.sent, back.substr(0, printer.sent.size()));
    // Four keys read with no box up, and no prompt after them.
    EXPECT_EQ(recorder.boxes, std::vector<std::string>(4, ""));
    EXPECT_EQ(script.readsLeft(), 0);
    EXPECT_EQ(banners, std::set<std::string>{kBacksBanner});
    EXPECT_EQ(screenText(kPanelLeft, kBannerRow, kPanelWidth), std::string(kPanelWidth, '\xCD'));
}

TEST_F(PassesTest, EscapeAtThePromptSkipsTheFronts) {
    script.push(27);
    run();
    EXPECT_EQ(printer.sent, "b1\n\r\f\f");
    EXPECT_EQ(banners, std::set<std::string>{kBacksBanner});
}

TEST_F(PassesTest, EscapeInAFaultBoxEndsThePass) {
    printer.printAnswers = {0x90, 0x08};
    script.push(27);
    run();
    EXPECT_EQ(printer.sent, "b1");
    EXPECT_EQ(recorder.boxes, std::vector<std::string>{"Printer may be offline or jammed.  Please check it."});
}

TEST_F(PassesTest, AnEmptyFileListStillShowsBothPassesAndThePrompt) {
    script.push('k');
    processAndPrint(gSettings);
    EXPECT_EQ(printer.sent, "");
    EXPECT_EQ(recorder.boxes, std::vector<std::string>{kPrompt});
    EXPECT_EQ(readFile(kFrontsName) + readFile(kBacksName), "");
}

TEST_F(PassesTest, AMissingSideFileIsPassedOverWithoutAWord) {
    SideFile none{"NOSUCH.TMP"};
    EXPECT_EQ(printSideFile(none, kBacksBanner, gSettings), PassResult::CONTINUE);
    EXPECT_EQ(printer.sent, "");
    EXPECT_EQ(screenText(25, kBannerRow, 27), std::string(27, ' '));
}

TEST_F(PassesTest, OtherPrinterTypesWriteTheSideFilesAndPrintNothing) {
    for (PrinterType type : {PT_DOTMATRIX, PT_LASERJET}) {
        gSettings.printerType = type;
        releaseFileList();
        run();
        EXPECT_EQ(printer.sent, "");
        EXPECT_EQ(recorder.boxes, std::vector<std::string>{});
        EXPECT_EQ(cooked(readFile(kFrontsName)), "f1\n\ff2\n\f");
        EXPECT_FALSE(fileExists(kReversedName));
        EXPECT_EQ(screenText(kPanelLeft, kStatusTop + 1, 52), "Nothing printed: only DeskJet printing is supported.");
        runCleanup();
        for (const char* name : {kFrontsName, kBacksName, kReversedName}) EXPECT_FALSE(fileExists(name));
        gStatusLog = StatusLog{};
    }
}

} // namespace
