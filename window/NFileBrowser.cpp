#include "window/NFileBrowser.h"

#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/files/TextConversion.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NamedImages.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "platform/text/TextEncodings.h"
#include "window/ITPathbar.h"
#include "window/NBackFwd.h"
#include "window/NBrowserView.h"
#include "window/NMain.h"
#include "window/NPreviewPanel.h"
#include "window/NQLPreview.h"
#include "window/NScroller.h"
#include "window/NTabs.h"
#include "window/NZIP.h"
#include "window/WndController.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace {

std::atomic<uint32_t> gNextBrowserId{1};

constexpr std::chrono::milliseconds kDragPopupDelay{1000};
const QString kShowDragPopup = QStringLiteral("ShowPopup");

void DisposeConverter(TECObjectRef* converter) {
    if (*converter)
        TECDisposeConverter(*converter);
    *converter = nullptr;
}

// A local entry's path as text. Bytes that are no UTF-8 come back from text as other bytes, naming another
// file: such an entry has no path here, and whatever would act on it refuses instead.
QString EntryPath(const FileInfoClass* entry) {
    if (entry == nullptr || entry->spec == nullptr)
        return {};
    const std::string bytes = FSSpecPath(*entry->spec);
    const QString text = QString::fromStdString(bytes);
    return text.toStdString() == bytes ? text : QString();
}

} // namespace

QPointer<NFileBrowser> NFileBrowser::PromiseDragSourcePane;
QPointer<NFileBrowser> NFileBrowser::CopyPasteSourcePane;
QString NFileBrowser::CopySourcePath;

NFileBrowser::NFileBrowser()
    : iBrowserId(gNextBrowserId++), iSCEvents(std::make_unique<SCEvents>()),
      iFtp(std::make_unique<CFtpClient>()), iConnectInfo(std::make_unique<CServerInfo>()),
      iTrace(std::make_unique<NTrace>()) {
    iLocalCounter.reset(NewLocalCounter());
    iLocalCopier.reset(NewLocalCopier());
    iSCEvents->SetIgnoreEventsFromSubDirs(false);
    iSCEvents->SetDelegate(this);
    // The time-based unique string alone repeats for panes made within one microsecond; the pane number
    // keeps two panes from sharing one port.
    iPortName = NAppHelp::CreateUniqueString(QString::fromLatin1(kPortPrefixBrowser) +
                                             QString::number(iBrowserId) + QLatin1Char('-'));
    iOwnZip = std::make_unique<NZIP>();
    iOwnZip->InitWithBrowser(this);
    iZip = iOwnZip.get();
    if (NPreviewTaskLink* previews = NMain::Shared()->iPreviewTasks)
        iFtpPV = previews->NewTask();
}

void NFileBrowser::SetDelegate(NFileBrowserDelegate* delegate) {
    iDelegate = delegate;
    if (iOwnZip)
        iOwnZip->SetDelegate(delegate);
    if (iFtpPV)
        iFtpPV->SetDelegate(delegate != nullptr ? delegate->PreviewTaskDelegate() : nullptr);
}

NFileBrowser::~NFileBrowser() {
    // A drag over a pane that goes must not leave its hint showing on the window.
    if (iDragInProgress)
        SetDragging(false);
    // A pane closed before its document: the document and the other panes must not keep its address.
    if (iDelegate)
        iDelegate->RemoveBrowser(this);
    ReleaseTimersAndThreads();
    CloseGetInfoWindows();
    if (PromiseDragSourcePane == this)
        PromiseDragSourcePane = nullptr;
    if (CopyPasteSourcePane == this) {
        CopyPasteSourcePane = nullptr;
        // Copied rows of a pane that is gone can no longer be pasted: the clipboard must not offer them.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
            QClipboard* clipboard = QGuiApplication::clipboard();
            const QMimeData* data = clipboard->mimeData();
            if (data != nullptr && data->hasFormat(QString::fromLatin1(kPromiseDraggingType)))
                clipboard->clear();
        }
    }
    RemoveZipTempFile();
    // The copies fetched for the previews are of no use once the pane is gone.
    RemoveOffline();
    iSCEvents->SetDelegate(nullptr);
    iSCEvents->StopWatchingPaths();
    iWaitingForList.clear();
    DisposeConverter(&iRemoteLocalFNConv);
    DisposeConverter(&iLocalRemoteFNConv);
}

