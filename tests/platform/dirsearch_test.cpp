/*
 * Checks wildcard search, path splitting and the file list built on them, using real files in the
 * working directory. A search runs findFirst, then findNext until it returns false, then
 * findClose. The list tests go through expandFilePattern, which adds its matches to the global
 * gFileList, so results pile up over several calls.
 */
#include "platform/dirsearch.h"
#include "run/filelist.h"
#include "tests/support.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sorts the names because directory order is not fixed. The order is by byte value, so "A.TXT"
// comes before "[x].txt" and that before "a.txt"; expected lists must follow it.
std::vector<std::string> search(const std::string& pattern) {
    std::vector<std::string> names;
    DirSearch s;
    std::string name;
    for (bool more = findFirst(pattern, s, name); more; more = findNext(s, name)) names.push_back(name);
    // Also runs when findFirst found nothing and the loop body was skipped.
    findClose(s);
    std::sort(names.begin(), names.end());
    return names;
}

using DirSearchTest = RunTest;

TEST_F(DirSearchTest, FindsNormalFilesOnly) {
    for (const char* f : {"a.txt", "b.txt", "c.doc", ".hidden.txt", "A.TXT", "[x].txt"}) writeFile(f, "x");
    ASSERT_EQ(::mkdir("dir.txt", 0755), 0);
    ASSERT_EQ(::mkfifo("pipe.txt", 0600), 0);
    ASSERT_EQ(::symlink("a.txt", "link.txt"), 0);
    ASSERT_EQ(::symlink("dir.txt", "dirlink.txt"), 0);
    // Symbolic links count by their target: the one to a file is found, while those to a directory
    // or to nothing are left out.
    ASSERT_EQ(::symlink("nowhere", "dangling.txt"), 0);

    using V = std::vector<std::string>;
    struct Case { std::string pattern; V found; };
    const Case cases[] = {
        {"*.txt", V{"[x].txt", "a.txt", "b.txt", "link.txt"}},
        {"?.txt", V{"a.txt", "b.txt"}},
        {"*", V{"A.TXT", "[x].txt", "a.txt", "b.txt", "c.doc", "link.txt"}},
        {"[x].txt", V{"[x].txt"}},
        {"[?].txt", V{"[x].txt"}},
        {"a.txt", V{"a.txt"}},
        {"A.txt", V{}},
        {".hidden.txt", V{}},
        {".*", V{}},
        {"dir.txt", V{}},
        {"pipe.txt", V{}},
        {"missing.txt", V{}},
        {"", V{}},
    };
    // Case matters, and names with a leading dot stay hidden even from ".*". Brackets are plain
    // characters: as a set, "[x].txt" would look for "x.txt" and miss the file of that name.
    for (const Case& c : cases) EXPECT_EQ(search(c.pattern), c.found) << c.pattern;
}

TEST_F(DirSearchTest, SplitPathKeepsTheWholeDirectory) {
    struct Case { std::string path, dir, name, ext; };
    const Case cases[] = {
        {"report.txt", "", "report", ".txt"},
        {"docs/report?.txt", "docs/", "report?", ".txt"},
        {"/a/b.c/file", "/a/b.c/", "file", ""},
        {"c:\\docs\\x.txt", "", "c:\\docs\\x", ".txt"},
        {std::string(200, 'd') + "/f.t", std::string(200, 'd') + "/", "f", ".t"},
        {"dir/", "dir/", "", ""},
    };
    // Only a slash ends the directory, so the colon and backslashes of "c:\docs\x.txt" stay in the
    // name. A dot inside a directory, as in "/a/b.c/file", starts no extension.
    for (const Case& c : cases) {
        PathParts p = splitPath(c.path);
        EXPECT_EQ(p.drive, "");
        EXPECT_EQ(p.dir, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.ext, c.ext) << c.path;
    }
}

TEST_F(DirSearchTest, FileListKeepsThePrefixAsTypedAndEveryDuplicate) {
    ASSERT_EQ(::mkdir("sub", 0755), 0);
    writeFile("sub/r1.txt", "x");
    writeFile("top.txt", "x");
    // Probing only answers whether something matches. Were it to add names, "sub/r1.txt" would
    // appear twice in the list below.
    EXPECT_TRUE(probeFilePattern("sub/r?.txt"));
    EXPECT_FALSE(probeFilePattern("sub/none*"));
    expandFilePattern("sub/r?.txt");
    expandFilePattern("./sub/r1.txt");
    expandFilePattern("top.txt");
    expandFilePattern("top.txt");
    EXPECT_EQ(gFileList.names,
              (std::vector<std::string>{"sub/r1.txt", "./sub/r1.txt", "top.txt", "top.txt"}));
}

TEST_F(DirSearchTest, FileListGrowsPastItsFirstCapacity) {
    for (int i = 0; i < 150; ++i) writeFile("f" + std::to_string(i), "x");
    expandFilePattern("f*");
    EXPECT_EQ(gFileList.count(), 150u);
    releaseFileList();
    EXPECT_EQ(gFileList.count(), 0u);
}

} // namespace
