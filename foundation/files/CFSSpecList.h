#pragma once
// A list of owned file specifications, read by position.

#include "platform/files/FilesTypes.h"

#include <vector>

class CFSSpecList {
public:
    void Clear() { specs.clear(); }
    // Appends a copy; NULL is refused.
    bool Add(const FSSpec* spec);
    // The specification at *pos (owned by the list), then *pos + 1; false past the end.
    bool GetNext(FSSpec** spec, int* pos);
    int GetCount() const { return static_cast<int>(specs.size()); }

private:
    std::vector<FSSpec> specs;
};
