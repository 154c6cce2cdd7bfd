#pragma once
// CRC-32 accumulator (reflected polynomial 0xEDB88320). The caller chooses the start value and applies any
// final XOR itself.

#include <array>
#include <cstddef>
#include <cstdint>

// Built by the compiler, so no thread ever sees a half-filled table.
constexpr std::array<uint32_t, 256> CCrc32MakeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

class CCrc32 {
public:
    explicit CCrc32(uint32_t start = 0) : value(start) {}

    void Update(uint8_t byte) { value = (value >> 8) ^ kTable[(value ^ byte) & 0xFF]; }
    void Update(const void* data, size_t length);
    uint32_t GetValue() const { return value; }
    void SetValue(uint32_t v) { value = v; }

private:
    static constexpr std::array<uint32_t, 256> kTable = CCrc32MakeTable();

    uint32_t value;
};
