#pragma once
// Layouts in resources/ui/ name their texts by string-table key, so no text a user reads is written into a
// layout file: a widget carries the key in its dynamic property "textKey".

class QWidget;

// Replaces the text of every widget below the root that carries "textKey" (labels and buttons: their text;
// line edits: their placeholder) by that key's text, and the root's window title by its own key's text.
void LocalizeWidgets(QWidget* root);
