// The panes' drop-down menus (address book, favourites), the filter fields, which pane can be stopped, the
// default permissions of uploads, and the transfers the completion of commands hands to the copy roads.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NPermissions.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QUrl>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kAddressBookLeft = 3;
constexpr int kAddressBookRight = 8;
constexpr int kFavoritesLeft = 2;
constexpr int kFavoritesRight = 7;
// The address-book item and the separator head the top menu; groups or servers follow.
constexpr int kAddressBookFixedItems = 2;
constexpr int kAddressBookIconSize = 16;
constexpr int kServerIconSize = 18;
constexpr unsigned kDefaultUploadMask = 0133; // files 644
constexpr uint32_t kDownloadDestinationAttrib = 0x200;

bool IsGroupSubmenu(const QMenu* menu) {
    return document::PaneMenuTitle(menu).endsWith(QLatin1Char('*'));
}

// Each opening reads the address book again: groups and servers change while the window is open.
void FillAddressBookMenu(NDocument* document, QMenu* menu) {
    const int fixed = IsGroupSubmenu(menu) ? 0 : kAddressBookFixedItems;
    const QList<QAction*> old = menu->actions();
    for (int i = fixed; i < old.size(); ++i) {
        menu->removeAction(old[i]);
        delete old[i]->menu();
        delete old[i];
    }
    const int count = document->numberOfItemsInMenu(menu);
    for (int index = fixed; index < count; ++index) {
        auto* item = new QAction(menu);
        menu->addAction(item);
        document->menuUpdateItem(menu, item, index);
    }
}

QMenu* NewAddressBookMenu(NDocument* document, const QString& title, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setTitle(title);
    menu->setProperty("paneMenuTitle", title);
    QObject::connect(menu, &QMenu::aboutToShow, document,
                     [document, menu] { FillAddressBookMenu(document, menu); });
    return menu;
}

// The group a submenu lists: the number its item in the menu above carries.
int GroupOfSubmenu(const QMenu* menu) {
    const auto* above = qobject_cast<const QMenu*>(menu->parent());
    if (above == nullptr)
        return -1;
    for (const QAction* item : above->actions())
        if (item->menu() == menu)
            return item->data().toInt();
    return -1;
}

QString AbObjectURL(const CServerInfo* server) {
    if (server == nullptr || server->GetABObject() == nullptr)
        return {};
    return CFStringGetQString(static_cast<CFStringRef>(server->GetABObject()));
}

} // namespace

// ---- Menus of the panes' buttons ----

QMenu* NDocument::GetMenuFor(int tag) {
    switch (tag) {
    case kAddressBookLeft:
    case kAddressBookRight: {
        const bool left = tag == kAddressBookLeft;
        QMenu* menu = NewAddressBookMenu(
            this, QString::fromLatin1(kMenuAddressBook) + (left ? QLatin1Char('L') : QLatin1Char('R')),
            nullptr);
        QIcon icon = NamedImages::ImageNamed(QStringLiteral("toolAB"));
        if (icon.isNull())
            icon = QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon);
        QAction* book = menu->addAction(QIcon(icon.pixmap(kAddressBookIconSize, kAddressBookIconSize)),
                                        LoadLocalized(QStringLiteral("ABook")));
        SetObjectTag(book, kMenuTagAddressBook);
        QObject::connect(book, &QAction::triggered, this, [this, book] { ABChosen(book); });
        menu->addSeparator();
        return menu;
    }
    case kFavoritesLeft:
    case kFavoritesRight: {
        const bool left = tag == kFavoritesLeft;
        NFileBrowser* pane = GetBrowserObjectForType(left ? kControlLeftUp : kControlRightUp);
        if (pane == nullptr)
            return nullptr;
        if (pane->Type() == kPaneLocal)
            return NMain::Shared() ? NMain::Shared()->FavoritesMenuFor(left) : nullptr;
        if (pane->Type() != kPaneRemote)
            return nullptr;
        NAddrBookLink* book = NAddrBookLink::Shared();
        const QString object = AbObjectURL(pane->iConnectInfo.get());
        if (book == nullptr || object.isEmpty())
            return nullptr;
        auto menu = std::make_unique<QMenu>();
        menu->setTitle(QString::fromLatin1(kMenuRemoteFavorites) +
                       (left ? QLatin1Char('L') : QLatin1Char('R')));
        book->GetRemoteFavorList(menu.get(), object, false);
        if (menu->isEmpty())
            return nullptr;
        for (QAction* item : menu->actions())
            QObject::connect(item, &QAction::triggered, this, [this, item] { ABChosen(item); });
        return menu.release();
    }
    default:
        return nullptr;
    }
}

