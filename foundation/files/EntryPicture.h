#pragma once
// What a remote entry may carry beside its listing fields: a picture of itself (a video's thumbnail), which
// the pane shows as the row's icon.

#include "foundation/files/FileInfoClass.h"
#include "platform/cf/CFObject.h"

#include <QByteArray>

class EntryPictureObject : public cf::Object {
public:
    QByteArray picture; // encoded image bytes; empty: none to show

    // The object the entry carries when it is one of these; null otherwise.
    static const EntryPictureObject* Of(const FileInfoClass* item) {
        return item ? dynamic_cast<const EntryPictureObject*>(cf::AsObject(item->object)) : nullptr;
    }
};