void NFileBrowser::SetType(int kind) {
    const int oldKind = iType;
    if (kind != oldKind) {
        RemoveOffline();
        iSCEvents->StopWatchingPaths();
        if (kind == kPaneLocal) {
            const QFileInfo shown(iCurrentPathString);
            // A whole-tree watch of "/" would take a watch per folder of the disk: the root alone.
            iSCEvents->StartWatchingPaths(
                {shown.isDir() && !iCurrentPathString.isEmpty() ? iCurrentPathString : QStringLiteral("/")});
        }
    }
    iWaitingForList.clear();
    if (iBackFwd)
        iBackFwd->Clear();
    if (oldKind == kPaneRemote && iDelegate != nullptr)
        iDelegate->StopPVInProgress(this);
    if (kind != oldKind)
        DelayedPerform::CancelPrevious(this);
    iType = kind;
    WatchLoadedFolders(); // rows left open while the pane was of another kind are heard again
    NotifyButtons();
    if (kind != kPaneLocal) {
        iLocalCopyInProgress = false;
        CanFavor(iConnectInfo && iConnectInfo->GetABObject() != nullptr);
    } else {
        iAsyncCommand = 0;
    }
    pMiniTitle.clear();
    pProgress = 0;
    if (iTabs)
        iTabs->SetBusyTab(false, this);
    if (iStatus)
        iStatus->clear();
    if (iMessagePort == nullptr && (kind == 1 || kind == 2 || kind == 4))
        CreateMessagePort();
}

void NFileBrowser::BackFwdAction(int /*code*/, const std::shared_ptr<NBackFwdObject>& entry) {
    if (entry == nullptr || iDelegate == nullptr)
        return;
    if (iType == kPaneRemote) {
        // A pane busy with another command refuses the change: the history points at what is shown.
        if (!iDelegate->SwitchToVisitedRemoteFolder(entry->pPath, this) && iBackFwd)
            iBackFwd->ReturnTo(iRemotePath);
        return;
    }
    if (iType != kPaneLocal)
        return;
    const QStringList parts = entry->pPath.split(QLatin1String(kBackFwdArchiveMarker));
    if (parts.size() > 1) {
        // A folder inside an archive: the archive and the path in it. One whose folder's own name holds
        // the marker is not gone into; the history points at what is still shown.
        if ((parts.size() != 2 || !ShowArchiveLocation(parts[0], parts[1])) && iBackFwd)
            iBackFwd->ReturnTo(iCurrentPathString);
        return;
    }
    // The listing may update the history's own entry: what to restore is taken first.
    const auto shown = NBackFwdObject::ObjectWithObject(*entry);
    if (!shown->pPath.isEmpty() && !QFileInfo(shown->pPath).isDir()) {
        // Gone since it was visited: listing it would show an empty folder. The pane stays where it is,
        // and the history forgets the folder and points at what is shown again.
        if (iBackFwd) {
            iBackFwd->ReturnTo(iCurrentPathString);
            iBackFwd->SetFolderAsNotValid(shown->pPath);
        }
        return;
    }
    iDelegate->RefreshBrowserAndCombo(this, shown->pPath);
    if (shown->pExpanded)
        RestoreExpandedItems(*shown->pExpanded);
    SetScrollPosition(shown->iSPoint);
}

void NFileBrowser::SetupBrowser(QTreeView* view, const QFont* font, NFileBrowserDelegate* delegate,
                                bool editable) {
    NBrowser::SetupBrowser(view, font, nullptr, editable);
    SetDelegate(delegate);
    iChangeDirAfterLogin.clear();
    if (iType == 1 || iType == 2 || iType == 4) {
        CreateMessagePort();
        SetCopierPortName(iLocalCopier.get(), iPortName);
    }
    AcceptDrops();
}

bool NFileBrowser::BecomeFirstResponder() {
    StopEditTimer();
    if (iDelegate != nullptr && (iType == kPaneRemote || iType == kPaneLocal)) {
        iDelegate->BecomeFirstResponder(this);
        iDelegate->SetStopButton();
    }
    return true;
}

void NFileBrowser::ResignFirstResponder() {
    if (iDelegate != nullptr)
        iDelegate->ResignFirstResponder(this);
    // A window that only goes to the background, or a menu over it, leaves its list the focus it had.
    const bool focusStays = Browser() != nullptr && Browser()->window()->focusWidget() == Browser();
    if (iDelegate != nullptr && iType == kPaneRemote && !focusStays)
        iDelegate->StopPVInProgress(this);
    StopEditTimer();
}

