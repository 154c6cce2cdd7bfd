#pragma once
// The text of an RTF document, without its formatting: what a text view that reads RTF shows when only its
// characters are kept. Groups that hold no text of the document (font, colour and style tables, document
// information, pictures, and every group marked "\*") are dropped with their contents.

#include <QByteArray>
#include <QString>

// Bytes as Windows-1252: Latin-1 with printable characters in 0x80-0x9F (the five bytes it leaves unassigned
// keep their own value), this system's 8-bit text and the character set of RTF's 8-bit bytes.
QString Windows1252Text(const char* bytes, qsizetype length);

// "\par" and "\line" end a line, "\tab" is a tab; "\'hh" is a Windows-1252 byte and "\uN" a UTF-16 unit
// (its fallback characters, "\ucN" of them, are skipped). Bytes outside escapes are read as Windows-1252.
QString RtfPlainText(const QByteArray& rtf);
