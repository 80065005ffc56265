#pragma once
// A file that appears whole or not at all: written under a temporary name
// in the directory of its final one, and renamed into place when complete.
// What it replaces stays until then; a run cut short leaves nothing. It is
// its owner's alone until it is complete, and then gets the mode that the
// user's umask gives a new file, unless it is to stay private.

#include <cstddef>
#include <string>

struct OutputFile;

// nullptr when the temporary file cannot be made, with a line that says why
// in `error`. A private file (the user's own settings) keeps the mode it
// was made with, whatever the umask.
OutputFile* createOutputFile(const std::string& path, std::string& error, bool keepPrivate = false);
// False once a write has failed; the reason is kept for commitOutputFile.
bool writeOutputFile(OutputFile* file, const void* data, std::size_t size);
// The system's reason (an errno value) for the write that failed; 0 while none has.
int outputFileWriteError(const OutputFile* file);
// Puts the file in place; false with the reason, and then nothing changed.
// The handle is gone either way.
bool commitOutputFile(OutputFile* file, std::string& error);
// Deletes the temporary file; the handle is gone.
void discardOutputFile(OutputFile* file);

// Whether the two names lead to one file that exists (a link, a second
// name of it, the same name written another way).
bool sameFile(const std::string& a, const std::string& b);

// Whether anything has this name (a link that leads nowhere too).
bool nameTaken(const std::string& path);

// What became of an older file that a run's output leaves without a partner.
enum StaleFile {
    STALE_ABSENT,     // there was none
    STALE_REMOVED,
    STALE_NOT_A_FILE, // something other than a regular file of this user, left alone
    STALE_KEPT,       // it could not be removed; `error` says why
};
StaleFile removeStaleFile(const std::string& path, std::string& error);
