/*
 * Packs the channel's message payloads into byte vectors and reads them back out of CFData. Each
 * packer appends its fields back to back with Put, in a fixed order and with no padding. Each
 * reader first checks that the data is exactly as long as that order makes, then copies the fields
 * out with Take at the matching offsets. A reader and its packer must therefore list the same
 * fields in the same order.
 */
#include "foundation/threads/ChannelPayloads.h"

#include <cstring>

namespace channel {

namespace {

// Appends the object's raw bytes, so a field takes sizeof value bytes: 4 for a uint32_t and 8 for
// a uintptr_t on a 64-bit build.
template <typename T> void Put(std::vector<uint8_t>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// Uses memcpy rather than a pointer cast because fields sit at offsets such as 4, which are not
// aligned for a double.
template <typename T> T Take(const uint8_t* bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

} // namespace

// Address, datum and serial make 8 + 8 + 8 = 24 bytes on a 64-bit build, which is the only length
// ReadQuestion accepts.
std::vector<uint8_t> PackQuestion(const CPortComm* sender, uintptr_t datum, uint64_t serial) {
    std::vector<uint8_t> out;
    Put(out, reinterpret_cast<uintptr_t>(sender));
    Put(out, datum);
    Put(out, serial);
    return out;
}

std::vector<uint8_t> PackFinished(const CPortComm* sender) {
    std::vector<uint8_t> out;
    Put(out, reinterpret_cast<uintptr_t>(sender));
    return out;
}

std::vector<uint8_t> PackProgress(uint32_t packed) {
    std::vector<uint8_t> out;
    Put(out, packed);
    return out;
}

// Makes 8 bytes against 4 for the one-argument form, and ReadProgress tells the two apart by
// length alone.
std::vector<uint8_t> PackProgress(uint32_t packed, uint32_t speed) {
    std::vector<uint8_t> out;
    Put(out, packed);
    Put(out, speed);
    return out;
}

// Makes 4 + 8 = 12 bytes with the double at offset 4, since Put leaves no padding between fields.
std::vector<uint8_t> PackStep(uint32_t accumulate, double value) {
    std::vector<uint8_t> out;
    Put(out, accumulate);
    Put(out, value);
    return out;
}

std::vector<uint8_t> PackListingPart(const CPortComm* sender, uint64_t listing) {
    std::vector<uint8_t> out;
    Put(out, reinterpret_cast<uintptr_t>(sender));
    Put(out, listing);
    return out;
}

bool ReadQuestion(CFDataRef data, Question* out) {
    if (CFDataGetLength(data) != static_cast<CFIndex>(2 * sizeof(uintptr_t) + sizeof(uint64_t)))
        return false;
    out->sender = reinterpret_cast<CPortComm*>(Take<uintptr_t>(CFDataGetBytePtr(data), 0));
    out->datum = Take<uintptr_t>(CFDataGetBytePtr(data), sizeof(uintptr_t));
    out->serial = Take<uint64_t>(CFDataGetBytePtr(data), 2 * sizeof(uintptr_t));
    return true;
}

bool ReadFinished(CFDataRef data, CPortComm** sender) {
    if (CFDataGetLength(data) != static_cast<CFIndex>(sizeof(uintptr_t)))
        return false;
    *sender = reinterpret_cast<CPortComm*>(Take<uintptr_t>(CFDataGetBytePtr(data), 0));
    return true;
}

bool ReadProgress(CFDataRef data, Progress* out) {
    const CFIndex length = CFDataGetLength(data);
    // Any length other than the two progress forms is refused before a byte is read.
    if (length != 4 && length != 8)
        return false;
    out->packed = Take<uint32_t>(CFDataGetBytePtr(data), 0);
    out->hasSpeed = length == 8;
    out->speed = out->hasSpeed ? Take<uint32_t>(CFDataGetBytePtr(data), 4) : 0;
    return true;
}

bool ReadStep(CFDataRef data, Step* out) {
    if (CFDataGetLength(data) != 12)
        return false;
    out->accumulate = Take<uint32_t>(CFDataGetBytePtr(data), 0);
    out->value = Take<double>(CFDataGetBytePtr(data), 4);
    return true;
}

bool ReadListingPart(CFDataRef data, CPortComm** sender, uint64_t* listing) {
    if (CFDataGetLength(data) != static_cast<CFIndex>(sizeof(uintptr_t) + sizeof(uint64_t)))
        return false;
    *sender = reinterpret_cast<CPortComm*>(Take<uintptr_t>(CFDataGetBytePtr(data), 0));
    *listing = Take<uint64_t>(CFDataGetBytePtr(data), sizeof(uintptr_t));
    return true;
}

} // namespace channel
