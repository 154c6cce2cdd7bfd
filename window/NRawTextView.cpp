/*
 * Runs a console text view bound to one document and pane. Return sends the line under the
 * insertion point as a raw command, Up and Down walk a history of recent commands, and
 * AppendString adds output in blue or red. When the bound pane changes or the drawer opens or
 * closes, Refresh saves the old pane's text as HTML to a per-pane file and loads the new pane's
 * file. Focus changes are passed on to the document.
 */
#include "window/NRawTextView.h"

#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/strings/XString.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTrace.h"
#include "window/NTypeHeadOutline.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>

#include <sys/stat.h>

namespace {

QTextCharFormat Format(const QFont& font, const QColor& colour) {
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(colour);
    return format;
}

// Only a remote pane whose connection info says SFTP counts; a missing browser or missing
// connection info gives false.
bool IsSftpPane(const NFileBrowser* browser) {
    return browser != nullptr && browser->Type() == kPaneRemote && browser->iConnectInfo &&
           browser->iConnectInfo->protocol == kServerProtocolSftp;
}

} // namespace

NRawTextView::NRawTextView(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("rawCommandConsole"));
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setTabChangesFocus(false);
    QFont regular = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    regular.setPointSize(12);
    QFont bold = regular;
    bold.setBold(true);
    iFont = Format(regular, Qt::black);
    iFontBold = Format(bold, Qt::blue);
    iFontRed = Format(bold, Qt::red);
    setFont(regular);
    setCurrentCharFormat(iFont);
    // The insertion point shows only while the console has the focus.
    setCursorWidth(0);
}

QString NRawTextView::SaveFolder() const {
    if (!iSaveFolder.isEmpty())
        return iSaveFolder;
    const QString work = NAppHelp::GetKESTWorkFolder();
    return work.isEmpty() ? QString() : work + QStringLiteral("/RAWCMDS");
}

QString NRawTextView::SavePath(const NFileBrowser* browser) const {
    const QString folder = SaveFolder();
    if (folder.isEmpty() || browser == nullptr)
        return {};
    // Each pane gets its own file named from its browser id, so the texts of different panes are
    // kept apart.
    return folder + QStringLiteral("/Brws%1Raw").arg(browser->BrowserId());
}

void NRawTextView::SetDocument(Document* document, NFileBrowser* browser) {
    // Refresh runs before iBrowser is reassigned because it saves under the old pane's path;
    // reversing the two would save the old text under the new pane's name.
    if (iIsDisplayed && browser != iBrowser)
        Refresh(browser);
    iDocument = document;
    iBrowser = browser;
    setReadOnly(IsSftpPane(browser));
}

void NRawTextView::Refresh(NFileBrowser* browser) {
    if (iBrowser && iBrowser != browser) {
        const QString folder = SaveFolder();
        // The console's texts hold what was typed to servers: the folder is the user's alone.
        if (!folder.isEmpty() && (QDir(folder).exists() || mkdir(QFile::encodeName(folder).constData(), 0700) == 0)) {
            QSaveFile file(SavePath(iBrowser));
            // What was typed may be a password: the file is the user's alone even in a wider folder.
            if (file.open(QIODevice::WriteOnly) &&
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                // QSaveFile writes to a temporary file and replaces the target only on commit, so
                // an open or permission failure leaves any earlier saved text as it was.
                file.write(document()->toHtml().toUtf8());
                file.commit();
            }
        }
    }
    if (browser == nullptr) {
        clear();
    } else {
        QFile saved(SavePath(browser));
        if (saved.open(QIODevice::ReadOnly))
            setHtml(QString::fromUtf8(saved.readAll()));
    }
    ScrollToEnd();
}

void NRawTextView::DrawerWillOpen() {
    iIsDisplayed = true;
    Refresh(iBrowser);
    setFocus(Qt::OtherFocusReason);
}

void NRawTextView::DrawerWillClose() {
    iIsDisplayed = false;
    Refresh(nullptr);
}

