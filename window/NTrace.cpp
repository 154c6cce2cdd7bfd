#include "window/NTrace.h"

#include <QPlainTextEdit>

void NTrace::AppendText(const QString& text) {
    // The client's lines end in CR or CRLF; the view adds its own line breaks.
    QString line = text;
    while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    iLines.append(line);
    if (iTextField)
        iTextField->appendPlainText(line);
}

void NTrace::SetTextField(QPlainTextEdit* view) {
    iTextField = view;
    if (view)
        view->setPlainText(iLines.join(QLatin1Char('\n')));
}
