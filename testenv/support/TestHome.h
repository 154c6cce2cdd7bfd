#pragma once

#include <string>

namespace testenv {

// Every test program runs with HOME and the XDG folders pointing into one fresh temporary folder, so no
// test reads or writes the real user's settings, caches or data.
void UseTemporaryHome();

// The temporary home made by UseTemporaryHome().
const std::string& TemporaryHome();

} // namespace testenv
