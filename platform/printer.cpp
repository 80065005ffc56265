#include "platform/printer.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/runfiles.h"
#include "platform/printtarget.h"
#include "platform/signals.h"
#include "platform/textfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

std::uint8_t lpStatusToBios(int raw) { return static_cast<std::uint8_t>((raw & 0xF8) ^ 0x48); }

std::uint8_t usbStatusToBios(int raw, bool writable) {
    return static_cast<std::uint8_t>(((raw & 0x38) ^ 0x08) | (writable ? PS_NOT_BUSY : 0));
}

namespace {

enum class Kind { Parallel, Usb, Other };

// The character devices of the lp driver, the parallel ports.
constexpr unsigned kLpMajor = 6;

// Files, FIFOs and USB printers take a block per write, and their status is
// read once per block; a parallel port gets one byte per call, as the PC's
// did, since the port sets the pace.
constexpr std::size_t kBlockSize = 16 * 1024;
// The longest a block waits for room in one call, so that the pass can look
// at the keyboard between waits. A stalled printer thus adds a byte to what
// is held every slice; past kHeldLimit (a quarter of an hour of stall at the
// least) a call waits as long as a byte would, so memory stays bounded.
constexpr double kSliceSeconds = 0.001;
// How long a flush waits for the device to take more: short enough for ESC
// to be seen at once between flushes, long enough that feeding a slow
// printer wakes only when it has room.
constexpr double kFlushSeconds = 0.018;
// How long a flush waits when the keys need no looking at in between.
constexpr double kKeyedWaitSeconds = 1.0;
constexpr std::size_t kHeldLimit = 64 * kBlockSize;

constexpr double kDefaultTimeout = 20.0;
// How often a pipe is looked at while its reader reads what is in it.
constexpr double kDrainSliceSeconds = 0.005;
constexpr double kKeyedDrainSliceSeconds = 0.05;

// Seconds as milliseconds for poll, which takes an int: a wait beyond its
// range (VERSALO_TIMEOUT=inf) is as long as poll can wait.
int pollMillis(double seconds) {
    double ms = seconds * 1000.0;
    if (!(ms > 0)) return 0;
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

bool writableNow(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
}

// Whether users other than this one (and root) may add or replace names in
// the directory that holds `path`: then a name there may have been planted.
bool othersWriteTo(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Why a printer's name is one the program never prints into, or "". A file
// that the pass reads would feed it for ever; a run in the directory of a
// side file's name would take the job for its leftover and delete it; a
// typing slip would make a file no one meant; the job added to a file that
// the run prints would change what it prints.
std::string refusedName(const std::string& path) {
    if (isRunFile(path.c_str())) return "it is one of this run's own side files";
    if (hasRunFileName(path.c_str())) return "it has a side file's name";
    if (std::string slip = mistypedPrinterName(path); !slip.empty()) return slip;
    // However it is reached: the name that the system has for it is judged,
    // as the open judges it.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string whole = real;
        std::free(real);
        if (hasRunFileName(whole.c_str())) return "it leads to " + whole + ", a side file's name";
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        isInputFileId(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)))
        return "it is one of the files this run prints";
    return {};
}

// A name with a blank at an end is shown in quotes, where the blank can be seen.
std::string shownName(const std::string& path) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    return !path.empty() && (blank(path.front()) || blank(path.back())) ? "\"" + path + "\"" : path;
}

// The refusals of openPrinterPath that a moment can mend.
constexpr const char* kReplaced = "it was replaced while it was being opened";
constexpr std::string_view kNoReader = "a FIFO that nothing reads";
bool passingRefusal(const std::string& why) { return why == kReplaced || why.ends_with(kNoReader); }

