#pragma once
// Files that a run makes for itself in the current directory: new files of
// this user alone, which nobody else can read, write or swap under it, and
// which the run alone deletes.

#include <cstdint>

// The names of the side files a run makes: a file of one of these names is
// the run's own, or a leftover that the next run in its directory deletes.
inline constexpr const char* kFrontsName = "VSLFRONT.TMP";
inline constexpr const char* kBacksName = "VSLBACK.TMP";
inline constexpr const char* kReversedName = "VSLRFRNT.TMP";

// True when the last part of `path` is one of those names, in any directory.
bool hasRunFileName(const char* path);

enum RunFileFault {
    RF_NONE,
    RF_BUSY,      // another run holds the lock on it
    RF_LINK,      // the name is a symbolic link
    RF_NOT_PLAIN, // the name is a FIFO, a device, a directory ...
    RF_LINKED,    // the name is one of several hard links
    RF_FOREIGN,   // the name belongs to another user
    RF_SYSTEM,    // the system refused; `error` says why
    RF_LOCK,      // the lock could not be taken for another reason than a run holding it
};

struct RunFileMade {
    int fd = -1; // open for reading and writing; -1 with a fault
    RunFileFault fault = RF_NONE;
    int error = 0;
};

// Creates `name` (which must outlive the run) new, mode 0600. A file of that
// name that an earlier run of this user left behind (a plain file with no
// other name) is replaced; anything else in the way is left alone. With
// `lock`, the new file carries a lock for as long as its descriptor is open,
// one that holds on network file systems too; a file of that name that
// another run holds locked is RF_BUSY, as is any file of that name that is
// write-locked. A read lock, which no run takes, stops nothing: that leftover
// is replaced too.
RunFileMade makeRunFile(const char* name, bool lock);

// A side file of a run that prints nothing (--map), made so that it neither
// waits for a run in the current directory nor stands in its way: a new
// file of this user alone, mode 0600, that has no name from the start. It
// is made in the current directory where the system makes such files, else
// in a new directory of the user's alone (0700) in $TMPDIR or /tmp, where it
// loses its name, and the directory goes, before the file is used. It is
// never reopened by name and goes with its last descriptor: nothing is left
// behind. -1 with RF_SYSTEM and the reason when neither way gives one.
RunFileMade makeUnnamedRunFile();
// Forgets the files made by makeUnnamedRunFile, once they are closed.
void forgetUnnamedRunFiles();

// True when `path`, links followed, is one of the files this run made.
bool isRunFile(const char* path);
// The same for a file known by its device and inode.
bool isRunFileId(std::uint64_t device, std::uint64_t inode);

// Deletes `name` if it still is the file this run made there; a name that
// has been swapped for something else is left alone.
void removeRunFile(const char* name);

// Deletes a leftover of `name` that makeRunFile would replace, and nothing else.
void removeLeftover(const char* name);

// True when `path` names `name` in the current directory, whatever is there
// or not.
bool namesEntryHere(const char* path, const char* name);
