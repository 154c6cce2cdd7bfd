#pragma once
// Property-list files (Apple's XML or binary format) as Qt values: dictionaries are QVariantMap, arrays
// QVariantList, strings QString, data QByteArray, dates QDateTime, booleans bool, integers qint64 and reals
// double.

#include <QString>
#include <QVariant>

enum class PropertyListFormat { Xml, Binary };

// Reads a file in either format. False when the file is missing or not a property list.
bool ReadPropertyListFile(const QString& path, QVariant* value);
// A binary list in either case is first checked with IsBoundedBinaryPropertyList (256 levels).
bool ParsePropertyList(const QByteArray& bytes, QVariant* value);
// A binary property list the parser can take safely: it follows containers by recursion and copies an object
// each time it is referred to, so a file or a sender could otherwise overflow the stack with nesting or fill
// memory with one list referred to over and over. Every offset and reference is checked to lie inside the
// bytes; at most maxDepth containers deep and maxExpanded objects counted as often as they are referred to.
bool IsBoundedBinaryPropertyList(const QByteArray& bytes, int maxDepth, quint64 maxExpanded);
QByteArray SerializePropertyList(const QVariant& value, PropertyListFormat format);

// Writes atomically (a temporary file in the same folder, then a rename), the file with `fileMode` and any
// folder that has to be made with mode 0700. A path that is a symbolic link stays one: the write replaces
// the file at the end of the link chain (PropertyListFileTarget).
bool WritePropertyListFile(const QString& path, const QVariant& value,
                           PropertyListFormat format = PropertyListFormat::Xml, int fileMode = 0600);

// The file a write of `path` replaces: the path itself, or for a symbolic link the end of its chain (which
// need not exist yet). Empty for a link loop or an unreadable link.
QString PropertyListFileTarget(const QString& path);

// Makes the folder and any missing parent with mode 0700; true when it exists.
bool MakePrivateFolder(const QString& folder);

// True for the values a property list keeps as a number (booleans count, as they do there).
bool IsPropertyListNumber(const QVariant& value);
