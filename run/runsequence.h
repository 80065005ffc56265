#pragma once
// The run from its first step to its last: a help screen, or the main screen,
// the options and the run stage; what a run leaves behind is undone, and the
// closing text is the last thing the program writes.

extern const char* const closingText;

// Whether the command line asks for a help screen rather than a run.
bool asksForHelp(int argc, const char* const argv[]);
// Whether it asks for the sheet map, which leaves the terminal alone.
bool asksForMap(int argc, const char* const argv[]);
// Everything between the console's start and the closing text. A stop signal
// leaves it as StopRequested, for the process shell to clean up after.
void runSequence(int argc, const char* const argv[]);
// Releases the file list and the printer, deletes the side files, clears the
// screen and gives the cursor back its shape.
void runCleanup();
// After the run ran out of memory and was cleaned up: room is made, and the
// reason is kept for the closing text.
void noteOutOfMemory();
// Clears the screen and writes the problems of the run and the closing text
// to standard output.
void showClosingText();
