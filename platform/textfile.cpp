#include "platform/textfile.h"

#include "platform/signals.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kCtrlZ = 0x1A;

// The next line feed of an ordinary line, from `p` on: sixteen bytes at a
// time for its first 64, where most lines end, then memchr, which is
// quicker on long lines but costs a short one more than the search.
const char* nextLineFeed(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i feeds = _mm_set1_epi8('\n');
    for (int k = 0; k < 4 && end - p >= 16; ++k, p += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feeds))))
            return p + std::countr_zero(found);
    }
#endif
    return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

} // namespace

struct TextFile {
    int fd = -1;
    bool writing = false;
    bool mayWait = false;    // reading a FIFO, a terminal or a socket, whose read can block
    std::uint64_t device = 0; // what the descriptor is open on, for textFileId
    std::uint64_t inode = 0;
    std::int64_t sizeLeft = -1; // reading a regular file from its start: what its size at opening leaves to read
    std::int64_t readTo = 0;    // reading: the stored offset up to which the descriptor has been read
    bool ended = false;      // physical end, a read error, or a Ctrl-Z
    bool failed = false;     // a write failed
    int writeError = 0;      // and the system's reason
    int readError = 0;       // the system's reason for a read that failed
    std::size_t pos = 0;     // reading: next unread byte of buf
    std::size_t end = 0;     // reading: bytes held; writing: bytes buffered
    std::int64_t stored = 0; // writing: bytes stored or buffered so far
    // Reading: the first bytes of the first read from the file's start, as
    // stored; -1 until that read.
    int headSize = -1;
    char head[16];
    char buf[kTextBlockSize];
};

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // A stop gives up the write rather than throw: this runs while
            // files are closed, also as a stop unwinds.
            if (errno == EINTR && !stopRequested()) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void flushOut(TextFile* f) {
    if (f->end == 0) return;
    if (!f->failed && !writeAll(f->fd, f->buf, f->end)) {
        f->failed = true;
        f->writeError = errno;
    }
    f->end = 0;
}

// Closes the gaps that carriage returns leave, moving the runs between them
// as blocks: CR LF text has one every line.
std::size_t dropCarriageReturns(char* buf, std::size_t len) {
    char* cr = static_cast<char*>(std::memchr(buf, '\r', len));
    if (cr == nullptr) return len;
    char* end = buf + len;
    char* out = cr;
    for (const char* from = cr + 1; from < end;) {
        const char* next = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(end - from)));
        const char* stop = next ? next : end;
        std::memmove(out, from, static_cast<std::size_t>(stop - from));
        out += stop - from;
        from = stop + 1;
    }
    return static_cast<std::size_t>(out - buf);
}

// Reads what fits after the characters held and converts it in place, so
// that every consumer sees cooked characters and the per-byte paths need no
// tests of their own. A read of carriage returns alone adds nothing.
void readMore(TextFile* f) {
    char* at = f->buf + f->end;
    ssize_t n;
    do {
        // A read that can wait (a FIFO whose writer is silent) waits in
        // slices, so that a stop is noticed however its signal falls. A
        // regular file's read never waits: it needs no poll, which was two
        // of the seven calls a small file cost.
        pollfd ready{f->fd, POLLIN, 0};
        while (f->mayWait) {
            int r = ::poll(&ready, 1, 100);
            if (r > 0 || (r < 0 && errno != EINTR)) break;
            checkStop();
        }
        n = ::read(f->fd, at, kTextBlockSize - f->end);
        if (n < 0 && errno == EINTR) checkStop();
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n < 0) f->readError = errno;
        f->ended = true;
        return;
    }
    // A short read that reaches the size the file had when it was opened is
    // its end: the read that would return nothing is spared.
    if (f->sizeLeft >= 0) {
        f->sizeLeft -= n;
        if (f->sizeLeft <= 0 && static_cast<std::size_t>(n) < kTextBlockSize - f->end) f->ended = true;
    }
    if (f->readTo == 0 && f->headSize < 0) {
        f->headSize = static_cast<int>(std::min<ssize_t>(n, sizeof f->head));
        std::memcpy(f->head, at, static_cast<std::size_t>(f->headSize));
    }
    f->readTo += n;
    std::size_t len = static_cast<std::size_t>(n);
    if (const void* z = std::memchr(at, kCtrlZ, len)) {
        len = static_cast<std::size_t>(static_cast<const char*>(z) - at);
        f->ended = true;
    }
    f->end += dropCarriageReturns(at, len);
}

