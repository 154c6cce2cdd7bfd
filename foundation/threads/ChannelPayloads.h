#pragma once
// The byte layout of the channel's messages, for the worker that packs them and the main thread that reads
// them. Integers are in the machine's byte order; object addresses are pointer-sized.

#include "platform/cf/CFData.h"

#include <cstdint>
#include <vector>

class CPortComm;

namespace channel {

// Id 1: the asking object, the question's datum (a number, or the address of a text or file entry) and the
// question's number on the asking channel when it was sent: an answer is written for that question only.
struct Question {
    CPortComm* sender = nullptr;
    uintptr_t datum = 0;
    uint64_t serial = 0;
};

// Ids 5 to 8 and 12. Remaining seconds take 16 bits and wrap; 0xFFFF means unknown. Id 5 carries a 16-bit
// file percent; ids 6 and 8 an 8-bit job and an 8-bit file percent; id 12 no percent (0xFFFF in its place).
struct Progress {
    uint32_t packed = 0;
    bool hasSpeed = false; // ids 7, 8 and 12
    uint32_t speed = 0;    // bytes per second

    unsigned RemainingSeconds() const { return packed >> 16; }
    unsigned FilePercent16() const { return packed & 0xFFFF; }   // id 5 and 7
    unsigned JobPercent() const { return (packed >> 8) & 0xFF; } // id 6 and 8
    unsigned FilePercent8() const { return packed & 0xFF; }      // id 6 and 8
};

// Id 16: whether the steps accumulate, and the value.
struct Step {
    uint32_t accumulate = 0;
    double value = 0;
};

std::vector<uint8_t> PackQuestion(const CPortComm* sender, uintptr_t datum, uint64_t serial = 0);
std::vector<uint8_t> PackFinished(const CPortComm* sender);
std::vector<uint8_t> PackProgress(uint32_t packed);
std::vector<uint8_t> PackProgress(uint32_t packed, uint32_t speed);
std::vector<uint8_t> PackStep(uint32_t accumulate, double value);
// Id 17: the listing client and the number of the listing whose entries wait.
std::vector<uint8_t> PackListingPart(const CPortComm* sender, uint64_t listing);

// False when the data has not the size its id calls for.
bool ReadQuestion(CFDataRef data, Question* out);
bool ReadFinished(CFDataRef data, CPortComm** sender);
bool ReadProgress(CFDataRef data, Progress* out);
bool ReadStep(CFDataRef data, Step* out);
bool ReadListingPart(CFDataRef data, CPortComm** sender, uint64_t* listing);

} // namespace channel
