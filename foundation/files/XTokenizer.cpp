/*
 * Keeps its own copy of the text and moves a cursor through it; each call skips delimiters, then
 * ends the token by writing a NUL over the delimiter after it, so returned tokens point into the
 * copy.
 */
#include "foundation/files/XTokenizer.h"

#include <cstring>

XTokenizer::XTokenizer(const char* text) {
    if (text == nullptr || text[0] == '\0')
        return;
    length = static_cast<int>(std::strlen(text));
    buffer = new char[static_cast<size_t>(length) + 1];
    std::memcpy(buffer, text, static_cast<size_t>(length) + 1);
    position = buffer;
}

XTokenizer::~XTokenizer() {
    delete[] buffer;
}

char* XTokenizer::NextToken(const char* delimiters, int* lastLength) {
    if (position == nullptr)
        return nullptr;
    if (lastLength != nullptr)
        *lastLength = 0;
    if (delimiters == nullptr)
        delimiters = "";
    char* const end = buffer + length;
    while (position < end && *position != '\0' && std::strchr(delimiters, *position) != nullptr)
        ++position;
    if (position >= end || *position == '\0')
        return nullptr;
    char* token = position;
    while (position < end && *position != '\0' && std::strchr(delimiters, *position) == nullptr)
        ++position;
    // Only a token reaching the end of the copy has no delimiter to overwrite; its length is
    // reported then.
    if (position < end) {
        *position = '\0'; // the delimiter that ended the token
        ++position;
    } else if (lastLength != nullptr) {
        *lastLength = static_cast<int>(position - token);
    }
    return token;
}
