#pragma once
// Cuts the bytes of a listing, as they arrive in reads of any size, into lines for the line parsers. A line
// ends at a line feed, with or without a carriage return before it; a line cut in two by a read is kept and
// completed by the next read; a last line without an end is given out by Finish when the transfer ends. A
// line longer than the buffer cannot be parsed whole, so it is dropped up to its end.

#include "engine/EngineConstants.h"

#include <cstddef>
#include <functional>

class ListingLineBuffer {
public:
    // Receives one line, 0-terminated and writable (the parsers split it in place). False stops the cutting.
    using LineHandler = std::function<bool(char* line)>;

    // False when a handler asked to stop; the bytes after that line are then dropped.
    bool Append(const char* bytes, size_t length, const LineHandler& onLine);
    // Gives out a last line that had no end (when it holds anything) and empties the buffer.
    bool Finish(const LineHandler& onLine);
    void Reset();

    int droppedLines = 0; // lines longer than the buffer

private:
    char buffer[kListingLineBufferBytes] = {};
    size_t used = 0;
    bool dropping = false; // inside a line that was too long
};
