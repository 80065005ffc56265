#include "print/portsink.h"

namespace {

class PortSink final : public PassSink {
public:
    PortSink(PrinterBackend& backend, int port) : backend_(backend), port_(port) {}

    bool begin(std::string_view, Side, std::string& error) override {
        error = backend_.refusedForGood(port_);
        refused_ = !error.empty();
        return !refused_;
    }
    // Also once an open in the pass has found what the name leads to.
    bool refusedForGood() const override { return refused_ || !backend_.refusedForGood(port_).empty(); }
    bool takesBlocks() const override { return backend_.takesBlocks(port_); }
    bool wantsCarriageReturns() const override { return true; }
    int write(std::span<const char> bytes) override {
        if (bytes.size() > 1 && backend_.takesBlocks(port_))
            return heard(backend_.printBlock(bytes.data(), bytes.size(), port_));
        int status = PS_READY;
        for (char c : bytes) status = heard(backend_.call(kPrinterPrint, static_cast<unsigned char>(c), port_));
        return status;
    }
    int status() override { return heard(backend_.call(kPrinterStatus, 0, port_)); }
    bool holdsBytes() override { return backend_.holdsBytes(port_); }
    bool holdsUnwritten() override { return backend_.holdsUnwritten(port_); }
    std::size_t unwrittenBytes() override { return backend_.unwrittenBytes(port_); }
    int flush() override { return heard(backend_.flush(port_)); }
    PassEnd finish() override { return PassEnd::DONE; }

private:
    // What the back end wants explained (why a printer cannot be opened)
    // goes to the status area with the status it came with.
    int heard(int status) {
        while (backend_.hasNotice()) say(SinkLine::PROBLEM, backend_.takeNotice());
        return status;
    }

    PrinterBackend& backend_;
    int port_;
    bool refused_ = false;
};

} // namespace

std::unique_ptr<PassSink> makePortSink(PrinterBackend& backend, int port) {
    return std::make_unique<PortSink>(backend, port);
}
