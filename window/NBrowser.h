#pragma once
// The browser panes' base class. Only the size text of the panes' size column is here so far.

#include <QString>

#include <cstdint>

class NBrowser {
public:
    // "1000 B", "1 kB", "1.5 MB" ...: the byte-count text of the application helpers.
    static QString ConvertSize(uint64_t bytes);
};