void NFileBrowser::CopySelectedItems() {
    if (iDelegate != nullptr)
        iDelegate->UpDownCopy(this);
}

void NFileBrowser::ForceFolderUp() {
    StopEditTimer();
    if (iDelegate != nullptr && iUp && iUp->isEnabled())
        iDelegate->GoFolderUp(true);
}

void NFileBrowser::LockForLocal() {
    SetLocalCopyInProgress(true);
}

void NFileBrowser::UnlockForLocal() {
    SetLocalCopyInProgress(false);
}

void NFileBrowser::SetLocalCopyInProgress(bool busy) {
    iLocalCopyInProgress = busy;
    if (iAB)
        iAB->setEnabled(!busy);
    NotifyButtons();
}

void NFileBrowser::LockForLocalZip() {
    iLocalZipInProgress = true;
    Lock();
    NotifyButtons();
}

void NFileBrowser::UnlockForLocalZip() {
    iLocalZipInProgress = false;
    Unlock();
    NotifyButtons();
}

void NFileBrowser::NotifyButtons() {
    if (iDelegate && iDelegate->WC())
        iDelegate->WC()->NotifyButtonsChanged();
}

void NFileBrowser::SetStatusControls(QLabel* status, QLabel* placard) {
    iStatus = status;
    iPlacard = placard;
}

void NFileBrowser::SetPlacardSize(int size) {
    if (size == iCurrentPlacardSize || iType >= kPaneRemoteFound)
        return;
    // The scroller beside the placard gives up or takes back the room.
    if (NScroller* scroller = NScroller::Holding(iPlacard))
        scroller->SetPlacardSize(size);
    iCurrentPlacardSize = size;
}

void NFileBrowser::SetFileIntoOffline(const QString& fileName, const QString& localCopy,
                                      const QString& stamp) {
    iOfflineInfo.insert(OfflineKey(fileName), localCopy);
    iOfflineStamps.insert(OfflineKey(fileName), stamp);
}

void NFileBrowser::RemoveFile(const QString& fileName) {
    iOfflineInfo.remove(OfflineKey(fileName));
    iOfflineStamps.remove(OfflineKey(fileName));
}

QString NFileBrowser::FileExistsInOffline(const QString& fileName) const {
    const QString copy = iOfflineInfo.value(OfflineKey(fileName));
    return !copy.isEmpty() && QFileInfo::exists(copy) ? copy : QString();
}

void NFileBrowser::RemoveOffline() {
    // Each copy sits in a folder made for it. A path that is not absolute names a folder relative to
    // wherever the program runs (an empty one, that very folder); the root, the home folder, the temporary
    // folder, the program's own folder and the folders holding them are never made for a copy: whatever
    // was recorded, those stay.
    QStringList kept;
    for (const QString& folder : {QDir::homePath(), QDir::tempPath(), QDir::currentPath()})
        if (const QString real = QFileInfo(folder).canonicalFilePath(); !real.isEmpty())
            kept << real;
    for (const QString& copy : std::as_const(iOfflineInfo)) {
        if (!QDir::isAbsolutePath(copy))
            continue;
        QDir folder = QFileInfo(copy).absoluteDir();
        const QString real = folder.canonicalPath();
        if (real.isEmpty() || folder.isRoot() || real == QLatin1String("/") ||
            std::any_of(kept.begin(), kept.end(), [&](const QString& keep) {
                return keep == real || keep.startsWith(real + QLatin1Char('/'));
            }))
            continue;
        folder.removeRecursively();
    }
    iOfflineInfo.clear();
    iOfflineStamps.clear();
}

void NFileBrowser::SetDragging(bool dragging) {
    if (dragging == iDragInProgress)
        return;
    if (dragging) {
        DelayedPerform::Perform(
            this, kShowDragPopup,
            [this] {
                if (iDelegate && iDelegate->WC())
                    iDelegate->WC()->ShowPopup(true);
            },
            kDragPopupDelay);
    } else {
        // A drag shorter than the delay must not leave its hint showing after it.
        DelayedPerform::CancelPrevious(this, kShowDragPopup);
        if (iDelegate && iDelegate->WC())
            iDelegate->WC()->ShowPopup(false);
    }
    iDragInProgress = dragging;
}

