#pragma once
// The delegate's side of the outside-editor manager, apart from the other neighbours so that the manager
// (Qt Core only) can implement it.

#include <QByteArray>
#include <QString>

class CServerInfo;

// The outside-editor manager: remote files open in a program of the user's choice.
struct NEditorRecord {
    const CServerInfo* server = nullptr;
    QString remotePath;
    QString localPath;
    QByteArray remoteName; // the file's name as the server listed it, when the copy's name cannot say it
};
class NExtEditorLink {
public:
    // The edit the manager reported saved (the object it handed to the callback); false when it knows none.
    virtual bool EditorInfo(const void* edited, NEditorRecord* record) const = 0;
    // A program the manager started has ended: its edits end with it.
    virtual void ApplicationHasFinished(const QString& path) = 0;
    // The upload of a save was queued (its number among the edit's uploads, from 1; 0 for an edit the manager
    // knows none of), and that upload ended: a remote file's copy goes only after the upload queued for its
    // last save succeeded.
    virtual int UploadQueued(const void* edited) { return 0; }
    virtual void UploadEnded(const void* edited, int upload, bool succeeded) {}

protected:
    ~NExtEditorLink() = default;
};
