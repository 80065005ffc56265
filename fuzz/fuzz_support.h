#pragma once
// Every fuzz target works in an empty directory of its own on a RAM disk,
// with scripted keys and no terminal.

#include <cstddef>
#include <cstdint>
#include <string>

void fuzzSetUp();
bool directoryIsEmpty();
void writeWhole(const char* path, const std::uint8_t* data, std::size_t size);
std::string readWhole(const char* path);
[[noreturn]] void fuzzFail(const char* what);
