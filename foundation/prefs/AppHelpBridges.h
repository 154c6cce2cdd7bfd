#pragma once
// The application helpers as engine code reaches them: plain functions, safe on worker threads. Functions
// that return a CFStringRef return a new string the caller releases (NULL for a NULL argument).

#include "foundation/strings/XString.h"
#include "platform/cf/CFString.h"
#include "platform/files/FilesTypes.h"

#include <QVariantMap>

#include <array>
#include <cstdint>

bool AppHelpGetMyIPAddress(uint32_t* address);
XString AppHelpGetUserEmail();
uint16_t AppHelpGetPermCode(const char* text);
std::array<char, 11> AppHelpGetPermString(uint32_t mode);
bool AppHelpNSPathToUnix(CFStringRef path, char* unixPath, size_t maxLen);
CFStringRef AppHelpCFStringDirName(CFStringRef path);
CFStringRef AppHelpCFStringFileName(CFStringRef path);
CFStringRef AppHelpMainCacheFolder();

// The panes' size text of a byte count, as UTF-8.
void BrowserConvertSizeToXString(UInt64 bytes, XString* out);

// Makes a folder and its missing parents; true when the folder exists afterwards.
bool CreateDirectoryAtPath(CFStringRef path);
// Removes a file, a link or a folder with everything in it (links are not followed); true when something was
// removed.
bool RemoveItemAtPath(CFStringRef path);

// The folder stored under name; *fullPath (may be NULL) receives the stored path when it is not empty.
bool AppHelpGetSpecFromPrefs(const QVariantMap& prefs, FSSpec* spec, CFStringRef name, CFStringRef* fullPath);
bool AppHelpSetSpecIntoPrefs(QVariantMap* prefs, const FSSpec* spec, CFStringRef name);

CFStringRef NSStringLastRemotePathComponent(CFStringRef path, int style);
CFStringRef NSStringLastPathComponent(CFStringRef path);
CFStringRef NSStringByAppendingPathComponent(CFStringRef path, CFStringRef component);
CFStringRef NSStringByDeletingLastPathComponent(CFStringRef path);
