/*
 * Converts the engine's CFStringRef and C-string arguments to QString for NAppHelp and turns its
 * answers back into new CFStrings, checking NULL arguments first so they give NULL or false.
 * Making and removing folders go straight to std::filesystem, reporting failure through error
 * codes.
 */
#include "foundation/prefs/AppHelpBridges.h"

#include "foundation/prefs/NAppHelp.h"
#include "foundation/strings/KestString.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace {
QString Q(CFStringRef s) {
    return CFStringGetQString(s);
}
CFStringRef Make(const QString& s) {
    return CFStringCreateWithQString(s);
}
std::filesystem::path FsPath(CFStringRef s) {
    // The bytes come from QFile's file-name encoding, matching how the rest of the application
    // names files.
    return std::filesystem::path(QFile::encodeName(Q(s)).toStdString());
}
} // namespace

bool AppHelpGetMyIPAddress(uint32_t* address) {
    return NAppHelp::GetMyIPAddress(address);
}

XString AppHelpGetUserEmail() {
    return XString(NAppHelp::GetUserEmail().toUtf8().constData());
}

uint16_t AppHelpGetPermCode(const char* text) {
    return NAppHelp::GetPermCode(text);
}

std::array<char, 11> AppHelpGetPermString(uint32_t mode) {
    return NAppHelp::GetPermString(mode);
}

bool AppHelpNSPathToUnix(CFStringRef path, char* unixPath, size_t maxLen) {
    return path != nullptr && NAppHelp::NSPathToUnix(Q(path), unixPath, maxLen);
}

CFStringRef AppHelpCFStringDirName(CFStringRef path) {
    return path ? Make(NAppHelp::CFStringDirName(Q(path))) : nullptr;
}

CFStringRef AppHelpCFStringFileName(CFStringRef path) {
    return path ? Make(NAppHelp::CFStringFileName(Q(path))) : nullptr;
}

CFStringRef AppHelpMainCacheFolder() {
    const QString folder = NAppHelp::MainCacheFolder();
    return folder.isEmpty() ? nullptr : Make(folder);
}

void BrowserConvertSizeToXString(UInt64 bytes, XString* out) {
    // The same text as the panes' size column.
    if (out)
        *out = XString(NAppHelp::BytesToString(static_cast<double>(bytes)).toUtf8().constData());
}

bool CreateDirectoryAtPath(CFStringRef path) {
    if (path == nullptr || Q(path).isEmpty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(FsPath(path), ec);
    // create_directories answers false for a folder that already existed, so success is judged by
    // a folder being there afterwards; a plain file at the path gives false.
    return !ec && std::filesystem::is_directory(FsPath(path), ec);
}

bool RemoveItemAtPath(CFStringRef path) {
    if (path == nullptr || Q(path).isEmpty())
        return false;
    std::error_code ec;
    const auto removed = std::filesystem::remove_all(FsPath(path), ec);
    // remove_all answers the count removed, or that value cast from -1 on error; a path that did
    // not exist removes 0 and gives false.
    return !ec && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
}

bool AppHelpGetSpecFromPrefs(const QVariantMap& prefs, FSSpec* spec, CFStringRef name,
                             CFStringRef* fullPath) {
    QString full;
    if (fullPath)
        *fullPath = nullptr;
    // The path is only collected when the caller asked for it; *fullPath stays NULL on failure or
    // when the stored path is empty.
    if (name == nullptr || !NAppHelp::GetSpecFromPrefs(prefs, spec, Q(name), fullPath ? &full : nullptr))
        return false;
    if (fullPath && !full.isEmpty())
        *fullPath = Make(full);
    return true;
}

bool AppHelpSetSpecIntoPrefs(QVariantMap* prefs, const FSSpec* spec, CFStringRef name) {
    return spec != nullptr && name != nullptr && NAppHelp::SetSpecIntoPrefs(prefs, *spec, Q(name));
}

CFStringRef NSStringLastRemotePathComponent(CFStringRef path, int style) {
    return path ? Make(LastRemotePathComponent(Q(path), style)) : nullptr;
}

CFStringRef NSStringLastPathComponent(CFStringRef path) {
    return path ? Make(NAppHelp::CFStringFileName(Q(path))) : nullptr;
}

CFStringRef NSStringByAppendingPathComponent(CFStringRef path, CFStringRef component) {
    if (path == nullptr)
        return nullptr;
    QString base = Q(path);
    QString name = component ? Q(component) : QString();
    // Leading slashes of the component are dropped so it joins under the base: "/a" with "/b" or
    // "/a/" with "b" both give "/a/b".
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    // An empty or NULL component gives a new copy of the path.
    if (name.isEmpty())
        return Make(base);
    if (base.isEmpty())
        return Make(name);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return Make(base + name);
}

CFStringRef NSStringByDeletingLastPathComponent(CFStringRef path) {
    return path ? Make(NAppHelp::CFStringDirName(Q(path))) : nullptr;
}
