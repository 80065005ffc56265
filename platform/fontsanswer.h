#pragma once
// fontconfig's answer for the monospace font, kept between runs in the
// user's cache ($XDG_CACHE_HOME/versalo/, else ~/.cache/versalo/), so that a
// run whose pages need no other font does not parse the whole of the
// system's font configuration again to learn what it learnt last time.
//
// Each environment's answer is a file of its own there, named by a hash of
// `key`. The answer is kept with what it was drawn from: the words of `key` (the
// library's version and the environment it reads) and, for every file and
// directory the configuration read or could have read, what it was then
// (device, inode, mode, size and times, of a link and of what it names) or
// that it was missing. It is used only while all of them are still so, and
// only from a file of this user alone, in a directory of this user that
// nobody else can write to.

#include <string>
#include <vector>

struct FontAnswer {
    std::string file;
    int index = 0;
};

// The answer kept, when nothing it was drawn from has changed.
bool fontAnswerRead(const std::string& key, FontAnswer& answer);

// Keeps the answer with what it was drawn from; silently nothing when the
// cache cannot be written (a read-only home, a path of several lines).
void fontAnswerWrite(const std::string& key, const FontAnswer& answer, const std::vector<std::string>& paths);

// Forgets a kept answer that turned out to differ from fontconfig's.
void fontAnswerForget(const std::string& key);
