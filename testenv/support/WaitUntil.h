#pragma once

#include <chrono>
#include <functional>

namespace testenv {

// Runs the Qt event loop until the condition holds or the limit passes; answers whether it was seen to hold.
// For tests that wait on timers and queued signals without sleeping a fixed time.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

} // namespace testenv
