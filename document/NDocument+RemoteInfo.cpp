// What a Get Info window asks of a remote pane: folder sizes, permissions by mode or by masks, owner and
// group. Each checks that the pane can take the command, records who asked, and starts the command; a start
// the client refuses takes back everything that was recorded for it.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"

#include <utility>
#include <vector>

namespace {

// The client reads bit 4 of the head entry's attributes (0x10) as "into the folders".
constexpr uint32_t kPermissionRecursive = 0x10;

bool PaneTakesCommand(const NFileBrowser* brws) {
    return brws != nullptr && brws->Type() == kPaneRemote && brws->iAsyncCommand == kCmdIdle &&
           brws->iFtp != nullptr;
}

QString Counting() {
    return LoadLocalized(QStringLiteral("CalcIndicator"));
}

// Starts a permission or owner change for the requester; a refused start takes back what was recorded.
bool StartChange(NDocument* document, NGetInfoWindow* requester, int kind, const void* param, bool refresh,
                 NFileBrowser* brws) {
    const bool neededRefresh = brws->iNeedRefresh;
    const QSet<QString> stored = brws->iStoredSelection;
    // Listed by the pane, a window that closes mid-command takes itself out of iInfoPerm.
    const QPointer<NFileBrowser> listedBy = requester ? requester->GetInfoPane() : nullptr;
    if (requester)
        brws->RegisterForGetInfo(requester);
    brws->iInfoPerm = requester;
    brws->iNeedRefresh = refresh;
    brws->SaveSelectionInternally();
    if (document->BeginAsyncCommand(kind, param, brws))
        return true;
    brws->iInfoPerm = nullptr;
    if (requester && listedBy != brws) {
        brws->UnregisterForGetInfo(requester);
        if (listedBy)
            listedBy->RegisterForGetInfo(requester);
    }
    brws->iNeedRefresh = neededRefresh;
    brws->iStoredSelection = stored;
    return false;
}

// An owner or group goes into the command line as one word: "-" alone leaves it as it is; a name with a space
// or a control character, or one that reads as an option, would tell the server something else.
bool OneWordName(const QString& name) {
    if (name == QLatin1String("-"))
        return true;
    if (name.isEmpty() || name.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : name)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    return true;
}

} // namespace

bool NDocument::CalcMultiDirSize(QObject* requester, const CFileInfoList* dir, NFileBrowser* brws) {
    if (!PaneTakesCommand(brws) || dir == nullptr || dir->GetCount() == 0 || brws->CounterListSize() > 0)
        return false;
    brws->CreateCounterList();
    std::vector<std::pair<QString, QString>> shown; // each row's size text before the count
    CFileInfoList folders(*dir);
    FileInfoClass* entry = nullptr;
    int position = 0;
    while (folders.GetNext(&entry, &position)) {
        NCounterItem item;
        item.iName = QString::fromUtf8(entry->name.Text() ? entry->name.Text() : "");
        item.iDisplayedName = document::CStringText(entry->cname);
        if (item.iDisplayedName.isEmpty())
            item.iDisplayedName = item.iName;
        item.iGetInfo = requester;
        const NFileBrowserRow* row = brws->GetRowNamed(item.iDisplayedName);
        shown.emplace_back(item.iDisplayedName, row ? row->iSize : QString());
        brws->ChangeSizeItem(item.iDisplayedName, Counting(), false);
        brws->AddCounterListItem(std::move(item));
    }
    const XString first = brws->RealFileName(brws->CounterListItem(0)->iName);
    if (BeginAsyncCommand(kCmdFolderSize, &first, brws))
        return true;
    // Nothing counts these: the rows get their size texts back and later requests are not refused.
    for (const auto& [name, text] : shown)
        brws->ChangeSizeItem(name, text, false);
    brws->DisposeCounterList();
    return false;
}

bool NDocument::CalcOneDirSize(QObject* requester, const QString& dir, const QString& name,
                               NFileBrowser* brws) {
    if (dir.isEmpty())
        return false;
    CFileInfoList one;
    auto* entry = new FileInfoClass(dir.toUtf8().constData(), 0, kAttribFolder,
                                    static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    CFStringRef displayed = CFStringCreateWithQString(name);
    entry->cname = CString(displayed);
    CFRelease(displayed);
    one.Add(entry);
    return CalcMultiDirSize(requester, &one, brws);
}

uint32_t NDocument::PermissionMaskWord(uint16_t chmodSet, uint16_t chmodClear) {
    // The client keeps (mode | upper) & lower, as the permission grid gives its masks: the clear mask is the
    // bits kept, not the bits taken away. Turned over, it would keep only the bits meant to go.
    return uint32_t(chmodSet) << 16 | chmodClear;
}

bool NDocument::ChangeRemPerm(NGetInfoWindow* requester, const CFileInfoList* dir, uint16_t chmodSet,
                              uint16_t chmodClear, bool recurse, NFileBrowser* brws) {
    if (!PaneTakesCommand(brws) || dir == nullptr || brws->iInfoPerm != nullptr)
        return false;
    // The head goes in front of a copy: the caller's list stays as it was, whatever happens.
    CFileInfoList items(*dir);
    auto* head = new FileInfoClass("", 0, recurse ? kPermissionRecursive : 0,
                                   static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    head->size = PermissionMaskWord(chmodSet, chmodClear);
    items.AddHead(head);
    return StartChange(this, requester, kCmdDefaultPermissions, &items, true, brws);
}

bool NDocument::ChangeRemPerm(NGetInfoWindow* requester, const QString& dir, const QString& chmod,
                              bool recurse, NFileBrowser* brws) {
    if (!PaneTakesCommand(brws) || dir.isEmpty() || brws->iInfoPerm != nullptr)
        return false;
    const XString folder = brws->RealFileName(dir);
    const XString mode(chmod.toUtf8().constData());
    const XString recursion(recurse ? "Y" : "N");
    const SCommandStrings block{&folder, &mode, &recursion};
    return StartChange(this, requester, kCmdSetPermissions, &block, recurse, brws);
}

bool NDocument::ChangeUserGroup(NGetInfoWindow* requester, const QString& dir, const QString& owner,
                                const QString& group, bool recurse, NFileBrowser* brws) {
    if (!PaneTakesCommand(brws) || dir.isEmpty() || brws->iInfoPerm != nullptr || !OneWordName(owner) ||
        !OneWordName(group))
        return false;
    const XString folder = brws->RealFileName(dir);
    const XString flagAndOwner = XStringConcat(recurse ? "Y" : "N", brws->RealFileName(owner));
    const XString groupText = brws->RealFileName(group);
    const SCommandStrings block{&folder, &flagAndOwner, &groupText};
    return StartChange(this, requester, kCmdSetOwner, &block, recurse, brws);
}
