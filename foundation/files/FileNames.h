#pragma once
// File names on this system are bytes, nearly always UTF-8. These helpers turn them into strings and back
// without losing a name: bytes that are not UTF-8 are read as ISO Latin-1.

#include "platform/cf/CFString.h"

#include <string>

CFStringRef CreateCFStringFromFileName(const std::string& bytes); // caller releases
std::string FileNameFromCFString(CFStringRef name);               // "" for NULL

// True when a name from a listing names one item of the folder listed: not empty, not "." or "..", without
// "/" or NUL. Any other name would stand for the folder itself, its parent or an item of another folder.
bool IsOwnItemName(const QString& name);
// The same for a name of ASCII characters, as its own bytes.
bool IsOwnItemAsciiName(const char* name);
