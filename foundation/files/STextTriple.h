#pragma once
// Three owned NUL-terminated strings, each NULL or a separate copy.

class STextTriple {
public:
    STextTriple(const char* a = nullptr, const char* b = nullptr, const char* c = nullptr);
    STextTriple(const STextTriple& other);
    STextTriple& operator=(const STextTriple& other);
    ~STextTriple();

    void Set(const char* a, const char* b, const char* c);
    // Frees the field, then holds a copy of text (NULL leaves it NULL).
    static void SetField(char** field, const char* text);

    char* first = nullptr;
    char* second = nullptr;
    char* third = nullptr;
};
