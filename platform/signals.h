#pragma once
// Signals that end or suspend the program, and the last-resort restore of the
// terminal when the program cannot clean up in the normal way.

#include <cstdint>
#include <string>

// Thrown from the places where the program waits (key reads, file reads,
// the printer, long work) once a stop signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT and the others whose default would end the program) has arrived;
// caught in main, which cleans up as on every other path.
struct StopRequested {
    int signal;
};

void installSignalHandlers();
// Once the run is over: a stop signal no longer cuts a call short, so that
// the closing text goes out whole to a terminal or pipe that takes it
// slowly. A different signal still insists.
void letStoppedCallsRestart();
void checkStop(); // throws StopRequested
// For the places that may not throw (a file being closed): whether to give up.
bool stopRequested();
// Called, async-signal-safe, by the stop handler once it has recorded a stop
// signal (a module's calls that wait on a server end at once); nullptr: none.
void setStopHook(void (*hook)());
// "SIGINT", "SIGTERM" ...
std::string signalName(int signal);

// What the emergency path (a crash, or a second stop signal while the first
// is still being handled) does, all of it async-signal-safe: write `bytes` to
// the terminal, put its modes back, and delete the registered files.
void setEmergencyTerminal(int fd, const void* savedTermios, const char* bytes);
void clearEmergencyTerminal();
// Only a name that still leads to the file open on `fd` is deleted, so that
// nothing put in its place goes; path must outlive the run.
void registerEmergencyUnlink(const char* path, int fd);
void unregisterEmergencyUnlink(const char* path);
// Deletes `path` only if it still is the file `dev`/`ino`, a link not
// followed: the check of the last-resort restore and of a run's own deleting.
void unlinkIfStill(const char* path, std::uint64_t dev, std::uint64_t ino);

// Set when the terminal has been resized; read and cleared by the display.
bool takeResizeFlag();
// Set when the program goes on after it was stopped (Ctrl-Z, then fg).
bool takeContinueFlag();

// Ctrl-Z is taken where the program waits, as a stop signal is (checkStop):
// `leave` gives the terminal back as the shell had it, then the program
// stops, and `back` is called when it goes on, in the foreground (fg) or
// not (bg). nullptr: nothing to do.
void setSuspendHandlers(void (*leave)(), void (*back)());
