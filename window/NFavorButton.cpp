/*
 * Runs a pane's favourites button: its right-click menu of add and arrange items, drops that add a
 * favourite, and the naming sheet that every addition goes through. AcceptsDrag decides both drag
 * entry and drop. A local pane needs exactly one local file URL. A remote pane needs the one
 * promised row dragged from this same pane, and the shared favourites link must report remote
 * favourites for that pane. AddLocalFavor and AddRemoteFavor refuse duplicates with a sheet.
 * AskName then opens an NFavorEntry and, if it closes with Yes, adds the favourite through the
 * link obtained from NMain after testing for duplicates again.
 */
#include "window/NFavorButton.h"

#include "document/DocumentConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/strings/KestString.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/cf/CFString.h"
#include "window/NFavorEntry.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserDelegate.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

constexpr const char* kImageDropOn = "fav+_on";
constexpr const char* kImageOff = "favourites_off";
// Where the right-click menu opens, from the button's top left corner.
constexpr int kMenuOffsetX = 1;
constexpr int kMenuBelowGap = 4;

// Falls back to the whole path when it has no file-name part, as with a path ending in a slash.
QString LocalName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// The place of a local item as the user knows it: the volume's name and the item's.
QString VolumeLabel(const QString& path) {
    // A failed path conversion, a failed label lookup or an empty label gives LocalName instead.
    // The label is released once it has been read into text.
    FSSpec spec;
    CFStringRef label = nullptr;
    if (!CPathToFSSpec(QFile::encodeName(path).constData(), nullptr, &spec) ||
        !FSSpecGetVolumeLabel(&spec, &label))
        return LocalName(path);
    QString text = CFStringGetQString(label);
    CFRelease(label);
    return text.isEmpty() ? LocalName(path) : text;
}

// The address-book entry the pane's connection came from, as its object URL; "" for none.
QString ServerOf(const NFileBrowser* pane) {
    // Only a remote pane with connection info has an address-book entry; any other pane gives an
    // empty string.
    if (pane == nullptr || pane->Type() != kPaneRemote || pane->iConnectInfo == nullptr)
        return {};
    return CFStringGetQString(static_cast<CFStringRef>(pane->iConnectInfo->GetABObject()));
}

// An item with both the folder and the alias bit gives D, since the folder bit is tested first.
QString TypeLetter(uint32_t attrib) {
    if (attrib & kAttribFolder)
        return QStringLiteral("D");
    if (attrib & kAttribAlias)
        return QStringLiteral("L");
    return QStringLiteral("F");
}

} // namespace

NFavorButton::NFavorButton(QWidget* parent) : NPopUpFocusButton(parent) {
    setAcceptDrops(true);
    SetThemedImage(kImageOff);
}

// Null when there is no shared NMain. Every caller then gives up without adding anything.
NFavoritesLink* NFavorButton::Link() {
    return NMain::Shared() != nullptr ? NMain::Shared()->iFavorites : nullptr;
}

void NFavorButton::SetThemedImage(const char* name) {
    const QString themed = NAppHelp::ThemeButtonFileName(QString::fromLatin1(name), true);
    const QIcon icon = NamedImages::ImageNamed(themed);
    // Without the image the button keeps its text.
    if (!icon.isNull())
        NamedImages::SetButtonImage(this, themed, icon);
}

// ---- The right-click menu ----

void NFavorButton::mousePressEvent(QMouseEvent* event) {
    // Only a right press whose menu actually opened is taken here. Any other press goes to the
    // base class, so a left press behaves as before.
    if (event->button() == Qt::RightButton && PopUpFavorMenu() != nullptr) {
        event->accept();
        return;
    }
    NPopUpFocusButton::mousePressEvent(event);
}

QMenu* NFavorButton::PopUpFavorMenu() {
    if (!isEnabled() || iBrowser == nullptr || iBrowser->Delegate() == nullptr)
        return nullptr;
    WndController* controller = iBrowser->Delegate()->WC();
    QMenu* menu = controller != nullptr ? controller->FavorMenuFor(this) : nullptr;
    if (menu == nullptr)
        return nullptr;
    // Items are enabled afresh before every popup, because the pane's type and directory may have
    // changed since the last one.
    for (QAction* item : menu->actions())
        item->setEnabled(ValidateMenuItem(item));
    // The button stays pressed while the menu is up. The QPointer guards against the button being
    // destroyed before the menu hides, and the single-shot connection leaves no handler behind
    // after the popup.
    setDown(true);
    QPointer<NFavorButton> self(this);
    QObject::connect(
        menu, &QMenu::aboutToHide, this,
        [self] {
            if (self)
                self->setDown(false);
        },
        Qt::SingleShotConnection);
    menu->popup(mapToGlobal(QPoint(kMenuOffsetX, height() + kMenuBelowGap)));
    return menu;
}

