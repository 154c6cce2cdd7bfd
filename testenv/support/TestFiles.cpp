/*
 * File helpers for tests: whole-file read and write in binary mode, and a seeded xorshift
 * generator of repeatable bytes.
 */
#include "testenv/support/TestFiles.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace testenv {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Pattern(size_t length, int seed) {
    std::string bytes(length, 0);
    // The seed is added to a fixed start; each step runs a 32-bit xorshift (13, 17, 5) and keeps
    // the low byte, so Pattern(3, s) is the first 3 bytes of Pattern(5, s).
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

} // namespace testenv
