/*
 * Keeps on disk, for each key, a font file and index, so that a later process can take them up
 * again. A record also holds a description of each path the caller names, drawn from its stat
 * fields; reading draws each description anew and treats a difference as no answer. Reading,
 * writing and forgetting share no state in memory: each opens the cache directory and derives the
 * file's name from the key. Failure to read gives false, while failure to write or forget goes
 * unreported.
 */
#include "platform/fontsanswer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* kName = "monospace-font-";
// Compared byte for byte on reading, so a change to the record's layout needs a new line here to
// turn old files into misses.
constexpr const char* kHead = "VERSALO monospace font 1\n";
constexpr off_t kLargest = 256 * 1024;

// The cache directory, open; -1 when there is none that this user alone can change.
int openCacheDir(bool make) {
    std::string base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // A relative or empty value is passed over, since it would make the cache depend on the
    // working directory.
    if (xdg && xdg[0] == '/') base = xdg;
    else if (home && home[0] == '/') base = std::string(home) + "/.cache";
    else return -1;
    std::string dir = base + "/versalo";
    // Results are ignored because the directories usually exist already; the open below decides.
    if (make) {
        ::mkdir(base.c_str(), 0700);
        ::mkdir(dir.c_str(), 0700);
    }
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // Checked on the open descriptor, so the directory examined is the one later calls work in.
    // Mode 0755 passes, 0775 does not.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Eight numbers, each followed by a space and none holding a tab, so the first tab in a record's
// line ends the description. The change time shows an edit even where the modification time was
// put back.
void appendFields(std::string& out, const struct stat& st) {
    for (unsigned long long v :
         {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
          static_cast<unsigned long long>(st.st_mode), static_cast<unsigned long long>(st.st_size),
          static_cast<unsigned long long>(st.st_mtim.tv_sec), static_cast<unsigned long long>(st.st_mtim.tv_nsec),
          static_cast<unsigned long long>(st.st_ctim.tv_sec), static_cast<unsigned long long>(st.st_ctim.tv_nsec)}) {
        out += std::to_string(v);
        out += ' ';
    }
}

// What is at `path` now: the entry itself and, for a link, what it names;
// "-" for nothing.
std::string describe(const std::string& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return "-";
    std::string out;
    appendFields(out, entry);
    // A dangling link gives its own fields and then "-", which differs from the bare "-" of a
    // missing path.
    if (S_ISLNK(entry.st_mode)) {
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0) appendFields(out, named);
        else out += '-';
    }
    return out;
}

// The file of the answers drawn in one environment: runs of another (a
// terminal's locale, another FONTCONFIG_FILE) keep theirs beside it.
std::string fileName(const std::string& key) {
    // 64-bit FNV-1a. Two keys may share a name, but the record holds the whole key, so a clash
    // gives a miss and not the other key's font.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    static const char kHex[] = "0123456789abcdef";
    std::string name = kName;
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
    return name;
}

// The length goes first so that a key with newlines in it stays unambiguous: "ab" becomes "key 2",
// then "ab", each on its own line.
std::string keyBlock(const std::string& key) { return "key " + std::to_string(key.size()) + "\n" + key + "\n"; }

bool readAll(int fd, std::string& text) {
    char buf[16 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<std::size_t>(n));
        // Needed besides the caller's size check, as the file can grow after fstat.
        if (text.size() > static_cast<std::size_t>(kLargest)) return false;
    }
}

} // namespace

bool fontAnswerRead(const std::string& key, FontAnswer& answer) {
    int dir = openCacheDir(false);
    if (dir < 0) return false;
    // O_NONBLOCK keeps a FIFO of this name from stalling the open.
    int fd = ::openat(dir, fileName(key).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) return false;
    struct stat st {};
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 && st.st_nlink == 1 && st.st_size <= kLargest &&
              readAll(fd, text);
    ::close(fd);
    if (!ok) return false;
    std::string_view rest(text);
    std::string head = kHead + keyBlock(key);
    if (rest.substr(0, head.size()) != head) return false;
    rest.remove_prefix(head.size());
    // "font INDEX PATH", then "PATH-DESCRIPTION\tPATH" lines, then "end".
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos || rest.substr(0, 5) != "font ") return false;
    std::string_view font = rest.substr(5, end - 5);
    rest.remove_prefix(end + 1);
    std::size_t space = font.find(' ');
    // At most six digits, so the index stays within 999999 and cannot overflow. In "0 /a b.ttf"
    // the first space is at 1, and the path keeps its own space.
    if (space == std::string_view::npos || space == 0 || space > 6) return false;
    int index = 0;
    for (char c : font.substr(0, space)) {
        if (c < '0' || c > '9') return false;
        index = index * 10 + (c - '0');
    }
    std::string file(font.substr(space + 1));
    if (file.empty() || file[0] != '/') return false;
    for (;;) {
        end = rest.find('\n');
        if (end == std::string_view::npos) return false; // cut short
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (line == "end") break;
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return false;
        if (describe(std::string(line.substr(tab + 1))) != line.substr(0, tab)) return false;
    }
    if (!rest.empty()) return false;
    // Reached only when all checks have passed; on false the caller's answer is untouched.
    answer.file = std::move(file);
    answer.index = index;
    return true;
}

void fontAnswerWrite(const std::string& key, const FontAnswer& answer, const std::vector<std::string>& paths) {
    std::string text = kHead + keyBlock(key) + "font " + std::to_string(answer.index) + " " + answer.file + "\n";
    // A newline in a path would break the record's lines, so nothing is written.
    if (answer.file.find('\n') != std::string::npos) return;
    for (const std::string& path : paths) {
        if (path.find('\n') != std::string::npos) return;
        text += describe(path) + "\t" + path + "\n";
    }
    text += "end\n";
    int dir = openCacheDir(true);
    if (dir < 0) return;
    // Written whole under a name of its own, then put in place: a reader
    // sees the old answer or the new one, never a part.
    std::string name = fileName(key);
    // The process id keeps writers in different processes apart; a leftover of the same name is
    // removed first, or O_EXCL would fail.
    std::string temp = "." + name + "." + std::to_string(::getpid());
    ::unlinkat(dir, temp.c_str(), 0);
    int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::close(dir);
        return;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure, so the loop cannot spin.
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // close stands first so that it runs even after a failed write, and its own error also spoils
    // the result.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) ::unlinkat(dir, temp.c_str(), 0);
    ::close(dir);
}

void fontAnswerForget(const std::string& key) {
    int dir = openCacheDir(false);
    if (dir < 0) return;
    ::unlinkat(dir, fileName(key).c_str(), 0);
    ::close(dir);
}
