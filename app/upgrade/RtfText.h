#pragma once
// The news of a new version is an RTF file on the update server. Qt reads no RTF: this turns its text,
// paragraphs, line breaks, bold and italic, the \'hh and \uN escapes into HTML for a rich-text view, and
// leaves out the font, colour and style tables, the document information and other destinations.

#include <QByteArray>
#include <QString>

namespace upgrade {

QString RtfToHtml(const QByteArray& rtf);

} // namespace upgrade
