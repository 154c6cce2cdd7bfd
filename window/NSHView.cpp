/*
 * Finds, depth first through nested layouts, the box layout that directly holds a widget and the
 * widget's index in it, so a hidden widget can return to that place.
 */
#include "window/NSHView.h"

QBoxLayout* NSHLayoutOf(QLayout* root, const QWidget* widget, int* index) {
    if (root == nullptr)
        return nullptr;
    for (int i = 0; i < root->count(); ++i) {
        QLayoutItem* item = root->itemAt(i);
        if (item->widget() == widget) {
            *index = i;
            return qobject_cast<QBoxLayout*>(root);
        }
        if (QBoxLayout* inner = NSHLayoutOf(item->layout(), widget, index))
            return inner;
    }
    return nullptr;
}
