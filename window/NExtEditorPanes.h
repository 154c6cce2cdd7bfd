#pragma once
// The outside-editor manager as the documents reach it.

#include "document/SheetEndLinks.h"

class NExtEditor;

class NExtEditorPanes : public NOutsideEditorLink {
public:
    explicit NExtEditorPanes(NExtEditor* editor) : iEditor(editor) {}
    bool Edit(std::unique_ptr<BBEditInfo> info, const QString& editor) override;
    bool IsEditing(const QString& path) const override;

private:
    NExtEditor* iEditor;
};
