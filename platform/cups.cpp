#include "platform/cups.h"
#include "platform/modules.h"

#include "platform/clock.h"

#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

struct CupsJob {
    std::string queue;
    http_t* http = nullptr;  // carries the document
    http_t* watch = nullptr; // states and cancelling
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;
    std::string printerUri;
    int id = 0;
    bool documentOpen = false;
    CupsWait wait;
    // The request being waited for: until when, whether it carries the
    // document, and why its wait was given up.
    double deadline = 0;
    bool writing = false;
    CupsFailure gaveUp = CF_NONE;
};

namespace {

// Called before their definitions below.
bool cancelCupsJob(CupsJob* job, std::string& error);
void closeCupsJob(CupsJob* job);

// libcups looks at the stop condition between waits of this length.
constexpr double kWaitSlice = 0.25;
// A connection is tried in attempts of this length, the caller asked in
// between; a server further away than this in time is not reached.
constexpr int kConnectSliceMs = 900;

CupsFailure gLastFailure = CF_NONE;

// No password prompt: it would read the terminal under the screen.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

void quietPasswords() {
    static bool done = false;
    if (!done) cupsSetPasswordCB2(noPassword, nullptr);
    done = true;
}

http_t* connectServer(int ms) {
    quietPasswords();
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, ms, nullptr);
}

const char* const kNoAnswer = "the print server does not answer.";

// libcups asks a connection's wait callback only after kWaitSlice without a
// byte: a server that keeps sending or taking a little, for ever, would hold
// a call past its deadline, past a stop signal and past ESC. While a call is
// under way on one of the module's connections, a timer watches it:
// - once the request's deadline has passed, or a stop signal has arrived
//   (the program's stop handler calls onStopSignal), the connection's
//   socket is shut down, so that libcups's read or write fails and the call
//   returns;
// - once the call has gone kAskSeconds without asking its wait callback, a
//   socket that is never ready stands in for the connection's (the same
//   descriptor number, dup3), so that libcups's next wait there runs out,
//   or its read or write would block, and it asks the callback, which puts
//   the connection back before anything else. The bytes under way are not
//   touched: a read or write already in the kernel goes on on the
//   connection's own socket.
// No ticks in between: libcups waits its whole time again after a signal,
// so they would keep the callback from ever being called. The timer's
// signal is one the program takes no interest in.
constexpr int kCutSignal = SIGURG;
// The keyboard is looked at within a second whatever the server does.
// The first time only once libcups's own wait for the server's "100
// Continue" (a second, with no callback) is over: a signal in it would make
// it wait its whole second again.
constexpr double kAskSeconds = 0.5;
constexpr double kFirstAskSeconds = 1.1;

// What the handlers read; changed only with every signal blocked.
volatile std::sig_atomic_t gCutFd = -1;
volatile std::sig_atomic_t gCut = CF_NONE;
// The call's own socket while the still one stands in for it, else -1.
volatile std::sig_atomic_t gHeldFd = -1;
double gCutDeadline = 0; // 0: none
double gAskBy = 0;       // 0: the call is not made to ask
int gCutMarker = 0;
timer_t gCutTimer{};
bool gHaveCutTimer = false;
int gCutDepth = 0;
struct sigaction gCutPrevious {};

// The socket that is never ready: nothing ever comes to it and its send
// buffer is full. Its peer is kept open and never read.
int gStillFd = -1;
dev_t gStillDev = 0;
ino_t gStillIno = 0;

void makeStillSocket() {
    if (gStillFd >= 0) return;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return;
    int small = 1;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    static const char fill[4096] = {};
    while (::send(pair[0], fill, sizeof fill, MSG_NOSIGNAL) > 0) {
    }
    struct stat st {};
    pollfd ready{pair[0], POLLIN | POLLOUT, 0};
    if (::fstat(pair[0], &st) != 0 || ::poll(&ready, 1, 0) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return;
    }
    gStillFd = pair[0];
    gStillDev = st.st_dev;
    gStillIno = st.st_ino;
}

// Async-signal-safe: the still socket stands in for the call's.
void holdStill() {
    int fd = gCutFd;
    if (fd < 0 || gStillFd < 0 || gHeldFd >= 0 || gCut != CF_NONE) return;
    int saved = errno;
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0) {
        if (::dup3(gStillFd, fd, O_CLOEXEC) == fd) gHeldFd = own;
        else ::close(own);
    }
    errno = saved;
}

// The call's socket back, unless libcups has closed the descriptor (and
// the number has gone to another file) meanwhile.
void letGo() {
    int own = gHeldFd;
    if (own < 0) return;
    int saved = errno;
    gHeldFd = -1;
    struct stat st {};
    if (::fstat(gCutFd, &st) == 0 && st.st_dev == gStillDev && st.st_ino == gStillIno)
        ::dup3(own, gCutFd, O_CLOEXEC);
    ::close(own);
    errno = saved;
}

void cutNow(CupsFailure why) {
    int fd = gCutFd;
    if (fd < 0 || gCut != CF_NONE) return;
    int saved = errno;
    gCut = why;
    // The call's own socket back first: the wait under way is interrupted
    // by the signal, and libcups's next one sees the socket shut.
    letGo();
    ::shutdown(fd, SHUT_RDWR);
    errno = saved;
}

