#pragma once
// CRC-16/CCITT accumulator (polynomial 0x1021, most significant bit first, no final XOR). The droplet index
// names carry it.

#include <array>
#include <cstddef>
#include <cstdint>

// Built by the compiler, so no thread ever sees a half-filled table.
constexpr std::array<uint16_t, 256> CCrc16MakeTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        t[i] = c;
    }
    return t;
}

class CCrc16 {
public:
    explicit CCrc16(uint16_t start = 0) : value(start) {}

    void Update(uint8_t byte) {
        value = static_cast<uint16_t>((value << 8) ^ kTable[((value >> 8) ^ byte) & 0xFF]);
    }
    void Update(const void* data, size_t length);
    uint16_t GetValue() const { return value; }
    void SetValue(uint16_t v) { value = v; }
    void Reset() { value = 0; }

private:
    static constexpr std::array<uint16_t, 256> kTable = CCrc16MakeTable();

    uint16_t value;
};
