/*
 * Turns file patterns into names on one shared list; each expansion appends, so a file matched
 * twice is listed twice.
 */
#include "run/filelist.h"

#include "platform/dirsearch.h"

FileList gFileList;

bool probeFilePattern(std::string_view pattern) {
    DirSearch search;
    std::string name;
    bool found = findFirst(pattern, search, name);
    findClose(search);
    return found;
}

void expandFilePattern(std::string_view pattern) {
    PathParts parts = splitPath(pattern);
    // Found names come without their directory, so the pattern's own goes back in front.
    std::string prefix = parts.drive + parts.dir;
    if (gFileList.names.capacity() < FILE_LIST_CAPACITY) gFileList.names.reserve(FILE_LIST_CAPACITY);
    DirSearch search;
    std::string name;
    for (bool more = findFirst(pattern, search, name); more; more = findNext(search, name))
        gFileList.names.push_back(prefix + name);
    findClose(search);
}

void releaseFileList() {
    gFileList.names.clear();
    // clear() alone would keep the allocated room.
    gFileList.names.shrink_to_fit();
}
