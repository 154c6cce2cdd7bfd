/*
 * Splits bytes at each line feed and gathers a line's pieces across reads in the fixed buffer
 * until its feed arrives. It then drops a carriage return before the feed and hands the
 * 0-terminated line to the handler. A line that overflows is counted once and skipped up to its
 * next feed.
 */
#include "engine/ftp/ListingLineBuffer.h"

#include <cstring>

namespace {

constexpr size_t kLineRoom = kListingLineBufferBytes - 1; // one byte for the terminator

} // namespace

bool ListingLineBuffer::Append(const char* bytes, size_t length, const LineHandler& onLine) {
    while (length > 0) {
        const char* lf = static_cast<const char*>(std::memchr(bytes, '\n', length));
        const size_t piece = lf != nullptr ? static_cast<size_t>(lf - bytes) : length;
        if (dropping) {
            if (lf == nullptr)
                return true;
            dropping = false;
        } else if (used + piece > kLineRoom) {
            ++droppedLines;
            used = 0;
            // When the feed lies in this read, nothing is left to drop; otherwise the rest of the
            // line is skipped, so each long line counts once.
            dropping = lf == nullptr;
        } else {
            std::memcpy(buffer + used, bytes, piece);
            used += piece;
            if (lf != nullptr) {
                if (used > 0 && buffer[used - 1] == '\r')
                    --used;
                buffer[used] = 0;
                used = 0;
                if (!onLine(buffer))
                    return false;
            }
        }
        if (lf == nullptr)
            return true;
        length -= piece + 1;
        bytes = lf + 1;
    }
    return true;
}

bool ListingLineBuffer::Finish(const LineHandler& onLine) {
    const bool wasDropping = dropping;
    dropping = false;
    if (wasDropping || used == 0) {
        used = 0;
        return true;
    }
    if (buffer[used - 1] == '\r')
        --used;
    buffer[used] = 0;
    used = 0;
    // A last line holding only a carriage return gives no line.
    if (buffer[0] == 0)
        return true;
    return onLine(buffer);
}

void ListingLineBuffer::Reset() {
    used = 0;
    dropping = false;
    droppedLines = 0;
}
