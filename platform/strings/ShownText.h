#pragma once
// Text from outside the program (file names, server replies, address-book fields) on its way into a
// message: filled into a localised format without being read as one, and names made to show what they hold.

#include <QString>
#include <QStringList>

namespace strings {

// The format with its place holders filled in one pass from left to right: "%1".."%9" take that argument,
// each "%@" or "%s" the next argument in order, "%%" is a percent sign. A place holder without an argument
// stays as it is. Only the format is read: a "%@" inside an argument is copied, never filled again.
QString FillFormat(const QString& format, const QStringList& args);

// A name as a message shows it: control characters and the characters that reorder text (right-to-left
// overrides, embeddings, isolates, marks) as visible stand-ins, and the whole wrapped in a first-strong
// isolate, so that neither the name nor the text around it can make one read as the other.
QString ShownName(const QString& name);

// The same stand-ins without the isolate, for text that is a paragraph of its own (a list's cell, a status
// line), where nothing around it can be drawn into it.
QString ShownCharacters(const QString& text);

} // namespace strings
