#include "localtools/NExtEditor.h"

#include "engine/serverinfo/CServerInfo.h"
#include "platform/files/FileRefs.h"
#include "platform/launch/OpenWith.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

bool NExtEditorData::IsEqualTo(const NExtEditorData* other) const {
    if (other == nullptr || !iEditorInfo || !other->iEditorInfo || iAppPath.isEmpty() ||
        other->iAppPath.isEmpty() || iAppPath != other->iAppPath)
        return false;
    const BBEditInfo& a = *iEditorInfo;
    const BBEditInfo& b = *other->iEditorInfo;
    return a.server.get() == b.server.get() && a.remotePath == b.remotePath && a.displayPath == b.displayPath;
}

NExtEditor::NExtEditor() : iFW2(std::make_unique<NFWManager>()) {}

NExtEditor::~NExtEditor() {
    // An editor still open outlives the program, as one the desktop started would: the user's unsaved work
    // is never ended by a quit.
    static auto* outliving = new std::vector<QProcess*>;
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
        if (process->state() != QProcess::NotRunning) {
            process->disconnect(this);
            process->setParent(nullptr);
            outliving->push_back(process);
        }
}

void NExtEditor::InitWithTarget(QObject* target, SaveAction action) {
    iTarget = target;
    iAction = std::move(action);
}

QStringList NExtEditor::EditorArguments(const QString& editor, const QString& file) {
    if (editor.isEmpty() || file.isEmpty())
        return {};
    if (editor.endsWith(QLatin1String(".desktop"))) {
        const QString entry = QFileInfo(editor).isAbsolute()
                                  ? editor
                                  : QStandardPaths::locate(QStandardPaths::ApplicationsLocation, editor);
        DesktopApp app;
        if (entry.isEmpty() || !OpenWith::ReadEntry(entry, QFileInfo(entry).fileName(), &app))
            return {};
        return OpenWith::ExecArguments(app, file);
    }
    // A program's path, spaces and all, else a program with the arguments the user gave it.
    QStringList args =
        QFileInfo(editor).isExecutable() ? QStringList{editor} : QProcess::splitCommand(editor);
    if (args.isEmpty())
        return {};
    args << file;
    return args;
}

