#pragma once
// The outside-editor manager as the panes' sheets reach it: a new file, named by the user, opened in the
// editor to be saved to the pane's folder.

#include "document/SheetEndLinks.h"

class NExtEditor;

class NExtEditorPanes : public NOutsideEditorLink {
public:
    explicit NExtEditorPanes(NExtEditor* editor) : iEditor(editor) {}
    // A local pane: an empty file of that name in its folder, opened there. A remote pane: an empty
    // temporary file, whose first save creates the file on the server. False when the name is no single
    // path component, the file exists already or cannot be made, or the editor cannot open it.
    bool NewFile(NFileBrowser* pane, const QString& name) override;

private:
    NExtEditor* iEditor;
};
