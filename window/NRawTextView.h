#pragma once
// The raw-command console: the user types protocol commands for the bound pane's server, one a line, and sees
// the raw output coming back. It keeps a short history of the commands sent and, per pane, its text in a
// file of its own, so that it shows the text of whichever pane it is bound to.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextEdit>

class NFileBrowser;

class NRawTextView : public QTextEdit {
    Q_OBJECT
public:
    // What the console asks of the document it sends through.
    class Document {
    public:
        virtual ~Document() = default;
        // False when the pane does not take the command (another one is running).
        virtual bool BeginAsyncCommand(int cmd, const void* param, NFileBrowser* brws) = 0;
        virtual void BecomeFirstResponder(NFileBrowser* brws) = 0;
        virtual void ResignFirstResponder(NFileBrowser* brws) = 0;
    };

    static constexpr int kHistorySize = 5;

    explicit NRawTextView(QWidget* parent = nullptr);

    // Binds the console; with the drawer open, a new pane's text replaces the old one's (which is saved).
    // A pane connected by SFTP takes no raw commands: the console is then read-only.
    void SetDocument(Document* document, NFileBrowser* browser);
    // Output: code -1 as it is, else "code text" and a line break; from code 500 on in red.
    void AppendString(const char* text, int code);
    // Saves the bound pane's text when the console leaves it, then shows the new pane's saved text (none:
    // the text stays; nullptr: the console is emptied).
    void Refresh(NFileBrowser* browser);
    void DrawerWillOpen();
    void DrawerWillClose();

    // The folder of the saved texts ("RAWCMDS" of the work folder unless set).
    void SetSaveFolder(const QString& folder) { iSaveFolder = folder; }
    QString SaveFolder() const;
    QString SavePath(const NFileBrowser* browser) const;

    const QString& LastCmd() const { return iLastCmd; }
    const QStringList& History() const { return iLastCmds; }
    NFileBrowser* Browser() const;
    bool IsDisplayed() const { return iIsDisplayed; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Selects the line of the insertion point without its line break; empty at an empty last line.
    QTextCursor SetCursorBOLWithSelect();
    void ReplaceCurrentLine(const QString& text);
    // The whole line of the insertion point, sent when it is not empty; false when the pane refused it.
    bool SendCurrentLine();
    void InsertAtCursor(const QString& text, const QTextCharFormat& format);
    void ScrollToEnd();

    Document* iDocument = nullptr;
    QPointer<NFileBrowser> iBrowser;
    bool iIsFirstResponder = false;
    bool iIsDisplayed = false;
    QString iLastCmd;
    QTextCharFormat iFont, iFontBold, iFontRed;
    QStringList iLastCmds;
    int iCurrentHistoryCmd = -1;
    QString iSaveFolder;
};