// Only the calls under way: the requests that follow a stop (the job's
// cancelling) are made as usual.
void onStopSignal() { cutNow(CF_GIVEN_UP); }

// The timer goes off at the earlier of the deadline and the time to ask;
// with neither, not at all. Async-signal-safe.
void setCutTimer() {
    if (!gHaveCutTimer) return;
    double at = gCutDeadline;
    if (gAskBy > 0 && (at <= 0 || gAskBy < at)) at = gAskBy;
    itimerspec when{};
    if (at > 0) {
        double whole = std::floor(at);
        when.it_value.tv_sec = static_cast<time_t>(whole);
        when.it_value.tv_nsec = std::max(1L, static_cast<long>((at - whole) * 1e9));
    }
    ::timer_settime(gCutTimer, TIMER_ABSTIME, &when, nullptr);
}

void onTimer(int sig, siginfo_t* info, void* context) {
    if (info != nullptr && info->si_code == SI_TIMER && info->si_value.sival_ptr == &gCutMarker) {
        double now = monotonicSeconds();
        if (gCutDeadline > 0 && now >= gCutDeadline) {
            cutNow(CF_UNREACHABLE);
            return;
        }
        if (gAskBy > 0 && now >= gAskBy) {
            // Asked again by the callback once it has been called.
            gAskBy = 0;
            holdStill();
        }
        setCutTimer();
        return;
    }
    // Not our timer's: whatever was there before takes it.
    if ((gCutPrevious.sa_flags & SA_SIGINFO) != 0) gCutPrevious.sa_sigaction(sig, info, context);
    else if (gCutPrevious.sa_handler != SIG_DFL && gCutPrevious.sa_handler != SIG_IGN) gCutPrevious.sa_handler(sig);
}

// Every signal held off, so that neither handler sees the state half changed.
class HoldSignals {
public:
    HoldSignals() {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~HoldSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;

private:
    sigset_t old_;
};

// While it lives, libcups's calls on `http` end once `deadline` (on the
// monotonic clock; 0: none) has passed or a stop signal has arrived; cut()
// then says which. With `asks`, a call that has not asked the connection's
// wait callback for kAskSeconds is made to. One inside another (a wait
// callback that asks the server) watches its own connection and gives the
// outer one back after.
class CutWatch {
public:
    CutWatch(http_t* http, double deadline, bool asks = false) : asks_(asks) {
        HoldSignals held;
        letGo();
        outer_ = gCutWatch;
        fd_ = gCutFd;
        cut_ = gCut;
        deadline_ = gCutDeadline;
        askBy_ = gAskBy;
        gCutWatch = this;
        gCutFd = http != nullptr ? httpGetFd(http) : -1;
        gCut = CF_NONE;
        gCutDeadline = deadline;
        gAskBy = asks && gCutFd >= 0 ? monotonicSeconds() + kFirstAskSeconds : 0;
        if (gCutDepth++ == 0) install();
        setCutTimer();
    }
    ~CutWatch() {
        HoldSignals held;
        letGo();
        gCutWatch = outer_;
        gCutFd = fd_;
        gCut = cut_;
        gCutDeadline = deadline_;
        gAskBy = askBy_;
        setCutTimer();
        if (--gCutDepth == 0) {
            // A signal of the timer still on its way is taken by our handler,
            // which passes it over, before the old one is put back.
            sigset_t pending;
            if (::sigpending(&pending) == 0 && sigismember(&pending, kCutSignal)) {
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, kCutSignal);
                ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
                ::sigprocmask(SIG_BLOCK, &one, nullptr);
            }
            ::sigaction(kCutSignal, &gCutPrevious, nullptr);
        }
    }
    CutWatch(const CutWatch&) = delete;
    CutWatch& operator=(const CutWatch&) = delete;

    // Why the connection was shut down; CF_NONE when it was not.
    CupsFailure cut() const { return static_cast<CupsFailure>(gCut); }

    // The innermost call's wait callback is being called, with the call's
    // connection: the still socket goes, the timer no longer makes it ask
    // until `Asked` ends.
    class Asked {
    public:
        explicit Asked(http_t* http) {
            HoldSignals held;
            letGo();
            watch_ = gCutWatch;
            if (watch_ == nullptr) return;
            // libcups may have made a new connection for the request.
            if (int fd = httpGetFd(http); fd >= 0) gCutFd = fd;
            gAskBy = 0;
            setCutTimer();
        }
        ~Asked() {
            HoldSignals held;
            if (watch_ == nullptr || watch_ != gCutWatch || !watch_->asks_) return;
            gAskBy = monotonicSeconds() + kAskSeconds;
            setCutTimer();
        }
        Asked(const Asked&) = delete;
        Asked& operator=(const Asked&) = delete;

