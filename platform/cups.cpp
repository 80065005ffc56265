#include "platform/cups.h"
#include "platform/modules.h"

#include "platform/clock.h"

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <memory>

struct CupsJob {
    std::string queue;
    http_t* http = nullptr;  // carries the document
    http_t* watch = nullptr; // states and cancelling
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;
    std::string printerUri;
    int id = 0;
    bool documentOpen = false;
};

namespace {

constexpr int kConnectMs = 30000;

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

std::string lastError() {
    const char* s = cupsLastErrorString();
    return s && *s ? s : "the print server did not answer";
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

bool openWatch(CupsJob* job, std::string& error) {
    if (job->watch == nullptr) job->watch = connectServer(kConnectMs);
    if (job->watch == nullptr) error = lastError();
    return job->watch != nullptr;
}

// Sends a request for the named attributes over the watching connection;
// the answer, or nullptr with the server's reason in `error`.
template <std::size_t N>
ipp_t* askWatch(CupsJob* job, ipp_t* req, const char* const (&attrs)[N], std::string& error) {
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(N), nullptr, attrs);
    ipp_t* answer = cupsDoRequest(job->watch, req, "/");
    if (answer != nullptr && ippGetStatusCode(answer) <= IPP_STATUS_OK_CONFLICTING) return answer;
    error = lastError();
    ippDelete(answer);
    return nullptr;
}

} // namespace

std::string findCupsDefault(double seconds) {
    // One bound for the connection and every request the lookup makes.
    double deadline = monotonicSeconds() + seconds;
    http_t* http = connectServer(static_cast<int>(seconds * 1000));
    if (http == nullptr) return {};
    httpSetTimeout(http, std::min(seconds, 0.1), untilDeadline, &deadline);
    std::string found;
    if (cups_dest_t* dest = cupsGetNamedDest(http, nullptr, nullptr)) {
        found = dest->name;
        if (dest->instance) found += std::string("/") + dest->instance;
        cupsFreeDests(1, dest);
    }
    httpClose(http);
    return found;
}

CupsJob* startCupsJob(const CupsJobRequest& req, CupsMedia& media, std::string& error) {
    auto job = std::make_unique<CupsJob>();
    job->queue = req.queue;
    job->http = connectServer(kConnectMs);
    if (job->http == nullptr) {
        error = lastError();
        return nullptr;
    }
    std::string name, instance;
    splitQueue(req.queue, name, instance);
    job->dest = cupsGetNamedDest(job->http, name.c_str(), instance.empty() ? nullptr : instance.c_str());
    if (job->dest == nullptr) {
        error = lastError();
        closeCupsJob(job.release());
        return nullptr;
    }
    job->info = cupsCopyDestInfo(job->http, job->dest);
    if (job->info == nullptr) {
        error = lastError();
        closeCupsJob(job.release());
        return nullptr;
    }
    if (const char* uri = cupsGetOption("printer-uri-supported", job->dest->num_options, job->dest->options)) {
        job->printerUri = uri;
    } else {
        char assembled[1024];
        httpAssembleURIf(HTTP_URI_CODING_ALL, assembled, sizeof assembled, "ipp", nullptr, "localhost", ippPort(),
                         "/printers/%s", name.c_str());
        job->printerUri = assembled;
    }

    cups_size_t size{};
    bool found = media.name.empty()
                     ? cupsGetDestMediaDefault(job->http, job->dest, job->info, 0, &size)
                     : cupsGetDestMediaByName(job->http, job->dest, job->info, media.name.c_str(), 0, &size);
    if (found) {
        media.name = size.media;
        media.width = toPoints(size.width);
        media.height = toPoints(size.length);
        media.left = toPoints(size.left);
        media.bottom = toPoints(size.bottom);
        media.right = toPoints(size.right);
        media.top = toPoints(size.top);
    }

    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [key, value] : req.options) count = cupsAddOption(key.c_str(), value.c_str(), count, &options);
    if (!media.name.empty()) count = cupsAddOption("media", media.name.c_str(), count, &options);
    ipp_status_t created =
        cupsCreateDestJob(job->http, job->dest, job->info, &job->id, req.title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (created > IPP_STATUS_OK_CONFLICTING || job->id <= 0) {
        error = lastError();
        closeCupsJob(job.release());
        return nullptr;
    }
    if (cupsStartDestDocument(job->http, job->dest, job->info, job->id, req.title.c_str(), CUPS_FORMAT_PDF, 0,
                              nullptr, 1) != HTTP_STATUS_CONTINUE) {
        error = lastError();
        std::string ignored;
        cancelCupsJob(job.get(), ignored);
        closeCupsJob(job.release());
        return nullptr;
    }
    job->documentOpen = true;
    return job.release();
}

int cupsJobNumber(const CupsJob* job) { return job->id; }

std::string cupsJobQueue(const CupsJob* job) { return job->queue; }

bool writeCupsJob(CupsJob* job, const unsigned char* data, std::size_t size) {
    return job->documentOpen &&
           cupsWriteRequestData(job->http, reinterpret_cast<const char*>(data), size) == HTTP_STATUS_CONTINUE;
}

bool endCupsDocument(CupsJob* job, std::string& error) {
    if (!job->documentOpen) {
        error = "the document was not sent";
        return false;
    }
    job->documentOpen = false;
    if (cupsFinishDestDocument(job->http, job->dest, job->info) > IPP_STATUS_OK_CONFLICTING) {
        error = lastError();
        return false;
    }
    return true;
}

CupsState readCupsState(CupsJob* job) {
    CupsState state;
    if (!openWatch(job, state.error)) return state;

    ipp_t* req = request(job, IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job->id);
    static const char* const jobAttrs[] = {"job-state", "job-state-reasons", "job-media-sheets-completed"};
    ipp_t* answer = askWatch(job, req, jobAttrs, state.error);
    if (answer == nullptr) return state;
    if (ipp_attribute_t* a = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM))
        state.job = static_cast<CupsJobState>(ippGetInteger(a, 0));
    std::vector<std::string> jobReasons = keywords(answer, "job-state-reasons");
    state.incoming = std::find(jobReasons.begin(), jobReasons.end(), "job-incoming") != jobReasons.end();
    if (ipp_attribute_t* a = ippFindAttribute(answer, "job-media-sheets-completed", IPP_TAG_INTEGER))
        state.sheetsDone = ippGetInteger(a, 0);
    ippDelete(answer);

    static const char* const printerAttrs[] = {"printer-state", "printer-state-reasons", "printer-state-message"};
    answer = askWatch(job, request(job, IPP_OP_GET_PRINTER_ATTRIBUTES), printerAttrs, state.error);
    if (answer == nullptr) return state;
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
    if (cupsCancelJob2(job->watch, name.c_str(), job->id, 0) > IPP_STATUS_OK_CONFLICTING) {
        error = lastError();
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

const CupsEntries versaloCupsEntries = {
    {sizeof(CupsEntries), kModuleBuild}, findCupsDefault, startCupsJob,  cupsJobNumber, cupsJobQueue,
    writeCupsJob,        endCupsDocument, readCupsState, cancelCupsJob, closeCupsJob,
};
