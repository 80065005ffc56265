#pragma once
// The sink of a pass to a printer port (a device, a FIFO, a file): the
// bytes go a block at a time to a back end that takes blocks (every port but
// a parallel one), else one at a time; the back end reports the status after
// each call.

#include "print/sink.h"

#include <memory>

// `port` is the port's number for the back end. The pass says nothing of
// where it goes: the port is on the main screen already.
std::unique_ptr<PassSink> makePortSink(PrinterBackend& backend, int port);
