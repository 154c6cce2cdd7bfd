#pragma once
// Splits a copy of a text into tokens at delimiter characters, in place.

class XTokenizer {
public:
    // Copies the text; an empty or NULL text gives no tokens.
    explicit XTokenizer(const char* text);
    ~XTokenizer();
    XTokenizer(const XTokenizer&) = delete;
    XTokenizer& operator=(const XTokenizer&) = delete;

    // The next run of characters not in delimiters (a pointer into the tokenizer's copy, valid while it
    // lives), or NULL at the end. lastLength, when given, is 0, or the token's length when the token runs to
    // the end of the text.
    char* NextToken(const char* delimiters, int* lastLength);

private:
    char* buffer = nullptr;
    char* position = nullptr;
    int length = 0;
};
