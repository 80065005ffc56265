#pragma once

#include "tests/doubles/testprinter.h"
#include "tests/support.h"

#include <deque>
#include <functional>
#include <string>

// A printer that answers from a script: what cannot be made real here, such
// as a printer that runs out of paper. Unscripted calls answer "ready".
class ScriptedPrinter final : public PrinterBackend {
public:
    std::deque<int> printAnswers;
    std::deque<int> statusAnswers;
    std::string sent;
    int statusReads = 0;
    int lastPort = -1;
    std::function<void()> onPrint;

    int call(int command, int data, int port) override {
        lastPort = port;
        std::deque<int>& answers = command == kPrinterPrint ? printAnswers : statusAnswers;
        if (command == kPrinterPrint) {
            sent += static_cast<char>(data);
            if (onPrint) onPrint();
        }
        else ++statusReads;
        if (answers.empty()) return PS_READY;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
};

// A run that prints to a scripted printer, with every key read noted
// beside the message box it answered.
class PrintingTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        usePrinterBackend(&printer);
        attachConsole(recorder);
    }

    ScriptedPrinter printer;
    ScriptedKeys script;
    BoxRecorder recorder{script};
};
