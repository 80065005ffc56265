/*
 * Checks the text file layer by round trips: bytes written through a handle are compared with what
 * readFile finds stored, and bytes stored by writeFile are read back through a handle. A line feed
 * is stored as CR LF, reading drops carriage returns and ends at the first Ctrl-Z, and offsets
 * count stored bytes. The bulk calls, textPeek with textSkip and textWriteLines, are held to the
 * results of the calls that take a character or a line at a time.
 */
#include "platform/textfile.h"
#include "tests/support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Takes one character a call up to kTextEof, which makes it the plain reference for the bulk
// reading. The result stays an int until it is known not to be the end marker.
std::string readAll(const char* name) {
    TextFile* f = textOpen(name);
    EXPECT_NE(f, nullptr);
    std::string out;
    for (int c = textGetc(f); c != kTextEof; c = textGetc(f)) out += static_cast<char>(c);
    textClose(f);
    return out;
}

using TextFileTest = RunTest;

TEST_F(TextFileTest, WritingStoresEveryLineFeedAsCrLfAndPositionsCountStoredBytes) {
    TextFile* f = textCreate("t.txt");
    ASSERT_NE(f, nullptr);
    textWrite(f, "ab\n", 3);
    EXPECT_EQ(textTell(f), 4);
    textPutc(f, '\n');
    textPutc(f, 'c');
    // Four bytes stood before; the lone line feed adds two and the letter one, so 7.
    EXPECT_EQ(textTell(f), 7);
    EXPECT_TRUE(textClose(f));
    EXPECT_EQ(readFile("t.txt"), "ab\r\n\r\nc");
    EXPECT_EQ(readAll("t.txt"), "ab\n\nc");
}