NGetInfoWindow::~NGetInfoWindow() {
    if (iGetInfoPane)
        iGetInfoPane->UnregisterForGetInfo(this);
}

void NFileBrowser::RegisterForGetInfo(NGetInfoWindow* window) {
    if (window == nullptr)
        return;
    // A window shows one pane's items: listed by another pane before, it leaves that list.
    if (window->iGetInfoPane && window->iGetInfoPane != this)
        window->iGetInfoPane->UnregisterForGetInfo(window);
    window->iGetInfoPane = this;
    if (std::find(iGetInfoWindows.begin(), iGetInfoWindows.end(), window) == iGetInfoWindows.end())
        iGetInfoWindows.push_back(window);
}

void NFileBrowser::UnregisterForGetInfo(NGetInfoWindow* window) {
    std::erase(iGetInfoWindows, window);
    if (window != nullptr && window->iGetInfoPane == this)
        window->iGetInfoPane = nullptr;
    if (iInfoPerm == window)
        iInfoPerm = nullptr;
}

void NFileBrowser::CloseGetInfoWindows() {
    // A window that closes unregisters itself, and may take other windows of this pane with it: each is
    // taken off the live list before it closes, so a window already gone is never reached.
    iInfoPerm = nullptr;
    while (!iGetInfoWindows.empty()) {
        NGetInfoWindow* window = iGetInfoWindows.front();
        UnregisterForGetInfo(window);
        window->CloseGetInfo();
    }
}

QString NFileBrowser::OfflineKey(const QString& fileName) const {
    return iRemotePath.endsWith('/') ? iRemotePath + fileName : iRemotePath + '/' + fileName;
}

QString NFileBrowser::GetSelectedFile() const {
    const NFileBrowserRow* row = SelectedRow();
    const QString path = row ? EntryPath(row->ItemID()) : QString();
    if (path.isEmpty() && row && row->ItemID() && row->ItemID()->spec)
        qWarning(
            "The selected item's path %s is no UTF-8 text: it is not handed on",
            QByteArray::fromStdString(FSSpecPath(*row->ItemID()->spec)).toPercentEncoding("/").constData());
    return path;
}

QString NFileBrowser::GetURL(const QMimeData* data) {
    if (data == nullptr)
        return QString();
    if (data->hasUrls() && !data->urls().isEmpty())
        return data->urls().first().toString();
    if (data->hasText())
        return data->text();
    return QString();
}

void NFileBrowser::FillOpenWithMenu(QMenu* menu, const QString& file) {
    menu->clear();
    iOpenWithFile = file.isEmpty() ? GetSelectedFile() : file;
    iFileOpeners.clear();
    iDefaultOpener = DesktopApp();
    const bool single = iOpenWithFile.isEmpty() || iOpenWithFile.endsWith(QLatin1String(".desktop"));
    if (!single)
        iFileOpeners = OpenWith::ApplicationsFor(iOpenWithFile, &iDefaultOpener);
    // A "&" of an application's name is part of the name, not a keyboard shortcut of the menu.
    const auto title = [](QString name) { return name.replace(QLatin1Char('&'), QLatin1String("&&")); };
    QAction* first = menu->addAction(iDefaultOpener.id.isEmpty() ? QStringLiteral("Default Application")
                                                                 : title(iDefaultOpener.name));
    first->setData(-1);
    QObject::connect(first, &QAction::triggered, this, [this, first] { OpenWithApplication(first); });
    if (iFileOpeners.empty())
        return;
    menu->addSeparator();
    for (size_t i = 0; i < iFileOpeners.size(); ++i) {
        QAction* item = menu->addAction(QIcon::fromTheme(iFileOpeners[i].icon), title(iFileOpeners[i].name));
        item->setData(static_cast<int>(i));
        QObject::connect(item, &QAction::triggered, this, [this, item] { OpenWithApplication(item); });
    }
}

bool NFileBrowser::OpenWithApplication(const QAction* item) {
    if (item == nullptr || iOpenWithFile.isEmpty())
        return false;
    const int index = item->data().toInt();
    if (index >= 0 && index < static_cast<int>(iFileOpeners.size()))
        return OpenWith::Launch(iFileOpeners[static_cast<size_t>(index)], iOpenWithFile);
    // The default application is Open by another road: the delegate asks before a program runs.
    if (iDelegate != nullptr && iDelegate->OpenLocalFiles({iOpenWithFile}))
        return true;
    if (!iDefaultOpener.id.isEmpty())
        return OpenWith::Launch(iDefaultOpener, iOpenWithFile);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(iOpenWithFile));
}

