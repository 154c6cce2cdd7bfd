/*
 * Routes each traced line by its kind. Console lines go to the raw console. Every other line is
 * styled into up to two plain-text views and appended as a record to the trace file. The file is
 * reached through a descriptor that is reopened by name on the next line once both the stream and
 * the descriptor are gone, and its tail rebuilds a view when one is bound or the trace window
 * opens. SetStyle remembers the last kind in iCurrentFormat, so iAttrDict is rebuilt only when the
 * kind changes. Views are trimmed from the front and follow new text only when already scrolled to
 * the end.
 */
#include "window/NTrace.h"

#include "foundation/prefs/NAppHelp.h"
#include "platform/strings/StringTable.h"
#include "window/NRawTextView.h"

#include "ui_Trace.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QColor kTraceGreen = QColor::fromRgbF(0.0f, 0.39f, 0.0f, 1.0f);

// Every trace font is 12 points whatever the system size; the flags pick the bold or italic
// variant.
QFont FontOf(QFontDatabase::SystemFont which, bool bold, bool italic) {
    QFont font = QFontDatabase::systemFont(which);
    font.setPointSize(12);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// An empty family is taken as a font the system cannot resolve; SetEditAttributes then swaps in
// the view's own font.
bool FontMissing(const QFont& font) {
    return QFontInfo(font).family().isEmpty();
}

// Callers read this before inserting: new text raises the maximum, so a check made afterwards
// would find a following view no longer at its end.
bool AtEnd(const QPlainTextEdit* view) {
    const QScrollBar* bar = view->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

} // namespace

// CR LF must be replaced before lone CR: the other order would turn "a\r\nb" into "a\n\nb", two
// breaks instead of one.
QString TraceViewText(const char* text) {
    QString shown = QString::fromUtf8(text);
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

NTrace::NTrace() : NTrace(NAppHelp::MainCacheFolder()) {}

NTrace::NTrace(const QString& cacheFolder) {
    Init(cacheFolder);
}

NTrace::~NTrace() {
    Release();
    iAlternateEdit = nullptr;
    iEdit = nullptr;
}

void NTrace::Init(const QString& cacheFolder) {
    iFont = FontOf(QFontDatabase::FixedFont, false, false);
    iFontBold = FontOf(QFontDatabase::FixedFont, true, false);
    iFontBig = FontOf(QFontDatabase::GeneralFont, true, false);
    iFontError = FontOf(QFontDatabase::GeneralFont, false, true);
    SetTracePath(cacheFolder);
}

void NTrace::SetRawCmdField(NRawTextView* console) {
    iRawCmdField = console;
}

NRawTextView* NTrace::RawCmdField() const {
    return iRawCmdField;
}

QString NTrace::Banner() {
    QString banner = LoadLocalized(QStringLiteral("MainTitleVer"));
    return banner.replace(QLatin1String("%@"),
                          NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleLevelVersion")).toString());
}

void NTrace::AppendText(const char* text) {
    // Fewer than two bytes leaves no text after the kind byte; a string whose first byte is 7
    // followed by "oops" traces "oops" as an error line.
    if (text == nullptr || std::strlen(text) < 2)
        return;
    AppendText(text + 1, static_cast<unsigned char>(text[0]));
}

void NTrace::AppendText(const char* text, int kind) {
    if (text == nullptr || *text == '\0')
        return;
    // Console lines go only to the raw console, never to the views or the file.
    if (kind == kTraceLineConsole) {
        if (iRawCmdField)
            iRawCmdField->AppendString(text, -1);
        return;
    }
    if (IsOpen() || iAlternateEdit)
        AppendTextToTextField(text, kind);
    // A closed file is opened again by its name, never made again: one removed meanwhile stays gone.
    if (iFileHandle == nullptr && iLockFd < 0 && !iXRTFPath.isEmpty()) {
        // There is no O_CREAT, and O_NOFOLLOW refuses a symbolic link at the path. The lock is
        // non-blocking, so a line never waits on another holder.
        iLockFd = open(QFile::encodeName(iXRTFPath).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (iLockFd >= 0)
            flock(iLockFd, LOCK_EX | LOCK_NB);
    }
    // Through the locked descriptor, not the name: a file removed meanwhile is not made again with the
    // umask's wider mode for others to read.
    if (iFileHandle == nullptr && iLockFd >= 0) {
        // The stream gets its own duplicate, so iLockFd and its lock stay open apart from it; when
        // fdopen fails, the duplicate is closed here.
        const int fd = fcntl(iLockFd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0 && (iFileHandle = fdopen(fd, "a+b")) == nullptr)
            close(fd);
    }
    if (iFileHandle == nullptr)
        return;
    // Views are filled before this write, so a line is still shown when the file cannot be
    // reached.
    tracefile::WriteRecord(iFileHandle, kind, QByteArray(text));
}

void NTrace::SetStyle(int kind) {
    // The kind is stored before the switch, so an unknown kind returns without changing iAttrDict
    // and keeps the previous line's look.
    if (kind == iCurrentFormat)
        return;
    iCurrentFormat = kind;
    QColor colour;
    const QFont* font = &iFont;
    switch (kind) {
    case kTraceLineNote:
        colour = Qt::black;
        break;
    case kTraceLineReply:
        colour = Qt::blue;
        break;
    case kTraceLineCommand:
        colour = Qt::black;
        font = &iFontBold;
        break;
    case kTraceLineConnection:
        colour = kTraceGreen;
        font = &iFontBig;
        break;
    case kTraceLineProgress:
    case kTraceLineInfo:
        colour = kTraceGreen;
        font = &iFontError;
        break;
    case kTraceLineError:
        colour = Qt::red;
        break;
    case kTraceLineGrey:
        colour = Qt::darkGray;
        break;
    default:
        return;
    }
    iAttrDict.setForeground(colour);
    // FontPropertiesAll replaces every font property, so a plain note after a bold command loses
    // the bold.
    iAttrDict.setFont(*font, QTextCharFormat::FontPropertiesAll);
}

void NTrace::AppendTextToTextField(const char* text, int kind) {
    SetStyle(kind);
    const QString shown = TraceViewText(text);
    if (shown.isEmpty())
        return;
    // Both views get the same text; a null QPointer, whose view is gone or was never bound, is
    // skipped.
    for (QPlainTextEdit* view : {iEdit.data(), iAlternateEdit.data()}) {
        if (view == nullptr)
            continue;
        QTextDocument* document = view->document();
        // Once a view passes 50000 characters, its first 2000 are cut before the new text goes in,
        // so it stays near the limit.
        if (document->characterCount() > kTraceViewLimit) {
            // Positions, not a walk over characters: a walk lays the lines out one step at a time.
            QTextCursor head(document);
            head.setPosition(kTraceViewCut, QTextCursor::KeepAnchor);
            head.removeSelectedText();
        }
        const bool atEnd = AtEnd(view);
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        end.insertText(shown, iAttrDict);
        const unsigned length = SetScroller(view, atEnd);
        // iTextLength follows iEdit while it holds text; the other view sets it only when there is
        // no iEdit.
        if (view == iEdit.data() ? length != 0 : iEdit.isNull())
            iTextLength = length;
    }
}

unsigned NTrace::SetScroller(QPlainTextEdit* view, bool wasAtEnd) {
    if (view == nullptr)
        return 0;
    // A reader who scrolled up is not pulled down by new lines.
    iAutoScroll = wasAtEnd;
    if (wasAtEnd) {
        // A shown view would move its pixels for every line; repainting once on the next paint is cheaper.
        QWidget* port = view->viewport();
        const bool updates = port->updatesEnabled();
        port->setUpdatesEnabled(false);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        port->setUpdatesEnabled(updates);
    }
    // characterCount includes the document's final paragraph separator, so an empty view answers
    // 1.
    return static_cast<unsigned>(view->document()->characterCount());
}

void NTrace::SetEditAttributes(QPlainTextEdit* view) {
    if (view == nullptr)
        return;
    // Fonts are checked once, against the first view given. Resetting iCurrentFormat makes the
    // next SetStyle rebuild iAttrDict with the replaced fonts.
    if (!iFontsSet) {
        iFontsSet = true;
        for (QFont* font : {&iFont, &iFontBold, &iFontBig, &iFontError})
            if (FontMissing(*font))
                *font = view->font();
        iCurrentFormat = 0;
    }
    view->setReadOnly(true);
    view->setUndoRedoEnabled(false);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(iFont);
}

void NTrace::ShowBanner() {
    // The banner goes only to the views, never into the file.
    AppendTextToTextField((Banner() + QLatin1Char('\n')).toUtf8().constData(), kTraceLineNote);
}

void NTrace::ReadFromXRTF(QPlainTextEdit* view) {
    // Flushing first lets the tail read back include lines still buffered in the stream.
    FlushFile();
    QTextCursor end(view->document());
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    // The view's character limit serves as a byte budget for the records' texts.
    for (const TraceRecord& record : tracefile::ReadTail(iXRTFPath, kTraceViewLimit)) {
        SetStyle(record.kind);
        const QString shown = TraceViewText(record.text.constData());
        if (!shown.isEmpty())
            end.insertText(shown, iAttrDict);
    }
    end.endEditBlock();
}

void NTrace::SetTextField(QPlainTextEdit* view) {
    iAlternateEdit = view;
    if (view == nullptr)
        return;
    SetEditAttributes(view);
    view->clear();
    // The view is cleared before ReadFromFile refills it from the file.
    CloseWindow();
    ReadFromFile();
}

void NTrace::ReadFromFile() {
    iTextLength = 0;
    ShowBanner();
    if (iAlternateEdit == nullptr)
        return;
    // The view shows the file's last lines instead of the banner.
    iAlternateEdit->clear();
    ReadFromXRTF(iAlternateEdit);
    // The rebuilt view always scrolls to its end, and its length becomes iTextLength.
    iTextLength = SetScroller(iAlternateEdit, true);
}

void NTrace::ClearTrace() {
    for (QPlainTextEdit* view : {iEdit.data(), iAlternateEdit.data()})
        if (view)
            view->clear();
    ShowBanner();
}

// ---- The trace window ----

void NTrace::LoadTraceWindow() {
    auto* window = new QWidget;
    Ui::Trace ui;
    ui.setupUi(window);
    AdoptWindow(window, ui.iEdit);
}

void NTrace::Open() {
    if (!IsOpen())
        LoadTraceWindow();
    SetEditAttributes(iEdit);
    // The window starts with the banner and the session so far; the main window's view is left alone.
    const QPointer<QPlainTextEdit> aside = iAlternateEdit;
    iAlternateEdit = nullptr;
    iEdit->clear();
    ShowBanner();
    ReadFromXRTF(iEdit);
    SetScroller(iEdit, true);
    iAlternateEdit = aside;
}

void NTrace::Detach() {
    if (!IsOpen()) {
        LoadTraceWindow();
        SetEditAttributes(iEdit);
        iEdit->clear();
        if (iAlternateEdit)
            QTextCursor(iEdit->document()).insertFragment(QTextDocumentFragment(iAlternateEdit->document()));
    }
    Show();
}

void NTrace::WindowWillClose() {
    if (iEdit)
        iEdit->clear();
    // Reset because the window's view has just been emptied.
    iTextLength = 0;
    NTextViewer::WindowWillClose();
}
