#pragma once
// What every benchmark program needs: clocks, medians, the peer tool started by name, a scratch folder and
// a payload of pseudo-random bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

inline constexpr double kMiB = 1024.0 * 1024.0;

// Seconds on the monotonic clock.
double Seconds();
// CPU seconds (user and system) this process used so far.
double CpuSeconds();
double Median(std::vector<double> values);

// Runs a program found on PATH to its end, its output to /dev/null when quietOutput; true when it exited 0.
bool RunTool(std::vector<std::string> argv, bool quietOutput = false);

// A new folder "<temporary folder>/<prefix>-XXXXXX"; empty when none could be made.
std::string MakeScratchFolder(const std::string& prefix);

// `size` bytes of xorshift64 output from `seed` (a size not a multiple of 8 ends in zero bytes), the same
// for the same seed; nothing on the way (no compression in these protocols) makes them cheaper to move.
std::string PatternBytes(size_t size, uint64_t seed);

} // namespace bench
