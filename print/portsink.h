#pragma once
// The sink of a pass to a printer port (a device, a FIFO, a file): the
// bytes go a block at a time to a back end that takes blocks (every port but
// a parallel one), else one at a time; the back end reports the status after
// each call.

#include "print/sink.h"

#include <memory>
#include <string>

// `port` is the port's number for the back end; `name`, when not empty,
// is the path that a status line says the pass prints on.
std::unique_ptr<PassSink> makePortSink(PrinterBackend& backend, int port, std::string name);