void NFileBrowser::CheckParents() {
    if (iBrowserTab != nullptr && iBrowserTab->iPath != nullptr && iType == kPaneLocal)
        iBrowserTab->iPath->UpdateUrlPath();
}

void NFileBrowser::PathWatcherEventOccurred(SCEvents*, const SCEvent& event) {
    if (event.eventFlags & kSCEventRootChanged)
        CheckParents();
    // The shown folder moved or deleted lost its watch; when it is back under its name before the pane
    // heard of it, nothing would tell the pane of its changes any more unless it is watched again.
    if ((event.eventFlags & kSCEventRootChanged) && iSCEvents->IsWatchingPaths() &&
        !iSCEvents->WatchedFolders().contains(event.eventPath) && QFileInfo(event.eventPath).isDir()) {
        const QStringList shown = iSCEvents->WatchedPaths();
        iSCEvents->StopWatchingPaths();
        iSCEvents->StartWatchingPaths(shown);
    }
    // An open folder that moved away or was deleted lost its watch; one back under its name (moved back,
    // made again) while its row stays open needs a new one, or its changes would go unheard.
    WatchLoadedFolders();
    if (!(event.eventFlags & (kSCEventItemCreated | kSCEventItemRemoved | kSCEventItemRenamed |
                              kSCEventItemModified | kSCEventMustScanSubDirs)))
        return;
    // Merging rows under a name being typed in place would take its editor away with the name unfinished:
    // the folder is merged once the edit ends.
    if (iEditing || iFolderFill) {
        if (!iMergesAfterEdit.contains(event.eventPath))
            iMergesAfterEdit << event.eventPath;
        return;
    }
    MergeWatchedFolder(event.eventPath);
}

void NFileBrowser::StartFolderFill(std::unique_ptr<QObject> filler) {
    iFolderFill = std::move(filler);
}

void NFileBrowser::EndFolderFill(QObject* filler) {
    if (filler == nullptr || iFolderFill.get() != filler)
        return;
    // Called from the filler's own work: it goes once that has returned.
    iFolderFill.release()->deleteLater();
    if (!iEditing)
        MergeHeldBackFolders();
}

void NFileBrowser::MergeHeldBackFolders() {
    const QStringList folders = std::exchange(iMergesAfterEdit, {});
    for (const QString& folder : folders)
        MergeWatchedFolder(folder);
}

void NFileBrowser::RowExpanded(NFileBrowserRow*) {
    WatchLoadedFolders();
    PlacardNeedsUpdate();
}

void NFileBrowser::RowCollapsed(NFileBrowserRow* row) {
    // A folder closed before its turn came needs no listing any more.
    if (row != nullptr) {
        const QString path = row->RelativePath();
        std::erase_if(iWaitingForList,
                      [&path](const QString& waiting) { return SubforderWithoutPrefix(waiting) == path; });
    }
    WatchLoadedFolders();
    PlacardNeedsUpdate();
}

bool NFileBrowser::ChildrenHeldBack(const NFileBrowserRow* row) const {
    return iDragInProgress && row != nullptr && !row->ChildrenLoaded() &&
           !(QApplication::keyboardModifiers() & Qt::ControlModifier);
}

void NFileBrowser::RowsReloaded() {
    WatchLoadedFolders();
    PlacardNeedsUpdate();
}

void NFileBrowser::SelectionChanged() {
    PlacardNeedsUpdate();
    // Only the pane in use drives the previews, whoever changed its selection; a listing that selects its
    // rows one by one, or a selection dragged over many rows, fills them once.
    if (iPreviewPending || Browser() == nullptr)
        return;
    iPreviewPending = true;
    QTimer::singleShot(0, this, [this] {
        iPreviewPending = false;
        if (iDelegate != nullptr && iDelegate->IsPaneInUse(this))
            FillPreviewInfo();
    });
}

