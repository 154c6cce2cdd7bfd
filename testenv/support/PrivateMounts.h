#pragma once
// Mounts for one test, made in a private mount namespace so nothing outside the test sees them. The test runs
// again in a child process under `unshare -m`; the mounts go when that child ends. Needs root.

#include <functional>
#include <string>

namespace testenv {

// True inside the child, where the test does its work. In the calling process it runs the child, fails the
// test when the child's test failed or did not run (skips it when the machine refuses the namespace), and
// answers false: the caller returns at once.
bool InPrivateMountNamespace();

// A small tmpfs at the folder (made when missing), filled by fill, then remounted read-only.
bool MountReadOnlyTmpfs(const std::string& folder, const std::function<void()>& fill);

} // namespace testenv
