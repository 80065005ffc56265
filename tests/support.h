#pragma once
// Shared fixtures: every test starts from a fresh run in a temporary
// directory of its own, with scripted keys and no terminal.

#include "platform/console.h"
#include "tests/doubles/scriptedkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

std::string readFile(const std::string& path);
// A new file of the test's own, open for writing as the run's side files
// are (written, then read back through textRewind).
struct TextFile;
TextFile* textCreate(const char* path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// Row of the emulated screen (1-based) as its CP437 characters.
std::string screenRow(int row);
std::string screenText(int col, int row, int length);
std::uint8_t attrAt(int col, int row);
std::uint8_t charAt(int col, int row);
std::vector<Cell> snapshot();

// The first text line of the message box on the screen, "" when none is up.
std::string boxFirstLine();

// Answers key reads from a script and notes, at each read, which message
// box was up: the first line of its text.
class BoxRecorder final : public KeySource {
public:
    explicit BoxRecorder(ScriptedKeys& keys) : keys_(keys) {}
    int nextKey() override {
        boxes.push_back(boxFirstLine());
        return keys_.nextKey();
    }
    bool keyWaiting() override { return typeAhead && keys_.keyWaiting(); }
    std::vector<std::string> boxes;
    // Off: no key is ever waiting, so each box is seen by exactly one read.
    bool typeAhead = true;

private:
    ScriptedKeys& keys_;
};

// While it lives, writes past `bytes` in any file fail as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit();

private:
    long oldCur_, oldMax_;
};

// Attaches the console as a tool does: no display, keys from `source`,
// and a cleared screen, as the run sequence starts with.
void attachConsole(KeySource& source, bool stdoutOnScreen = false);

// Every test starts from a fresh run and leaves none behind, whatever its
// assertions said: settings, file list, screen and status log, the problems
// told, the page index and count, the side files and their lock, the printer
// devices and backend, and the printer variables of the environment.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Standard output lands on the emulated screen, as on the console.
    void stdoutOnScreen(bool on);

    ScriptedKeys keys;
    std::string dir;

private:
    void resetRun();
    std::string oldDir_;
};