void NFileBrowser::FillPreviewInfo() {
    if (iDelegate == nullptr)
        return;
    const std::vector<NFileBrowserRow*> rows = SelectedRows();
    if (rows.size() != 1)
        iDelegate->FillPreviewLocalInfo(nullptr, this);
    else if (iType == kPaneRemote)
        iDelegate->FillPreviewRemoteInfo(rows.front(), this);
    else
        iDelegate->FillPreviewLocalInfo(rows.front(), this);
    // The one preview panel of the program follows the pane in use of the window that controls it, not
    // that of every window.
    NQLPreview* preview = NQLPreview::Shared();
    if (preview == nullptr)
        return;
    if (NPreviewPanel::SharedPreviewPanelExists())
        if (const WndController* controller = NPreviewPanel::SharedPreviewPanel()->Controller();
            controller != nullptr && controller != iDelegate->WC())
            return;
    if (iType != kPaneRemote) {
        preview->SelectionDidChanged(this);
        return;
    }
    // A remote file is shown from its offline copy; one without a copy is fetched for the panel, which shows
    // it once it arrived. A pane busy with a command fetches nothing: the row stays as it was shown.
    if (rows.empty() || !NQLPreview::PanelIsShown())
        return;
    if (const QString copy = FileExistsInOffline(rows.front()->RelativePath()); !copy.isEmpty()) {
        preview->PreviewNextforPath(copy);
    } else if (!IsLocked() && iAsyncCommand == kCmdIdle) {
        iActionAfterBBE = kAfterFetchPreview;
        iDelegate->EditWithBBEdit(false, this);
    }
}

void NFileBrowser::PlacardNeedsUpdate() {
    // A selection dragged over many rows, or a listing selecting its rows one by one, sums them up once.
    if (iPlacardPending)
        return;
    iPlacardPending = true;
    QTimer::singleShot(0, this, [this] {
        iPlacardPending = false;
        SetPlacardInfo();
    });
}

void NFileBrowser::WatchLoadedFolders() {
    // Changes below a loaded folder matter to the pane, so that folder is watched too; a folder whose rows
    // went or are hidden is not, so the watches stay as many as the folders shown.
    if (iType != kPaneLocal || !iSCEvents->IsWatchingPaths())
        return;
    QSet<QString> wanted;
    std::vector<NFileBrowserRow*> rows;
    for (const auto& top : iNodes)
        rows.push_back(top.get());
    while (!rows.empty()) {
        NFileBrowserRow* row = rows.back();
        rows.pop_back();
        const auto* children = row->iExpanded ? row->LoadedChildren() : nullptr;
        if (children == nullptr)
            continue;
        const QString path = EntryPath(row->ItemID());
        if (!path.isEmpty())
            wanted.insert(path);
        rows.insert(rows.end(), children->begin(), children->end());
    }
    const QStringList watched = iSCEvents->WatchedFolders();
    for (const QString& folder : watched)
        if (!wanted.contains(folder))
            iSCEvents->UnwatchSubFolder(folder); // the shown folder itself stays
    for (const QString& folder : std::as_const(wanted))
        if (!watched.contains(folder))
            iSCEvents->WatchSubFolder(folder);
}

void NFileBrowser::CreateMessagePort() {
    if (iMessagePort != nullptr)
        return;
    CFStringRef name = CFStringCreateWithQString(iPortName);
    iMessagePort = CreateLocalMessagePort(this, name, &NFileBrowser::BrowserPortCallback);
    CFRelease(name);
}

CFDataRef NFileBrowser::BrowserPortCallback(CFMessagePortRef, SInt32 msgid, CFDataRef data, void* info) {
    auto* pane = static_cast<NFileBrowser*>(GetPortOwner(info));
    if (pane == nullptr || pane->iMessagePort == nullptr || pane->iDelegate == nullptr)
        return nullptr;
    pane->iDelegate->MainThreadResponseHandler(msgid, data, pane);
    return nullptr;
}

void NFileBrowser::Lock() {
    iLocked = true;
    if (iTabs)
        iTabs->SetBusyTab(true, this);
    if (iPathSelector)
        iPathSelector->setEnabled(false);
    const bool kept = iButtonsEnabled;
    ButtonsEnable(false);
    iButtonsEnabled = kept;
}

void NFileBrowser::Unlock() {
    iLocked = false;
    if (!iWaitingForList.empty()) {
        const QString next = iWaitingForList.front();
        iWaitingForList.pop_front();
        ListingRequest(next);
        if (iLocked)
            return; // the request runs: the pane stays busy until it ends
    }
    if (iTabs)
        iTabs->SetBusyTab(false, this);
    if (iPathSelector)
        iPathSelector->setEnabled(true);
    if (iButtonsEnabled)
        ButtonsEnable(true);
}

