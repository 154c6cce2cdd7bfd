#pragma once

#include <cstddef>
#include <string>

namespace testenv {

// The whole content of a file; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// Replaces a file's content with the bytes.
void WriteAll(const std::string& path, const std::string& bytes);

// Repeatable pseudo-random bytes (xorshift): the same length and seed give the same bytes.
std::string Pattern(size_t length, int seed);

} // namespace testenv
