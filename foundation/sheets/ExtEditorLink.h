#pragma once
// The delegate's side of the outside-editor manager, apart from the other neighbours so that the manager
// (Qt Core only) can implement it.

#include <QString>

class CServerInfo;

// The outside-editor manager: remote files open in a program of the user's choice.
struct NEditorRecord {
    const CServerInfo* server = nullptr;
    QString remotePath;
    QString localPath;
};
class NExtEditorLink {
public:
    // The edit the manager reported saved (the object it handed to the callback); false when it knows none.
    virtual bool EditorInfo(const void* edited, NEditorRecord* record) const = 0;
    // A program the manager started has ended: its edits end with it.
    virtual void ApplicationHasFinished(const QString& path) = 0;
    // The upload of a save was queued, and it ended: a remote file's copy goes only after the upload of its
    // last save succeeded.
    virtual void UploadQueued(const void* edited) {}
    virtual void UploadEnded(const void* edited, bool succeeded) {}

protected:
    ~NExtEditorLink() = default;
};
