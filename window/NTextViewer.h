#pragma once
// The part of a text-viewer window that the protocol trace uses: its window, the window's text view, the
// window's title and what happens when the window closes. The previews' text viewer grows from this class.

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

class NTextViewer {
public:
    NTextViewer() = default;
    NTextViewer(const NTextViewer&) = delete;
    NTextViewer& operator=(const NTextViewer&) = delete;
    virtual ~NTextViewer();

    // The title is kept for a window opened later.
    void SetTitle(const QString& title);
    const QString& Title() const { return iTitle; }
    QWidget* Window() const { return iWindow; }
    QPlainTextEdit* Edit() const { return iEdit; }

    // The window is closing: it is forgotten, with its text view.
    virtual void WindowWillClose();

protected:
    // Makes the window the viewer's own (it is deleted when it closes) and tells the viewer of its closing.
    void AdoptWindow(QWidget* window, QPlainTextEdit* edit);
    void CloseWindow();

    QPointer<QPlainTextEdit> iEdit;
    QPointer<QWidget> iWindow;
    bool iSelfRelease = false;
    QString iTitle;
};