// Reads the next block.
bool refill(TextFile* f) {
    f->pos = f->end = 0;
    while (!f->ended && f->end == 0) readMore(f);
    return f->end > 0;
}

// Files come and go once per input file: the last one closed is kept for
// the next, so that a run over thousands of small files does not map and
// fault in a fresh block for each. Its fields start afresh; its block need not.
TextFile* gSpare = nullptr;

TextFile* newTextFile(int fd, bool writing) {
    TextFile* f = gSpare != nullptr ? new (std::exchange(gSpare, nullptr)) TextFile : new TextFile;
    f->fd = fd;
    f->writing = writing;
    return f;
}

void freeTextFile(TextFile* f) {
    if (gSpare == nullptr) gSpare = f;
    else delete f;
}

} // namespace

namespace {

// The regular files that the run opened to read.
std::set<std::pair<std::uint64_t, std::uint64_t>> gInputFiles;

} // namespace

bool isInputFileId(std::uint64_t device, std::uint64_t inode) { return gInputFiles.count({device, inode}) != 0; }

TextFile* textOpen(const char* name) {
    int fd = -1;
    // Opening a FIFO waits for its writer: a stop ends the wait.
    while ((fd = ::open(name, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) checkStop();
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    TextFile* f = newTextFile(fd, false);
    f->mayWait = !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
    if (S_ISREG(st.st_mode)) f->sizeLeft = static_cast<std::int64_t>(st.st_size);
    f->device = static_cast<std::uint64_t>(st.st_dev);
    f->inode = static_cast<std::uint64_t>(st.st_ino);
    if (S_ISREG(st.st_mode)) gInputFiles.insert({f->device, f->inode});
    return f;
}

bool textFileId(const TextFile* f, std::uint64_t& device, std::uint64_t& inode) {
    if (f->writing || (f->device == 0 && f->inode == 0)) return false;
    device = f->device;
    inode = f->inode;
    return true;
}

TextFile* textAdopt(int fd) { return newTextFile(fd, true); }

bool textRewind(TextFile* f) {
    if (f->writing) flushOut(f);
    f->writing = false;
    textSeek(f, 0);
    return !f->failed;
}

bool textClose(TextFile* f) {
    if (f == nullptr) return true;
    if (f->writing) flushOut(f);
    bool ok = !f->failed;
    if (::close(f->fd) != 0 && f->writing) ok = false;
    freeTextFile(f);
    return ok;
}

int textGetc(TextFile* f) {
    if (f->pos == f->end && !refill(f)) return kTextEof;
    return static_cast<unsigned char>(f->buf[f->pos++]);
}

std::span<const char> textPeek(TextFile* f) {
    if (f->pos == f->end && !refill(f)) return {};
    return {f->buf + f->pos, f->end - f->pos};
}

void textSkip(TextFile* f, std::size_t count) { f->pos += count; }

bool textHoldsRest(TextFile* f) {
    while (!f->ended && f->end < kTextBlockSize) readMore(f);
    return f->ended;
}

void textPutc(TextFile* f, int c) {
    if (f->end + 2 > kTextBlockSize) flushOut(f);
    if (c == '\n') {
        f->buf[f->end++] = '\r';
        ++f->stored;
    }
    f->buf[f->end++] = static_cast<char>(c);
    ++f->stored;
}

void textWritePlain(TextFile* f, const char* data, std::size_t size) {
    f->stored += static_cast<std::int64_t>(size);
    while (size > 0) {
        if (f->end == kTextBlockSize) flushOut(f);
        std::size_t n = std::min(size, kTextBlockSize - f->end);
        std::memcpy(f->buf + f->end, data, n);
        f->end += n;
        data += n;
        size -= n;
    }
}

void textWriteLine(TextFile* f, int blanks, const char* data, std::size_t size, char end) {
    std::size_t pad = blanks > 0 ? static_cast<std::size_t>(blanks) : 0;
    // The usual line fits the buffer as it stands: one pass, no flush.
    if (pad + size + 2 <= kTextBlockSize - f->end) {
        char* out = f->buf + f->end;
        // Short lines and pads are the common case: a call to memset and
        // memcpy costs more than the bytes. Sixteen blanks go in as one
        // store whatever the pad, the line's own characters over them.
        if (pad + size <= 16 && kTextBlockSize - f->end >= 18) {
            static constexpr char kSixteenBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            std::memcpy(out, kSixteenBlanks, sizeof kSixteenBlanks);
            out += pad;
            for (std::size_t i = 0; i < size; ++i) out[i] = data[i];
            out += size;
        } else {
            std::memset(out, ' ', pad);
            out += pad;
            std::memcpy(out, data, size);
            out += size;
        }
        if (end == '\n') *out++ = '\r';
        if (end != 0) *out++ = end;
        std::size_t n = static_cast<std::size_t>(out - (f->buf + f->end));
        f->end += n;
        f->stored += static_cast<std::int64_t>(n);
        return;
    }
    static const std::string kBlanks(4096, ' ');
    while (pad > 0) {
        std::size_t n = std::min(pad, kBlanks.size());
        textWritePlain(f, kBlanks.data(), n);
        pad -= n;
    }
    textWritePlain(f, data, size);
    if (end != 0) textPutc(f, end);
}

std::size_t textWriteLines(TextFile* f, int blanks, const char* data, std::size_t size, std::int64_t& lines) {
    static constexpr char kSixteenBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const std::size_t pad = blanks > 0 ? static_cast<std::size_t>(blanks) : 0;
    const char* p = data;
    const char* const end = data + size;
    std::int64_t written = 0;
    const std::int64_t most = lines;
    char* out = f->buf + f->end;
    char* const limit = f->buf + kTextBlockSize;
    // What has been put at `out` joins the block's buffered bytes; flushed,
    // the block starts again empty.
    auto hold = [&] {
        std::size_t n = static_cast<std::size_t>(out - (f->buf + f->end));
        f->end += n;
        f->stored += static_cast<std::int64_t>(n);
    };
    auto flushHeld = [&] {
        hold();
        flushOut(f);
        out = f->buf + f->end;
    };
    // The word of the input whose line feeds are in `mask`, those after `p`.
    const char* base = p;
    std::uint64_t mask = 0;
    bool loaded = false;
    while (written < most && p < end) {
        if (*p == '\n') {
            // A run of empty lines: its length found eight bytes at a time,
            // then the first line's bytes copied over and over, doubling.
            const std::size_t longest = static_cast<std::size_t>(std::min<std::int64_t>(most - written, end - p));
            std::size_t run = 0;
            for (std::uint64_t word;
                 run + 8 <= longest && (std::memcpy(&word, p + run, 8), word == 0x0A0A0A0A0A0A0A0Aull);)
                run += 8;
            while (run < longest && p[run] == '\n') ++run;
            const std::size_t unit = pad + 2;
            while (run > 0) {
                std::size_t fit = static_cast<std::size_t>(limit - out) / unit;
                if (fit == 0) {
                    flushHeld();
                    fit = static_cast<std::size_t>(limit - out) / unit;
                    if (fit == 0) break;
                }
                std::size_t k = std::min(run, fit);
                std::memset(out, ' ', pad);
                out[pad] = '\r';
                out[pad + 1] = '\n';
                for (std::size_t done = 1; done < k;) {
                    std::size_t copy = std::min(done, k - done);
                    std::memcpy(out + done * unit, out, copy * unit);
                    done += copy;
                }
                out += k * unit;
                p += k;
                written += static_cast<std::int64_t>(k);
                run -= k;
            }
            if (run > 0) break;
            loaded = false;
            mask = 0;
            continue;
        }
        // The next line feed: from the line feeds of the word in hand, else
        // a word or two further on, else memchr, which is quicker on long
        // lines. Taking them from a word's mask spares short lines a load
        // and a search each.
        const char* lf = nullptr;
        for (int words = 0;;) {
            if (mask != 0) {
                lf = base + std::countr_zero(mask) / 8;
                mask &= mask - 1;
                break;
            }
            const char* next = loaded ? base + 8 : p;
            if (std::endian::native != std::endian::little || end - next < 8 || ++words > 2) {
                lf = nextLineFeed(next, end);
                loaded = false;
                break;
            }
            base = next;
            loaded = true;
            std::uint64_t word;
            std::memcpy(&word, base, sizeof word);
            // A 0x80 at every byte that is a line feed, and nowhere else.
            std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0Aull;
            mask = ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x | 0x7F7F7F7F7F7F7F7Full);
        }
        if (lf == nullptr) break;
        std::size_t len = static_cast<std::size_t>(lf - p);
        // Room for the line and 32 bytes more, which the blanks' store and
        // the line's copy in whole sixteens may touch.
        if (static_cast<std::size_t>(limit - out) < pad + len + 34) {
            flushHeld();
            if (static_cast<std::size_t>(limit - out) < pad + len + 34) break;
        }
        if (pad <= 16) std::memcpy(out, kSixteenBlanks, sizeof kSixteenBlanks);
        else std::memset(out, ' ', pad);
        out += pad;
        // A line of up to 64 characters goes in sixteen bytes at a time, a
        // few stores where memcpy would cost a call.
        const std::size_t whole = (len + 15) & ~std::size_t{15};
        if (len <= 64 && static_cast<std::size_t>(end - p) >= whole) {
            for (std::size_t i = 0; i < whole; i += 16) std::memcpy(out + i, p + i, 16);
        } else {
            std::memcpy(out, p, len);
        }
        out += len;
        *out++ = '\r';
        *out++ = '\n';
        p = lf + 1;
        ++written;
    }
    hold();
    lines = written;
    return static_cast<std::size_t>(p - data);
}

void textWrite(TextFile* f, const char* data, std::size_t size) {
    while (size > 0) {
        const void* nl = std::memchr(data, '\n', size);
        std::size_t run = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : size;
        textWritePlain(f, data, run);
        data += run;
        size -= run;
        if (nl) {
            textPutc(f, '\n');
            ++data;
            --size;
        }
    }
}

std::int64_t textTell(const TextFile* f) { return f->stored; }

void textSeek(TextFile* f, std::int64_t offset) {
    ::lseek(f->fd, static_cast<off_t>(offset), SEEK_SET);
    f->pos = f->end = 0;
    f->ended = false;
    f->sizeLeft = -1;
    f->readTo = offset;
}

bool textWriteFailed(const TextFile* f) { return f->failed; }

bool textRewindable(const TextFile* f) { return !f->writing && !f->mayWait; }

void textScanAhead(TextFile* f, const std::function<bool(std::span<const char>)>& visit) {
    if (f->writing || f->ended) return;
    char block[64 * 1024];
    for (std::int64_t at = f->readTo;;) {
        std::int64_t n = textReadStored(f, at, block, sizeof block);
        if (n <= 0) return;
        at += n;
        const void* z = std::memchr(block, kCtrlZ, static_cast<std::size_t>(n));
        std::size_t size = z ? static_cast<std::size_t>(static_cast<const char*>(z) - block) : static_cast<std::size_t>(n);
        if (!visit({block, size}) || z != nullptr) return;
    }
}

void textTruncate(TextFile* f, std::int64_t offset) {
    std::int64_t buffered = static_cast<std::int64_t>(f->end);
    if (offset >= f->stored - buffered) {
        f->end -= static_cast<std::size_t>(f->stored - offset);
    } else {
        f->end = 0;
        if (::ftruncate(f->fd, static_cast<off_t>(offset)) != 0 ||
            ::lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset))
            f->failed = true;
    }
    f->stored = offset;
}

