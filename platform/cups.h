#pragma once
// CUPS queues, local or on a print server found by libcups's own rules
// (CUPS_SERVER, client.conf): the default destination, jobs whose document
// is streamed as it is made, and the states of a job and of its printer.
// The calls are those of one object, CupsModule, that the module of
// platform/cups.cpp makes and platform/modules.h hands out.

#include "platform/modulemark.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Paper and its unprintable margins, in points.
struct CupsMedia {
    std::string name; // as the queue calls it, "" when it told none
    double width = 0, height = 0;
    double left = 0, bottom = 0, right = 0, top = 0;
    // The user's own paper that the queue does not print, as a sentence
    // ("Paper \"Tabloid\" is not one that QUEUE takes"); "" when none was.
    std::string passedOver;
};

// How long the program waits for the default when it looks it up.
constexpr double kDefaultLookupSeconds = 1.0;

struct CupsJob;

// Why a call of a job failed, so that a server that cannot be reached is
// told from one that answered no.
enum CupsFailure {
    CF_NONE = 0,
    CF_REFUSED,     // the server answered no; the error text says why
    CF_UNREACHABLE, // no connection, or no answer within kCupsAnswerSeconds
    CF_GIVEN_UP,    // the caller's wait said to stop waiting
    CF_UNKNOWN_JOB, // the server no longer knows the job (one that keeps no history forgets it once done)
    CF_NO_QUEUE,    // the server answered that it has no queue of that name
};

// How long a request waits for the server's answer before it gives up.
constexpr double kCupsAnswerSeconds = 5.0;

// What every call of a job that waits for the server asks about every
// quarter of a second: false gives the call up (CF_GIVEN_UP), so that the
// caller can look at its keyboard and its signals while the server is slow.
// `late` when the server has taken none of the document for
// kCupsAnswerSeconds: true then waits as long again. Every other request
// gives up by itself by then.
struct CupsWait {
    bool (*keepWaiting)(void* context, bool late) = nullptr;
    void* context = nullptr;
};

struct CupsJobRequest {
    std::string queue; // "NAME" or "NAME/INSTANCE"
    std::string title;
    std::vector<std::pair<std::string, std::string>> options;
    CupsWait wait; // kept for every call of the job
};

enum CupsJobState {
    CJ_UNKNOWN = 0,
    CJ_PENDING = 3,
    CJ_HELD = 4,
    CJ_PROCESSING = 5,
    CJ_STOPPED = 6,
    CJ_CANCELED = 7,
    CJ_ABORTED = 8,
    CJ_COMPLETED = 9,
};
enum CupsPrinterState { CP_UNKNOWN = 0, CP_IDLE = 3, CP_PROCESSING = 4, CP_STOPPED = 5 };

struct CupsState {
    bool reached = false; // false: the server did not answer, or no longer knows the job; `error` says why
    CupsFailure failure = CF_NONE;
    std::string error;
    CupsJobState job = CJ_UNKNOWN;
    bool incoming = false; // job-state-reasons has job-incoming: its document is still coming in
    int sheetsDone = 0;
    CupsPrinterState printer = CP_UNKNOWN;
    std::vector<std::string> reasons; // printer-state-reasons, "none" left out
    std::string message;              // printer-state-message
};

class CupsModule {
public:
    ModuleMark mark;

    // The default destination ("NAME" or "NAME/INSTANCE"), or "" when there
    // is none or the server has not answered within about `seconds`.
    // lastFailure() then tells a server that answered it has none (CF_NONE)
    // from one that could not be reached (CF_UNREACHABLE).
    virtual std::string findDefault(double seconds) const = 0;
    // Finds the queue and its media, fills in `media`, creates the job with
    // `options` and the media, and starts its one document, a PDF. The media
    // is the user's own (lpoptions) when the queue prints it, else the queue's default; or the one
    // `media.name` names; or, once `media` has a size, that media as it is,
    // so that the second pass asks for what the first found. An empty
    // `media` after the call: the queue told none. nullptr when any step
    // fails, the reason in `error` and its kind in lastFailure().
    virtual CupsJob* startJob(const CupsJobRequest& request, CupsMedia& media, std::string& error) const = 0;
    // The kind of failure of the last call of a job that failed.
    virtual CupsFailure lastFailure() const = 0;
    virtual int jobNumber(const CupsJob* job) const = 0;
    // Sends the next part of the document; false when the server did not take it.
    virtual bool writeJob(CupsJob* job, const unsigned char* data, std::size_t size) const = 0;
    // Ends the document; false when the server refused it, the reason in `error`.
    virtual bool endDocument(CupsJob* job, std::string& error) const = 0;
    // Asked over a connection of its own, so it also answers while the
    // document is still being sent.
    virtual CupsState readState(CupsJob* job) const = 0;
    // Cancels the job, also while its document is being sent; false with
    // the reason when the server refused.
    virtual bool cancelJob(CupsJob* job, std::string& error) const = 0;
    // Lets go of the connections. A document still open is left
    // unfinished; cancel the job first.
    virtual void closeJob(CupsJob* job) const = 0;
    // Called by the program's stop handler once a stop signal has arrived,
    // async-signal-safe: a call still receiving a server's answer then
    // gives up though the server keeps sending.
    using StopHook = void (*)();
    virtual StopHook stopHook() const = 0;
    // The print server that queues are asked of, as CUPS_SERVER or
    // client.conf name it, else the system's: its socket's path, or its
    // host and port ("printhost:631"). Nothing is asked of the server.
    virtual std::string serverName() const = 0;

protected:
    constexpr explicit CupsModule(ModuleMark m) : mark(m) {}
    ~CupsModule() = default;
};

// The one name the module exports.
extern "C" [[gnu::visibility("default")]] const CupsModule* versaloCupsModule();
