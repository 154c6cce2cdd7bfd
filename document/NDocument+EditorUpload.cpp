// NDocument: an edited copy of a remote file sent back by the pane's own client (command 23), and the end of
// that command.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/SheetEndLinks.h"
#include "engine/EngineConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "localtools/NExtEditor.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"

#include <QFile>

bool NDocument::SaveBBEditFile(const FSSpec* spec, const char* intoDir, SInt16 mode, NFileBrowser* brws,
                               bool cdDir, const std::string& remoteName) {
    if (spec == nullptr || intoDir == nullptr || brws == nullptr || spec->name.empty())
        return false;
    const QString name = QFile::decodeName(QByteArray::fromStdString(spec->name));
    brws->SetSelectRemoteOn(name);
    // The folder the copy lies in; the root is the folder "/" with no name.
    FSSpec folder;
    folder.vRefNum = spec->vRefNum;
    folder.parent = spec->parent == "/" ? spec->parent : PathParent(spec->parent);
    folder.name = PathLastComponent(spec->parent);
    CFileInfoList list;
    list.Add(new FileInfoClass(&folder, intoDir, static_cast<UInt64>(mode),
                               kCopyHeadNoChecks | (cdDir ? kCopyHeadStay : 0u),
                               static_cast<const UTCDateTime*>(nullptr), nullptr, 0));
    auto* copy =
        new FileInfoClass(spec, remoteName.empty() ? brws->RealFileName(name).Text() : remoteName.c_str(), 0,
                          0, static_cast<const UTCDateTime*>(nullptr), nullptr, 0);
    // A name as the server listed it goes as it is: shown, it would be put into the server's encoding again.
    if (remoteName.empty()) {
        CFStringRef displayed = CFStringCreateWithQString(name);
        copy->cname = CString(displayed);
        CFRelease(displayed);
    }
    list.Add(copy);
    brws->iEditorUploadDir = intoDir;
    // The pane lists the folder again when it shows it, and the copy's name is selected there.
    brws->iNeedRefresh = true;
    return BeginAsyncCommand(kCmdUploadFromEditor, &list, brws);
}

bool NDocument::FinishEditorUpload(NFileBrowser* brws) {
    if (brws->iBBEditSavingFile.name.empty() && brws->iBBEditInfo) {
        const BBEditInfo& record = *brws->iBBEditInfo;
        const FSSpec file = record.file;
        if (SaveBBEditFile(&file, record.remotePath.c_str(), record.transferType, brws, false,
                           record.remoteName)) {
            brws->iBBEditSavingFile = file;
            return true;
        }
        return false;
    }
    if (NExtEditor* editor = NMain::Shared() != nullptr ? NMain::Shared()->ExtEditor() : nullptr)
        editor->SetFileAsSaved(&brws->iBBEditSavingFile);
    brws->iBBEditSavingFile = FSSpec();
    return false;
}

// The copy just sent back opens in the editor again, unless an editor the program started still has it open:
// a second one would open the same file beside it.
void NDocument::AfterEditorUpload(NFileBrowser* brws) {
    if (brws == nullptr || brws->iSavedBBEditFile.name.empty())
        return;
    const NOutsideEditorLink* link = SheetEndLinks::Shared().editor;
    const std::string path = FSSpecPath(brws->iSavedBBEditFile);
    if (link == nullptr || path.empty() ||
        link->IsEditing(QFile::decodeName(QByteArray::fromStdString(path))))
        return;
    EditInBBEdit(&brws->iSavedBBEditFile, brws);
}