    private:
        CutWatch* watch_ = nullptr;
    };

private:
    static void install() {
        makeStillSocket();
        // SA_RESTART: the signal must not fail a call of libcups that does
        // not try again after EINTR; a read restarted on a socket shut down
        // ends at once. Nothing interrupts the handler.
        struct sigaction sa {};
        sa.sa_sigaction = onTimer;
        sigfillset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        ::sigaction(kCutSignal, &sa, &gCutPrevious);
        if (!gHaveCutTimer) {
            sigevent ev{};
            ev.sigev_notify = SIGEV_SIGNAL;
            ev.sigev_signo = kCutSignal;
            ev.sigev_value.sival_ptr = &gCutMarker;
            gHaveCutTimer = ::timer_create(CLOCK_MONOTONIC, &ev, &gCutTimer) == 0;
        }
    }

    static inline CutWatch* gCutWatch = nullptr;
    bool asks_;
    CutWatch* outer_ = nullptr;
    std::sig_atomic_t fd_ = -1;
    std::sig_atomic_t cut_ = CF_NONE;
    double deadline_ = 0, askBy_ = 0;
};

// Called by libcups each time a wait of kWaitSlice passed without a byte,
// or the connection would block, or the call was made to ask.
// A request that libcups sends again after a given-up wait is given up at once.
int keepWaiting(http_t* http, void* context) {
    CutWatch::Asked asked(http);
    auto* job = static_cast<CupsJob*>(context);
    if (job->gaveUp != CF_NONE || gCut != CF_NONE) return 0;
    bool late = monotonicSeconds() >= job->deadline;
    bool writes = job->writing && job->wait.keepWaiting != nullptr;
    if (job->wait.keepWaiting != nullptr && !job->wait.keepWaiting(job->wait.context, late && writes)) {
        job->gaveUp = CF_GIVEN_UP;
        return 0;
    }
    if (!late) return 1;
    if (writes) {
        job->deadline = monotonicSeconds() + kCupsAnswerSeconds;
        return 1;
    }
    job->gaveUp = CF_UNREACHABLE;
    return 0;
}

// One request of a job: its deadline starts now, and the wait of any
// request it interrupts (the caller's keepWaiting may ask in between) is
// put back after it.
class Asking {
public:
    // The document's writes wait as long as the caller lets them; a stop
    // signal still ends them.
    explicit Asking(CupsJob* job, http_t* http = nullptr, bool writing = false)
        : job_(job), deadline_(job->deadline), writing_(job->writing), gaveUp_(job->gaveUp),
          cutWatch_(http, writing ? 0 : (job->deadline = monotonicSeconds() + kCupsAnswerSeconds), true) {
        if (writing) job->deadline = monotonicSeconds() + kCupsAnswerSeconds;
        job->writing = writing;
        job->gaveUp = CF_NONE;
    }
    ~Asking() {
        job_->deadline = deadline_;
        job_->writing = writing_;
        job_->gaveUp = gaveUp_;
    }
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;

    // Records why the request failed and says it in `error`: the wait's
    // reason when it was given up, else the server's or the connection's.
    void failed(http_t* http, std::string& error) const {
        if (job_->gaveUp == CF_NONE) job_->gaveUp = cutWatch_.cut();
        gLastFailure = job_->gaveUp;
        if (gLastFailure == CF_NONE)
            gLastFailure = http == nullptr || httpError(http) != 0 || cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE
                               ? CF_UNREACHABLE
                               : CF_REFUSED;
        if (job_->gaveUp != CF_NONE) {
            error = job_->gaveUp == CF_GIVEN_UP ? "the wait for the print server was given up." : kNoAnswer;
            return;
        }
        // An answer that is no HTTP, or that breaks off, leaves libcups
        // with the text of whatever system error came last ("Success").
        if (http != nullptr && httpGetStatus(http) == HTTP_STATUS_ERROR && (httpError(http) == 0 || httpError(http) == EINVAL) &&
            cupsLastError() == IPP_STATUS_ERROR_INTERNAL) {
            error = "the print server's answer could not be read.";
            return;
        }
        const char* s = cupsLastErrorString();
        // A server that hung up without a word leaves libcups with the
        // text of no error at all ("Success").
        if (s != nullptr && *s != '\0' && std::strcmp(s, std::strerror(0)) != 0) error = s;
        else error = http != nullptr ? "the print server hung up without an answer." : kNoAnswer;
    }

private:
    CupsJob* job_;
    double deadline_;
    bool writing_;
    CupsFailure gaveUp_;
    CutWatch cutWatch_;
};

// A connection of the job's own, whose waits ask the job's keepWaiting and
// give up at the deadline of the request. Tried in short attempts, so that
// the caller is asked in between too.
http_t* connectJob(CupsJob* job, std::string& error) {
    Asking asking(job);
    quietPasswords();
    for (;;) {
        double tried = monotonicSeconds();
        if (http_t* http = connectServer(kConnectSliceMs)) {
            httpSetTimeout(http, kWaitSlice, keepWaiting, job);
            return http;
        }
        // A server that refuses the connection says so at once; only one
        // that lets the attempt run out is tried again.
        double now = monotonicSeconds();
        if (now - tried < kConnectSliceMs / 2000.0) break;
        if (now >= job->deadline) {
            job->gaveUp = CF_UNREACHABLE;
            break;
        }
        if (job->wait.keepWaiting != nullptr && !job->wait.keepWaiting(job->wait.context, false)) {
            job->gaveUp = CF_GIVEN_UP;
            break;
        }
    }
    asking.failed(nullptr, error);
    // Said as the default's lookup says it, with libcups's reason.
    if (job->gaveUp == CF_NONE) error = "the print server cannot be reached (" + error + ").";
    return nullptr;
}

