#include "app/upgrade/RtfText.h"

#include "platform/text/RtfText.h"

namespace upgrade {

namespace {

// Paragraphs of HTML; a style tag is opened only when text in that style follows, so a paragraph never
// starts or ends on an empty one.
class HtmlWriter : public RtfSink {
public:
    void Char(QChar c) override {
        OpenStyle();
        switch (c.unicode()) {
        case '<': paragraph += QLatin1String("&lt;"); break;
        case '>': paragraph += QLatin1String("&gt;"); break;
        case '&': paragraph += QLatin1String("&amp;"); break;
        case 0x00A0: paragraph += QLatin1String("&nbsp;"); break;
        default: paragraph += c;
        }
    }
    void Break(RtfBreak kind) override {
        if (kind == RtfBreak::Paragraph) {
            EndParagraph();
            return;
        }
        OpenStyle();
        paragraph += kind == RtfBreak::Line ? QLatin1String("<br>") : QLatin1String("&#9;");
    }
    void Style(bool bold, bool italic) override {
        wantBold = bold;
        wantItalic = italic;
    }
    QString Finish() {
        Close();
        if (!paragraph.isEmpty())
            EndParagraph();
        return html;
    }

private:
    void EndParagraph() {
        Close();
        html += QLatin1String("<p>") + paragraph + QLatin1String("</p>");
        paragraph.clear();
    }
    void OpenStyle() {
        if (wantBold != bold || wantItalic != italic) {
            Close();
            if (wantBold)
                paragraph += QLatin1String("<b>");
            if (wantItalic)
                paragraph += QLatin1String("<i>");
            bold = wantBold;
            italic = wantItalic;
        }
    }
    void Close() {
        if (italic)
            paragraph += QLatin1String("</i>");
        if (bold)
            paragraph += QLatin1String("</b>");
        bold = italic = false;
    }

    QString html, paragraph;
    bool bold = false, italic = false;         // the tags open in the paragraph
    bool wantBold = false, wantItalic = false; // the style of the text that follows
};

} // namespace

QString RtfToHtml(const QByteArray& rtf) {
    HtmlWriter out;
    ReadRtf(rtf, out);
    return out.Finish();
}

} // namespace upgrade
