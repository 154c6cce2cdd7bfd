#pragma once
// The desktop's default applications for URL schemes and document types, on the freedesktop MIME
// associations: the defaults are written as xdg-mime writes them into $XDG_CONFIG_HOME/mimeapps.list and read
// back through xdg-mime. An application is named by its desktop-file id ("kestrow" or "kestrow.desktop" is
// this one). Diagnostics are lines on the `err` stream, progress lines on `out`; nothing is shown to the
// user, and no function here ends the process: each returns its result and the caller decides.

#include <QVariant>

#include <cstdio>
#include <string>
#include <vector>

struct HandlerOutput {
    FILE* out = stdout;
    FILE* err = stderr;
    bool verbose = false;
};

// The buffer QueryDefaultHandlers copies a default's id into holds at least this many bytes.
inline constexpr int kHandlerIdBufferSize = 1024;

// Makes `bundleId` the default handler of a URL scheme (no role) or of a document type with a role: "none",
// "viewer", "editor", "shell" or "all", in any case; the desktop has no roles, so a known one is accepted and
// the type's default set. A type is an extension (".html", or a bare word), a MIME type (with "/") or a
// uniform type identifier (with "."). An empty id takes this application's own entry away, so that the
// desktop's previous choice applies again. 0 on success, 1 when a text can't be converted, 2 otherwise.
int SetDefaultHandler(const char* bundleId, const char* type, const char* role, const HandlerOutput& io = {});

// The default handler of a type or scheme, copied into `buffer` (kHandlerIdBufferSize bytes) or printed when
// there is none; with `all`, every desktop entry that declares it, one id a line. 0, 1 when there is no
// handler, 2 when a text can't be converted.
int QueryDefaultHandlers(const char* type, bool all, char* buffer, const HandlerOutput& io = {});

// Prints the display name, the desktop file's path and the id of the default application of a file-name
// extension (anything up to the last "." is cut off first). 0, or 2 on a failure.
int QueryExtensionDefault(const char* name, const HandlerOutput& io = {});

// The name a desktop entry gives its application, or "" when `desktopId` names no readable entry.
QString DesktopEntryName(const QString& desktopId);

// 0 and the list, or -1.
int read_plist(const char* path, QVariant* plist, const HandlerOutput& io = {});

// A settings line split at runs of white space into at most three fields, the third keeping the rest of the
// line; the line end is not part of a field.
std::vector<std::string> SplitSettingsLine(const std::string& line);

// The batch forms: lines "<id> <scheme>" or "<id> <type> <role>" from a file (standard input when `path` is
// null), a property list of "DUTISettings" entries, and every regular file of a folder in name order
// (".plist" files as property lists). 0, 1 when a line or entry could not be used or a file not read, 2 where
// the run has to stop (a line too long, a folder that can't be opened).
int fsethandler(const char* path, const HandlerOutput& io = {});
int psethandler(const char* path, const HandlerOutput& io = {});
int dirsethandler(const char* path, const HandlerOutput& io = {});