double toPoints(int hundredthsMm) { return hundredthsMm * 72.0 / 2540.0; }

void splitQueue(const std::string& queue, std::string& name, std::string& instance) {
    std::size_t slash = queue.find('/');
    name = queue.substr(0, slash);
    instance = slash == std::string::npos ? "" : queue.substr(slash + 1);
}

// Keeps waiting for an answer until the deadline it is given has passed.
int untilDeadline(http_t*, void* deadline) { return monotonicSeconds() < *static_cast<const double*>(deadline); }

ipp_t* request(CupsJob* job, ipp_op_t op) {
    ipp_t* req = ippNewRequest(op);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, job->printerUri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return req;
}

// The values of a keyword attribute of an answer; none when it has none.
std::vector<std::string> keywords(ipp_t* answer, const char* name) {
    std::vector<std::string> words;
    if (ipp_attribute_t* a = ippFindAttribute(answer, name, IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(a); ++i)
            if (const char* word = ippGetString(a, i, nullptr)) words.emplace_back(word);
    return words;
}

// A request given up on the watching connection may still be answered
// there later, and that answer would be read as the next one's: the
// connection goes, and the next request makes a new one.
void forgetWatchIfAbandoned(CupsJob* job) {
    if (job->gaveUp == CF_NONE || job->watch == nullptr) return;
    httpClose(job->watch);
    job->watch = nullptr;
}

bool openWatch(CupsJob* job, std::string& error) {
    if (job->watch == nullptr) job->watch = connectJob(job, error);
    return job->watch != nullptr;
}

// Sends a request for the named attributes; the answer, or nullptr with
// the reason in `error`, and in `notFound` whether the server answered that
// it knows no such thing.
template <std::size_t N>
ipp_t* ask(CupsJob* job, http_t* http, ipp_t* req, const char* const (&attrs)[N], std::string& error,
           bool* notFound = nullptr) {
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(N), nullptr, attrs);
    Asking asking(job, http);
    ipp_t* answer = cupsDoRequest(http, req, "/");
    if (answer != nullptr && ippGetStatusCode(answer) <= IPP_STATUS_OK_CONFLICTING) return answer;
    asking.failed(http, error);
    if (notFound != nullptr)
        *notFound = job->gaveUp == CF_NONE && answer != nullptr && ippGetStatusCode(answer) == IPP_STATUS_ERROR_NOT_FOUND;
    if (http == job->watch) forgetWatchIfAbandoned(job);
    ippDelete(answer);
    return nullptr;
}

// An entry of the queue's own media list that `matches`; the first one, so
// that of a size listed with margins and borderless the one with margins wins.
template <typename Match>
bool listedMedia(CupsJob* job, Match matches, cups_size_t& found) {
    int count = cupsGetDestMediaCount(job->http, job->dest, job->info, CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < count; ++i)
        if (cupsGetDestMediaByIndex(job->http, job->dest, job->info, i, CUPS_MEDIA_FLAGS_DEFAULT, &found) &&
            matches(found))
            return true;
    return false;
}

bool sameSize(const cups_size_t& size, int width, int length) {
    // Sizes in inches and in millimetres meet within a tenth of a millimetre or so.
    return std::abs(size.width - width) <= 20 && std::abs(size.length - length) <= 20;
}

void takeMargins(CupsMedia& media, int left, int bottom, int right, int top) {
    media.left = toPoints(left);
    media.bottom = toPoints(bottom);
    media.right = toPoints(right);
    media.top = toPoints(top);
}

void takeSize(CupsMedia& media, const cups_size_t& size) {
    media.name = size.media;
    media.width = toPoints(size.width);
    media.height = toPoints(size.length);
    takeMargins(media, size.left, size.bottom, size.right, size.top);
}

// The paper a name means on this queue. A name the queue lists is taken as
// listed: read as a self-describing name again, a listed
// "na_letter_8.5x11in_borderless" comes back as 17 by 11 inches. Any other
// name is a size by its standard, legacy or PPD name; paper the queue does
// not list keeps the user's word and gets no margins of the queue's.
// A paper size by its standard, legacy or PPD name; nullptr for none.
pwg_media_t* mediaByName(const char* name) {
    pwg_media_t* pwg = pwgMediaForPWG(name);
    if (pwg == nullptr) pwg = pwgMediaForLegacy(name);
    if (pwg == nullptr) pwg = pwgMediaForPPD(name);
    return pwg;
}

// Paper the queue does not list: the user's word and the size, no margins.
void unlistedMedia(CupsMedia& media, const std::string& name, int width, int length) {
    media = CupsMedia{};
    media.name = name;
    media.width = toPoints(width);
    media.height = toPoints(length);
}