int NDocument::numberOfItemsInMenu(QMenu* menu) {
    if (menu == nullptr)
        return 0;
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (IsGroupSubmenu(menu)) {
        const int group = GroupOfSubmenu(menu);
        if (group < 0 || book == nullptr)
            return 0;
        book->SelectGroup(group);
        return book->ServerCount();
    }
    // "ABL" or "ABR" with the letter of what it shows: servers of the only group, or the groups.
    const QString side = document::PaneMenuTitle(menu).left(3);
    const int groups = book ? book->GroupCount() : 0;
    const QString title = side + (groups == 1 ? QLatin1Char('S') : QLatin1Char('G'));
    menu->setTitle(title);
    menu->setProperty("paneMenuTitle", title);
    if (groups == 1) {
        book->SelectGroup(0);
        return book->ServerCount() + kAddressBookFixedItems;
    }
    return groups + kAddressBookFixedItems;
}

bool NDocument::menuUpdateItem(QMenu* menu, QAction* item, int index) {
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (menu == nullptr || item == nullptr || book == nullptr)
        return true;
    if (!IsGroupSubmenu(menu)) {
        if (index < kAddressBookFixedItems)
            return true;
        index -= kAddressBookFixedItems;
    }
    const QString title = document::PaneMenuTitle(menu);
    if (title.endsWith(QLatin1Char('G'))) {
        item->setText(book->GroupName(index));
        item->setIcon(QApplication::style()->standardIcon(QStyle::SP_DirIcon));
        item->setData(index);
        QMenu* servers = NewAddressBookMenu(this, title + QLatin1Char('*'), menu);
        item->setMenu(servers);
        return true;
    }
    const std::optional<NAddrBookEntry> server = book->ServerAt(index);
    if (!server)
        return true;
    item->setText(server->name);
    const QIcon icon = book->IconForProtocol(server->protocol);
    item->setIcon(icon.isNull() ? QIcon() : QIcon(icon.pixmap(kServerIconSize, kServerIconSize)));
    item->setData(server->objectURL);
    QObject::connect(item, &QAction::triggered, this, [this, item] { ABChosen(item); });
    return true;
}

void NDocument::SetFilter(int tag, const QString& text) {
    if (NFileBrowser* pane = GetBrowserObjectForType(tag))
        pane->SetFilterString(text);
}

// ---- Stopping ----

bool NDocument::AnyBrowserCanBeStopped() const {
    return BrowserCanBeStopped(iLBrws);
}

bool NDocument::AnyBrowserCanBeDisconnected() const {
    return BrowserCanBeDisconnected(iLBrws);
}

NFileBrowser* NDocument::GetRemoteBrowser() const {
    NFileBrowser* selected = SelectedBrowser();
    if (selected == nullptr)
        return nullptr;
    if (selected->Type() == kPaneRemote)
        return selected;
    NFileBrowser* opposite = selected->iOppositeBrowser;
    return opposite != nullptr && opposite->Type() == kPaneRemote ? opposite : nullptr;
}

void NDocument::DeleteItemsFromList(const CFileInfoList* list, NFileBrowser* brws) {
    if (list == nullptr || list->GetCount() == 0 || brws == nullptr)
        return;
    std::vector<std::unique_ptr<FileInfoClass>> entries;
    std::vector<std::unique_ptr<NFileBrowserRow>> owned;
    auto rows = std::make_shared<std::vector<NFileBrowserRow*>>();
    CFileInfoList items(*list);
    FileInfoClass* entry = nullptr;
    int position = 0;
    while (items.GetNext(&entry, &position)) {
        entries.push_back(std::make_unique<FileInfoClass>(*entry));
        auto row = std::make_unique<NFileBrowserRow>(brws);
        row->SetItemID(entries.back().get());
        row->iName = QString::fromUtf8(entry->name.Text() ? entry->name.Text() : "");
        rows->push_back(row.get());
        owned.push_back(std::move(row));
    }
    auto context = std::make_unique<SheetContext>();
    context->browser = brws;
    context->object2 = rows;
    DeleteItems(kAnswerGoOn, std::move(context));
}

// ---- Default permissions of uploads ----

