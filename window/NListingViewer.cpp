/*
 * Builds the viewer window once, as a read-only, unwrapped, fixed-width text edit filling a 640 by
 * 420 window, and hands both to AdoptWindow. SetText and Show do nothing until Open has made the
 * window.
 */
#include "window/NListingViewer.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

void NListingViewer::Open() {
    // A second Open keeps the window that is already there.
    if (iWindow != nullptr)
        return;
    auto* window = new QWidget;
    auto* edit = new QPlainTextEdit(window);
    edit->setReadOnly(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    window->resize(640, 420);
    AdoptWindow(window, edit);
}

void NListingViewer::SetText(const QString& text) {
    if (iEdit)
        iEdit->setPlainText(text);
}

void NListingViewer::Show() {
    if (iWindow == nullptr)
        return;
    iWindow->show();
    iWindow->raise();
    iWindow->activateWindow();
}
