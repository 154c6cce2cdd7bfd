/*
 * Passes the documents' requests to open or test a file in an outside editor on to the editor
 * manager given at construction, and answers false when there is none.
 */
#include "window/NExtEditorPanes.h"

#include "localtools/BBEditInfo.h"
#include "localtools/NExtEditor.h"

bool NExtEditorPanes::Edit(std::unique_ptr<BBEditInfo> info, const QString& editor) {
    return iEditor != nullptr && iEditor->Edit(std::move(info), editor);
}

bool NExtEditorPanes::IsEditing(const QString& path) const {
    return iEditor != nullptr && iEditor->IsEditing(path);
}