// Opens a printer's path for writing; -1 with errno, or with the reason in
// `why` when the name is refused. A printer adds pages to a file and never
// destroys what was there; a name that is not there is made new, for this
// user alone. In a directory that others can write to, a link is followed
// only when it is the user's or root's, and a file of another user is not
// written to: its owner would read the job, or have chosen where it goes.
// Device nodes and FIFOs are printers whoever owns them.
int openPrinterPath(const std::string& path, std::string& why) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno != ENOENT || path.rfind("/dev/", 0) == 0) return -1;
        // A name planted meanwhile is not written through.
        return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    // Each link on the way is judged where it lies: the user's own link
    // may lead into a shared directory, where the next name was planted.
    std::string name = path;
    uid_t me = ::geteuid();
    bool followed = false;
    for (int hop = 0;; ++hop) {
        bool shared = othersWriteTo(name);
        std::string what = hop == 0 ? "it is " : "it leads to " + name + ", ";
        if (S_ISLNK(named.st_mode)) {
            if (shared && named.st_uid != me && named.st_uid != 0) {
                why = what + "a link of another user, in a directory that others can write to";
                return -1;
            }
            char target[4096];
            ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
            if (n < 0) return -1;
            if (hop >= 40) {
                errno = ELOOP;
                return -1;
            }
            target[n] = '\0';
            std::size_t slash = name.rfind('/');
            std::string next =
                target[0] == '/' || slash == std::string::npos ? std::string(target) : name.substr(0, slash + 1) + target;
            struct stat there {};
            if (::lstat(next.c_str(), &there) != 0) {
                // A descriptor's link in /proc names no path (a pipe's):
                // it is opened through, as the system follows it.
                if (::stat(name.c_str(), &named) != 0) return -1;
                followed = true;
                break;
            }
            name = next;
            named = there;
            continue;
        }
        if (shared && S_ISREG(named.st_mode) && named.st_uid != me) {
            why = what + "a file of another user, in a directory that others can write to";
            return -1;
        }
        // Another name of a file elsewhere is a link too, one that the system
        // lets anybody make where hard links are not protected.
        if (shared && S_ISREG(named.st_mode) && named.st_nlink > 1) {
            why = (hop == 0 ? "it has" : "it leads to " + name + ", which has") +
                  std::string(" another name (a hard link), in a directory that others can write to");
            return -1;
        }
        break;
    }
    // Without a reader a FIFO refuses to open: the printer is offline.
    int flags = S_ISREG(named.st_mode) ? O_WRONLY | O_APPEND | O_CLOEXEC : O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(name.c_str(), flags | (followed ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // The system's word for it, "No such device or address", would send
        // the operator looking for a device.
        if (errno == ENXIO && S_ISFIFO(named.st_mode))
            why = (name == path ? "it is " : "it leads to " + name + ", ") + std::string(kNoReader);
        return -1;
    }
    // What was opened must be what was judged: a name swapped in between
    // (by another user in a shared directory) is not written to.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !sameFile(opened, named)) {
        ::close(fd);
        why = kReplaced;
        return -1;
    }
    // However it was reached, a file named like a side file is one that a
    // run in its directory deletes as its leftover: the name it was opened
    // at, as the system has it, is judged.
    char proc[64], at[4096];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(proc, at, sizeof at - 1);
    if (n > 0 && (at[n] = '\0', hasRunFileName(at))) {
        ::close(fd);
        why = std::string("it leads to ") + at + ", a side file's name";
        return -1;
    }
    return fd;
}

struct Port {
    std::string path;
    int fd = -1;
    Kind kind = Kind::Other;
    int savedFlags = 0;
    double lastAttempt = -1e9;
    double timeout = 20.0;
    bool fifo = false;
    bool explained = false;
    // Why the program turned the printer away when it was opened, for
    // good; "" while it has not.
    std::string refused;
    int explainedWriteError = 0;
    // Bytes the device has not taken yet, from `head` on: they go before
    // anything else, so that a fault never leaves a hole in the page.
    std::vector<unsigned char> pending;
    std::size_t head = 0;
    // Since when the device has taken nothing while bytes wait; < 0: it has.
    double stalledSince = -1;
    // The status read after the last block, still true while no fault came
    // since: bytes are taken into the block without asking the device again.
    std::uint8_t status = 0;
    bool settled = false;
    // While a flush waits: a descriptor whose input ends the wait (a key).
    int wakeOn = -1;
    // The next wait for a FIFO's reader to empty the pipe.
    double drainSlice = kDrainSliceSeconds;