int textWriteError(const TextFile* f) { return f->writeError; }

int textReadError(const TextFile* f) { return f->readError; }


std::int64_t textReadStored(TextFile* f, std::int64_t offset, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(f->fd, into + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            checkStop();
            continue;
        }
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

bool textStartsWith(TextFile* f, std::string_view head) {
    if (!textRewindable(f)) return false;
    if (f->headSize < 0 && f->readTo == 0 && f->end == 0 && !f->ended) readMore(f);
    // A first read shorter than the head, or a handle moved before it, is
    // answered by the file itself.
    if (f->headSize >= 0 && static_cast<std::size_t>(f->headSize) >= head.size())
        return std::string_view(f->head, static_cast<std::size_t>(f->headSize)).starts_with(head);
    std::string stored(head.size(), '\0');
    std::int64_t got = textReadStored(f, 0, stored.data(), stored.size());
    return got == static_cast<std::int64_t>(head.size()) && stored == head;
}

bool textCopyStored(TextFile* from, std::int64_t offset, std::int64_t length, TextFile* to) {
    while (length > 0) {
        if (to->end == kTextBlockSize) flushOut(to);
        std::size_t room = std::min(kTextBlockSize - to->end, static_cast<std::size_t>(length));
        ssize_t n = ::pread(from->fd, to->buf + to->end, room, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            checkStop();
            continue;
        }
        if (n <= 0) return false;
        to->end += static_cast<std::size_t>(n);
        to->stored += n;
        offset += n;
        length -= n;
    }
    return true;
}
