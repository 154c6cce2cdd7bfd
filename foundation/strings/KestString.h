#pragma once
// Path arithmetic on remote paths held as QString, in the four path styles of EPathStyle: 0 guess, 1 UNIX
// ("/a/b"), 2 DOS ("C:\a\b"), 3 VMS ("DISK:[A.B]FILE.TXT;1"). Every function returns a new string; none
// changes its argument. A style of 3 with a path that starts with "/" is handled as 1 (VMS servers also show
// UNIX paths); a style of 0 is guessed from the text.

#include <QString>

int GuessPathType(const QString& path);

// The path ending with the separator of its style; VMS paths and "" come back unchanged.
QString StringByAddingFinishedSlash(const QString& path);
QString StringByAddingFinishedSlash(const QString& path, int style);

QString StringByAppendingRemotePathComponent(const QString& path, const QString& name, int style);
// The VMS join: a file name goes after the folder part ("[A.B]" + "F.TXT"), a folder name inside it
// ("[A.B.C]").
QString StringByAppendingRemotePathComponent(const QString& path, const QString& name, bool vmsFile);

QString LastRemotePathComponent(const QString& path, int style);
QString SuperRemotePathComponent(const QString& path, int style);
bool IsAbsolutePath(const QString& path, int style);

// A string from UTF-8 bytes; the text ends at a NUL byte within length. A null QString for bytes that are not
// UTF-8.
QString StringWithCString(const char* bytes, int length);
