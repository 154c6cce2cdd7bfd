/*
 * Integer tags kept in each object's "tag" property, and a search for a widget by tag.
 */
#include "platform/appkit/ObjectTag.h"

#include <QObject>
#include <QQueue>
#include <QVariant>
#include <QWidget>

int ObjectTag(const QObject* object) {
    if (object == nullptr)
        return 0;
    const QVariant v = object->property("tag");
    // A missing property gives 0, and so does a value that toInt cannot convert.
    return v.isValid() ? v.toInt() : 0;
}

void SetObjectTag(QObject* object, int tag) {
    if (object != nullptr)
        object->setProperty("tag", tag);
}

QWidget* ViewWithTag(QWidget* root, int tag) {
    if (root == nullptr)
        return nullptr;
    QQueue<QWidget*> queue;
    queue.enqueue(root);
    while (!queue.isEmpty()) {
        const QWidget* widget = queue.dequeue();
        for (QObject* child : widget->children()) {
            auto* view = qobject_cast<QWidget*>(child);
            if (view == nullptr)
                continue;
            if (ObjectTag(view) == tag)
                return view;
            // Breadth-first: all children are tested before any grandchild. The root itself is
            // never tested.
            queue.enqueue(view);
        }
    }
    return nullptr;
}
