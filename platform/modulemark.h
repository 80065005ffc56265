#pragma once
// What a module's interface object starts with: `size` is the size of the
// interface and `build` the mark of the build that made the module (see
// platform/modules.h), so that a module of another build is turned away, as
// one whose records or strings are laid out otherwise would pass them on wrong.

#include <cstddef>
#include <cstdint>

struct ModuleMark {
    std::size_t size;
    std::uint64_t build;
};
