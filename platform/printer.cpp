#include "platform/printer.h"

#include "platform/printtarget.h"
#include "platform/runfiles.h"
#include "platform/signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

std::uint8_t lpStatusToBios(int raw) { return static_cast<std::uint8_t>((raw & 0xF8) ^ 0x48); }

std::uint8_t usbStatusToBios(int raw, bool writable) {
    return static_cast<std::uint8_t>(((raw & 0x38) ^ 0x08) | (writable ? PS_NOT_BUSY : 0));
}

namespace {

enum class Kind { Parallel, Usb, Other };

double monotonicSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double timeoutSeconds() {
    if (const char* s = std::getenv("VERSALO_TIMEOUT")) {
        char* end = nullptr;
        double v = std::strtod(s, &end);
        if (end != s && v > 0) return v;
    }
    return 20.0;
}

bool writableNow(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
}

struct Port {
    std::string path;
    int fd = -1;
    Kind kind = Kind::Other;
    int savedFlags = 0;
    double lastAttempt = -1e9;
    bool explained = false;
    int explainedWriteError = 0;
    // Bytes the device has not taken yet: they go before anything else, so
    // that a fault never leaves a hole in the page.
    std::deque<unsigned char> pending;
};

class LinuxPrinters final : public PrinterBackend {
public:
    int call(int command, int data, int port) override {
        Port& p = ports_[port < 0 || port > 2 ? 0 : port];
        if (command == kPrinterPrint) p.pending.push_back(static_cast<unsigned char>(data));
        if (p.fd < 0 && !open(p)) return PS_IO_ERROR;
        std::uint8_t fault = flush(p, command == kPrinterPrint ? timeoutSeconds() : 0.0);
        // A status read only tries the pending bytes once; one that did not
        // go is no time-out, it waits for the next call.
        if (command == kPrinterStatus && fault == PS_TIMEOUT) fault = 0;
        if (fault != PS_IO_ERROR) return status(p) | fault;
        // A failed write (ENOSPC, EIO) is explained by the status read right
        // after it; when that shows no fault, the write itself is the fault.
        std::uint8_t now = p.fd >= 0 ? status(p) : 0;
        if ((now & (PS_IO_ERROR | PS_OUT_OF_PAPER)) == 0) now |= PS_IO_ERROR;
        return now;
    }

    std::string takeNotice() override {
        std::string n;
        n.swap(notice_);
        return n;
    }

    void closeAll() override {
        // Whatever is still pending stays unsent: after ESC nothing more goes out.
        for (Port& p : ports_) {
            if (p.fd >= 0) {
                drain(p);
                close(p);
            }
            p = Port{};
        }
    }

private:
    // Queues and PDF files are no paths: the driver takes pages to them.
    static std::string pathFor(int port) {
        const PrinterTarget& target = printerTarget(port);
        return target.kind == TARGET_PORT ? target.name : std::string();
    }

    bool open(Port& p) {
        double now = monotonicSeconds();
        if (now - p.lastAttempt < 1.0) return false;
        p.lastAttempt = now;
        if (p.path.empty()) p.path = pathFor(static_cast<int>(&p - ports_));
        int fd = -1;
        struct stat st {};
        if (isRunFile(p.path.c_str())) {
            // Printing into a file that the pass reads would feed it for ever.
            if (!p.explained) {
                p.explained = true;
                notice_ = "Cannot open " + p.path + ": it is one of this run's own side files";
            }
            return false;
        }
        if (::stat(p.path.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) {
                // A printer adds pages; it never destroys what was there.
                fd = ::open(p.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            } else {
                // Without a reader a FIFO refuses to open: the printer is offline.
                fd = ::open(p.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            }
        } else if (errno == ENOENT && p.path.rfind("/dev/", 0) != 0) {
            fd = ::open(p.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        }
        if (fd < 0) {
            if (!p.explained) {
                p.explained = true;
                notice_ = "Cannot open " + p.path + ": " + std::strerror(errno);
            }
            return false;
        }
        p.fd = fd;
        p.kind = Kind::Other;
        int flags = 0;
        int raw = 0;
        if (::ioctl(fd, LPGETFLAGS, &flags) == 0) {
            p.kind = Kind::Parallel;
            p.savedFlags = flags;
            // Without it the driver sleeps inside a failing write.
            ::ioctl(fd, LPABORT, 1);
        } else if (::ioctl(fd, LPGETSTATUS, &raw) == 0) {
            p.kind = Kind::Usb;
        }
        return true;
    }

    void close(Port& p) {
        if (p.kind == Kind::Parallel) ::ioctl(p.fd, LPABORT, (p.savedFlags & LP_ABORT) ? 1 : 0);
        ::close(p.fd);
        p.fd = -1;
    }

    // Waits, within bounds, until a USB printer has taken what is in flight:
    // closing it would discard that.
    void drain(Port& p) {
        if (p.kind != Kind::Usb) return;
        pollfd fds{p.fd, POLLOUT, 0};
        ::poll(&fds, 1, static_cast<int>(timeoutSeconds() * 1000));
    }

    // Sends what is pending; 0 when all went, PS_TIMEOUT when the device did
    // not take a byte within `wait` seconds, PS_IO_ERROR when it failed.
    std::uint8_t flush(Port& p, double wait) {
        double deadline = monotonicSeconds() + wait;
        while (!p.pending.empty()) {
            if (p.kind == Kind::Usb) {
                pollfd fds{p.fd, POLLOUT, 0};
                int ms = static_cast<int>(std::max(0.0, deadline - monotonicSeconds()) * 1000);
                int r = ::poll(&fds, 1, std::min(ms, 100));
                if (r <= 0) {
                    checkStop();
                    if (monotonicSeconds() >= deadline) return PS_TIMEOUT;
                    continue;
                }
            }
            unsigned char byte = p.pending.front();
            ssize_t n = ::write(p.fd, &byte, 1);
            if (n == 1) {
                p.pending.pop_front();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                checkStop();
                if (monotonicSeconds() >= deadline) return PS_TIMEOUT;
                ::usleep(2000);
                continue;
            }
            int error = n < 0 ? errno : EIO;
            // Said once for each reason: the offline box repeats while it lasts.
            if (error != p.explainedWriteError) {
                p.explainedWriteError = error;
                notice_ = "Cannot write to " + p.path + ": " + std::strerror(error);
            }
            if (error == EPIPE) {
                // The reader went away: open again later, to find the next one.
                close(p);
                p.lastAttempt = monotonicSeconds();
            }
            return PS_IO_ERROR;
        }
        return 0;
    }

    std::uint8_t status(Port& p) {
        if (p.fd < 0) return PS_IO_ERROR;
        int raw = 0;
        switch (p.kind) {
        case Kind::Parallel:
            if (::ioctl(p.fd, LPGETSTATUS, &raw) != 0) return PS_IO_ERROR;
            return lpStatusToBios(raw);
        case Kind::Usb:
            if (::ioctl(p.fd, LPGETSTATUS, &raw) != 0) return PS_IO_ERROR;
            return usbStatusToBios(raw, writableNow(p.fd));
        case Kind::Other:
            break;
        }
        return writableNow(p.fd) ? PS_READY : PS_SELECTED;
    }

    Port ports_[3];
    std::string notice_;
};

LinuxPrinters gLinuxPrinters;
PrinterBackend* gBackend = &gLinuxPrinters;

} // namespace

PrinterBackend& printerBackend() { return *gBackend; }
void usePrinterBackend(PrinterBackend* backend) { gBackend = backend ? backend : &gLinuxPrinters; }
bool linuxPrintersInUse() { return gBackend == &gLinuxPrinters; }
