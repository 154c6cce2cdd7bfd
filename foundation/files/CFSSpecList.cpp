/*
 * Copies file specifications into a vector; GetNext returns pointers into it, valid until the next
 * Add or Clear, and advances *pos even when it fails.
 */
#include "foundation/files/CFSSpecList.h"

bool CFSSpecList::Add(const FSSpec* spec) {
    if (spec == nullptr)
        return false;
    specs.push_back(*spec);
    return true;
}

bool CFSSpecList::GetNext(FSSpec** spec, int* pos) {
    if (pos == nullptr)
        return false;
    const int p = (*pos)++;
    if (p < 0 || p >= static_cast<int>(specs.size()))
        return false;
    if (spec != nullptr)
        *spec = &specs[static_cast<size_t>(p)];
    return true;
}
