// The ends of the document's sheets whose work a neighbour does: quick connect, packing and unpacking
// archives and droplets.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "document/SheetEndLinks.h"
#include "foundation/FoundationConstants.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"

#include <QTimer>

#include <algorithm>

namespace {

template <typename T> const T* Object(const std::shared_ptr<void>& object) {
    return static_cast<const T*>(object.get());
}

bool FitsArchiveJob(const QString& path) {
    const QByteArray bytes = path.toLocal8Bit();
    return !bytes.isEmpty() && bytes.size() <= kArchivePathLimit;
}

} // namespace

void NDocument::QuickConnect(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    const CServerInfo* record = Object<CServerInfo>(context->object1);
    // The connection takes a copy; the sheet's record goes with the context.
    std::shared_ptr<CServerInfo> copy;
    if (returnCode == kAnswerGoOn && record != nullptr && record->addr.Text() != nullptr &&
        *record->addr.Text() != '\0')
        copy = std::make_shared<CServerInfo>(*record);
    bool newTab = context->flag;
    DisposeSheetContext(context.get());
    // The sheet was asked for from the pane in use, whatever side it is on; the preferences' connection pane
    // serves only a window with none in use.
    NFileBrowser* target = nullptr;
    if (copy)
        target = SelectedBrowser() != nullptr ? SelectedBrowser() : GetBrowserForConnectFromAB();
    // A tab connected to a server keeps it: the new connection gets a tab of its own beside it.
    if (target != nullptr && target->Type() == kPaneRemote)
        newTab = true;
    if (target != nullptr && newTab) {
        const QString shortName = document::CStringText(copy->shortname);
        target = CreateNewTab(shortName.isEmpty() ? document::CStringText(copy->name) : shortName,
                              target->iTabs, false);
    }
    if (target == nullptr)
        return;
    target->SetChangeDirAfterLogin(document::CStringText(copy->remote));
    // The connection starts once the sheet has gone, so its window is the one the login questions use.
    QTimer::singleShot(kQuickConnectDelayMs, target,
                       [document = QPointer<NDocument>(this), target = QPointer<NFileBrowser>(target), copy] {
                           if (!document || !target)
                               return;
                           std::vector<ConnectArrayItem> array;
                           array.emplace_back(target.data());
                           array.emplace_back(std::make_unique<CServerInfo>(*copy));
                           array.emplace_back(static_cast<int>(kConnectNew));
                           document->ConnectFtpClient(std::move(array));
                       });
}

void NDocument::PackForZip(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    const PackChoice* choice = Object<PackChoice>(context->object1);
    NZipLink* zip = SheetEndLinks::Shared().zip;
    // The pane's archive object does one job at a time: a new one would take over the running job's list.
    if (returnCode != kAnswerGoOn || brws == nullptr || choice == nullptr || zip == nullptr ||
        !brws->iCurrentDirSpec || brws->iLocalZipInProgress) {
        DisposeSheetContext(context.get());
        return;
    }
    // Each member by its path in the pane's folder: a row of an opened subfolder named by its name alone
    // would put a same-named item of the folder itself into the archive, or nothing. A row inside another
    // chosen row comes with it.
    std::vector<NFileBrowserRow*> rows;
    const std::vector<NFileBrowserRow*> visible = brws->VisibleRows();
    std::vector<int> chosen = brws->SelectedRowIndexes();
    std::sort(chosen.begin(), chosen.end()); // in the pane's order
    for (int index : chosen)
        if (index >= 0 && index < static_cast<int>(visible.size()))
            rows.push_back(visible[static_cast<size_t>(index)]);
    RemoveRedundancePaths(&rows);
    QStringList members;
    for (const NFileBrowserRow* row : rows) {
        const QString name = row->iName == QLatin1String("..") ? QString() : row->RelativePath();
        if (!name.isEmpty() && FitsArchiveJob(name))
            members << name;
    }
    const QString folder = QString::fromStdString(FSSpecPath(*brws->iCurrentDirSpec));
    if (!members.isEmpty() && FitsArchiveJob(folder) && FitsArchiveJob(choice->destination)) {
        QStringList params{choice->level};
        if (choice->type == kArchiveTypeZip && choice->usePassword && !choice->password.isEmpty())
            params << choice->password;
        brws->LockForLocalZip();
        SetStopButton();
        if (!zip->Create(brws, members, folder, choice->type, choice->destination, params)) {
            brws->UnlockForLocalZip();
            SetStopButton();
            if (brws->iZip != nullptr)
                ShowZipFailures(brws);
        }
    }
    DisposeSheetContext(context.get());
}

void NDocument::SaveZip(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    const QString* archive = Object<QString>(context->object1);
    const QStringList* folders = Object<QStringList>(context->object2);
    NZipLink* zip = SheetEndLinks::Shared().zip;
    if (returnCode == kAnswerGoOn && brws != nullptr && !brws->iLocalZipInProgress && archive != nullptr &&
        folders != nullptr && !folders->isEmpty() && zip != nullptr && FitsArchiveJob(*archive) &&
        FitsArchiveJob(folders->front())) {
        brws->LockForLocalZip();
        SetStopButton();
        if (!zip->Unpack(brws, *archive, folders->front(), kArchiveUnpackWhole)) {
            brws->UnlockForLocalZip();
            SetStopButton();
        }
    }
    DisposeSheetContext(context.get());
}

void NDocument::SaveDroplet(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    const QString* path = Object<QString>(context->object1);
    NDropletLink* droplet = SheetEndLinks::Shared().droplet;
    QString error;
    if (returnCode == kAnswerGoOn && brws != nullptr && path != nullptr && !path->isEmpty() &&
        droplet != nullptr && !droplet->MakeDroplet(brws, *path, &error))
        NQuestion::ShowSheet(error, kQuestionOK, 0, Window());
    DisposeSheetContext(context.get());
}
