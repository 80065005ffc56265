#pragma once
// Where keys come from: the terminal, or a pipe or file on standard input
// (tests bring sources of their own). A source hands out key events; the
// console turns an event for a key without a character code into the PC
// pair 0, scan code.

constexpr int kKeyEsc = 27;
constexpr int kKeyEnter = 13;
constexpr int kKeyBackspace = 8;

// An event for a key without a character code: its PC scan code, tagged.
constexpr int scanKey(int scan) { return 0x100 | scan; }
constexpr bool isScanKey(int event) { return event >= 0x100; }

constexpr int kNoKeyDuringWork = -2;

class KeySource {
public:
    virtual ~KeySource() = default;
    // Blocks until a key is there.
    virtual int nextKey() = 0;
    // Never blocks.
    virtual bool keyWaiting() = 0;
    // As keyWaiting, for work that only ESC interrupts and that drops every
    // other key (a print pass).
    virtual bool keyWaitingDuringWork() { return keyWaiting(); }
    // Whether the keys are typed as the program runs (at a terminal), not
    // written ahead (a pipe, a file, a script).
    virtual bool typedLive() const { return false; }
    // Whether the last nextKey gave ESC because no key can come any more:
    // nobody answered, so what the program asked must be said otherwise.
    virtual bool lastKeyWasEndOfInput() const { return false; }
    // What work that waits (for a slow printer) may wait on to see ESC come:
    // a descriptor that becomes readable when a key may have come, or
    // kNoKeyDuringWork when none that ends the work can come, or -1 when
    // the source cannot say, and the work must look again every moment.
    virtual int wakeDescriptor() const { return -1; }
};

// Standard input that is not a terminal: each byte is a key. At the end of
// input every read gives ESC and nothing is waiting, so a run without an
// operator ends wherever it would ask for one.
class PipeKeys final : public KeySource {
public:
    explicit PipeKeys(int fd) : fd_(fd) {}
    int nextKey() override;
    bool keyWaiting() override;
    // Bytes written ahead are the answers to what the program asks next,
    // and must not be dropped by work that happens to come first: only an
    // ESC at their head is there for it.
    bool keyWaitingDuringWork() override;
    bool lastKeyWasEndOfInput() const override { return endRead_; }
    // At the end of input, or behind a byte written ahead that is not ESC,
    // no ESC reaches work; otherwise the pipe says when one may have.
    int wakeDescriptor() const override {
        if (ended_ || (pos_ < end_ && buf_[pos_] != kKeyEsc)) return kNoKeyDuringWork;
        return pos_ < end_ ? -1 : fd_;
    }

private:
    bool fill(int timeoutMs);
    int fd_;
    bool ended_ = false;
    bool endRead_ = false;
    unsigned char buf_[256] = {};
    int pos_ = 0;
    int end_ = 0;
};