unsigned NDocument::CurrentUploadMask(NFileBrowser* brws) {
    const CFtpClient& client = *brws->iFtp;
    // Only the answer to a UMASK query that succeeded holds the mask; other replies hold other numbers.
    if (brws->iLastKind == kCmdResetUmask && brws->iLastKindOk) {
        const char* text = client.reply.GetText() ? client.reply.GetText() : "";
        while (*text != 0 && (*text < '0' || *text > '9'))
            ++text;
        // A number that is not an octal mask up to 777 is no answer: reading it as 0 would offer
        // world-writable uploads.
        unsigned mask = 0;
        bool octal = *text != 0;
        for (; *text >= '0' && *text <= '9' && octal; ++text) {
            mask = mask * 8 + unsigned(*text - '0');
            octal = *text <= '7' && mask <= 0777;
        }
        if (octal)
            return mask;
    }
    if (client.umask <= 0777)
        return client.umask;
    return kDefaultUploadMask;
}

void NDocument::SetPermissions(NFileBrowser* brws) {
    if (brws == nullptr || brws->iFtp == nullptr)
        return;
    const unsigned mode = ~CurrentUploadMask(brws) & 0777;
    auto* sheet = new NPermissions();
    sheet->InitWithNib();
    sheet->SetPermissions(uint16_t(mode));
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = brws;
    (*context)->sheet = sheet;
    NSApplication::beginSheet(
        sheet->Window(), Window(),
        [owner = QPointer<NDocument>(this), context, sheet = QPointer<NPermissions>(sheet)](int code) {
            if (!owner || !*context)
                return;
            if (sheet && code == kAnswerGoOn)
                (*context)->attrib = int(std::strtoul(sheet->iPermission, nullptr, 8));
            owner->SetUploadPerm(code, std::move(*context));
        });
}

// ---- Transfers the completion of commands starts ----

bool NDocument::UploadFiles(const QStringList& files, const QString& intoDir, NFileBrowser* brws) {
    if (files.isEmpty() || intoDir.isEmpty() || brws == nullptr)
        return false;
    FileInfoClass target(intoDir.toUtf8().constData(), 0, kAttribFolder,
                         static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    CFStringRef displayed = CFStringCreateWithQString(intoDir);
    target.cname = CString(displayed);
    CFRelease(displayed);
    return CopyLocalFilesToRemoteFromArray(files, &target, brws, false);
}

bool NDocument::DownloadFilesFromArray(const QStringList& paths, const QString& destDir, const QString&,
                                       NFileBrowser* brws) {
    if (paths.isEmpty() || brws == nullptr)
        return false;
    const QFileInfo folder(QDir::cleanPath(destDir));
    FSSpec spec;
    if (destDir.isEmpty() || !folder.isDir() ||
        FSMakeFSSpec(folder.absolutePath().toUtf8().constData(), folder.fileName().toUtf8().constData(),
                     &spec) != noErr)
        return false;
    CFileInfoList list;
    list.Add(new FileInfoClass(&spec, "", 1, kDownloadDestinationAttrib,
                               static_cast<const UTCDateTime*>(nullptr), nullptr, 0));
    for (const QString& path : paths) {
        // A path whose last part is empty, "." or ".." names no item of a folder: as the name of the local
        // copy it would be the destination itself or the folder above it.
        const QString name = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        CFStringRef displayed = CFStringCreateWithQString(name);
        list.Add(new FileInfoClass(brws->RealFileName(path).Text(), 0, 0, displayed,
                                   static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr));
        CFRelease(displayed);
    }
    if (list.GetCount() < 2)
        return false;
    brws->iNeedRefresh = true;
    return BeginAsyncCommand(kCmdDownload, &list, brws);
}

bool NDocument::DownloadFiles(const FSSpec& target, const QString& fromDir, NFileBrowser* brws,
                              const QString& oryginalName) {
    if (brws == nullptr || oryginalName.isEmpty())
        return false;
    FileInfoClass entry(&target, brws->RealFileName(oryginalName).Text(), 0, 0,
                        static_cast<const UTCDateTime*>(nullptr), nullptr, 0);
    NFileBrowserRow row(brws);
    row.SetItemID(&entry);
    row.iName = oryginalName;
    const QString folder = QString::fromStdString(PathParent(FSSpecPath(target)));
    return CopyRemoteFilesToLocal({&row}, brws, QUrl::fromLocalFile(folder), fromDir, false);
}
