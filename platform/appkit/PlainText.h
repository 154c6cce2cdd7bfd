#pragma once
// Text from outside the program (file names, paths, server replies, address-book fields) shown as it is.
// Qt reads a label, a message box or a tool tip whose text looks like markup as markup: an image tag would
// load any file it names on the window's thread, a style would hide or restyle text.

#include <QString>

class QMessageBox;

// The message box's texts, the informative one included, shown as plain text. Call after setting them.
void ShowPlainText(QMessageBox* box);

// A tool tip that shows the text as it is: escaped into the markup a tool tip always reads as markup.
QString PlainToolTip(const QString& text);
