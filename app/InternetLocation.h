#pragma once
// The address kept in an "Internet Location" file. Linux files have no resource fork, so the address is
// read from the forms such files take here: a desktop entry of type Link (its URL key), a ".webloc" or
// ".inetloc" property list (key "URL", XML or binary), or the AppleDouble sidecar "._NAME" that a copy
// from a Mac leaves beside NAME, whose resource fork holds the 'url ' resource 256. Files are only read.

#include <QByteArray>
#include <QString>

// At most this many bytes of the address are kept, as the resource's reader always did.
constexpr int kInternetLocationMaxURL = 999;

// The address of the file at path, cut to kInternetLocationMaxURL bytes; false for a file with none.
bool ReadInternetLocationURL(const QString& path, QByteArray* url);

// The 'url ' resource with id 256 of a resource fork given whole; false when it has none.
bool FindURLResource(const QByteArray& fork, QByteArray* url);

// The resource fork held by an AppleDouble file; false when the bytes are no AppleDouble file or hold none.
bool AppleDoubleResourceFork(const QByteArray& sidecar, QByteArray* fork);