bool NFavorButton::ValidateMenuItem(const QAction* item) const {
    NFavoritesLink* link = Link();
    if (item == nullptr || link == nullptr || iBrowser == nullptr)
        return false;
    // A pane that is neither remote nor local falls through to the switch, so kAddTag tests for a
    // local pane again.
    const bool remote = iBrowser->Type() == kPaneRemote;
    // A remote pane keeps favourites only for a server of the address book.
    if (remote)
        return (ObjectTag(item) == kAddTag || ObjectTag(item) == kArrangeTag) &&
               link->HasRemoteFavors(iBrowser);
    switch (ObjectTag(item)) {
    case kAddTag:
        // The add item needs a current directory that is not the disks view.
        return iBrowser->Type() == kPaneLocal && iBrowser->iCurrentDirSpec.has_value() &&
               iBrowser->iCurrentDirSpec->vRefNum != kDisksViewRefNum;
    case kArrangeTag:
        return link->LocalFavorCount() > 0;
    default:
        return false;
    }
}

void NFavorButton::AddFavorFolder() {
    if (iBrowser == nullptr)
        return;
    // A remote pane adds its current remote path as a folder; the return value is not used.
    if (iBrowser->Type() == kPaneRemote)
        AddRemoteFavor(iBrowser->iRemotePath, kAttribFolder);
    else if (iBrowser->iCurrentDirSpec.has_value() && iBrowser->iCurrentDirSpec->vRefNum != kDisksViewRefNum)
        AddLocalFavor(iBrowser->iCurrentPathString);
}

void NFavorButton::ArrangeFavors() {
    if (NFavoritesLink* link = Link(); link != nullptr && iBrowser != nullptr)
        link->ArrangeFavors(iBrowser);
}

// ---- Drops ----

QString NFavorButton::GetFavorPath(const QMimeData* data) {
    // Promise drags are refused even when they carry URLs. Other drags must carry exactly one URL,
    // and it must be a local file.
    if (data == nullptr || !data->hasUrls() || data->hasFormat(QString::fromLatin1(kPromiseDraggingType)))
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    return urls.first().toLocalFile();
}

QString NFavorButton::GetPromisedPath(const QMimeData* data, uint32_t* attrib) const {
    // From the drag's data, only the promise format is tested. The row itself comes from the pane,
    // which must be the one that started the promise drag and must hold exactly one promised node.
    if (data == nullptr || !data->hasFormat(QString::fromLatin1(kPromiseDraggingType)) ||
        iBrowser == nullptr || iBrowser->Type() != kPaneRemote ||
        NFileBrowser::PromiseDragSourcePane != iBrowser || iBrowser->iPromisedNodes.size() != 1)
        return {};
    uint32_t bits = 0;
    const QString name = iBrowser->GetRowName(iBrowser->iPromisedNodes.front().get(), &bits);
    if (name.isEmpty())
        return {};
    // Without an FTP client, the path is built in Unix style.
    const int style = iBrowser->iFtp != nullptr ? iBrowser->iFtp->pathStyle : int(kPathStyleUnix);
    if (attrib != nullptr)
        *attrib = bits;
    if (style == kPathStyleVms && attrib != nullptr)
        return StringByAppendingRemotePathComponent(iBrowser->iRemotePath, name, (bits & kAttribFolder) == 0);
    return StringByAppendingRemotePathComponent(iBrowser->iRemotePath, name, style);
}

// Used for both drag entry and drop, so the drop checks again whether the pane changed in between.
bool NFavorButton::AcceptsDrag(const QMimeData* data) const {
    NFavoritesLink* link = Link();
    if (!isEnabled() || iBrowser == nullptr || link == nullptr)
        return false;
    if (iBrowser->Type() == kPaneRemote)
        return link->HasRemoteFavors(iBrowser) && !GetPromisedPath(data, nullptr).isEmpty();
    return iBrowser->Type() == kPaneLocal && !GetFavorPath(data).isEmpty();
}

