#include "platform/appkit/PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

void ShowPlainText(QMessageBox* box) {
    if (box == nullptr)
        return;
    box->setTextFormat(Qt::PlainText);
    // The informative text has a label of its own, which opens links when it shows markup.
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

QString PlainToolTip(const QString& text) {
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}
