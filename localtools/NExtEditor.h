#pragma once
// Files open in an outside editor. The manager starts the editor itself, as a child process, since only
// programs it starts can be seen ending; it watches each file it hands over and tells its owner of every
// save, so that the owner can send a remote file's copy back where it came from. When the editor ends, its
// files stop being followed; a remote file's temporary copy goes once the upload of its last save has
// succeeded, and is kept (and the user told where) when that upload failed. The user's own local files are
// never deleted.

#include "foundation/sheets/ExtEditorLink.h"
#include "localtools/BBEditInfo.h"
#include "localtools/NFWManager.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class NExtEditorData {
public:
    // Owns the record from now on.
    NExtEditorData(std::unique_ptr<BBEditInfo> info, QString appPath)
        : iEditorInfo(std::move(info)), iAppPath(std::move(appPath)) {}
    BBEditInfo* EditorInfo() const { return iEditorInfo.get(); }
    const QString& AppPath() const { return iAppPath; }
    // The same file of the same server opened with the same editor.
    bool IsEqualTo(const NExtEditorData* other) const;

private:
    friend class NExtEditor;
    std::unique_ptr<BBEditInfo> iEditorInfo;
    QString iAppPath;
    int iUploadsQueued = 0;         // the number of the last one queued
    int iUploadsPending = 0;        // queued and not yet ended
    bool iLastUploadFailed = false; // the last one queued ended without success
};

class NExtEditor : public QObject, public NExtEditorLink {
public:
    using SaveAction = std::function<void(NExtEditorData* edited)>;
    // An editor ending later than this after its start has quit; sooner, it handed the file to an instance
    // already running, which goes on editing it.
    static constexpr std::chrono::milliseconds kHandOverSpan{2000};

    NExtEditor();
    ~NExtEditor() override;
    // Saves are told to the action, on the target's thread, after the watcher's call has returned.
    void InitWithTarget(QObject* target, SaveAction action);

    // Opens the record's file with the editor (a desktop entry's id or file, or a program, with arguments
    // of its own when they are given) and follows it. False, with the record dropped, when there is no
    // editor or file, the editor cannot start, or the file is followed already (the editor still opens it).
    bool Edit(std::unique_ptr<BBEditInfo> info, const QString& editor);
    void SaveFile(const std::shared_ptr<NExtEditorData>& data);
    // The editor at that path has quit: its files end.
    void ApplicationHasFinished(const QString& path) override;
    void SetFileAsSaved(const FSSpec* spec);
    bool EditorInfo(const void* edited, NEditorRecord* record) const override;
    int UploadQueued(const void* edited) override;
    void UploadEnded(const void* edited, int upload, bool succeeded) override;

    // The argument vector that opens the file with the editor (program first); empty when unusable.
    static QStringList EditorArguments(const QString& editor, const QString& file);
    bool IsEditing(const QString& path) const { return iRelations.contains(path); }
    bool IsWatching(const QString& path) const { return iFW2 && iFW2->IsWatched(path); }

    // Told when an editor this manager started has ended (not for a hand-over), with the editor as given.
    std::function<void(const QString& editor)> iApplicationTerminated;
    // Told when a remote file's copy is kept because its last upload failed, with the copy's path.
    std::function<void(const QString& path)> iCopyKept;
    std::chrono::milliseconds iHandOverSpan = kHandOverSpan;
    // The pause after a save's last change before it is told; tests shorten it.
    void SetSaveDelay(std::chrono::milliseconds delay) { iFW2 = std::make_unique<NFWManager>(delay); }

private:
    bool StartEditor(const QString& editor, const QString& file);
    // A remote file's edit whose editor has quit: its copy goes when no upload of it waits and the last
    // one succeeded.
    void Finish(std::shared_ptr<NExtEditorData> data);
    NExtEditorData* Find(const void* edited) const;

    QHash<QString, std::shared_ptr<NExtEditorData>> iRelations; // by the local file's path
    std::vector<std::shared_ptr<NExtEditorData>> iFinishing;    // quit, waiting on an upload
    QPointer<QObject> iTarget;
    SaveAction iAction;
    std::unique_ptr<NFWManager> iFW2;
};
