// The text-mode reader and writer against the rules written out plainly.

#include "fuzz/fuzz_support.h"
#include "platform/textfile.h"

#include <fcntl.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzSetUp();
    std::string raw(reinterpret_cast<const char*>(data), size);
    writeWhole("in.bin", data, size);

    // Reading drops each CR and stops at the first Ctrl-Z, so "a\r\nb\x1Ac" must read as "a\nb".
    std::string expected;
    for (char c : raw) {
        if (c == '\x1A') break;
        if (c != '\r') expected += c;
    }

    TextFile* f = textOpen("in.bin");
    std::string byChar;
    for (int c = textGetc(f); c != kTextEof; c = textGetc(f)) byChar += static_cast<char>(c);
    textClose(f);
    if (byChar != expected) fuzzFail("character reads");

    f = textOpen("in.bin");
    std::string bulk;
    for (auto s = textPeek(f); !s.empty(); s = textPeek(f)) {
        // Mixed reads: part of each block by the bulk path, one by character.
        bulk.append(s.data(), s.size() / 2);
        textSkip(f, s.size() / 2);
        // A one-byte block halves to 0 bytes for the bulk path, so this read is what moves the
        // loop on.
        int c = textGetc(f);
        if (c != kTextEof) bulk += static_cast<char>(c);
    }
    textClose(f);
    if (bulk != expected) fuzzFail("bulk reads");

    TextFile* w = textAdopt(::open("out.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    textWrite(w, raw.data(), raw.size());
    // Asked before the close, which ends the use of w; the position must count the added CRs too.
    std::int64_t told = textTell(w);
    if (!textClose(w)) fuzzFail("write failed");
    std::string stored;
    // Each LF gains a CR even where one already stands, so "\r\n" is stored as "\r\r\n"; a Ctrl-Z
    // is kept like other bytes.
    for (char c : raw) {
        if (c == '\n') stored += '\r';
        stored += c;
    }
    if (readWhole("out.bin") != stored) fuzzFail("stored bytes");
    if (told != static_cast<std::int64_t>(stored.size())) fuzzFail("position");
    return 0;
}
