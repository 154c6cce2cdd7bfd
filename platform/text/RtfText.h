#pragma once
// The text of an RTF document with no more formatting than its breaks and bold and italic: what a text view
// that reads RTF shows, as plain text or through a sink of its own. Groups that hold no text of the document
// (font, colour and style tables, document information, pictures, and every group marked "\*") are dropped
// with their contents.

#include <QByteArray>
#include <QChar>
#include <QString>

// Bytes as Windows-1252: Latin-1 with printable characters in 0x80-0x9F (the five bytes it leaves unassigned
// keep their own value), this system's 8-bit text and the character set of RTF's 8-bit bytes.
QString Windows1252Text(const char* bytes, qsizetype length);

enum class RtfBreak { Paragraph, Line, Tab };

// What ReadRtf finds of the document's text, in order. Dropped groups and the fallback characters of "\uN"
// never reach it.
class RtfSink {
public:
    virtual ~RtfSink() = default;
    virtual void Char(QChar c) = 0;
    virtual void Break(RtfBreak kind) = 0;
    // The style of the characters and breaks that follow; told only when it changes.
    virtual void Style(bool bold, bool italic) {
        (void)bold;
        (void)italic;
    }
};

// "\par" (and "\sect", "\page", "\row") ends a paragraph, "\line" a line, "\tab" and "\cell" are tabs; "\b",
// "\i" and "\plain" set the style. "\'hh" is a Windows-1252 byte and "\uN" a UTF-16 unit (its fallback
// characters, "\ucN" of them, are skipped). Bytes outside escapes are read as Windows-1252.
void ReadRtf(const QByteArray& rtf, RtfSink& sink);

// The characters of ReadRtf with paragraph and line ends as "\n" and tabs as "\t".
QString RtfPlainText(const QByteArray& rtf);
