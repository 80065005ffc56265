// Preloaded into the real binary to make memory run out where a test says:
// every allocation of at least VERSALO_TEST_ALLOC_LIMIT bytes fails, as it
// would on a machine without the memory.

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

std::size_t gLimit = 0;

__attribute__((constructor)) void readLimit() {
    if (const char* s = std::getenv("VERSALO_TEST_ALLOC_LIMIT")) gLimit = std::strtoul(s, nullptr, 10);
}

} // namespace

extern "C" void* malloc(std::size_t size) {
    if (gLimit != 0 && size >= gLimit) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
