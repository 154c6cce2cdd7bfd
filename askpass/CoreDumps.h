#pragma once
// Header only, shared by Kestrow and Quillet: Quillet links nothing of Kestrow's.

#include <sys/prctl.h>
#include <sys/resource.h>

// Both programs hold passwords in memory: a crash must not leave them in a core file, and no other process of
// the same user may attach to read them.
inline void DisableCoreDumps() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
