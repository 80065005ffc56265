#pragma once
// Where the driver gets the sink of a pass. The program's choice goes by
// the port's target; a test library that stands in for the printers (they
// cannot run out of paper here) puts its own in its place. Only the driver
// and the tests' stand-ins name this header (the layering test keeps it so).

#include "print/sink.h"
#include "run/settings.h"

#include <memory>

using SinkChooser = std::unique_ptr<PassSink> (*)(const PrintSettings& settings);

// The sink for the port of `settings` as its target says: the Linux
// printers for a port, a job of pages for a queue or a PDF file.
std::unique_ptr<PassSink> chooseTargetSink(const PrintSettings& settings);
// The choice the next pass is made by: chooseTargetSink unless a test put
// another.
extern SinkChooser gSinkChooser;