void NRawTextView::ScrollToEnd() {
    QTextCursor end = textCursor();
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void NRawTextView::InsertAtCursor(const QString& text, const QTextCharFormat& format) {
    QTextCursor cursor = textCursor();
    cursor.insertText(text, format);
    setTextCursor(cursor);
}

void NRawTextView::AppendString(const char* text, int code) {
    if (text == nullptr)
        return;
    QString body = TraceViewText(text);
    if (code < 0) {
        InsertAtCursor(body, iFontBold);
    } else {
        // Trailing line breaks are dropped so each reply ends with exactly one. For example, code
        // 226 with "Done\n\n" shows "226 Done" in blue followed by a plain break, and code 550
        // shows in red.
        while (body.endsWith(QLatin1Char('\n')))
            body.chop(1);
        InsertAtCursor(QStringLiteral("%1 %2").arg(code).arg(body), code < 500 ? iFontBold : iFontRed);
        InsertAtCursor(QStringLiteral("\n"), iFont);
    }
    // What the user types next is in the ordinary look, not in the output's.
    setCurrentCharFormat(iFont);
    ensureCursorVisible();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QTextCursor NRawTextView::SetCursorBOLWithSelect() {
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    // Block length counts the block's separator, so a length of one is an empty line; the cursor
    // is returned unselected and the caller's insertion lands there.
    if (block.length() <= 1)
        return cursor;
    cursor.setPosition(block.position());
    // The selection stops one before the block's end, which leaves the line break in place when
    // the line is replaced.
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    return cursor;
}

void NRawTextView::ReplaceCurrentLine(const QString& text) {
    QTextCursor line = SetCursorBOLWithSelect();
    line.insertText(text, iFont);
    setTextCursor(line);
}

bool NRawTextView::SendCurrentLine() {
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    // The whole line goes, wherever on it the insertion point is; the line break follows its end.
    cursor.movePosition(QTextCursor::EndOfBlock);
    setTextCursor(cursor);
    // Position zero after moving to the block's end means an empty first line; true is returned
    // because nothing was refused.
    if (cursor.position() == 0)
        return true;
    const QString command = cursor.block().text();
    if (command.isEmpty())
        return true;
    iLastCmd = command;
    iLastCmds.append(command);
    // With kHistorySize 5, sending a sixth command drops the oldest and keeps the newest five.
    while (iLastCmds.size() > kHistorySize)
        iLastCmds.removeFirst();
    iCurrentHistoryCmd = static_cast<int>(iLastCmds.size());
    if (iDocument == nullptr || iBrowser == nullptr)
        return true;
    const XString line(command.toUtf8().constData());
    return iDocument->BeginAsyncCommand(kCmdRawCommandConsole, &line, iBrowser);
}

void NRawTextView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        if (iCurrentHistoryCmd >= 1 && !isReadOnly()) {
            --iCurrentHistoryCmd;
            ReplaceCurrentLine(iLastCmds.value(iCurrentHistoryCmd));
        }
        return;
    case Qt::Key_Down:
        // Down may reach the count itself, where value() gives an empty string. With history a, b,
        // c at index 3, Up shows c at index 2, and Down back to 3 empties the line.
        if (iCurrentHistoryCmd < iLastCmds.size() && !isReadOnly()) {
            ++iCurrentHistoryCmd;
            ReplaceCurrentLine(iLastCmds.value(iCurrentHistoryCmd));
        }
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Tab moves the focus to the opposite pane's outline and is never inserted as text, even
        // when that outline is missing.
        if (iBrowser && iBrowser->iOppositeBrowser && iBrowser->iOppositeBrowser->iBrowserTab &&
            iBrowser->iOppositeBrowser->iBrowserTab->Outline())
            iBrowser->iOppositeBrowser->iBrowserTab->Outline()->setFocus(Qt::TabFocusReason);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (isReadOnly())
            return;
        // Sending moves the insertion point to the line's end, so the break inserted next goes
        // after the whole command, not where the user clicked.
        const bool taken = SendCurrentLine();
        QTextCursor cursor = textCursor();
        cursor.insertText(QStringLiteral("\n"), iFont);
        setTextCursor(cursor);
        // A command the pane could not take would otherwise be dropped without a word; Up brings it back.
        if (!taken) {
            InsertAtCursor(LoadLocalized(QStringLiteral("RawCmdBusy")), iFontRed);
            InsertAtCursor(QStringLiteral("\n"), iFont);
        }
        return;
    }
    default:
        QTextEdit::keyPressEvent(event);
    }
}

void NRawTextView::focusInEvent(QFocusEvent* event) {
    iIsFirstResponder = true;
    setCursorWidth(1);
    if (iDocument && iBrowser)
        iDocument->BecomeFirstResponder(iBrowser);
    QTextEdit::focusInEvent(event);
}

void NRawTextView::focusOutEvent(QFocusEvent* event) {
    iIsFirstResponder = false;
    setCursorWidth(0);
    if (iDocument && iBrowser)
        iDocument->ResignFirstResponder(iBrowser);
    QTextEdit::focusOutEvent(event);
}

NFileBrowser* NRawTextView::Browser() const {
    return iBrowser;
}
