#pragma once
// A file specification with an optional path inside a ZIP archive.

#include "platform/files/FilesTypes.h"

class NSpec {
public:
    NSpec() { iSpec.vRefNum = kDisksViewRefNum; }
    ~NSpec() { delete[] iZipPath; }
    NSpec(const NSpec&) = delete;
    NSpec& operator=(const NSpec&) = delete;

    // An owned copy; NULL leaves none.
    void SetZipPath(const char* path);

    FSSpec iSpec;
    char* iZipPath = nullptr;
};
