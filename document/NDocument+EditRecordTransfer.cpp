#include "document/NDocument.h"

#include "engine/ftp/CFtpClient.h"
#include "engine/serverinfo/CServerInfo.h"
#include "localtools/BBEditInfo.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"

#include <QStringList>

// A pane opened for a script or a droplet carries its transfer in its edit record; once logged in and in
// its folder the transfer starts, once. The record goes whether it could start or not, so that a later
// folder change of the same pane does not send the files again.
bool NDocument::CarryOutEditRecordTransfer(NFileBrowser* brws) {
    if (brws == nullptr || !brws->iBBEditInfo || !brws->iBBEditInfo->fileList)
        return false;
    const std::unique_ptr<BBEditInfo> record = std::move(brws->iBBEditInfo);
    QStringList items;
    for (const QVariant& item : *record->fileList)
        items << item.toString();
    if (items.isEmpty())
        return false;
    QString here = brws->iRemotePath;
    if (here.isEmpty() && brws->iFtp)
        here = QString::fromUtf8(brws->iFtp->currentDir.Text());
    if (record->transferType == 1) {
        if (!record->server)
            return false;
        const QString folder = QString::fromStdString(FSSpecPath(record->server->local));
        return DownloadFilesFromArray(items, folder, here, brws);
    }
    const QString folder = record->remotePath.empty() ? here : QString::fromStdString(record->remotePath);
    return UploadFiles(items, folder, brws);
}
