#include "window/NExtEditorPanes.h"

#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NPrefs.h"
#include "localtools/CTempEditFile.h"
#include "localtools/NExtEditor.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

bool NExtEditorPanes::NewFile(NFileBrowser* pane, const QString& name) {
    const std::string component = QFile::encodeName(name).toStdString();
    const NPrefs* prefs = NPrefs::Shared();
    if (pane == nullptr || iEditor == nullptr || prefs == nullptr ||
        !CTempEditFile::IsOneComponent(component))
        return false;
    const std::string folder = QFile::encodeName(pane->CurrentPathString()).toStdString();
    FSSpec spec;
    std::unique_ptr<BBEditInfo> record;
    if (pane->Type() == kPaneLocal) {
        if (FSMakeFSSpec(folder.c_str(), component.c_str(), &spec) != noErr)
            return false;
        // Never over a file of the user's that bears the name already.
        const int fd = open(FSSpecPath(spec).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        close(fd);
        record = std::make_unique<BBEditInfo>(&spec, nullptr, "", FSSpecPath(spec).c_str(), 0);
    } else if (pane->Type() == kPaneRemote && pane->iConnectInfo) {
        if (!CTempEditFile::CreateTempEditFile(component, &spec))
            return false;
        const std::string url = BBEditInfo::RemoteDisplayPath(*pane->iConnectInfo, folder, component);
        record = std::make_unique<BBEditInfo>(&spec, pane->iConnectInfo.get(), folder.c_str(), url.c_str(),
                                              static_cast<SInt16>(NDocument::TransferType()));
    } else {
        return false;
    }
    return iEditor->Edit(std::move(record), prefs->Editor());
}