bool namedMedia(CupsJob* job, const std::string& name, CupsMedia& media) {
    cups_size_t size{};
    if (listedMedia(job, [&](const cups_size_t& s) { return name == s.media; }, size)) {
        takeSize(media, size);
        return true;
    }
    pwg_media_t* pwg = mediaByName(name.c_str());
    if (pwg == nullptr || pwg->width <= 0 || pwg->length <= 0) return false;
    if (listedMedia(job, [&](const cups_size_t& s) { return sameSize(s, pwg->width, pwg->length); }, size)) {
        takeSize(media, size);
        return true;
    }
    unlistedMedia(media, name, pwg->width, pwg->length);
    return true;
}

int collectionInteger(ipp_t* collection, const char* name, int otherwise) {
    ipp_attribute_t* a = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return a ? ippGetInteger(a, 0) : otherwise;
}

// Whether `value` (hundredths of millimetres) is within what a member of a
// media-size-supported collection allows: a range, or one size.
bool dimensionTakes(ipp_t* size, const char* name, int value) {
    ipp_attribute_t* a = ippFindAttribute(size, name, IPP_TAG_ZERO);
    if (a == nullptr) return false;
    if (ippGetValueTag(a) == IPP_TAG_RANGE) {
        int upper = 0;
        int lower = ippGetRange(a, 0, &upper);
        return lower <= value && value <= upper;
    }
    return ippGetValueTag(a) == IPP_TAG_INTEGER && std::abs(ippGetInteger(a, 0) - value) <= 20;
}

// Whether the queue prints a size that it does not list by name: one within
// its custom range, as media-supported (custom_min_ and custom_max_) or
// media-size-supported (ranges) give it.
bool takesCustomSize(CupsJob* job, int width, int length) {
    if (ipp_attribute_t* a = cupsFindDestSupported(job->http, job->dest, job->info, "media")) {
        int minWidth = 0, minLength = 0, maxWidth = -1, maxLength = -1;
        for (int i = 0; i < ippGetCount(a); ++i) {
            const char* s = ippGetString(a, i, nullptr);
            bool min = s != nullptr && std::strncmp(s, "custom_min_", 11) == 0;
            bool max = s != nullptr && std::strncmp(s, "custom_max_", 11) == 0;
            pwg_media_t* pwg = min || max ? pwgMediaForPWG(s) : nullptr;
            if (pwg == nullptr) continue;
            (min ? minWidth : maxWidth) = pwg->width;
            (min ? minLength : maxLength) = pwg->length;
        }
        if (minWidth <= width && width <= maxWidth && minLength <= length && length <= maxLength) return true;
    }
    if (ipp_attribute_t* a = cupsFindDestSupported(job->http, job->dest, job->info, "media-size"))
        for (int i = 0; i < ippGetCount(a); ++i)
            if (ipp_t* size = ippGetCollection(a, i))
                if (dimensionTakes(size, "x-dimension", width) && dimensionTakes(size, "y-dimension", length))
                    return true;
    return false;
}

enum class OwnPaper { TAKEN, NOT_KNOWN, NOT_TAKEN };

// The user's own paper as the queue prints it. Paper that the queue neither
// lists nor takes as a custom size is not asked for: the queue would print
// on its own default what was drawn for that size, off the sheet.
OwnPaper ownNamedMedia(CupsJob* job, const std::string& name, CupsMedia& media) {
    cups_size_t size{};
    if (listedMedia(job, [&](const cups_size_t& s) { return strcasecmp(name.c_str(), s.media) == 0; }, size)) {
        takeSize(media, size);
        return OwnPaper::TAKEN;
    }
    pwg_media_t* pwg = mediaByName(name.c_str());
    // A driver's names are matched in any case, as lp and the filters match
    // them ("a5" is A5): libcups's table knows them as the drivers spell them.
    if (pwg == nullptr && !name.empty()) {
        std::string spelled = name;
        spelled[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(spelled[0])));
        pwg = pwgMediaForPPD(spelled.c_str());
    }
    if (pwg == nullptr || pwg->width <= 0 || pwg->length <= 0) return OwnPaper::NOT_KNOWN;
    int width = pwg->width, length = pwg->length;
    if (listedMedia(job, [&](const cups_size_t& s) { return sameSize(s, width, length); }, size)) {
        takeSize(media, size);
        return OwnPaper::TAKEN;
    }
    if (!takesCustomSize(job, width, length)) return OwnPaper::NOT_TAKEN;
    unlistedMedia(media, name, width, length);
    return OwnPaper::TAKEN;
}

bool defaultMedia(CupsJob* job, CupsMedia& media);