void NFavorButton::dragEnterEvent(QDragEnterEvent* event) {
    if (!AcceptsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    // The drop-on image lasts while the drag hovers; leaving or dropping puts back the off image.
    SetThemedImage(kImageDropOn);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void NFavorButton::dragLeaveEvent(QDragLeaveEvent* event) {
    SetThemedImage(kImageOff);
    NPopUpFocusButton::dragLeaveEvent(event);
}

void NFavorButton::dropEvent(QDropEvent* event) {
    SetThemedImage(kImageOff);
    const QMimeData* data = event->mimeData();
    bool added = false;
    // AcceptsDrag has already confirmed iBrowser is non-null.
    if (AcceptsDrag(data)) {
        if (iBrowser->Type() == kPaneLocal) {
            added = AddLocalFavor(GetFavorPath(data));
        } else {
            uint32_t attrib = 0;
            const QString path = GetPromisedPath(data, &attrib);
            added = AddRemoteFavor(path, attrib);
        }
    }
    // A drop is accepted only when a naming sheet was opened. The favourite itself is added later,
    // when the sheet closes.
    if (!added) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// ---- Naming a new favourite ----

bool NFavorButton::AddLocalFavor(const QString& path) {
    NFavoritesLink* link = Link();
    if (link == nullptr || path.isEmpty())
        return false;
    if (link->LocalFavorExists(path)) {
        NQuestion::ShowSheetFromRes(QStringLiteral("DblFavor"), QString(), kQuestionOK, -1, window());
        return false;
    }
    // Returns true once the sheet is up, not when the favourite is stored. The file name is
    // offered as the typed name and the volume label as the suggested one.
    AskName(path, 0, true, LocalName(path), VolumeLabel(path));
    return true;
}

bool NFavorButton::AddRemoteFavor(const QString& path, uint32_t attrib) {
    NFavoritesLink* link = Link();
    if (link == nullptr || iBrowser == nullptr || path.isEmpty())
        return false;
    if (link->RemoteFavorExists(path, iBrowser)) {
        NQuestion::ShowSheetFromRes(QStringLiteral("DblFavor"), QString(), kQuestionOK, -1, window());
        return false;
    }
    const int style = iBrowser->iFtp != nullptr ? iBrowser->iFtp->pathStyle : int(kPathStyleUnix);
    // The last path component is offered as the typed name, or the whole path if that component is
    // empty. The full path is the suggested text.
    QString typed = LastRemotePathComponent(path, style);
    if (typed.isEmpty())
        typed = path;
    AskName(path, attrib, false, typed, path);
    return true;
}

void NFavorButton::AskName(const QString& path, uint32_t attrib, bool local, const QString& typed,
                           const QString& suggested) {
    // A new sheet is made for each call; SetEdit needs the widgets that InitWithNib creates.
    auto* sheet = new NFavorEntry();
    sheet->InitWithNib();
    sheet->SetEdit(typed, suggested);
    // The pane may close, or connect elsewhere, while the sheet is up: the path then belongs to no server
    // the pane shows, and nothing remote is added. Another window (or a queued sheet) may have named the
    // same path meanwhile, so the duplicate test is made again.
    NSApplication::beginSheet(sheet->Window(), window(),
                              [pane = iBrowser, server = ServerOf(iBrowser), owner = QPointer<QWidget>(window()),
                               entry = QPointer<NFavorEntry>(sheet), path, attrib, local](int code) {
                                  // The link is looked up when the sheet closes, not captured when
                                  // it opens.
                                  NFavoritesLink* link = Link();
                                  // entry null means the sheet object has gone, and the name would
                                  // be read from it.
                                  if (code != kSheetYes || entry == nullptr || link == nullptr)
                                      return;
                                  if (local ? link->LocalFavorExists(path)
                                            : link->RemoteFavorExists(path, pane)) {
                                      if (owner != nullptr)
                                          NQuestion::ShowSheetFromRes(QStringLiteral("DblFavor"), QString(),
                                                                      kQuestionOK, -1, owner);
                                      return;
                                  }
                                  // A local favourite is added whatever the pane does meanwhile. A
                                  // remote one is added only while the pane still shows the same
                                  // server as when it was asked. If the pane is destroyed,
                                  // ServerOf(null) gives an empty string, and nothing is added.
                                  if (local)
                                      link->AddLocalFavor(path, entry->Name());
                                  else if (!server.isEmpty() && ServerOf(pane) == server)
                                      link->AddRemoteFavor(path, entry->Name(), TypeLetter(attrib), pane);
                              });
}