void NFileBrowser::ButtonsEnable(bool enable) {
    if (iUp)
        iUp->setEnabled(enable && iCanGoUp);
    NotifyPaneState();
    if (iFavor)
        iFavor->setEnabled(enable && iCanFavor);
    NotifyButtons();
    if (iFilter)
        iFilter->setEnabled(enable);
    if (iAB)
        iAB->setEnabled(enable);
    if (iDrive)
        iDrive->setEnabled(enable);
    if (iBackFwd)
        iBackFwd->SetEnabled(enable);
    iButtonsEnabled = enable;
}

void NFileBrowser::CanGoUp(bool enable) {
    iCanGoUp = enable;
    if (!iLocked && iUp)
        iUp->setEnabled(enable);
    NotifyPaneState();
}

void NFileBrowser::NotifyPaneState() {
    if (iDelegate != nullptr)
        iDelegate->PaneStateChanged(this);
}

void NFileBrowser::CanFavor(bool enable) {
    iCanFavor = enable;
    if (!iLocked && iFavor)
        iFavor->setEnabled(enable);
}

void NFileBrowser::SetTransferIcon(const QString& imageName) {
    if (iBrowserTab)
        iBrowserTab->SetTransferIcon(imageName,
                                     imageName.isEmpty() ? QIcon() : NamedImages::ImageNamed(imageName));
}

void NFileBrowser::RememberTransferIcon() {
    pTransImage = iBrowserTab ? iBrowserTab->TransferIconName() : QString();
}

void NFileBrowser::SetAbortMode(const char* statusKey) {
    ClearTimeStrings();
    if (iStatus)
        iStatus->setText(LoadLocalized(QString::fromLatin1(statusKey)));
    if (iBrowserTab)
        iBrowserTab->SetProgressValue(-1);
    SetTransferIcon(QString::fromLatin1(kImagePause));
}

void NFileBrowser::ClearTimeStrings() {
    for (QLabel* field : {iRateStat.data(), iTimeStat.data(), iLeftStat.data()})
        if (field)
            field->clear();
}

void NFileBrowser::InitConverters() {
    if (!iConnectInfo)
        return;
    DisposeConverter(&iLocalRemoteFNConv);
    DisposeConverter(&iRemoteLocalFNConv);
    const TextEncoding server = iConnectInfo->unicode;
    if (TECCreateConverter(&iLocalRemoteFNConv, kTextEncodingUnicodeDefault, server) != noErr)
        iLocalRemoteFNConv = nullptr;
    if (TECCreateConverter(&iRemoteLocalFNConv, server, kTextEncodingUnicodeDefault) != noErr)
        iRemoteLocalFNConv = nullptr;
}

XString NFileBrowser::RealFileName(const QString& name) const {
    const QByteArray utf8 = name.toUtf8();
    if (iLocalRemoteFNConv != nullptr) {
        // Room for the widest encodings: four bytes for each UTF-16 unit, and the terminator.
        std::string buffer(static_cast<std::size_t>(name.size()) * 4 + 1, '\0');
        CFStringRef text = CFStringCreateWithQString(name);
        const bool converted =
            CFStringToCString(text, buffer.data(), static_cast<UInt32>(buffer.size()), iLocalRemoteFNConv);
        CFRelease(text);
        if (converted)
            return XString(buffer.c_str());
    }
    return XString(utf8.constData());
}

QString NFileBrowser::GetDriveLetterFromRemotePath() const {
    if (iRemotePath.size() < 2 || !iRemotePath.at(0).isLetter())
        return QString();
    return iRemotePath.left(1).toUpper();
}

void NFileBrowser::ReleaseTimersAndThreads() {
    // A fill's threads read the pane and its listing.
    iFolderFill.reset();
    DelayedPerform::CancelPrevious(this);
    delete iNoopTimer;
    iNoopTimer = nullptr;
    iFtp.reset();
    iLocalCounter.reset();
    iLocalCopier.reset();
    iPM = nullptr;
    InvalidateLocalMessagePort(&iMessagePort);
    iAsyncCommand = 0;
}

std::vector<const CPortComm*> NFileBrowser::LiveWorkers() const {
    std::vector<const CPortComm*> workers;
    if (iFtp)
        workers.push_back(iFtp.get());
    if (const CPortComm* copier = LocalCopierChannel(iLocalCopier.get()))
        workers.push_back(copier);
    if (iZip && iZip->Comm())
        workers.push_back(iZip->Comm());
    return workers;
}
