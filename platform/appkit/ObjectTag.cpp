#include "platform/appkit/ObjectTag.h"

#include <QObject>
#include <QVariant>

int ObjectTag(const QObject* object) {
    if (object == nullptr)
        return 0;
    const QVariant v = object->property("tag");
    return v.isValid() ? v.toInt() : 0;
}

void SetObjectTag(QObject* object, int tag) {
    if (object != nullptr)
        object->setProperty("tag", tag);
}