// The paper of a job on this queue: the user's own `media` (lpoptions) when
// the queue prints it, else the queue's default as media-col-default and
// media-default tell it. libcups's own default lookup reads only the first
// and otherwise answers Letter, whatever the queue prints on.
bool queueMedia(CupsJob* job, CupsMedia& media) {
    std::string passedOver;
    // The user's own paper: "media", else the driver's "PageSize" that
    // "lpoptions -l" offers, as lp takes either.
    for (const char* option : {"media", "PageSize"}) {
        const char* own = cupsGetOption(option, job->dest->num_options, job->dest->options);
        if (own == nullptr) continue;
        // "media" may also name a source or a type: "A4,tray-1".
        std::string value = own;
        for (std::size_t at = 0; at <= value.size();) {
            std::size_t comma = std::min(value.find(',', at), value.size());
            std::string part = value.substr(at, comma - at);
            at = comma + 1;
            if (part.empty()) continue;
            switch (ownNamedMedia(job, part, media)) {
            case OwnPaper::TAKEN: return true;
            case OwnPaper::NOT_TAKEN:
                if (passedOver.empty()) passedOver = "Paper \"" + part + "\" is not one that " + job->queue + " takes";
                break;
            case OwnPaper::NOT_KNOWN:
                // A source or a type is no paper; only a value that names
                // nothing else is said to be unknown.
                if (passedOver.empty() && value.find(',') == std::string::npos)
                    passedOver = "Paper \"" + part + "\" is not known to " + job->queue;
                break;
            }
        }
    }
    bool found = defaultMedia(job, media);
    if (!found) media = CupsMedia{};
    media.passedOver = passedOver;
    return found || !passedOver.empty();
}

// The queue's own default paper.
bool defaultMedia(CupsJob* job, CupsMedia& media) {
    std::string name;
    if (ipp_attribute_t* a = cupsFindDestDefault(job->http, job->dest, job->info, "media"))
        if (const char* s = ippGetString(a, 0, nullptr)) name = s;
    ipp_attribute_t* colDefault = cupsFindDestDefault(job->http, job->dest, job->info, "media-col");
    ipp_t* col = colDefault ? ippGetCollection(colDefault, 0) : nullptr;
    ipp_attribute_t* sizeAttr = col ? ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
    ipp_t* sizeCol = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
    int width = sizeCol ? collectionInteger(sizeCol, "x-dimension", 0) : 0;
    int length = sizeCol ? collectionInteger(sizeCol, "y-dimension", 0) : 0;
    if (width <= 0 || length <= 0) return !name.empty() && namedMedia(job, name, media);

    // The default collection is the size and margins the queue prints with;
    // the name it is asked for by is its media-default, else the listed
    // media of that size, else the size's standard name.
    cups_size_t listed{};
    bool isListed = listedMedia(
        job, [&](const cups_size_t& s) { return name.empty() ? sameSize(s, width, length) : name == s.media; },
        listed);
    if (name.empty()) {
        if (ipp_attribute_t* key = ippFindAttribute(col, "media-key", IPP_TAG_ZERO))
            if (const char* s = ippGetString(key, 0, nullptr)) name = s;
    }
    if (name.empty() && isListed) name = listed.media;
    if (name.empty())
        if (pwg_media_t* pwg = pwgMediaForSize(width, length)) name = pwg->pwg;
    int left = isListed ? listed.left : 0, bottom = isListed ? listed.bottom : 0;
    int right = isListed ? listed.right : 0, top = isListed ? listed.top : 0;
    media = CupsMedia{};
    media.name = name;
    media.width = toPoints(width);
    media.height = toPoints(length);
    takeMargins(media, collectionInteger(col, "media-left-margin", left),
                collectionInteger(col, "media-bottom-margin", bottom),
                collectionInteger(col, "media-right-margin", right), collectionInteger(col, "media-top-margin", top));
    return true;
}


// Whether a line of the lpoptions file at `path` ("Dest NAME/INSTANCE ..."
// or "Default NAME/INSTANCE ...") makes the instance. Only a regular file
// is read, and only so far.
bool lpoptionsNames(const std::string& path, const std::string& wanted) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        ssize_t n;
        while (text.size() < 1024 * 1024 && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    std::string_view all(text);
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = std::min(all.find('\n', at), all.size());
        std::string_view line = all.substr(at, end - at);
        at = end + 1;
        std::size_t space = line.find_first_of(" \t");
        if (space == std::string_view::npos) continue;
        std::string_view keyword = line.substr(0, space);
        if (!same(keyword, "Dest") && !same(keyword, "Default")) continue;
        std::size_t from = line.find_first_not_of(" \t", space);
        if (from == std::string_view::npos) continue;
        std::string_view dest = line.substr(from, line.find_first_of(" \t\r", from) - from);
        if (same(dest, wanted)) return true;
    }
    return false;
}

// Whether NAME/INSTANCE is an instance that the user or the system made:
// libcups makes any instance asked for out of the queue's own options, so
// that a mistyped one would print unsaid with none of its options. The
// files are those that libcups reads for it.
bool instanceDefined(const std::string& name, const std::string& instance) {
    std::string wanted = name + "/" + instance;
    const char* root = std::getenv("CUPS_SERVERROOT");
    if (lpoptionsNames(std::string(root && *root ? root : "/etc/cups") + "/lpoptions", wanted)) return true;
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    return home != nullptr && lpoptionsNames(std::string(home) + "/.cups/lpoptions", wanted);
}