    std::size_t held() const { return pending.size() - head; }
    // What went out goes from the front now and then, so that a device
    // that takes only part of each block never makes the buffer grow.
    void compact() {
        if (head >= kBlockSize) {
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
    }
    void take(unsigned char byte) {
        compact();
        pending.push_back(byte);
    }
};

class LinuxPrinters final : public PrinterBackend {
public:
    // A port keeps the printer it was opened on until closeAll: a run
    // settles each port's printer once.
    void usePort(int port, const std::string& path, const std::string& timeout) override {
        Port& p = portFor(port);
        if (p.fd < 0 && p.path != path) p.refused.clear();
        if (p.fd < 0) p.path = path;
        timeoutText_ = timeout;
    }

    std::string refusedForGood(int port) override {
        Port& p = portFor(port);
        if (p.fd >= 0) return {};
        if (!p.refused.empty()) return p.refused;
        std::string why = refusedName(p.path);
        return why.empty() ? why : "Cannot open " + shownName(p.path) + ": " + why;
    }

    int call(int command, int data, int port) override {
        Port& p = portFor(port);
        if (command == kPrinterPrint) p.take(static_cast<unsigned char>(data));
        if (p.fd < 0 && !open(p)) return PS_IO_ERROR;
        if (p.kind != Kind::Parallel && p.settled && (command != kPrinterPrint || p.held() < kBlockSize))
            return p.status;
        double wait = 0.0;
        if (command == kPrinterPrint)
            wait = p.kind == Kind::Parallel || p.held() >= kHeldLimit ? p.timeout : kSliceSeconds;
        return serve(p, wait, command == kPrinterStatus);
    }

    // What went into a FIFO is printed only once its reader has read it:
    // the bytes in the pipe are held too.
    bool holdsBytes(int port) override {
        Port& p = portFor(port);
        return p.held() > 0 || inPipe(p) > 0;
    }

    bool holdsUnwritten(int port) override { return portFor(port).held() > 0; }
    std::size_t unwrittenBytes(int port) override { return portFor(port).held(); }

    int flush(int port) override {
        Port& p = portFor(port);
        if (p.fd < 0 && !open(p)) return PS_IO_ERROR;
        if (p.held() == 0 && inPipe(p) > 0) return waitForReader(p);
        p.drainSlice = kDrainSliceSeconds;
        // A printer that makes us wait is waited on together with the keys
        // when they can say that one came, or alone when no key can end the
        // pass, up to a second (the screen is looked at between waits; the
        // time-out counts on across them); else a moment, between looks at
        // the keyboard.
        double wait = kFlushSeconds;
        if (p.kind != Kind::Parallel) {
            int keys = keyWakeDescriptor();
            if (keys == kNoKeyDuringWork || keys >= 0) wait = std::min(p.timeout, kKeyedWaitSeconds);
            if (keys >= 0) p.wakeOn = keys;
        }
        int status = serve(p, wait, false);
        p.wakeOn = -1;
        return status;
    }

