/*
 * The copy is made before the old path is freed, so passing iZipPath itself still works.
 */
#include "foundation/files/NSpec.h"

#include <cstring>

void NSpec::SetZipPath(const char* path) {
    char* copy = nullptr;
    if (path != nullptr) {
        copy = new char[std::strlen(path) + 1];
        std::strcpy(copy, path);
    }
    delete[] iZipPath;
    iZipPath = copy;
}