std::string findCupsDefault(double seconds) {
    // One bound for the connection and every request the lookup makes.
    double deadline = monotonicSeconds() + seconds;
    // A server that answers without a default is told from one that does
    // not answer, which is a fault of its own.
    gLastFailure = CF_UNREACHABLE;
    http_t* http = connectServer(static_cast<int>(seconds * 1000));
    if (http == nullptr) return {};
    httpSetTimeout(http, std::min(seconds, 0.1), untilDeadline, &deadline);
    std::string found;
    {
        CutWatch cutWatch(http, deadline);
        if (cups_dest_t* dest = cupsGetNamedDest(http, nullptr, nullptr)) {
            found = dest->name;
            if (dest->instance) found += std::string("/") + dest->instance;
            cupsFreeDests(1, dest);
            gLastFailure = CF_NONE;
        } else if (cutWatch.cut() == CF_NONE && httpError(http) == 0 &&
                   cupsLastError() != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE && monotonicSeconds() < deadline) {
            gLastFailure = CF_NONE;
        }
    }
    httpClose(http);
    return found;
}

CupsJob* startCupsJob(const CupsJobRequest& req, CupsMedia& media, std::string& error) {
    auto job = std::make_unique<CupsJob>();
    job->queue = req.queue;
    job->wait = req.wait;
    // One request of the job; false when it failed, with its kind recorded.
    auto step = [&](auto&& call) {
        Asking asking(job.get(), job->http);
        if (call()) return true;
        asking.failed(job->http, error);
        return false;
    };
    auto giveUp = [&] {
        closeCupsJob(job.release());
        return nullptr;
    };
    job->http = connectJob(job.get(), error);
    if (job->http == nullptr) return giveUp();
    std::string name, instance;
    splitQueue(req.queue, name, instance);
    {
        // libcups looks for a queue that the server does not know among the
        // printers on the network, over a connection of its own to the
        // server and the network's that waits for ever, and finds none but
        // what the server would have answered with: it is asked only for a
        // queue that the server has said it knows.
        char uri[1024];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                         name.c_str());
        ipp_t* ping = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(ping, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        static const char* const attrs[] = {"printer-name"};
        bool notFound = false;
        if (ipp_t* answer = ask(job.get(), job->http, ping, attrs, error, &notFound)) {
            ippDelete(answer);
        } else {
            // libcups's own words for it.
            if (notFound) {
                error = "The printer or class does not exist.";
                gLastFailure = CF_NO_QUEUE;
            }
            return giveUp();
        }
    }
    if (!instance.empty() && !instanceDefined(name, instance)) {
        gLastFailure = CF_REFUSED;
        error = "the printer has no instance \"" + instance + "\" (no lpoptions file names it).";
        return giveUp();
    }
    if (!step([&] {
            job->dest = cupsGetNamedDest(job->http, name.c_str(), instance.empty() ? nullptr : instance.c_str());
            return job->dest != nullptr;
        }))
        return giveUp();
    if (!step([&] { return (job->info = cupsCopyDestInfo(job->http, job->dest)) != nullptr; })) return giveUp();
    if (const char* uri = cupsGetOption("printer-uri-supported", job->dest->num_options, job->dest->options)) {
        job->printerUri = uri;
    } else {
        char assembled[1024];
        httpAssembleURIf(HTTP_URI_CODING_ALL, assembled, sizeof assembled, "ipp", nullptr, "localhost", ippPort(),
                         "/printers/%s", name.c_str());
        job->printerUri = assembled;
    }

    // Not finding the media is no failure; a server that stopped answering
    // here would not take the job either. Paper already found for the run's
    // first pass is asked for as it was: both passes must print on the same.
    if (media.width <= 0 || media.height <= 0) {
        std::string wanted = media.name;
        if (!step([&] {
                if (!(wanted.empty() ? queueMedia(job.get(), media) : namedMedia(job.get(), wanted, media)))
                    media = CupsMedia{};
                return job->gaveUp == CF_NONE;
            }))
            return giveUp();
    }

    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [key, value] : req.options) count = cupsAddOption(key.c_str(), value.c_str(), count, &options);
    if (!media.name.empty()) count = cupsAddOption("media", media.name.c_str(), count, &options);
    bool created = step([&] {
        return cupsCreateDestJob(job->http, job->dest, job->info, &job->id, req.title.c_str(), count, options) <=
                   IPP_STATUS_OK_CONFLICTING &&
               job->id > 0;
    });
    cupsFreeOptions(count, options);
    if (!created) return giveUp();
    if (!step([&] {
            return cupsStartDestDocument(job->http, job->dest, job->info, job->id, req.title.c_str(),
                                         CUPS_FORMAT_PDF, 0, nullptr, 1) == HTTP_STATUS_CONTINUE;
        })) {
        CupsFailure failure = gLastFailure;
        std::string ignored;
        cancelCupsJob(job.get(), ignored);
        gLastFailure = failure;
        return giveUp();
    }
    job->documentOpen = true;
    return job.release();
}

CupsFailure lastCupsFailure() { return gLastFailure; }

int cupsJobNumber(const CupsJob* job) { return job->id; }

