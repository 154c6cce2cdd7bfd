#pragma once
// Tags: the small integer a button, check box, menu item or view carries so code can find it and a sheet can
// answer with it. Kept in the dynamic property "tag", which .ui files set as well.

class QObject;
class QWidget;

// The object's tag; 0 when it has none (or for no object).
int ObjectTag(const QObject* object);
void SetObjectTag(QObject* object, int tag);
// The nearest widget below root carrying the tag, the shallowest first, so that a view tagged like one of
// its own children is found before them; nullptr for none.
QWidget* ViewWithTag(QWidget* root, int tag);
