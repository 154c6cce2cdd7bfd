/*
 * Walks a widget tree once and swaps each widget's "textKey" for its string-table text; a keyed
 * widget that is not a label, button or line edit keeps its text.
 */
#include "foundation/sheets/LocalizeWidgets.h"

#include "platform/strings/StringTable.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

void LocalizeWidgets(QWidget* root) {
    if (root == nullptr)
        return;
    const QVariant titleKey = root->property("textKey");
    if (titleKey.isValid())
        root->setWindowTitle(LoadLocalized(titleKey.toString()));
    // findChildren searches recursively, so nested widgets are reached; the root itself gets only
    // its window title here.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const QVariant key = w->property("textKey");
        if (!key.isValid())
            continue;
        const QString text = LoadLocalized(key.toString());
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(text);
        else if (auto* field = qobject_cast<QLineEdit*>(w))
            field->setPlaceholderText(text);
    }
}
