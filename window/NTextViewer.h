#pragma once
// A read-only window that shows text: a plain string, an RTF or RTFD file, or the first part of any file
// read as text. The raw listing of a pane shows in one; the protocol trace window is one of its kind.

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>

class QMimeData;

// Files are read up to this many bytes.
inline constexpr std::size_t kTextViewerReadLimit = 1048576;

// The text view of such windows: its text can be selected and copied, never changed from the keyboard,
// the clipboard or by a drop, whatever its read-only flag says.
class NSTextViewWrapper : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit NSTextViewWrapper(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class NTextViewer {
public:
    NTextViewer() = default;
    NTextViewer(const NTextViewer&) = delete;
    NTextViewer& operator=(const NTextViewer&) = delete;
    virtual ~NTextViewer();

    // A viewer made with new that deletes itself when its window closes.
    NTextViewer* InitAsSelfReleased();

    // Loads the window unless it is shown or minimised.
    virtual void Open();
    void Show();
    // The title is kept for a window opened later.
    void SetTitle(const QString& title);
    const QString& Title() const { return iTitle; }
    // The window is shown or minimised.
    bool IsOpen() const;
    void SetText(const QString& text);
    // An RTF file's text into the view (the viewer's own when none is given); an RTFD package shows the text
    // of its "TXT.rtf". An unreadable file changes nothing.
    void SetRTFFile(const QString& path, QPlainTextEdit* intoTV = nullptr);
    // The file's first kTextViewerReadLimit bytes into the view (the viewer's own when none is given): with
    // convert read as UTF-8, else (or when they are not UTF-8) as 8-bit text, Windows-1252. An empty file
    // empties the view; a file that cannot be opened leaves it as it was.
    void SetTextFromFile(const char* path, bool convert, QPlainTextEdit* intoTV = nullptr);

    QWidget* Window() const { return iWindow; }
    QPlainTextEdit* Edit() const { return iEdit; }
    // How many times the window's layout was loaded.
    int LayoutLoads() const { return iLayoutLoads; }

    // The window is closing: it is forgotten, with its text view; a self-releasing viewer goes with it.
    virtual void WindowWillClose();

protected:
    // Makes the window the viewer's own (it is deleted when it closes) and tells the viewer of its closing.
    // A window loaded before and hidden since goes.
    void AdoptWindow(QWidget* window, QPlainTextEdit* edit);
    void CloseWindow();

    QPointer<QPlainTextEdit> iEdit;
    QPointer<QWidget> iWindow;
    bool iSelfRelease = false;
    QString iTitle;
    int iLayoutLoads = 0;
};
