#pragma once
// What a Linux user asks of any command before using it: --help and
// --version, answered on standard output before anything else is started.

// The usage, from the options and printer targets to the long options.
extern const char* const usageText;

// For a command line that holds --help or --version (the first of them
// wins): writes the answer and gives the exit status, 0, or 1 when standard
// output could not take it. -1 for any other command line, which runs.
int answerInfoRequest(int argc, const char* const argv[]);
