/*
 * Checks the conversion of printer status bits and the printer ports themselves. The port tests
 * attach a path with usePort and then print or ask for status through call(), which takes the
 * function, the byte and the port and returns status bits. Plain files, a missing device, a full
 * FIFO and /dev/full stand in for printers in different states.
 */
#include "platform/printer.h"
#include "tests/support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(LpStatus, ParallelPortLinesBecomeTheServiceBits) {
    struct Case { int raw; std::uint8_t bios; };
    const Case cases[] = {{0xDF, 0x90}, {0x5F, 0x10}, {0x77, 0x38}, {0x00, 0x48}};
    // The rows fit keeping the upper five bits and flipping 0x48: 0xDF becomes 0xD8, then 0x90.
    for (const Case& c : cases) EXPECT_EQ(lpStatusToBios(c.raw), c.bios) << c.raw;
    // For USB the flag supplies the top bit, and only 0x08 is flipped: 0x18 gives 0x10, and with
    // 0x80 that is 0x90.
    EXPECT_EQ(usbStatusToBios(0x18, true), 0x90);
    EXPECT_EQ(usbStatusToBios(0x38, false), 0x30);
    EXPECT_EQ(usbStatusToBios(0x10, true), 0x98);
}

using PrinterFileTest = RunTest;

TEST_F(PrinterFileTest, AFileTargetIsAppendedToAndAMissingOneCreated) {
    writeFile("out.prn", "earlier job\n");
    linuxPrinters().usePort(1, "out.prn", "");
    linuxPrinters().usePort(2, "new.prn", "");
    EXPECT_EQ(linuxPrinters().call(kPrinterPrint, 'A', 1), PS_READY);
    EXPECT_EQ(linuxPrinters().call(kPrinterStatus, 0, 1), PS_READY);
    EXPECT_EQ(linuxPrinters().call(kPrinterPrint, 'B', 2), PS_READY);
    linuxPrinters().closeAll();
    EXPECT_EQ(readFile("out.prn"), "earlier job\nA");
    EXPECT_EQ(readFile("new.prn"), "B");
}

TEST_F(PrinterFileTest, AMissingDeviceIsOfflineAndSaysWhyOnce) {
    linuxPrinters().usePort(0, "/dev/versalo-no-such-printer", "");
    EXPECT_EQ(linuxPrinters().call(kPrinterPrint, 'A', 0) & PS_IO_ERROR, PS_IO_ERROR);
    EXPECT_EQ(linuxPrinters().takeNotice(), "Cannot open /dev/versalo-no-such-printer: No such file or directory");
    EXPECT_EQ(linuxPrinters().call(kPrinterStatus, 0, 0) & PS_IO_ERROR, PS_IO_ERROR);
    EXPECT_EQ(linuxPrinters().takeNotice(), "");
    // Unlike a missing plain file, a missing device must not be created by printing to it.
    EXPECT_FALSE(fileExists("/dev/versalo-no-such-printer"));
}

TEST_F(PrinterFileTest, ABytePastATimeOutIsKeptAndSentFirst) {
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    // The read end is opened first so that the port finds a reader on the FIFO. O_NONBLOCK lets
    // this open succeed without a writer and ends the read loops below once the pipe is empty.
    int reader = ::open("lp.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    linuxPrinters().usePort(0, "lp.fifo", "0.2");
    // Fill the pipe until the printer stops taking bytes.
    std::string sent;
    int status = PS_READY;
    // The limit ends the loop if no time-out ever comes; the assertion after it then fails.
    while (!(status & PS_TIMEOUT) && sent.size() < 1'000'000) {
        char c = static_cast<char>('a' + sent.size() % 26);
        // The byte is recorded before its status is known, so the one that timed out is already in
        // `sent` and must arrive exactly once, ahead of 'Z'. The changing letters make a lost or
        // doubled byte visible.
        sent += c;
        status = linuxPrinters().call(kPrinterPrint, c, 0);
    }
    ASSERT_TRUE(status & PS_TIMEOUT);
    // Reading the status tries the kept byte again but is no time-out itself.
    EXPECT_EQ(linuxPrinters().call(kPrinterStatus, 0, 0) & (PS_TIMEOUT | PS_IO_ERROR | PS_OUT_OF_PAPER), 0);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    sent += 'Z';
    EXPECT_EQ(linuxPrinters().call(kPrinterPrint, 'Z', 0) & PS_TIMEOUT, 0);
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got.size(), sent.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
    EXPECT_TRUE(got == sent);
    ::close(reader);
}

TEST_F(PrinterFileTest, AFailedWriteIsAFaultUntilItGoesThrough) {
    // Writes to /dev/full fail as on a full disk, though opening it works. The status call must
    // therefore still report the fault.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    linuxPrinters().usePort(0, "/dev/full", "");
    EXPECT_EQ(linuxPrinters().call(kPrinterPrint, 'A', 0) & PS_IO_ERROR, PS_IO_ERROR);
    EXPECT_EQ(linuxPrinters().call(kPrinterStatus, 0, 0) & PS_IO_ERROR, PS_IO_ERROR);
}

} // namespace