TEST_F(TextFileTest, ReadingDropsEveryCarriageReturnAndStopsAtTheFirstCtrlZ) {
    struct Case { std::string stored, read; };
    // In the second row the carriage returns go wherever they stand, not just the one before the
    // line feed. The literal "a\x1A" "b" is split because b is a hex digit and would otherwise
    // join the escape.
    const Case cases[] = {
        {"ab\r\n", "ab\n"},
        {"a\rb\r\r\n", "ab\n"},
        {"a\x1A" "b", "a"},
        {"\x1A", ""},
        {"x\r", "x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        writeFile("in.txt", c.stored);
        EXPECT_EQ(readAll("in.txt"), c.read) << testing::PrintToString(c.stored);
    }
}

TEST_F(TextFileTest, BlockEdgesChangeNothingOfTheRules) {
    constexpr std::size_t kBlock = kTextBlockSize;
    struct Placed { std::size_t at; char byte; };
    struct Case { std::string label; std::size_t size; bool secondBlockAllCrs; std::vector<Placed> bytes; };
    // Offset kBlock - 1 is the last byte of the first block and kBlock the first of the second, so
    // the first row's pair there is a CR LF cut in two.
    const Case cases[] = {
        {"carriage returns on both sides of edges, a CR LF split by one",
         3 * kBlock + 100, false,
         {{0, '\r'}, {kBlock - 1, '\r'}, {kBlock, '\n'}, {2 * kBlock - 2, '\r'}, {2 * kBlock - 1, '\r'},
          {2 * kBlock, '\r'}, {3 * kBlock + 99, '\r'}}},
        {"a Ctrl-Z as the last byte of a block", 3 * kBlock + 100, false, {{kBlock, '\r'}, {2 * kBlock - 1, '\x1A'}}},
        {"a Ctrl-Z as the first byte of a block", 3 * kBlock + 100, false, {{kBlock - 1, '\r'}, {2 * kBlock, '\x1A'}}},
        {"a block that is all carriage returns", 3 * kBlock, true, {}},
    };
    for (const Case& c : cases) {
        std::string stored(c.size, ' ');
        for (std::size_t i = 0; i < c.size; ++i) stored[i] = static_cast<char>('a' + i % 26);
        // This block yields no character at all. As an empty textPeek means the end, the reading
        // has to go on to the third block instead of handing out an empty span.
        if (c.secondBlockAllCrs) std::fill(stored.begin() + kBlock, stored.begin() + 2 * kBlock, '\r');
        for (const Placed& p : c.bytes) stored[p.at] = p.byte;
        // The expected text comes from the bare rules applied to the whole string, with no notion
        // of blocks.
        std::string expected;
        for (char ch : stored) {
            if (ch == '\x1A') break;
            if (ch != '\r') expected += ch;
        }
        writeFile("big.txt", stored);

        TextFile* f = textOpen("big.txt");
        std::string bulk;
        for (auto s = textPeek(f); !s.empty(); s = textPeek(f)) {
            bulk.append(s.data(), s.size());
            textSkip(f, s.size());
        }
        textClose(f);
        EXPECT_TRUE(bulk == expected) << c.label << ": " << bulk.size() << " bytes, " << expected.size() << " expected";
        EXPECT_TRUE(readAll("big.txt") == expected) << c.label;
    }
}

// A regular file is read without waiting for it to be ready, a FIFO with
// that wait: both read to their end, a FIFO's writer pausing between its
// writes included; and the handle knows the file it was opened on.
TEST_F(TextFileTest, RegularFilesAndFifosReadToTheirEndAndKnowWhatTheyOpened) {
    writeFile("plain.txt", "one\r\ntwo");
    EXPECT_EQ(readAll("plain.txt"), "one\ntwo");
    TextFile* f = textOpen("plain.txt");
    std::uint64_t device = 0, inode = 0;
    struct stat st {};
    // The path is looked up apart from the handle, and both numbers must agree, since an inode is
    // unique only within its device.
    ASSERT_EQ(::stat("plain.txt", &st), 0);
    EXPECT_TRUE(textFileId(f, device, inode));
    EXPECT_EQ(device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(inode, static_cast<std::uint64_t>(st.st_ino));
    textClose(f);

    ASSERT_EQ(::mkfifo("pipe.txt", 0600), 0);
    // Opening a FIFO for writing waits for a reader and the other way round, so the two ends need
    // two threads.
    std::thread writer([] {
        int fd = ::open("pipe.txt", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "first\n", 6), 6);
        // The pause can leave the FIFO empty while its writer still holds it open. The reader must
        // wait then; the end comes only with the close.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(::write(fd, "second\r\n", 8), 8);
        ::close(fd);
    });
    EXPECT_EQ(readAll("pipe.txt"), "first\nsecond\n");
    // Joined only after the reading: before it, the writer would still be waiting for a reader to
    // open the FIFO.
    writer.join();
}

// The file's first bytes as stored, whatever text mode makes of them, and
// the block read for them is the one the reading then gets.
TEST_F(TextFileTest, AFileStartsWithWhatItStoresFirst) {
    struct Case {
        std::string stored;
        bool starts;
    };
    // Only the first five stored bytes count: a carriage return or Ctrl-Z before them spoils the
    // match, a Ctrl-Z after them does not, and "%PDF" is one byte too short.
    const Case kCases[] = {
        {"%PDF-1.7\n", true}, {"%PDF-", true},          {"\r%PDF-1.7", false}, {"%PDF", false},
        {"", false},          {"%PDF-\x1a", true},    {"\x1a%PDF-", false},  {"% PDF-", false},
    };
    for (const Case& c : kCases) {
        writeFile("head.txt", c.stored);
        TextFile* f = textOpen("head.txt");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(textStartsWith(f, "%PDF-"), c.starts) << testing::PrintToString(c.stored);
        std::string read;
        for (std::span<const char> chunk = textPeek(f); !chunk.empty(); chunk = textPeek(f)) {
            read.append(chunk.data(), chunk.size());
            textSkip(f, chunk.size());
        }
        textClose(f);
        EXPECT_EQ(read, readAll("head.txt")) << testing::PrintToString(c.stored);
    }
    // Moved on before it is asked, the handle still answers from the file.
    writeFile("head.txt", std::string(kTextBlockSize + 10, 'x') + "%PDF-");
    TextFile* moved = textOpen("head.txt");
    // The handle now stands exactly on the "%PDF-" in a later block, so an answer taken from the
    // current position would be true.
    textSeek(moved, kTextBlockSize + 10);
    EXPECT_FALSE(textStartsWith(moved, "%PDF-"));
    EXPECT_TRUE(textStartsWith(moved, "xxxx"));
    textClose(moved);
    // A FIFO cannot be read again from its start: it never starts as one.
    ASSERT_EQ(::mkfifo("head.fifo", 0600), 0);
    std::thread writer([] {
        int fd = ::open("head.fifo", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "%PDF-1.7\n", 9), 9);
        ::close(fd);
    });
    TextFile* fifo = textOpen("head.fifo");
    EXPECT_FALSE(textStartsWith(fifo, "%PDF-"));
    // The nine bytes go out in one write, which a pipe keeps whole at this size, so one peek can
    // show them. That they are still there proves the question before consumed nothing.
    std::span<const char> first = textPeek(fifo);
    EXPECT_EQ(std::string(first.data(), first.size()), "%PDF-1.7\n");
    textClose(fifo);
    writer.join();
}

