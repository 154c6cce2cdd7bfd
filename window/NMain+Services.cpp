// NMain: the outside editor's callbacks and the Bonjour service's callbacks.
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileManager.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/files/FileRefs.h"
#include "window/NMain.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {
constexpr int kJobUpload = 1;
// The job's header: the remote file the edit came from.
constexpr UInt64 kHeaderSize = 1;
constexpr UInt32 kHeaderAttrib = 288;
// Marks the local entry as the edited file.
constexpr UInt32 kEditedFileAttrib = 32;
// A TXT record string carries its length in one byte.
constexpr int kMaxTXTString = 255;
} // namespace

void NMain::ExternalEditorCallback(const void* edited) {
    NEditorRecord record;
    if (iExtEditor == nullptr || !iExtEditor->EditorInfo(edited, &record) || record.server == nullptr)
        return;
    const QByteArray localPath = QFile::encodeName(record.localPath);
    FSRef ref;
    FSSpec spec;
    UInt32 attrib = 0;
    UInt64 size = 0;
    CFileInfoList elements;
    const QByteArray remotePath = record.remotePath.toUtf8();
    const bool listed =
        !localPath.isEmpty() && FSPathMakeRef(localPath.constData(), &ref, nullptr) == noErr &&
        FSRefGetAttribSizeDate(&ref, &attrib, &size, kSizeModeDataLogical, nullptr, nullptr) &&
        FSRefMakeFSSpec(&ref, &spec) == noErr &&
        elements.Add(new FileInfoClass(remotePath.constData(), kHeaderSize, kHeaderAttrib,
                                       static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                                       nullptr)) &&
        // The upload reads the file its entry names: an entry without one would send nothing and end well.
        // A name the server listed that is no text there goes back as it was listed.
        elements.Add(new FileInfoClass(
            &spec, record.remoteName.isEmpty() ? spec.name.c_str() : record.remoteName.constData(), size,
            attrib | kEditedFileAttrib, static_cast<const UTCDateTime*>(nullptr), nullptr, 0));
    if (!listed) {
        std::fprintf(stderr, "Can't find a file!\n");
        return;
    }
    // The queue tells each upload's end; an edit's copy goes only once the one of its last save did well.
    const int upload = iExtEditor->UploadQueued(edited);
    const auto ended = [this, edited, upload](bool succeeded) {
        if (iExtEditor != nullptr)
            iExtEditor->UploadEnded(edited, upload, succeeded);
    };
    // Only the copy itself goes back: a link the editor left in its place leads to a file outside it, and a
    // folder is no save of a file. Such a save fails, and the copy is kept as after any failed upload.
    if ((attrib & (kAttribAlias | kAttribFolder)) != 0) {
        std::fprintf(stderr, "The edited copy %s is no longer a plain file: nothing was sent\n",
                     localPath.constData());
        ended(false);
        return;
    }
    if (iMTM == nullptr || !iMTM->AddTasks(kJobUpload, &elements, record.server, record.remotePath,
                                           QFileInfo(record.localPath).absolutePath(), ended))
        ended(false); // the save reached no server: its copy is all there is of it
}

void NMain::EditedCopyKept(const QString& path) {
    // The failed upload's row is in the queue's window: the user hears of the copy there.
    QWidget* window = iMTM != nullptr ? iMTM->Window() : nullptr;
    if (window == nullptr) {
        std::fprintf(stderr, "The edited copy was kept at %s\n", qPrintable(path));
        return;
    }
    iMTM->ShowWindow();
    NQuestion::ShowSheetFromRes(QStringLiteral("MsgEditCopyKept"), path, kQuestionOK, 0, window);
}

void NMain::TerminateApplicationNotification(const QString& path) {
    if (path.isEmpty() || iExtEditor == nullptr)
        return;
    DelayedPerform::Perform(
        Target(), QStringLiteral("ApplicationHasFinished"),
        [this, path] {
            if (iExtEditor != nullptr)
                iExtEditor->ApplicationHasFinished(path);
        },
        iEditorFinishedDelay);
}

void NMain::NetServiceWillPublish(NNetServiceLink*) {
    iDNSServiceStarted = true;
}

void NMain::NetServiceDidNotPublish(NNetServiceLink* service, const QString& errorCode) {
    iDNSServiceStarted = false;
    if (service != nullptr)
        std::fprintf(stderr, "An error occurred with service %s*%s*%s, error code = %s\n",
                     qPrintable(service->Name()), qPrintable(service->Type()), qPrintable(service->Domain()),
                     qPrintable(errorCode));
}

void NMain::NetServiceDidStop(NNetServiceLink* service) {
    iDNSServiceStarted = false;
    // Only a stop made to change the record is followed by publishing again; the quit's stop is for good,
    // and its callback may come during or after the quit.
    if (service == nullptr || iTerminated || service != iDNSService)
        return;
    const QByteArray text = service->ParameterText().left(kMaxTXTString);
    service->SetTXTRecordData(char(text.size()) + text);
    service->Publish();
}