bool NExtEditor::StartEditor(const QString& editor, const QString& file) {
    QStringList args = EditorArguments(editor, file);
    if (args.isEmpty())
        return false;
    auto* process = new QProcess(this);
    process->setProgram(args.takeFirst());
    process->setArguments(args);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    auto started = std::make_shared<QElapsedTimer>();
    connect(process, &QProcess::finished, this, [this, process, editor, started] {
        process->deleteLater();
        // An editor that ended at once handed the file to one already running, which goes on with it.
        if (started->elapsed() < iHandOverSpan.count())
            return;
        if (iApplicationTerminated)
            iApplicationTerminated(editor);
    });
    connect(process, &QProcess::errorOccurred, this, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    started->start();
    process->start();
    if (!process->waitForStarted()) {
        std::fprintf(stderr, "The editor %s could not be started\n", qPrintable(editor));
        return false;
    }
    return true;
}

bool NExtEditor::Edit(std::unique_ptr<BBEditInfo> info, const QString& editor) {
    if (editor.isEmpty() || !info)
        return false;
    const QString path = QFile::decodeName(QByteArray::fromStdString(info->LocalPath()));
    if (path.isEmpty())
        return false;
    auto data = std::make_shared<NExtEditorData>(std::move(info), editor);
    // Followed before the editor starts: an editor that saves at once must be heard. A file followed
    // already keeps its first record (its saves go where they went); its editor is still brought up.
    const bool added = iFW2->AddFolder(
        path, this,
        [this](const std::shared_ptr<void>& edited) {
            SaveFile(std::static_pointer_cast<NExtEditorData>(edited));
        },
        data);
    if (!StartEditor(editor, path)) {
        if (added)
            iFW2->RemoveFolder(path);
        return false;
    }
    if (!added)
        return false;
    iRelations.insert(path, data);
    return true;
}

void NExtEditor::SaveFile(const std::shared_ptr<NExtEditorData>& data) {
    if (!data || iTarget.isNull() || !iAction)
        return;
    bool known = false;
    for (const auto& held : iRelations)
        known = known || held == data;
    if (!known)
        return;
    QMetaObject::invokeMethod(
        iTarget.data(),
        [this, data, self = QPointer<NExtEditor>(this)] {
            if (!self.isNull() && iAction)
                iAction(data.get());
        },
        Qt::QueuedConnection);
}

void NExtEditor::ApplicationHasFinished(const QString& path) {
    if (path.isEmpty() || !iFW2)
        return;
    const QStringList keys = iRelations.keys();
    for (const QString& key : keys) {
        const std::shared_ptr<NExtEditorData> data = iRelations.value(key);
        if (!data || data->AppPath() != path)
            continue;
        iFW2->RemoveFolder(key);
        iRelations.remove(key);
        // The user's own file is only no longer followed.
        if (data->EditorInfo() != nullptr && data->EditorInfo()->IsRemote())
            Finish(data);
    }
}

void NExtEditor::Finish(std::shared_ptr<NExtEditorData> data) { // a copy: it may be the one the list lets go
    const auto waiting = std::find(iFinishing.begin(), iFinishing.end(), data);
    if (data->iUploadsPending > 0) {
        if (waiting == iFinishing.end())
            iFinishing.push_back(data);
        return;
    }
    if (waiting != iFinishing.end())
        iFinishing.erase(waiting);
    const QString copy = QFile::decodeName(QByteArray::fromStdString(data->EditorInfo()->LocalPath()));
    if (data->iLastUploadFailed) {
        // The last save reached no server: the copy is all there is of it.
        if (iCopyKept)
            iCopyKept(copy);
        return;
    }
    QFile::remove(copy);
}

NExtEditorData* NExtEditor::Find(const void* edited) const {
    if (edited == nullptr)
        return nullptr;
    for (const auto& data : iRelations)
        if (data.get() == edited)
            return data.get();
    for (const auto& data : iFinishing)
        if (data.get() == edited)
            return data.get();
    return nullptr;
}

void NExtEditor::SetFileAsSaved(const FSSpec* spec) {
    if (spec == nullptr)
        return;
    const std::string path = FSSpecPath(*spec);
    if (path.empty())
        return;
    const std::shared_ptr<NExtEditorData> data =
        iRelations.value(QFile::decodeName(QByteArray::fromStdString(path)));
    if (data && data->EditorInfo() != nullptr)
        data->EditorInfo()->client = nullptr;
}

bool NExtEditor::EditorInfo(const void* edited, NEditorRecord* record) const {
    const NExtEditorData* data = Find(edited);
    if (data == nullptr || data->EditorInfo() == nullptr || record == nullptr)
        return false;
    const BBEditInfo& info = *data->EditorInfo();
    record->server = info.server.get();
    record->remotePath = QString::fromStdString(info.remotePath);
    record->localPath = QFile::decodeName(QByteArray::fromStdString(info.LocalPath()));
    record->remoteName = QByteArray::fromStdString(info.remoteName);
    return true;
}

int NExtEditor::UploadQueued(const void* edited) {
    NExtEditorData* data = Find(edited);
    if (data == nullptr)
        return 0;
    ++data->iUploadsPending;
    return ++data->iUploadsQueued;
}

void NExtEditor::UploadEnded(const void* edited, int upload, bool succeeded) {
    NExtEditorData* data = Find(edited);
    if (data == nullptr || upload <= 0 || upload > data->iUploadsQueued)
        return;
    if (data->iUploadsPending > 0)
        --data->iUploadsPending;
    // Only the upload queued for the last save read the file as the editor left it; one queued before it
    // may end later, either way, and says nothing of that.
    if (upload == data->iUploadsQueued)
        data->iLastUploadFailed = !succeeded;
    for (const auto& finishing : iFinishing)
        if (finishing.get() == data) {
            Finish(finishing); // may drop it from the list: nothing more of the loop
            return;
        }
}
