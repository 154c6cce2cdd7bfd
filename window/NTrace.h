#pragma once
// A pane's protocol trace: the lines its client sends, kept in memory and shown as plain text in the text
// view the trace is bound to (the window's console). Colours, the trace file and the trace window come later.

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QStringList>

class QPlainTextEdit;

class NTrace {
public:
    // Keeps the text and shows it in the bound view.
    void AppendText(const QString& text);
    void SetTitle(const QString& title) { iTitle = title; }
    // Binds the view (nullptr unbinds); a newly bound view shows every line kept so far.
    void SetTextField(QPlainTextEdit* view);

    const QStringList& Lines() const { return iLines; }
    const QString& Title() const { return iTitle; }
    QPlainTextEdit* TextField() const { return iTextField; }

private:
    QStringList iLines;
    QString iTitle;
    QPointer<QPlainTextEdit> iTextField;
};