bool writeCupsJob(CupsJob* job, const unsigned char* data, std::size_t size) {
    if (!job->documentOpen) {
        gLastFailure = CF_REFUSED;
        return false;
    }
    Asking asking(job, job->http, true);
    if (cupsWriteRequestData(job->http, reinterpret_cast<const char*>(data), size) == HTTP_STATUS_CONTINUE) return true;
    std::string ignored;
    asking.failed(job->http, ignored);
    return false;
}

bool endCupsDocument(CupsJob* job, std::string& error) {
    if (!job->documentOpen) {
        gLastFailure = CF_REFUSED;
        error = "the document was not sent";
        return false;
    }
    job->documentOpen = false;
    // The server answers once it has the whole document; until then what
    // is still on its way counts as the document's writing.
    Asking asking(job, job->http, true);
    if (cupsFinishDestDocument(job->http, job->dest, job->info) > IPP_STATUS_OK_CONFLICTING) {
        asking.failed(job->http, error);
        return false;
    }
    return true;
}

CupsState readCupsState(CupsJob* job) {
    CupsState state;
    auto failed = [&] {
        state.failure = gLastFailure;
        return state;
    };
    if (!openWatch(job, state.error)) return failed();

    ipp_t* req = request(job, IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job->id);
    static const char* const jobAttrs[] = {"job-state", "job-state-reasons", "job-media-sheets-completed"};
    bool unknown = false;
    ipp_t* answer = ask(job, job->watch, req, jobAttrs, state.error, &unknown);
    if (answer == nullptr) {
        if (unknown) gLastFailure = CF_UNKNOWN_JOB;
        return failed();
    }
    if (ipp_attribute_t* a = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM))
        state.job = static_cast<CupsJobState>(ippGetInteger(a, 0));
    std::vector<std::string> jobReasons = keywords(answer, "job-state-reasons");
    state.incoming = std::find(jobReasons.begin(), jobReasons.end(), "job-incoming") != jobReasons.end();
    if (ipp_attribute_t* a = ippFindAttribute(answer, "job-media-sheets-completed", IPP_TAG_INTEGER))
        state.sheetsDone = ippGetInteger(a, 0);
    ippDelete(answer);

    static const char* const printerAttrs[] = {"printer-state", "printer-state-reasons", "printer-state-message"};
    answer = ask(job, job->watch, request(job, IPP_OP_GET_PRINTER_ATTRIBUTES), printerAttrs, state.error);
    if (answer == nullptr) return failed();
    if (ipp_attribute_t* a = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM))
        state.printer = static_cast<CupsPrinterState>(ippGetInteger(a, 0));
    for (std::string& reason : keywords(answer, "printer-state-reasons"))
        if (reason != "none") state.reasons.push_back(std::move(reason));
    if (ipp_attribute_t* a = ippFindAttribute(answer, "printer-state-message", IPP_TAG_TEXT))
        if (const char* m = ippGetString(a, 0, nullptr)) state.message = m;
    ippDelete(answer);
    state.reached = true;
    return state;
}

bool cancelCupsJob(CupsJob* job, std::string& error) {
    if (!openWatch(job, error)) return false;
    std::string name, instance;
    splitQueue(job->queue, name, instance);
    Asking asking(job, job->watch);
    if (cupsCancelJob2(job->watch, name.c_str(), job->id, 0) > IPP_STATUS_OK_CONFLICTING) {
        asking.failed(job->watch, error);
        forgetWatchIfAbandoned(job);
        return false;
    }
    return true;
}

void closeCupsJob(CupsJob* job) {
    if (job == nullptr) return;
    if (job->info) cupsFreeDestInfo(job->info);
    if (job->dest) cupsFreeDests(1, job->dest);
    if (job->http) httpClose(job->http);
    if (job->watch) httpClose(job->watch);
    delete job;
}

class Calls final : public CupsModule {
public:
    constexpr Calls() : CupsModule({sizeof(CupsModule), kModuleBuild}) {}
    std::string findDefault(double seconds) const override { return findCupsDefault(seconds); }
    CupsJob* startJob(const CupsJobRequest& request, CupsMedia& media, std::string& error) const override {
        return startCupsJob(request, media, error);
    }
    CupsFailure lastFailure() const override { return lastCupsFailure(); }
    int jobNumber(const CupsJob* job) const override { return cupsJobNumber(job); }
    bool writeJob(CupsJob* job, const unsigned char* data, std::size_t size) const override {
        return writeCupsJob(job, data, size);
    }
    bool endDocument(CupsJob* job, std::string& error) const override { return endCupsDocument(job, error); }
    CupsState readState(CupsJob* job) const override { return readCupsState(job); }
    bool cancelJob(CupsJob* job, std::string& error) const override { return cancelCupsJob(job, error); }
    void closeJob(CupsJob* job) const override { closeCupsJob(job); }
    StopHook stopHook() const override { return onStopSignal; }
    std::string serverName() const override {
        std::string server = cupsServer();
        if (server.empty() || server[0] == '/') return server;
        return server + ":" + std::to_string(ippPort());
    }
};

constinit const Calls gCalls;

} // namespace

const CupsModule* versaloCupsModule() { return &gCalls; }
