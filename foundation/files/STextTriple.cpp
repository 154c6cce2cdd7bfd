/*
 * Three independently owned C strings; construction, copying, assignment and destruction all go
 * through Set, which replaces each field through SetField. SetField copies the new text before
 * freeing the old, so no two objects ever share a buffer.
 */
#include "foundation/files/STextTriple.h"

#include <cstring>

STextTriple::STextTriple(const char* a, const char* b, const char* c) {
    Set(a, b, c);
}

STextTriple::STextTriple(const STextTriple& other) {
    Set(other.first, other.second, other.third);
}

STextTriple& STextTriple::operator=(const STextTriple& other) {
    if (this != &other)
        Set(other.first, other.second, other.third);
    return *this;
}

STextTriple::~STextTriple() {
    // Setting every field to NULL frees all three copies.
    Set(nullptr, nullptr, nullptr);
}

void STextTriple::Set(const char* a, const char* b, const char* c) {
    SetField(&first, a);
    SetField(&second, b);
    SetField(&third, c);
}

void STextTriple::SetField(char** field, const char* text) {
    char* copy = nullptr;
    if (text != nullptr) {
        const size_t n = std::strlen(text);
        copy = new char[n + 1];
        // n + 1 bytes, so the terminator is copied with the text.
        std::memcpy(copy, text, n + 1);
    }
    delete[] * field;
    *field = copy;
}
