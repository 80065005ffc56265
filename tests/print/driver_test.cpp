/*
 * Runs the printer driver against a scripted printer and scripted keys, and checks how
 * sendPrinterByte handles the status bits it gets back. The backend and the console are attached
 * first, then beginPrinterPass opens the pass, and only then is a byte sent.
 */
#include "print/driver.h"
#include "screen/layout.h"
#include "tests/print/scripted_printer.h"
#include "tests/support.h"

namespace {

const std::string kOffline = "Printer may be offline or jammed.  Please check it.";
const std::string kPaper = "Printer indicates that it is out of paper.  Add more";

TEST_F(RunTest, StatusSupervisionFollowsTheFixedOrder) {
    struct Case {
        std::string label;
        int printAnswer;
        std::deque<int> statusAnswers;
        std::vector<int> keys;
        PassResult result;
        std::vector<std::string> boxes;
        int timeOuts, statusReads;
    };
    // Bit 0x01 gives a time-out line, 0x08 the offline box and 0x20 the paper box, so 0x29 gives
    // all three. After the answer to the byte, the status is read until it is clear: for
    // persisting offline, 0x08 from the byte and two more from reads make three boxes, and the
    // third read, 0x90, ends it. ESC in the first of two boxes still lets the second appear, then
    // aborts without a status read.
    const Case cases[] = {
        {"ready", 0x90, {}, {}, PassResult::CONTINUE, {}, 0, 1},
        {"time-out, then ready", 0x01, {0x90}, {}, PassResult::CONTINUE, {}, 1, 1},
        {"both faults and a time-out", 0x29, {0x90}, {'a', 'b'}, PassResult::CONTINUE, {kOffline, kPaper}, 1, 1},
        {"ESC in the first of two boxes", 0x28, {}, {27, 'x'}, PassResult::ABORT, {kOffline, kPaper}, 0, 0},
        {"persisting offline, then cleared", 0x08, {0x08, 0x08, 0x90}, {'a', 'a', 'a'}, PassResult::CONTINUE,
         {kOffline, kOffline, kOffline}, 0, 3},
        {"paper out, then ESC", 0x20, {0x20}, {'a', 27}, PassResult::ABORT, {kPaper, kPaper}, 0, 1},
        {"time-out with a fault on the status read", 0x90, {0x09, 0x90}, {'a'}, PassResult::CONTINUE, {kOffline}, 1, 2},
    };
    for (const Case& c : cases) {
        ScriptedPrinter printer;
        printer.printAnswers = {c.printAnswer};
        printer.statusAnswers = c.statusAnswers;
        usePrinterBackend(&printer);
        ScriptedKeys script;
        for (int k : c.keys) script.push(k);
        BoxRecorder recorder(script);
        recorder.typeAhead = false;
        attachConsole(recorder);
        gSettings.portIndex = 2;

        ASSERT_EQ(beginPrinterPass("doc.txt: backs", SIDE_BACKS, gSettings), PassResult::CONTINUE) << c.label;
        EXPECT_EQ(sendPrinterByte('A'), c.result) << c.label;
        // The byte goes out once, however many faults follow; only the status is asked for again.
        EXPECT_EQ(printer.sent, "A") << c.label;
        EXPECT_EQ(printer.lastPort, 2) << c.label;
        EXPECT_EQ(recorder.boxes, c.boxes) << c.label;
        EXPECT_EQ(printer.statusReads, c.statusReads) << c.label;
        std::string timeOuts;
        for (int i = 0; i < c.timeOuts; ++i) timeOuts += "Time Out\n";
        EXPECT_EQ(consoleOutputSinceClear(), timeOuts) << c.label;
    }
    // The scripted printers lived inside the loop, so the pointer to the last one must not stay in
    // place.
    usePrinterBackend(nullptr);
}

TEST_F(RunTest, FaultBoxesAreWhiteOnRed) {
    ScriptedPrinter printer;
    printer.printAnswers = {0x08};
    usePrinterBackend(&printer);
    // Samples the colour when the driver asks for a key, while the box is up, and answers ESC so
    // that the send ends in ABORT.
    class Look final : public KeySource {
    public:
        std::uint8_t attr = 0;
        int nextKey() override {
            attr = attrAt(15, 11);
            return 27;
        }
        bool keyWaiting() override { return false; }
    } look;
    attachConsole(look);
    ASSERT_EQ(beginPrinterPass("doc.txt: backs", SIDE_BACKS, gSettings), PassResult::CONTINUE);
    EXPECT_EQ(sendPrinterByte('x'), PassResult::ABORT);
    EXPECT_EQ(look.attr, kAttrFault);
    usePrinterBackend(nullptr);
}

} // namespace
