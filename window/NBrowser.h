#pragma once
// The browser panes' base class: the pane's kind and its lock flag so far, and the size text of the panes'
// size column.

#include <QString>

#include <cstdint>

class NBrowser {
public:
    virtual ~NBrowser() = default;

    // "1000 B", "1 kB", "1.5 MB" ...: the byte-count text of the application helpers.
    static QString ConvertSize(uint64_t bytes);

    int Type() const { return iType; }
    bool IsLocked() const { return iLocked; }

    int iType = 0;
    bool iLocked = false;
};
