#pragma once
// The printer service: hand a byte (a parallel port) or a block of bytes (a
// file, a FIFO, a USB printer) to a printer port, or read its status,
// answered with a status byte in the bit meanings of the PC printer service.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr int kPrinterPrint = 0;
constexpr int kPrinterStatus = 2;

constexpr std::uint8_t PS_TIMEOUT = 0x01;
constexpr std::uint8_t PS_IO_ERROR = 0x08;
constexpr std::uint8_t PS_SELECTED = 0x10;
constexpr std::uint8_t PS_OUT_OF_PAPER = 0x20;
constexpr std::uint8_t PS_NOT_BUSY = 0x80;
constexpr std::uint8_t PS_READY = PS_NOT_BUSY | PS_SELECTED;

class PrinterBackend {
public:
    virtual ~PrinterBackend() = default;
    // Where `port`'s printer is (a device, FIFO or file path) and what
    // VERSALO_TIMEOUT said of waiting for it, as the driver settled them for
    // the run: handed in as a pass on the port begins, before any call.
    virtual void usePort(int /*port*/, const std::string& /*path*/, const std::string& /*timeout*/) {}
    virtual int call(int command, int data, int port) = 0;
    // Why `port`'s printer is refused for good, as the line that says so
    // ("Cannot open NAME: why"); "" when it is not. Such a name (a side
    // file's, one of the run's files, a typing slip, another user's link or
    // file where others may write) is one the program never prints into,
    // however long it waits: by its name as a pass begins, by what an open
    // found after. A printer that is there but not ready is not refused.
    virtual std::string refusedForGood(int /*port*/) { return {}; }
    // A sentence for the operator, once, when something needs explaining
    // (why a printer cannot be opened); empty otherwise. Asked after every
    // byte, so the asking costs no call. One call can have two to tell.
    bool hasNotice() const { return !notices_.empty(); }
    std::string takeNotice() {
        if (notices_.empty()) return {};
        std::string n = std::move(notices_.front());
        notices_.erase(notices_.begin());
        return n;
    }
    virtual void closeAll() {}
    // A back end may take bytes faster than its device does and hand them
    // over in blocks. While it holds some for `port`, `flush` hands over what
    // the device takes within a moment and answers as a print call would;
    // a pass ends only once nothing is held.
    virtual bool holdsBytes(int /*port*/) { return false; }
    // Of those, whether some are not even written to the device yet (a
    // FIFO's pipe may hold the rest): what a block waits for before the next.
    virtual bool holdsUnwritten(int port) { return holdsBytes(port); }
    // How many bytes those are: the tail of the last bytes taken.
    virtual std::size_t unwrittenBytes(int /*port*/) { return 0; }
    virtual int flush(int /*port*/) { return PS_READY; }
    // Whether `port` takes a block of bytes in one call, with one status
    // for the block: every printer but a parallel port, whose pace is set a
    // byte at a time. A back end that says so takes them through printBlock,
    // which answers as the print call after the last byte would.
    virtual bool takesBlocks(int /*port*/) { return false; }
    virtual int printBlock(const char* data, std::size_t size, int port) {
        int status = PS_READY;
        for (std::size_t i = 0; i < size; ++i) status = call(kPrinterPrint, static_cast<unsigned char>(data[i]), port);
        return status;
    }

protected:
    void explain(std::string notice) { notices_.push_back(std::move(notice)); }

private:
    std::vector<std::string> notices_;
};

// The ports' printers: devices, FIFOs and files of Linux.
PrinterBackend& linuxPrinters();

// The status register of a parallel port as the lp driver reports it, in the
// PC service's terms: bits 6 and 3 are active low on the wire.
std::uint8_t lpStatusToBios(int raw);
// A USB printer reports paper, select and error like a parallel port; it has
// no busy or acknowledge line, so "not busy" comes from whether it takes data.
std::uint8_t usbStatusToBios(int raw, bool writable);
