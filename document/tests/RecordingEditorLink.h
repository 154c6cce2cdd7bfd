#pragma once
// Stands in for the outside-editor manager while installed: takes down each file the document hands it, by
// its local path, with the editor it was to open in and, for a remote file's copy, where it came from.

#include "document/SheetEndLinks.h"
#include "localtools/BBEditInfo.h"

#include <QString>
#include <QStringList>

struct RecordingEditorLink : NOutsideEditorLink {
    RecordingEditorLink() : iPrevious(SheetEndLinks::Shared().editor) {
        SheetEndLinks::Shared().editor = this;
    }
    ~RecordingEditorLink() override { SheetEndLinks::Shared().editor = iPrevious; }
    bool Edit(std::unique_ptr<BBEditInfo> info, const QString& editor) override {
        paths << QString::fromStdString(info->LocalPath());
        editors << editor;
        remoteFolders << QString::fromStdString(info->remotePath);
        displayPaths << QString::fromStdString(info->displayPath);
        return true;
    }
    bool IsEditing(const QString& path) const override { return paths.contains(path); }
    QStringList paths, editors, remoteFolders, displayPaths;

private:
    NOutsideEditorLink* iPrevious;
};
