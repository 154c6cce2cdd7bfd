#pragma once
// The texts users see, looked up by key in resources/strings/Localizable.strings. That file holds lines of
// the form  "key" = "text";  with /* */ and // comments between them and the escapes \" \\ \n \t in both
// key and text; one key per line.
//
// The table is found, in this order, at <executable folder>/../share/kestrow/strings/ (the installed
// program), then at the source tree's resources/strings/ (builds and tests run from the build folder). It is
// read once, on first use, and shared by every thread.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The text for key; the key itself when the table lacks it or was not found.
QString LoadLocalized(const QString& key);

namespace strings {

// The file the table was read from; empty when none was found.
QString StringTablePath();

// Parses the content of a strings file into table. False, with the line of the first fault in *errorLine,
// when the content is malformed; the entries before the fault are kept. A key the content gives more than
// once keeps its last text; each repeat is named in *repeatedKeys.
bool ParseStringTable(const QByteArray& content, QHash<QString, QString>& table, int* errorLine = nullptr,
                      QStringList* repeatedKeys = nullptr);

} // namespace strings