    // A parallel port is known once open; before that, by its device: the
    // lp driver's character devices.
    bool takesBlocks(int port) override {
        Port& p = portFor(port);
        if (p.fd >= 0) return p.kind != Kind::Parallel;
        struct stat st {};
        return !(::stat(p.path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kLpMajor);
    }

    // The block joins what is held and goes in one write, or as much of it
    // as the device takes within a slice; the caller flushes the rest.
    int printBlock(const char* data, std::size_t size, int port) override {
        Port& p = portFor(port);
        p.compact();
        p.pending.insert(p.pending.end(), data, data + size);
        if (p.fd < 0 && !open(p)) return PS_IO_ERROR;
        return serve(p, kSliceSeconds, false);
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
        timeout_ = 0;
        timeoutText_.clear();
    }

private:
    Port& portFor(int port) { return ports_[port < 0 || port > 2 ? 0 : port]; }

    // Read once a run: a value that is not a positive number of seconds
    // falls back to the default, and the operator is told.
    double timeoutSeconds() {
        if (timeout_ > 0) return timeout_;
        timeout_ = kDefaultTimeout;
        const char* s = timeoutText_.c_str();
        if (*s == '\0') return timeout_;
        char* end = nullptr;
        double v = std::strtod(s, &end);
        while (end != s && std::isspace(static_cast<unsigned char>(*end))) ++end;
        if (end != s && *end == '\0' && v > 0) {
            timeout_ = v;
        } else {
            std::string shown(s, std::min<std::size_t>(std::strlen(s), 20));
            explain("VERSALO_TIMEOUT=" + shown + " is not a positive number of seconds: 20 used");
        }
        return timeout_;
    }

    // Hands over what is pending, waiting for room up to `wait` seconds, and
    // answers with the device's status. A status read only tries the pending
    // bytes once; one that did not go is no time-out, it waits for the next call.
    int serve(Port& p, double wait, bool statusRead) {
        std::uint8_t fault = send(p, wait);
        if (fault == PS_TIMEOUT) {
            if (statusRead) fault = 0;
            else p.stalledSince = monotonicSeconds(); // the next time-out is a full one later
        }
        if (fault != PS_IO_ERROR) {
            p.status = status(p);
            p.settled = fault == 0 && (p.status & (PS_IO_ERROR | PS_OUT_OF_PAPER)) == 0;
            return p.status | fault;
        }
        p.settled = false;
        // A failed write (ENOSPC, EIO) is explained by the status read right
        // after it; when that shows no fault, the write itself is the fault.
        std::uint8_t now = p.fd >= 0 ? status(p) : 0;
        if ((now & (PS_IO_ERROR | PS_OUT_OF_PAPER)) == 0) now |= PS_IO_ERROR;
        return now;
    }

    bool open(Port& p) {
        double now = monotonicSeconds();
        if (now - p.lastAttempt < 1.0) return false;
        p.lastAttempt = now;
        // `lasting`: what the program itself turns away stays turned away,
        // where the system's reason (a device not there yet) may pass.
        auto refuse = [&](const std::string& why, bool lasting) {
            if (lasting) p.refused = "Cannot open " + shownName(p.path) + ": " + why;
            if (!p.explained) {
                p.explained = true;
                explain("Cannot open " + shownName(p.path) + ": " + why);
            }
            return false;
        };
        if (std::string refused = refusedName(p.path); !refused.empty()) return refuse(refused, true);
        std::string why;
        int fd = openPrinterPath(p.path, why);
        if (fd < 0) return why.empty() ? refuse(std::strerror(errno), false) : refuse(why, !passingRefusal(why));
        if (struct stat opened {}; ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                                   isInputFileId(static_cast<std::uint64_t>(opened.st_dev),
                                                 static_cast<std::uint64_t>(opened.st_ino))) {
            // The job would be added to a file that the run prints.
            ::close(fd);
            return refuse("it is one of the files this run prints", true);
        }
        p.fd = fd;
        p.timeout = timeoutSeconds();
        p.settled = false;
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
        struct stat st {};
        p.fifo = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
        return true;
    }

    static int inPipe(const Port& p) {
        int bytes = 0;
        if (!p.fifo || p.fd < 0 || ::ioctl(p.fd, FIONREAD, &bytes) != 0) return 0;
        return bytes;
    }

    // Waits a moment for the FIFO's reader to read what is in the pipe; as
    // a print call answers. A reader that reads nothing for the time-out is
    // a time-out, as a printer that takes nothing is; a pipe with no reader
    // is offline until one comes, and the bytes wait in it for that one.
    int waitForReader(Port& p) {
        int before = inPipe(p);
        pollfd fds{p.fd, POLLOUT, 0};
        if (::poll(&fds, 1, 0) == 1 && (fds.revents & POLLERR)) {
            if (p.explainedWriteError != EPIPE) {
                p.explainedWriteError = EPIPE;
                explain("Cannot write to " + p.path + ": " + std::strerror(EPIPE));
            }
            return PS_IO_ERROR;
        }
        // While the reader reads, the keys are waited on with it when they
        // can say that one came, and looked at less often when none can end
        // the pass: the pipe itself tells nothing of its emptying.
        // A reader that keeps up has emptied it in the first slice; one that
        // reads slowly is looked at ever less often, up to the longer slice.
        int keys = keyWakeDescriptor();
        double slice = keys == -1 ? kDrainSliceSeconds : std::min(p.drainSlice, kKeyedDrainSliceSeconds);
        p.drainSlice *= 2;
        if (keys >= 0) {
            pollfd key{keys, POLLIN, 0};
            ::poll(&key, 1, pollMillis(slice));
        } else {
            ::usleep(static_cast<useconds_t>(slice * 1e6));
        }
        checkStop();
        double now = monotonicSeconds();
        if (inPipe(p) < before || p.stalledSince < 0) p.stalledSince = now;
        if (now - p.stalledSince >= p.timeout) {
            p.stalledSince = now;
            return status(p) | PS_TIMEOUT;
        }
        return status(p);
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
        ::poll(&fds, 1, pollMillis(p.timeout));
    }

    // Sends what is pending, a block per write (a parallel port a byte per
    // write); 0 when all went or when `wait` ran out with the device still
    // taking bytes now and then, PS_TIMEOUT when it has taken nothing for
    // its time-out, PS_IO_ERROR when it failed.
    std::uint8_t send(Port& p, double wait) {
        double start = -1;
        while (p.held() > 0) {
            std::size_t size = p.kind == Kind::Parallel ? 1 : p.held();
            ssize_t n = ::write(p.fd, p.pending.data() + p.head, size);
            if (n > 0) {
                p.head += static_cast<std::size_t>(n);
                p.stalledSince = -1;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                checkStop();
                double now = monotonicSeconds();
                if (start < 0) start = now;
                if (p.stalledSince < 0) p.stalledSince = now;
                if (now - p.stalledSince >= p.timeout) return PS_TIMEOUT;
                double left = std::min(wait - (now - start), p.timeout - (now - p.stalledSince));
                if (left <= 0) return 0;
                if (p.kind == Kind::Parallel) {
                    // The lp driver cannot be polled: it is always "ready".
                    ::usleep(static_cast<useconds_t>(std::min(left, 0.002) * 1e6));
                } else {
                    pollfd fds[2] = {{p.fd, POLLOUT, 0}, {p.wakeOn, POLLIN, 0}};
                    ::poll(fds, p.wakeOn >= 0 ? 2 : 1, std::max(1, pollMillis(std::min(left, 0.1))));
                    // A key: the pass looks at it before it waits on.
                    if (p.wakeOn >= 0 && fds[1].revents != 0) return 0;
                }
                continue;
            }
            int error = n < 0 ? errno : EIO;
            // Said once for each reason: the offline box repeats while it lasts.
            if (error != p.explainedWriteError) {
                p.explainedWriteError = error;
                explain("Cannot write to " + p.path + ": " + std::strerror(error));
            }
            // A FIFO whose reader went away (EPIPE) stays open: what is in
            // the pipe waits there for the next reader, who gets every byte.
            return PS_IO_ERROR;
        }
        p.pending.clear();
        p.head = 0;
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
    double timeout_ = 0;
    std::string timeoutText_;
};

LinuxPrinters gLinuxPrinters;

} // namespace

PrinterBackend& linuxPrinters() { return gLinuxPrinters; }
