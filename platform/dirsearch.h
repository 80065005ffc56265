#pragma once
// Find-first/find-next over a directory: normal files whose names match a
// pattern with * and ? in its last component.

#include <string>
#include <string_view>

struct DirSearch {
    void* dir = nullptr;  // the open directory stream, when the pattern has wildcards
    std::string dirPath;  // where the names are looked up
    std::string matcher;  // the last component, ready for fnmatch
    bool done = false;
};

// On success the name found is stored in `name`, as the directory holds it.
bool findFirst(std::string_view pattern, DirSearch& search, std::string& name);
bool findNext(DirSearch& search, std::string& name);
void findClose(DirSearch& search);
// Whether the path names a directory (through links), which no pattern of
// files matches by its own name.
bool namesDirectory(std::string_view path);

struct PathParts {
    std::string drive; // always empty on Linux
    std::string dir;   // up to and including the last '/'
    std::string name;
    std::string ext;   // from the last '.' of the last component, dot included
};

PathParts splitPath(std::string_view path);
