#pragma once
// Texts the sheets show, by key from the string tables; a key the table lacks stands for itself.

#include <QString>

class QWidget;

QString SheetText(const QString& key);

// Replaces the text of every widget below the root (the root's window title too) that carries the dynamic
// property "textKey" by that key's text. Layouts in resources/ui/ name their texts this way, so no text a
// user reads is written into a layout file.
void LocalizeWidgets(QWidget* root);