// Many lines in one call give what a call a line gives: runs of empty
// lines, short lines whose line feeds share a word, lines across the
// buffer's end, a line too long for the buffer and a count that stops early.
TEST_F(TextFileTest, ManyLinesInOneCallAreWhatOneCallALineWrites) {
    // Both ways of writing get the same blanks, and lines caps how many lines are written; 1 << 30
    // is more than any text here holds.
    struct Case {
        std::string label, text;
        int blanks;
        std::int64_t lines;
    };
    std::string longLine(kTextBlockSize + 10, 'y');
    std::string shortLines, emptyRuns;
    // Three lines take 3 + 2 + 2 = 7 bytes, so the line feeds pass through every offset of an
    // eight-byte word.
    for (int i = 0; i < 100000; ++i) shortLines += i % 3 ? "x\n" : "ab\n";
    for (int i = 0; i < 5000; ++i) emptyRuns += std::string(static_cast<std::size_t>(i % 40), '\n') + "z\n";
    // Every length up to past the whole sixteens that a line is copied in,
    // each line's characters its own, across many ends of the buffer.
    std::string everyLength;
    for (int i = 0; i < 20000; ++i) {
        for (int k = 0; k < i % 101; ++k) everyLength += static_cast<char>('a' + (i + k) % 26);
        everyLength += '\n';
    }
    const Case cases[] = {
        {"short lines", shortLines, 5, 1 << 30},
        {"runs of empty lines", emptyRuns, 3, 1 << 30},
        {"wide blanks", emptyRuns, 30, 1 << 30},
        {"no blanks", shortLines, 0, 1 << 30},
        {"lines of every length", everyLength, 5, 1 << 30},
        {"lines of every length, wide blanks", everyLength, 30, 1 << 30},
        {"a count that stops early", emptyRuns, 2, 777},
        {"a line too long for the buffer", "a\n\n" + longLine + "\nb\n", 1, 1 << 30},
        {"a last line without its line feed", "a\nb", 4, 1 << 30},
    };
    for (const Case& c : cases) {
        TextFile* bulk = textCreate("bulk.txt");
        TextFile* each = textCreate("each.txt");
        const char* p = c.text.data();
        const char* end = p + c.text.size();
        std::int64_t left = c.lines;
        while (p < end && left > 0) {
            std::int64_t lines = left;
            // The last argument goes in as the most lines to write and comes back as the number
            // written; the return value is the count of bytes consumed.
            const char* consumed = p + textWriteLines(bulk, c.blanks, p, static_cast<std::size_t>(end - p), lines);
            if (lines == 0) {
                // What it leaves, a call a line writes.
                EXPECT_EQ(consumed, p) << c.label;
                // With zero lines reported, both files get this one line through textWriteLine,
                // which keeps them in step and moves the loop on. Without a line feed the rest of
                // the text is the line, and 0 is passed in place of '\n'.
                const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                const char* stop = lf ? lf : end;
                for (TextFile* f : {bulk, each}) textWriteLine(f, c.blanks, p, static_cast<std::size_t>(stop - p), lf ? '\n' : 0);
                p = lf ? lf + 1 : end;
                --left;
                continue;
            }
            EXPECT_LE(lines, left) << c.label;
            // Replays the same number of lines one by one into the other file; p then has to land
            // where the bulk call said it stopped.
            for (std::int64_t i = 0; i < lines; ++i) {
                const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                ASSERT_NE(lf, nullptr) << c.label;
                textWriteLine(each, c.blanks, p, static_cast<std::size_t>(lf - p), '\n');
                p = lf + 1;
            }
            EXPECT_EQ(consumed, p) << c.label;
            left -= lines;
        }
        EXPECT_EQ(textTell(bulk), textTell(each)) << c.label;
        textClose(bulk);
        textClose(each);
        EXPECT_TRUE(readFile("bulk.txt") == readFile("each.txt")) << c.label;
    }
}

TEST_F(TextFileTest, SeekReturnsToAStoredOffset) {
    TextFile* w = textCreate("s.txt");
    textWrite(w, "one\n\f", 5);
    // Five characters went in, but the line feed took two bytes, so the next one starts at 6. That
    // is the offset textSeek takes back below.
    std::int64_t second = textTell(w);
    textWrite(w, "two\n\f", 5);
    textClose(w);
    EXPECT_EQ(second, 6);
    TextFile* r = textOpen("s.txt");
    textSeek(r, second);
    EXPECT_EQ(textGetc(r), 't');
    textSeek(r, 0);
    EXPECT_EQ(textGetc(r), 'o');
    textClose(r);
}

TEST_F(TextFileTest, OpeningAMissingFileFails) { EXPECT_EQ(textOpen("missing.txt"), nullptr); }

TEST_F(TextFileTest, ALostWriteIsReportedAtClose) {
    // A file size limit stands in for a full disk: writes past it fail.
    FileSizeLimit limit(1000);
    TextFile* w = textCreate("big.tmp");
    // Each line is stored as 99 + 2 = 101 bytes, so fifty make 5050, well past the limit of 1000.
    std::string line(99, 'x');
    line += '\n';
    // The results of the writes are not looked at, because the failure has to be remembered until
    // textClose returns it.
    for (int i = 0; i < 50; ++i) textWrite(w, line.data(), line.size());
    EXPECT_FALSE(textClose(w));
}

} // namespace
