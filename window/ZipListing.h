#pragma once
// The byte counts of the folders seen in an archive's listing: each file's size goes to its parent folder,
// and a folder's sum takes in every folder at or below it.

#include "foundation/strings/XString.h"

#include <cstdint>

struct SDirElem {
    XString path;
    uint64_t size = 0;
    SDirElem* next = nullptr;
};

class CFolderCounter {
public:
    CFolderCounter() = default;
    ~CFolderCounter();
    CFolderCounter(const CFolderCounter&) = delete;
    CFolderCounter& operator=(const CFolderCounter&) = delete;

    // Adds size to the record of folder (the file's parent path), made at the head when missing.
    void Add(const char* folder, uint64_t size);
    // The sum of every record at or below folder (given without its trailing "/").
    uint64_t Sum(const char* folder) const;
    void Clear();

private:
    SDirElem* head = nullptr;
};
