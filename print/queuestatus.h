#pragma once
// How a queue's job and printer stand, in the driver's terms: the fault
// bits of the printer service, and the words of the job's status lines.
// Pure: the states come in as the print server told them.

#include "platform/cups.h"

#include <cstdint>
#include <string>

// The fault bits of the printer service for a queue's state: reasons count
// only while our job is pending or processing.
int cupsStateToStatus(const CupsState& state);

// What a job is doing, as its progress line says: "printing", "held"...
const char* jobDoing(const CupsState& state);

// The job's progress line: `job` ("Office: job 12") is doing what its
// state says, with the sheets that the server counts, of its `sheets`.
std::string jobProgressText(const std::string& job, const CupsState& state, std::int64_t sheets);

// What troubles the printer of a job that a fault holds, in words: each
// reason that stops the job, with its keyword, then the printer's own
// message, if it has one.
std::string printerTrouble(const CupsState& state);

// What the operator is told of the queue `queue` in the state that gave
// `status`: why the server was not reached, or what troubles the printer;
// "" when nothing does.
std::string queueNotice(const std::string& queue, const CupsState& state, int status);
