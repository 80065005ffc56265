#pragma once
// Text-mode files, so that a text written on DOS or Windows reads as its lines
// and a side file holds the line ends a printer needs: on reading, carriage
// returns vanish and the first Ctrl-Z ends the file; on writing, every line
// feed is stored as CR LF. Positions are byte offsets into the file as stored.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

struct TextFile;

constexpr int kTextEof = -1;

// Files are read and converted a block of this many stored bytes at a time,
// so a carriage return or a Ctrl-Z can fall on either side of a block edge.
constexpr std::size_t kTextBlockSize = 256 * 1024;

// Opens an input file for reading. Files the program writes are made by
// their owners (platform/runfiles.h) and handed over with textAdopt.
// Returns nullptr when the file cannot be opened; errno tells why.
TextFile* textOpen(const char* name);

// The device and inode of the file a read handle was opened on, taken as
// it was opened, so that what is checked is what is read; false for a
// handle that has none.
bool textFileId(const TextFile* file, std::uint64_t& device, std::uint64_t& inode);

// Whether the file of this device and inode is one that this run opened
// with textOpen, one of its input files: a printer that writes to it would
// change what the run prints.
bool isInputFileId(std::uint64_t device, std::uint64_t inode);

// A handle over a descriptor open for reading and writing, which it takes
// over: written first, then read through textRewind, so that what is read is
// what was written whatever happens to the file's name meanwhile.
TextFile* textAdopt(int fd);
// Stores what is buffered and moves the handle to reading from the start;
// false when a write to the file failed.
bool textRewind(TextFile* file);

// Returns false when any write to the file failed (a full disk, say),
// including the final flush. The handle is gone either way.
bool textClose(TextFile* file);

// Closes the file however its owner's scope ends (a stop signal unwinds).
struct TextFileCloser {
    void operator()(TextFile* file) const { textClose(file); }
};
using TextFilePtr = std::unique_ptr<TextFile, TextFileCloser>;

int textGetc(TextFile* file);
void textPutc(TextFile* file, int c);
void textWrite(TextFile* file, const char* data, std::size_t size);
// The same for data known to hold no line feed, which needs no conversion;
// also for bytes that are already as stored (a copy of a side file).
void textWritePlain(TextFile* file, const char* data, std::size_t size);

// A whole line in one call, for the per-line hot path: `blanks` blanks, then
// `size` bytes that hold no line feed, then `end`: a line feed (stored as
// CR LF), any other character as it is, or 0 for none.
void textWriteLine(TextFile* file, int blanks, const char* data, std::size_t size, char end);

// Many whole lines in one call, for text of short or empty lines: from
// `data`, which holds no form feed, each line up to its line feed goes out
// after `blanks` blanks, its line feed stored as CR LF, until `lines` of
// them are written or no whole line is left. Returns the bytes of `data`
// consumed and sets `lines` to the lines written; a line too long for the
// buffer is left to textWriteLine.
std::size_t textWriteLines(TextFile* file, int blanks, const char* data, std::size_t size, std::int64_t& lines);

// Bulk reading for the per-byte hot paths: the characters already read and
// converted, never empty unless the file has ended. textSkip consumes them.
std::span<const char> textPeek(TextFile* file);
void textSkip(TextFile* file, std::size_t count);
// True when what textPeek gives is all that is left of the file: reads on
// into the rest of the block to find out, keeping what it has.
bool textHoldsRest(TextFile* file);

// Whether a read handle can go back to its start: a regular file, not a FIFO.
bool textRewindable(const TextFile* file);
// Hands `visit` the stored bytes after all that a read handle has read, a
// block at a time, up to the end or the first Ctrl-Z, without moving the
// handle, until `visit` returns false.
void textScanAhead(TextFile* file, const std::function<bool(std::span<const char>)>& visit);
// Drops what a write handle wrote from `offset` on.
void textTruncate(TextFile* file, std::int64_t offset);

// Offset of the next byte to be stored (write handles).
std::int64_t textTell(const TextFile* file);
// Moves the read position to a stored offset (read handles).
void textSeek(TextFile* file, std::int64_t offset);

// Reads up to `size` bytes from `offset` of the file as stored, nothing
// converted (read handles). The count read, short only at the end; -1 on error.
std::int64_t textReadStored(TextFile* file, std::int64_t offset, char* into, std::size_t size);
// Whether the file as stored starts with `head` (read handles of files that
// can be read again from their start; false for any other). Answered from
// the first block, which it reads, as it came from the file: a small file
// costs no read of its own for it.
bool textStartsWith(TextFile* file, std::string_view head);

// Copies `length` bytes from `offset` of `from` onto the end of `to`, as
// stored. For a file this program wrote in text mode (no lone CR, no Ctrl-Z)
// that is exactly what reading and writing them in text mode would give.
// False when the bytes could not all be read.
bool textCopyStored(TextFile* from, std::int64_t offset, std::int64_t length, TextFile* to);

// True once a write to this file has failed; later writes are dropped.
bool textWriteFailed(const TextFile* file);
// The system's reason (an errno value) for the write that failed; 0 while none has.
int textWriteError(const TextFile* file);
// The same for a read handle: the reason its last read failed, 0 while none
// has. A failed read ends what the handle gives, as the file's end does, so
// that only this tells a file cut short by its disk from one that ended.
int textReadError(const TextFile* file);
