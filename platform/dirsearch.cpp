/*
 * Walks a directory stream kept in the caller's DirSearch and hands back one matching name at a
 * time, in the order readdir gives them. findFirst resets that state, then either settles a plain
 * name with one stat or opens the directory; findNext carries on from the same stream. The stream
 * stays open after the last match, until findClose or another findFirst on the same state.
 */
#include "platform/dirsearch.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

namespace {

bool hasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Only * and ? are wildcards here; brackets and backslashes are ordinary
// name characters, so they are escaped for fnmatch.
std::string toMatcher(std::string_view component) {
    // "a[1]*.pdf" becomes "a\[1\]*.pdf", so only the star still matches freely.
    std::string out;
    for (char c : component) {
        if (c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Dot files are the hidden files of Linux and never found. A symbolic link
// counts when it leads to a regular file.
bool isNormalFile(const std::string& path, std::string_view name) {
    if (name.empty() || name[0] == '.') return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool nextMatch(DirSearch& s, std::string& name) {
    if (s.done || s.dir == nullptr) return false;
    auto* dir = static_cast<DIR*>(s.dir);
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (::fnmatch(s.matcher.c_str(), e->d_name, 0) != 0) continue;
        // A link or an entry of unknown type (DT_UNKNOWN) needs the stat; a plain file is spared
        // it.
        if (e->d_type != DT_REG && !isNormalFile(s.dirPath + e->d_name, e->d_name)) continue;
        name = e->d_name;
        return true;
    }
    s.done = true;
    return false;
}

} // namespace

PathParts splitPath(std::string_view path) {
    PathParts parts;
    std::size_t slash = path.rfind('/');
    std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    parts.dir = std::string(path.substr(0, base));
    std::string_view last = path.substr(base);
    // Searched in the last component only: "v1.2/b.tar.gz" gives "v1.2/", "b.tar" and ".gz", and
    // "v1.2/b" has no extension.
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) dot = last.size();
    parts.name = std::string(last.substr(0, dot));
    parts.ext = std::string(last.substr(dot));
    return parts;
}

bool findFirst(std::string_view pattern, DirSearch& s, std::string& name) {
    // Closes an earlier search's stream before the reset below would lose its pointer.
    findClose(s);
    s = DirSearch{};
    PathParts parts = splitPath(pattern);
    std::string last = parts.name + parts.ext;
    s.dirPath = parts.dir;
    if (!hasWildcards(last)) {
        // A plain name has one answer at most, so findNext then finds nothing.
        s.done = true;
        if (!isNormalFile(std::string(pattern), last)) return false;
        name = last;
        return true;
    }
    s.matcher = toMatcher(last);
    // If this fails, dir stays null and nextMatch reports no match.
    s.dir = ::opendir(s.dirPath.empty() ? "." : s.dirPath.c_str());
    return nextMatch(s, name);
}

bool findNext(DirSearch& s, std::string& name) { return nextMatch(s, name); }

void findClose(DirSearch& s) {
    if (s.dir != nullptr) ::closedir(static_cast<DIR*>(s.dir));
    s.dir = nullptr;
    s.done = true;
}

bool namesDirectory(std::string_view path) {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
