// Whole-program figures of VERSALO beside `pr -l66 -o5` and `dd`, all taken in
// one run on inputs generated into a temporary directory that is removed at
// the end (also when the run is interrupted):
//
//   cmake --preset bench && cmake --build --preset bench
//   ./build/bench/bench/versalo_speed            # everything, 1 GB included
//   ./build/bench/bench/versalo_speed --quick    # without the 1 GB input, one try each
//   ./build/bench/bench/versalo_speed --paced    # only the FIFO read at 150 KB/s
//
// The split and reversal are timed as the operator sees them: a DeskJet run
// whose printer is ready, with ESC waiting on the keyboard, so that the run
// splits, reverses, sends the first byte, stops and deletes its side files.
// `dd` writes as many bytes as VERSALO wrote, into a file of the same
// directory that it then deletes: the floor for that much writing. The print
// pass is timed as the difference between a run that prints the backs and
// the run above, which does everything else.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

std::string gDir;
std::atomic<pid_t> gChild{0};

int removeEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

void removeDir() {
    if (!gDir.empty()) ::nftw(gDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    gDir.clear();
}

void onSignal(int sig) {
    if (pid_t c = gChild.load()) ::kill(c, SIGKILL);
    removeDir();
    ::_exit(128 + sig);
}

double now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string path(const std::string& name) { return gDir + "/" + name; }

long long fileSize(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Input generators: a big buffer written out as it fills.
class Writer {
public:
    explicit Writer(const std::string& name) : f_(std::fopen(path(name).c_str(), "w")) {
        if (!f_) std::perror(name.c_str()), std::exit(1);
    }
    // On the disk before the run: its dirty pages would otherwise count
    // against the write-back limits that the run's side files meet.
    ~Writer() {
        std::fflush(f_);
        ::fsync(::fileno(f_));
        std::fclose(f_);
    }
    void put(const char* s, std::size_t n) {
        std::fwrite(s, 1, n, f_);
        written += n;
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    std::size_t written = 0;

private:
    std::FILE* f_;
};

// Lines of 0 to 14 words, about 50 characters on average.
struct Words {
    unsigned state = 1;
    unsigned next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    std::string line() {
        static const char* words[] = {"the",   "quick", "brown", "fox",  "jumps", "over",  "a",  "lazy",
                                      "dog", "printing", "pages", "on", "both",  "sides", "of", "paper"};
        std::string s;
        for (int w = static_cast<int>(next() % 15); w > 0; --w) {
            s += words[next() % 16];
            if (w > 1) s += ' ';
        }
        return s;
    }
};

void makeText(const std::string& name, std::size_t size, const char* eol, int formFeedEvery = 0) {
    Writer w(name);
    Words words;
    std::string chunk;
    int lines = 0;
    while (w.written < size) {
        chunk.clear();
        while (chunk.size() < std::min<std::size_t>(size, 1 << 20)) {
            chunk += words.line();
            chunk += eol;
            if (formFeedEvery && ++lines % formFeedEvery == 0) chunk += '\f';
        }
        w.put(chunk.data(), std::min(chunk.size(), size - w.written));
    }
}

void makeRepeated(const std::string& name, const std::string& unit, std::size_t count) {
    Writer w(name);
    std::string chunk;
    while (chunk.size() < (1 << 20)) chunk += unit;
    std::size_t perChunk = chunk.size() / unit.size();
    for (std::size_t left = count; left > 0;) {
        std::size_t n = std::min(left, perChunk);
        w.put(chunk.data(), n * unit.size());
        left -= n;
    }
}

void makeWithoutLineFeed(const std::string& name, std::size_t size) {
    Writer w(name);
    Words words;
    std::string chunk;
    while (w.written < size) {
        chunk.clear();
        while (chunk.size() < (1 << 20)) chunk += words.line() + ' ';
        w.put(chunk.data(), std::min(chunk.size(), size - w.written));
    }
}

void makeManyFiles(const std::string& sub, int count, std::size_t size) {
    ::mkdir(path(sub).c_str(), 0700);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/f%05d.txt", sub.c_str(), i);
        makeText(name, size, "\n");
    }
}

struct Outcome {
    double seconds = 0;
    double cpu = 0;          // user + system seconds of the child
    long maxRssKb = 0;
    long long writeBytes = 0;     // what the child sent towards the disk
    long long cancelledBytes = 0; // of that, dropped before it got there
    long long wchar = 0;          // bytes handed to write()
    int status = -1;
};

struct Run {
    explicit Run(std::vector<std::string> a, std::vector<std::string> e = {}, std::string keys = {})
        : args(std::move(a)), env(std::move(e)), stdinText(std::move(keys)) {}
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string stdinText;       // given on a pipe; empty: /dev/null
    std::string stdoutPath = "/dev/null";
    bool terminal = false;       // in a pseudo-terminal instead
};

void readIo(pid_t pid, Outcome& o) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/io", static_cast<int>(pid));
    std::FILE* f = std::fopen(name, "r");
    if (!f) return;
    char key[64];
    long long value = 0;
    while (std::fscanf(f, "%63[^:]: %lld\n", key, &value) == 2) {
        if (!std::strcmp(key, "write_bytes")) o.writeBytes = value;
        if (!std::strcmp(key, "cancelled_write_bytes")) o.cancelledBytes = value;
        if (!std::strcmp(key, "wchar")) o.wchar = value;
    }
    std::fclose(f);
}

[[noreturn]] void execChild(const Run& r) {
    if (::chdir(gDir.c_str()) != 0) ::_exit(126);
    for (const std::string& e : r.env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

Outcome runOnce(const Run& r) {
    Outcome o;
    int in[2] = {-1, -1};
    int master = -1;
    double start = now();
    pid_t pid;
    if (r.terminal) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid = ::forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            ::setenv("TERM", "xterm-256color", 1);
            execChild(r);
        }
    } else {
        if (::pipe(in) != 0) std::exit(1);
        pid = ::fork();
        if (pid == 0) {
            ::setsid();
            if (r.stdinText.empty()) {
                int null = ::open("/dev/null", O_RDONLY);
                ::dup2(null, STDIN_FILENO);
            } else {
                ::dup2(in[0], STDIN_FILENO);
            }
            int out = ::open(r.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            int err = ::open("/dev/null", O_WRONLY);
            ::dup2(err, STDERR_FILENO);
            ::close(in[0]);
            ::close(in[1]);
            execChild(r);
        }
        ::close(in[0]);
        if (!r.stdinText.empty() && ::write(in[1], r.stdinText.data(), r.stdinText.size()) < 0) std::exit(1);
        ::close(in[1]);
    }
    gChild = pid;
    std::thread drain;
    if (master >= 0) {
        // The screen has to go somewhere, or the run would wait for it.
        drain = std::thread([master] {
            char buf[65536];
            while (::read(master, buf, sizeof buf) > 0 || errno == EINTR) {
            }
        });
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    o.seconds = now() - start;
    readIo(pid, o);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    gChild = 0;
    if (drain.joinable()) {
        ::close(master);
        drain.join();
    }
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.maxRssKb = ru.ru_maxrss;
    o.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return o;
}

// The quickest of `tries`, with the largest memory and writes seen.
Outcome runBest(const Run& r, int tries) {
    Outcome best;
    for (int i = 0; i < tries; ++i) {
        Outcome o = runOnce(r);
        if (i == 0 || o.seconds < best.seconds) {
            long rss = std::max(best.maxRssKb, o.maxRssKb);
            long long writes = std::max(best.writeBytes - best.cancelledBytes, o.writeBytes - o.cancelledBytes);
            best = o;
            best.maxRssKb = rss;
            best.writeBytes = writes;
            best.cancelledBytes = 0;
        }
    }
    return best;
}

std::string gVersalo;
int gTries = 3;
int gFailures = 0;

void check(const Outcome& o, const char* what) {
    if (o.status != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", what, o.status);
        ++gFailures;
    }
}

// The names that a row's arguments stand for, a pattern as the shell would
// expand it.
std::vector<std::string> inputNames(const std::vector<std::string>& files) {
    std::vector<std::string> names;
    for (const std::string& f : files) {
        if (f.find('*') == std::string::npos) {
            names.push_back(path(f));
            continue;
        }
        for (int i = 0; i < 10000; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "many/f%05d.txt", i);
            names.push_back(path(name));
        }
    }
    return names;
}

// Reading the inputs, done here: a process would add its start to the floor.
double readSeconds(const std::vector<std::string>& names) {
    static char buf[1 << 20];
    double start = now();
    for (const std::string& n : names) {
        int fd = ::open(n.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }
    return now() - start;
}

// The floor of a run: one process, dd, writing as many bytes as the run
// wrote into a file of the same directory that is then deleted, and the
// inputs read once.
Outcome floorOf(const std::vector<std::string>& files, long long bytes, int tries) {
    long long blocks = (bytes + (1 << 20) - 1) >> 20;
    Run dd({"dd", "if=/dev/zero", "of=" + path("dd.out"), "bs=1M", "count=" + std::to_string(blocks), "status=none"});
    std::vector<std::string> names = inputNames(files);
    Outcome best;
    for (int i = 0; i < tries; ++i) {
        double start = now();
        Outcome o = runOnce(dd);
        ::unlink(path("dd.out").c_str());
        o.seconds = now() - start + readSeconds(names);
        if (i == 0 || o.seconds < best.seconds) best = o;
    }
    return best;
}

// A goal of a row: pr's time over VERSALO's at least `prAtLeast`, and
// VERSALO's time over the floor's at most `floorAtMost` (0: none).
struct Goal {
    double prAtLeast = 0;
    double floorAtMost = 1.3;
};

struct Input {
    const char* label;
    std::vector<std::string> files; // arguments, relative to the directory
    bool withPr = true;
    Goal goal{};
};

int gGoalsMissed = 0;

std::string goalText(const Goal& g, double xPr, double xFloor, bool withPr) {
    std::string text;
    bool met = true;
    char buf[64];
    if (g.prAtLeast > 0 && withPr) {
        std::snprintf(buf, sizeof buf, "x pr >= %.2g", g.prAtLeast);
        text += buf;
        met = met && xPr >= g.prAtLeast;
    }
    if (g.floorAtMost > 0) {
        std::snprintf(buf, sizeof buf, "%sx floor <= %.2g", text.empty() ? "" : ", ", g.floorAtMost);
        text += buf;
        met = met && xFloor <= g.floorAtMost;
    }
    if (text.empty()) return "-";
    if (!met) ++gGoalsMissed;
    return text + (met ? "  met" : "  NOT MET");
}

void printSplitRow(const Input& in, int tries) {
    long long bytes = 0;
    for (const std::string& n : inputNames(in.files)) bytes += fileSize(n);
    Run v({gVersalo, "-m5"}, {"VERSALO_LPT1=/dev/null"}, "\x1b");
    for (const std::string& f : in.files) v.args.push_back(f);
    Outcome ov = runBest(v, tries);
    check(ov, in.label);
    std::printf("%-30s %8.1f %9.4f", in.label, static_cast<double>(bytes) / 1e6, ov.seconds);
    double xPr = 0;
    if (in.withPr) {
        // pr gets the names as a shell would give them: a pattern through
        // one, which then becomes pr; a name directly, so that a run of one
        // line times pr's start and not a shell's.
        Run pr({"pr", "-l66", "-o5", in.files[0]});
        if (in.files[0].find('*') != std::string::npos) pr = Run({"sh", "-c", "exec pr -l66 -o5 " + in.files[0]});
        Outcome op = runBest(pr, tries);
        check(op, "pr");
        xPr = op.seconds / ov.seconds;
        std::printf(" %9.4f %7.2fx", op.seconds, xPr);
    } else {
        std::printf(" %9s %8s", "-", "-");
    }
    Outcome od = floorOf(in.files, ov.wchar, tries);
    double xFloor = ov.seconds / od.seconds;
    std::printf(" %8.4f %6.2fx %8.1f %9.1f  %s\n", od.seconds, xFloor, static_cast<double>(ov.maxRssKb) / 1024.0,
                static_cast<double>(ov.writeBytes - ov.cancelledBytes) / 1e6,
                goalText(in.goal, xPr, xFloor, in.withPr).c_str());
    std::fflush(stdout);
}

// A FIFO reader in this process: as fast as it can, or paced. The FIFO is
// opened before the run starts, so that the printer is there from the start.
class FifoReader {
public:
    FifoReader(const std::string& fifo, double bytesPerSecond) {
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        thread_ = std::thread([this, bytesPerSecond] { read(bytesPerSecond); });
    }
    // The count once the writer has closed its end.
    long long finish() {
        thread_.join();
        return got_;
    }

private:
    void read(double bytesPerSecond) {
        if (fd_ < 0) return;
        char buf[65536];
        // Every 10 ms the paced reader takes what its rate allows.
        std::size_t slice = bytesPerSecond > 0 ? static_cast<std::size_t>(bytesPerSecond / 100) : sizeof buf;
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        bool opened = false; // until a writer has come, an empty read is no end
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 100);
            ssize_t n = ::read(fd_, buf, std::min(slice, sizeof buf));
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n == 0 && !opened) {
                if (gChild.load() == 0 && got_ > 0) break;
                ::usleep(1000);
                continue;
            }
            if (n <= 0) break;
            opened = true;
            got_ += n;
            if (bytesPerSecond > 0) {
                next.tv_nsec += 10'000'000;
                if (next.tv_nsec >= 1'000'000'000) next.tv_nsec -= 1'000'000'000, ++next.tv_sec;
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
        }
        ::close(fd_);
    }
    int fd_ = -1;
    long long got_ = 0;
    std::thread thread_;
};

struct Printed {
    Outcome run;
    long long bytes = 0;
};

// A backs-only run that prints to a regular file or to a FIFO read here.
Printed printBacks(const std::string& input, bool toFifo, bool terminal, double readerRate = 0) {
    std::string target = path(toFifo ? "printer.fifo" : "printer.prn");
    ::unlink(target.c_str());
    if (toFifo) ::mkfifo(target.c_str(), 0600);
    Run v({gVersalo, "-ob", "-m5", input}, {"VERSALO_LPT1=" + target});
    v.terminal = terminal;
    Printed p;
    if (toFifo) {
        FifoReader reader(target, readerRate);
        p.run = runOnce(v);
        p.bytes = reader.finish();
    } else {
        p.run = runOnce(v);
        p.bytes = fileSize(target);
    }
    ::unlink(target.c_str());
    return p;
}

// A pass to a file or FIFO makes at least 200 MB/s; a run that prints the
// backs to a file takes at most three times the run that only splits.
void printPassRow(const char* label, const std::string& input, bool toFifo, bool terminal, double baseSeconds) {
    Printed p = printBacks(input, toFifo, terminal);
    check(p.run, label);
    double pass = std::max(p.run.seconds - baseSeconds, 1e-6);
    double rate = static_cast<double>(p.bytes) / 1e6 / pass;
    bool met = rate >= 200;
    std::string goal = "MB/s >= 200";
    if (!toFifo && !terminal) {
        char buf[64];
        double timesSplit = p.run.seconds / baseSeconds;
        std::snprintf(buf, sizeof buf, "; %.2fx the split's time <= 3", timesSplit);
        goal += buf;
        met = met && timesSplit <= 3;
    }
    if (!met) ++gGoalsMissed;
    std::printf("%-34s %8.1f %9.3f %9.3f %8.1f %7.0f%%  %s%s\n", label, static_cast<double>(p.bytes) / 1e6,
                p.run.seconds, pass, rate, 100.0 * p.run.cpu / p.run.seconds, goal.c_str(), met ? "  met" : "  NOT MET");
    std::fflush(stdout);
}

// How long a backs-only run printing to a FIFO read at 150 KB/s takes to
// end once ESC reaches its standard input (or its terminal), a second into
// the pass.
double escapeSeconds(const std::string& input, bool terminal) {
    std::string target = path("printer.fifo");
    ::unlink(target.c_str());
    ::mkfifo(target.c_str(), 0600);
    FifoReader reader(target, 150'000);
    int in[2];
    if (::pipe(in) != 0) std::exit(1);
    Run r({gVersalo, "-ob", "-m5", input}, {"VERSALO_LPT1=" + target});
    int master = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_t pid = terminal ? ::forkpty(&master, nullptr, nullptr, &ws) : ::fork();
    if (pid == 0 && terminal) {
        ::setenv("TERM", "xterm-256color", 1);
        execChild(r);
    }
    if (pid == 0) {
        ::setsid();
        ::dup2(in[0], STDIN_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(in[0]);
        ::close(in[1]);
        execChild(r);
    }
    gChild = pid;
    ::close(in[0]);
    std::thread drain;
    if (master >= 0) {
        drain = std::thread([master] {
            char buf[65536];
            while (::read(master, buf, sizeof buf) > 0 || errno == EINTR) {
            }
        });
    }
    ::usleep(1'000'000);
    double start = now();
    if (::write(master >= 0 ? master : in[1], "\x1b", 1) != 1) std::exit(1);
    // Whatever box follows is answered by the end of input.
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    double seconds = now() - start;
    gChild = 0;
    if (master >= 0) {
        ::close(master);
        drain.join();
    }
    reader.finish();
    ::unlink(target.c_str());
    return seconds;
}

std::string findVersalo(const char* argv0) {
    if (const char* s = std::getenv("VERSALO")) return s;
    // Beside the release build when the bench tree sits next to it.
    std::string self = argv0;
    for (const char* candidate : {VERSALO_BINARY, "build/release/versalo"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return self;
}

// The split and reversal of every input shape, then the print pass to a
// file and a FIFO as fast as they take it.
void splitAndPassRows(bool quick) {
    constexpr std::size_t kMB = 1'000'000;
    std::printf("Split and reverse: a DeskJet run with -m5 whose printer is ready and ESC waiting, beside\n"
                "pr -l66 -o5 to /dev/null and the floor: the inputs read once and dd writing as much as\n"
                "VERSALO wrote (x pr: pr's time over VERSALO's, so a start-up within 1.2 times pr's is\n"
                "x pr >= 0.83; x floor: VERSALO's over the floor's; disk: bytes that reached the disk)\n\n");
    std::printf("%-30s %8s %9s %9s %8s %8s %7s %8s %9s  %s\n", "input", "MB", "VERSALO s", "pr s", "x pr", "floor s",
                "x floor", "peak MB", "disk MB", "goal");
    struct Case {
        const char* label;
        void (*make)();
        std::vector<std::string> files;
        bool withPr;
        bool big;
        Goal goal;
        int tries = 0; // 0: the run's own count
    };
    // A run of one line is all start-up: timed as the quickest of many.
    const Goal startUp{1 / 1.2, 0};
    const Goal anyShape{0, 1.3};
    const Case cases[] = {
        {"one line (start-up)", [] { makeRepeated("one.txt", "a line of text\n", 1); }, {"one.txt"}, true, false,
         startUp, quick ? 20 : 60},
        {"ordinary text, 1 MB", [] { makeText("text1m.txt", kMB, "\n"); }, {"text1m.txt"}, true, false, anyShape},
        {"ordinary text, 100 MB", [] { makeText("text100m.txt", 100 * kMB, "\n"); }, {"text100m.txt"}, true, false,
         anyShape},
        {"ordinary text, 1 GB", [] { makeText("text1g.txt", 1000 * kMB, "\n"); }, {"text1g.txt"}, true, true,
         anyShape},
        {"50 M short lines", [] { makeRepeated("short.txt", "x\n", 50'000'000); }, {"short.txt"}, true, false,
         Goal{4, 1.3}},
        {"100 M empty lines", [] { makeRepeated("empty.txt", "\n", 100'000'000); }, {"empty.txt"}, true, false,
         Goal{5, 1.3}},
        {"CRLF text, 100 MB", [] { makeText("crlf.txt", 100 * kMB, "\r\n"); }, {"crlf.txt"}, true, false, anyShape},
        {"form feed every 60 lines, 100 MB", [] { makeText("ff60.txt", 100 * kMB, "\n", 60); }, {"ff60.txt"}, true,
         false, anyShape},
        {"100 MB without a line feed", [] { makeWithoutLineFeed("nolf.txt", 100 * kMB); }, {"nolf.txt"}, true, false,
         anyShape},
        {"10,000 files of 2 KB", [] { makeManyFiles("many", 10000, 2000); }, {"many/*.txt"}, true, false,
         Goal{3.5, 1.3}},
        {"10 MB of form feeds only", [] { makeRepeated("ffonly.txt", "\f", 10'000'000); }, {"ffonly.txt"}, false,
         false, anyShape},
    };
    for (const Case& c : cases) {
        if (c.big && quick) continue;
        c.make();
        printSplitRow(Input{c.label, c.files, c.withPr, c.goal}, c.big ? 1 : c.tries ? c.tries : gTries);
        // Each input goes once it has been measured, to keep the disk free.
        for (const std::string& f : c.files) {
            if (f.find('*') == std::string::npos) ::unlink(path(f).c_str());
        }
    }

    std::printf("\nPrint pass: the backs (-ob -m5) of 10 MB of ordinary text; pass = the run less the\n"
                "same run stopped by ESC at its first byte; cpu = the run's share of a core\n\n");
    std::printf("%-34s %8s %9s %9s %8s %8s  %s\n", "target", "MB", "run s", "pass s", "MB/s", "cpu", "goal");
    makeText("pass.txt", 10 * kMB, "\n");
    Run base({gVersalo, "-m5", "pass.txt"}, {"VERSALO_LPT1=/dev/null"}, "\x1b");
    double baseSeconds = runBest(base, gTries).seconds;
    printPassRow("regular file, headless", "pass.txt", false, false, baseSeconds);
    printPassRow("FIFO, headless", "pass.txt", true, false, baseSeconds);
    printPassRow("regular file, in a terminal", "pass.txt", false, true, baseSeconds);
    printPassRow("FIFO, in a terminal", "pass.txt", true, true, baseSeconds);
    // A write per byte, as the pass once made: 1 MB of it is enough to tell.
    Run ddFile({"dd", "if=pass.txt", "of=printer.prn", "bs=1", "count=1000000", "status=none"});
    Outcome odd = runOnce(ddFile);
    ::unlink(path("printer.prn").c_str());
    std::printf("%-34s %8.1f %9.3f %9s %8.1f %7.0f%%\n", "dd bs=1 to a file", 1.0, odd.seconds, "-",
                1.0 / odd.seconds, 100.0 * odd.cpu / odd.seconds);
}

} // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // Only the slow printer's rows, which take some twenty seconds.
    bool pacedOnly = argc > 1 && std::strcmp(argv[1], "--paced") == 0;
    if (pacedOnly) quick = true;
    gTries = quick ? 1 : 3;
    gVersalo = findVersalo(argv[0]);
    if (gVersalo[0] != '/') {
        char* real = ::realpath(gVersalo.c_str(), nullptr);
        if (real) gVersalo = real, std::free(real);
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/versalo-speed-XXXXXX";
    if (!::mkdtemp(templ.data())) return std::perror("mkdtemp"), 1;
    gDir = templ;
    std::atexit(removeDir);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, onSignal);
    std::printf("VERSALO %s, inputs in %s (removed at the end)\n\n", gVersalo.c_str(), gDir.c_str());

    if (!pacedOnly) splitAndPassRows(quick);

    // About four seconds of printing at the reader's pace, headless and from
    // a terminal, whose keys come through curses. The base takes the same
    // run's start-up and split: headless stopped by ESC at its first block,
    // from a terminal the run to /dev/null (a terminal run takes no keys
    // written ahead), screen included. ESC from a terminal is told from the
    // start of a key's sequence only once the escape delay (10 ms) has
    // passed, which the 20 ms include.
    makeText("paced.txt", 1'100'000, "\n");
    for (bool terminal : {false, true}) {
        Printed paced = printBacks("paced.txt", true, terminal, 150'000);
        check(paced.run, terminal ? "paced FIFO in a terminal" : "paced FIFO");
        Run base({gVersalo, "-ob", "-m5", "paced.txt"}, {"VERSALO_LPT1=/dev/null"}, terminal ? "" : "\x1b");
        base.terminal = terminal;
        Outcome pacedBase = runBest(base, gTries);
        double share = 100.0 * paced.run.cpu / paced.run.seconds;
        double feeding = 100.0 * std::max(0.0, paced.run.cpu - pacedBase.cpu) /
                         std::max(1e-6, paced.run.seconds - pacedBase.seconds);
        double escape = escapeSeconds("paced.txt", terminal);
        bool met = feeding <= 0.3 && escape <= 0.020;
        if (!met) ++gGoalsMissed;
        std::printf("%-34s %8.2f %9.3f %9s %8.3f %7.2f%%  feeding %.2f%% <= 0.3%%; ESC to its end %.0f ms <= %s%s\n",
                    terminal ? "FIFO read at 150 KB/s, in a term." : "FIFO read at 150 KB/s, headless",
                    static_cast<double>(paced.bytes) / 1e6, paced.run.seconds, "-",
                    static_cast<double>(paced.bytes) / 1e6 / paced.run.seconds, share, feeding, escape * 1000,
                    "20", met ? "  met" : "  NOT MET");
    }
    removeDir();
    std::printf("\n%d goal%s not met\n", gGoalsMissed, gGoalsMissed == 1 ? "" : "s");
    return gFailures == 0 ? 0 : 1;
}
