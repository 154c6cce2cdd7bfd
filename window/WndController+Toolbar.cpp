// WndController: the main window's toolbar. Command items come from one fixed table; a server item stands
// for an address-book entry and connects a pane to it. Every item is a QAction carrying its identifier and
// its tag, and a click is dispatched on the tag.
#include "platform/appkit/PlainText.h"
#include "window/WndController.h"

#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NToolbarCustomizer.h"

#include <QAction>
#include <QMenu>
#include <QWidgetAction>

#include <array>
#include <functional>
#include <optional>

std::chrono::milliseconds WndController::sToolbarDelay{100};

using namespace toolbar;

namespace {

// Every item carries its identifier under this property. ItemIdentifiers reads it back to save the
// bar's layout, and ServerItemOf reads it to find a server's item.
const char* const kIdentifierProperty = "kestrowToolbarIdentifier";
// Holds a fixed item's image name, so that ChangeToolbarButtonStyle can derive a themed name from
// it later.
const char* const kImageNameProperty = "kestrowToolbarImage";
constexpr int kToolbarIconSize = 16;

// The values tact switches on. SetObjectTag attaches each one to the action built from its row in
// kFixedItems.
enum : int {
    kTagAddressBook = 0,
    kTagStop = 1,
    kTagRefresh = 2,
    kTagCopy = 3,
    kTagNewFolder = 4,
    kTagCalculate = 5,
    kTagView = 6,
    kTagDelete = 7,
    kTagFind = 8,
    kTagEdit = 9,
    kTagInfo = 10,
    kTagSynchronize = 11,
    kTagQuickConnect = 12,
    kTagBurn = 14,
    kTagDisconnect = 15,
    kTagMail = 16,
};

// One command item. The identifier is the string saved in the defaults, labelKey goes through
// LoadLocalized to give the label and tooltip, and image is a NamedImages name.
struct FixedItem {
    int tag;
    const char* identifier;
    const char* labelKey;
    const char* image;
};

// Searched linearly, both by identifier and by tag. The address-book row's identifier does not
// start with the prefix RefreshToolbar tests, so that item's enabled state is never validated.
constexpr std::array kFixedItems{
    FixedItem{kTagAddressBook, "-*MWSMg^", "ABook", "toolAB"},
    FixedItem{kTagStop, "-*MFStop^", "AStop", "toolStop"},
    FixedItem{kTagRefresh, "-*MFRefr^", "ARefr", "toolRefresh"},
    FixedItem{kTagCopy, "-*MFCopy^", "ACopy", "toolCopy"},
    FixedItem{kTagNewFolder, "-*MFNFol^", "ANFol", "toolNewfolder"},
    FixedItem{kTagCalculate, "-*MFCalc^", "ACalc", "toolCalc"},
    FixedItem{kTagView, "-*MFView^", "AView", "toolView"},
    FixedItem{kTagDelete, "-*MFDele^", "ADel", "toolDelete"},
    FixedItem{kTagFind, "-*MFFind^", "AFind", "toolFind"},
    FixedItem{kTagEdit, "-*MFEdit^", "AEdit", "toolEdit"},
    FixedItem{kTagInfo, "-*MFInfo^", "AInfo", "toolInfo"},
    FixedItem{kTagSynchronize, "-*MFSync^", "ASync", "toolSynchro"},
    FixedItem{kTagQuickConnect, "-*MFQCon^", "AQConn", "toolQuick"},
    FixedItem{kTagBurn, "-*MFQBrn^", "ABurn", "toolBurn"},
    FixedItem{kTagDisconnect, "-*MFQDis^", "ADisc", "toolDisc"},
    FixedItem{kTagMail, "-*MFQMal^", "AMail", "toolMail"},
};

// The items of the palette besides the servers and the spaces, in palette order.
constexpr std::array kOfferedTags{kTagAddressBook, kTagNewFolder, kTagCalculate, kTagView, kTagDelete,
                                  kTagFind,        kTagEdit,      kTagInfo,      kTagMail};

// ItemForIdentifier reads a null result as a server identifier.
const FixedItem* FixedItemFor(const QString& identifier) {
    for (const FixedItem& item : kFixedItems)
        if (identifier == QLatin1String(item.identifier))
            return &item;
    return nullptr;
}

// Returns an empty string for any tag without a row, kToolbarServerTag included.
QString FixedIdentifier(int tag) {
    for (const FixedItem& item : kFixedItems)
        if (item.tag == tag)
            return QString::fromLatin1(item.identifier);
    return {};
}

// A blank of fixed or growing width standing in the bar.
QAction* SpaceItem(bool flexible, QObject* parent) {
    // The blank is created without a parent: setDefaultWidget hands it to the action, which owns
    // it from then on. A fixed space is 24 pixels wide, and a flexible one takes whatever width
    // the bar leaves.
    auto* item = new QWidgetAction(parent);
    auto* blank = new QWidget;
    if (flexible)
        blank->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    else
        blank->setFixedWidth(24);
    item->setDefaultWidget(blank);
    return item;
}

} // namespace

// ---- Making the bar and its items ----

void WndController::SetupToolbar() {
    // The bar is built once. A second call, or a call before there is a window, does nothing.
    if (iToolbar != nullptr || iWindow == nullptr)
        return;
    iToolbar = new QToolBar(iWindow.get());
    // The same identifier also keys the stored item list in the defaults.
    iToolbar->setObjectName(QString::fromLatin1(kToolbarIdentifier));
    iToolbar->setMovable(false);
    iToolbar->setFloatable(false);
    // Small labels only, as the bar has always shown; the pictures are the palette's and the menus'.
    iToolbar->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    iToolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The bar's own menu customises it; the window's menu of bars to hide has no place here.
    iToolbar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(iToolbar, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(iToolbar);
        connect(menu.addAction(LoadLocalized(QStringLiteral("CustomizeToolbar"))), &QAction::triggered, this,
                &WndController::CustomizeToolbar);
        menu.exec(iToolbar->mapToGlobal(at));
    });
    // Any stored list wins, even an empty one, which gives an empty bar. The default items are
    // used only when nothing is stored under the key.
    const QVariant saved = UserDefaults::Standard().ObjectForKey(QString::fromLatin1(kToolbarIdentifier));
    const QStringList identifiers = saved.isValid() ? saved.toStringList() : DefaultItemIdentifiers();
    // An identifier that no longer resolves, such as a server dropped from the address book, gives
    // null and is skipped. Inserting at the current size appends, so the stored order is kept.
    for (const QString& identifier : identifiers)
        if (QAction* item = ItemForIdentifier(identifier))
            InsertToolbarItem(int(iToolbar->actions().size()), item);
    iWindow->addToolBar(Qt::TopToolBarArea, iToolbar);
    // Enabled states are set as soon as the items exist.
    RefreshToolbar();
}

// Builds a fresh action on every call, owned by the controller. It returns null only for a server
// identifier the address book cannot find, or when there is no address book.
QAction* WndController::ItemForIdentifier(const QString& identifier) {
    QAction* item = nullptr;
    if (identifier == QLatin1String(kSeparatorItem)) {
        item = new QAction(this);
        item->setSeparator(true);
    } else if (identifier == QLatin1String(kSpaceItem) || identifier == QLatin1String(kFlexibleSpaceItem)) {
        item = SpaceItem(identifier == QLatin1String(kFlexibleSpaceItem), this);
    } else if (const FixedItem* fixed = FixedItemFor(identifier)) {
        const QString label = LoadLocalized(QString::fromLatin1(fixed->labelKey));
        item = new QAction(label, this);
        item->setToolTip(label);
        item->setIcon(NamedImages::ImageNamed(QString::fromLatin1(fixed->image)));
        item->setProperty(kImageNameProperty, QString::fromLatin1(fixed->image));
        SetObjectTag(item, fixed->tag);
    } else {
        // Anything not matched above is taken to be an address-book entry's object URL.
        NAddrBookLink* book = NAddrBookLink::Shared();
        const std::optional<NAddrBookEntry> entry =
            book != nullptr ? book->GetEntryForObjectURL(identifier) : std::nullopt;
        if (!entry)
            return nullptr;
        CServerInfo record;
        // The tooltip holds the server's address, and CorrectToolbarAfterServerRemoving and
        // CorrectToolbarAfterServerRenaming find the item by comparing tooltips. If the record
        // cannot be read, or has no address text, the address is empty.
        const QString address = book->CServerInfoOfOryginal(identifier, &record) && record.addr.Text()
                                    ? QString::fromUtf8(record.addr.Text())
                                    : QString();
        // A server's name is text: an "&" in it is shown, not taken for a mnemonic mark.
        QString label = entry->name;
        // For example, the name "A&B" becomes "A&&B". ItemLabel turns it back into "A&B".
        label.replace(QLatin1Char('&'), QLatin1String("&&"));
        item = new QAction(label, this);
        item->setIconText(label);
        item->setToolTip(PlainToolTip(address));
        item->setIcon(book->IconForProtocol(entry->protocol));
        SetObjectTag(item, kToolbarServerTag);
    }
    // Separators and spaces get an identifier too, so ItemIdentifiers can write back the whole
    // layout, blanks included.
    item->setProperty(kIdentifierProperty, identifier);
    // Only clickable items reach tact. Separators and spaces are never connected.
    if (!item->isSeparator() && qobject_cast<QWidgetAction*>(item) == nullptr)
        connect(item, &QAction::triggered, this, [this, item] { tact(item); });
    return item;
}

// Palette order is the offered fixed items, then every address-book server, then separator, space
// and flexible space. Stop, Refresh and the other rows left out of kOfferedTags still load from a
// stored list, because ItemForIdentifier searches the whole table.
QStringList WndController::AllowedItemIdentifiers() const {
    QStringList identifiers;
    for (const int tag : kOfferedTags)
        identifiers << FixedIdentifier(tag);
    if (NAddrBookLink* book = NAddrBookLink::Shared())
        identifiers << book->AllServerIds();
    identifiers << QString::fromLatin1(kSeparatorItem) << QString::fromLatin1(kSpaceItem)
                << QString::fromLatin1(kFlexibleSpaceItem);
    return identifiers;
}

// The defaults are the address book and find. When prefs exist, V3Started() is false and
// ABDefItem() is not empty, that server goes between them.
QStringList WndController::DefaultItemIdentifiers() const {
    const QString book = FixedIdentifier(kTagAddressBook);
    const QString find = FixedIdentifier(kTagFind);
    const NPrefs* prefs = NPrefs::Shared();
    if (prefs != nullptr && !prefs->V3Started()) {
        const QString server = prefs->ABDefItem();
        if (!server.isEmpty())
            return {book, server, find};
    }
    return {book, find};
}

// Reverses the doubling done in ItemForIdentifier. A null item gives an empty string.
QString WndController::ItemLabel(const QAction* item) {
    QString label = item != nullptr ? item->text() : QString();
    return label.replace(QLatin1String("&&"), QLatin1String("&"));
}

QString WndController::ItemIdentifier(const QAction* item) {
    return item != nullptr ? item->property(kIdentifierProperty).toString() : QString();
}

// Returns one entry per action, in bar order.
QStringList WndController::ItemIdentifiers() const {
    QStringList identifiers;
    if (iToolbar != nullptr)
        for (const QAction* item : iToolbar->actions())
            identifiers << ItemIdentifier(item);
    return identifiers;
}

// Every current action is removed and deleted, and each identifier gets a new one, even an
// identifier already on the bar. The result is then refreshed and saved.
void WndController::SetItemIdentifiers(const QStringList& identifiers) {
    if (iToolbar == nullptr)
        return;
    // actions() returns a copy of the list, so removing items inside the loop does not disturb the
    // iteration.
    for (QAction* item : iToolbar->actions())
        RemoveToolbarItem(item);
    for (const QString& identifier : identifiers)
        if (QAction* item = ItemForIdentifier(identifier))
            InsertToolbarItem(int(iToolbar->actions().size()), item);
    RefreshToolbar();
    SaveToolbar();
}

// An index below zero or at or past the end, the size included, passes null to insertAction, which
// appends the item.
void WndController::InsertToolbarItem(int index, QAction* item) {
    const QList<QAction*> items = iToolbar->actions();
    iToolbar->insertAction(index >= 0 && index < items.size() ? items.at(index) : nullptr, item);
}

void WndController::RemoveToolbarItem(QAction* item) {
    iToolbar->removeAction(item);
    // Deleted on return to the event loop, so an action still in use further up the current call
    // stack stays valid until then.
    item->deleteLater();
}

void WndController::SaveToolbar() const {
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.SetObject(QString::fromLatin1(kToolbarIdentifier), ItemIdentifiers());
    // The new layout is written out at once rather than whenever the defaults next flush.
    defaults.Synchronize();
}

void WndController::CustomizeToolbar() {
    if (iToolbar == nullptr)
        return;
    // Only one customiser is open per controller. A second request brings the open one to the
    // front.
    if (iCustomizer != nullptr) {
        iCustomizer->raise();
        return;
    }
    iCustomizer = new NToolbarCustomizer(this, iWindow.get());
    connect(iCustomizer, &QDialog::finished, this, [this](int result) {
        // The pointer is cleared before the result is applied, so Customizer() no longer reports a
        // dialog that is closing. The identifiers are read before the dialog is scheduled for
        // deletion.
        NToolbarCustomizer* dialog = iCustomizer;
        iCustomizer = nullptr;
        if (dialog == nullptr)
            return;
        if (result == QDialog::Accepted)
            SetItemIdentifiers(dialog->Identifiers());
        dialog->deleteLater();
    });
    // open() is window-modal and returns at once. The outcome arrives through finished.
    iCustomizer->open();
}

NToolbarCustomizer* WndController::Customizer() const {
    return iCustomizer;
}

// ---- State ----

void WndController::RefreshToolbar() {
    if (iToolbar == nullptr)
        return;
    // Only visible command items with the "-*MF" prefix are validated. The address-book item,
    // servers, separators and spaces keep their enabled state.
    for (QAction* item : iToolbar->actions())
        if (item->isVisible() && ItemIdentifier(item).startsWith(QLatin1String("-*MF")))
            item->setEnabled(validateToolbarItem(item));
}

void WndController::ChangeToolbarButtonStyle() {
    if (iToolbar == nullptr)
        return;
    for (QAction* item : iToolbar->actions()) {
        // Only the address-book item takes a themed image.
        if (ItemIdentifier(item) != FixedIdentifier(kTagAddressBook))
            continue;
        // The themed name is derived from the image name stored when the item was built.
        const QString themed =
            NAppHelp::ThemeButtonFileName(item->property(kImageNameProperty).toString(), true);
        const QIcon image = NamedImages::ImageNamed(themed);
        // A theme without its own variant keeps the plain image.
        if (!image.isNull())
            item->setIcon(image);
    }
}

// ---- Server items following the address book ----

void WndController::ReplaceToolbarItem(const std::function<bool(const QAction*)>& match,
                                       const QString& identifier) {
    // Acts on the first match only, and saves only when there is one. For example, with [book, S1,
    // find] and S1 matching, removing S1 leaves [book, find]; inserting S2 at index 1 goes before
    // find, giving [book, S2, find]. With an empty or unresolvable identifier, the match is just
    // removed.
    if (iToolbar == nullptr)
        return;
    const QList<QAction*> items = iToolbar->actions();
    for (int index = 0; index < items.size(); ++index) {
        if (!match(items.at(index)))
            continue;
        RemoveToolbarItem(items.at(index));
        if (QAction* item = identifier.isEmpty() ? nullptr : ItemForIdentifier(identifier))
            InsertToolbarItem(index, item);
        SaveToolbar();
        return;
    }
}

void WndController::CorrectToolbarAfterServerRemoving(const QString& text) {
    // text is compared in its PlainToolTip form, the same form ItemForIdentifier gave a server
    // item's tooltip.
    ReplaceToolbarItem([&](const QAction* item) { return item->toolTip() == PlainToolTip(text); }, QString());
}

void WndController::CorrectToolbarAfterServerRenaming(const QString& text, const QString& newIdentifier) {
    ReplaceToolbarItem([&](const QAction* item) { return item->toolTip() == PlainToolTip(text); },
                       newIdentifier);
}

namespace {
// The tag test keeps any fixed item from matching, even one whose identifier is equal.
std::function<bool(const QAction*)> ServerItemOf(const QString& identifier) {
    return [identifier](const QAction* item) {
        return ObjectTag(item) == kToolbarServerTag && WndController::ItemIdentifier(item) == identifier;
    };
}
} // namespace

void WndController::ABServerRemoving(const QString& serverIdentifier) {
    if (!serverIdentifier.isEmpty())
        ReplaceToolbarItem(ServerItemOf(serverIdentifier), QString());
}

// Pairs the lists by position and stops at the shorter one. Each old server's item is replaced in
// place by the new identifier, or dropped if that identifier is empty or unknown.
void WndController::ABServerMoved(const QStringList& servers, const QStringList& oldIdentifiers) {
    for (qsizetype i = 0; i < servers.size() && i < oldIdentifiers.size(); ++i)
        ReplaceToolbarItem(ServerItemOf(oldIdentifiers.at(i)), servers.at(i));
}

// ---- Clicks ----

void WndController::tact(QAction* item) {
    NDocument* document = iDocument;
    if (item == nullptr)
        return;
    const int tag = ObjectTag(item);
    // The address book opens even when the window has no document. Every other item needs one.
    if (tag == kTagAddressBook) {
        if (NMain* app = NMain::Shared())
            app->ShowAddrBook();
        return;
    }
    if (document == nullptr)
        return;
    switch (tag) {
    case kToolbarServerTag: {
        // A ToolSelect value of 1 picks the left pane and 2 the right. Any other value picks the
        // selected browser. Without prefs, the left pane is used.
        const int tool = NPrefs::Shared() ? NPrefs::Shared()->ToolSelect() : 1;
        NFileBrowser* pane = tool == 1   ? document->iLBrws
                             : tool == 2 ? document->iRBrws
                                         : document->SelectedBrowser();
        if (pane == nullptr)
            pane = document->iRBrws;
        // A pane busy with a local copy or zip ignores the click.
        if (pane == nullptr || pane->iLocalCopyInProgress || pane->iLocalZipInProgress)
            return;
        NAddrBookLink* book = NAddrBookLink::Shared();
        const QString identifier = ItemIdentifier(item);
        if (book == nullptr || !book->GetEntryForObjectURL(identifier))
            return;
        // A covered view is considered only while OpenState() is 1.
        const NBrowserView* covered = book->OpenState() == 1 ? book->CoveredView() : nullptr;
        // A pane already talking to a server, or hidden under the address book, keeps what it shows.
        if (pane->Type() == kPaneRemote || (covered != nullptr && covered->FBrowser() == pane)) {
            // The new tab is named after the item's label. If no tab is made, the original pane is
            // connected instead.
            if (NFileBrowser* made = document->CreateNewTab(ItemLabel(item), pane->iTabs, false))
                pane = made;
        }
        CServerInfo record;
        if (!book->CServerInfoOfOryginal(identifier, &record))
            return;
        // The record's remote folder is set on the pane before connecting.
        pane->SetChangeDirAfterLogin(document::CStringText(record.remote));
        document->ConnectFtpClient(pane, &record, kConnectNew);
        return;
    }
    case kTagStop:
        document->StopFtp(nullptr);
        return;
    case kTagRefresh:
        document->Refresh();
        return;
    case kTagCopy:
        document->UpDownCopy(nullptr);
        return;
    case kTagNewFolder:
        document->NewFolder();
        return;
    case kTagCalculate:
        document->CalcDirSize();
        return;
    case kTagView:
        document->ViewFile(static_cast<QObject*>(nullptr));
        return;
    case kTagDelete: {
        // The menu's Delete goes to the address book shown in a tab of this window while it has the focus: so
        // does this one.
        if (NAddrBookLink* book = document->FocusedAddressBook())
            book->PerformCommand(QStringLiteral("DeleteItem:"));
        else
            document->DeleteItem();
        return;
    }
    case kTagFind:
        document->FindFile(static_cast<QObject*>(nullptr));
        return;
    case kTagEdit:
        document->BBEdit(static_cast<QObject*>(nullptr));
        return;
    case kTagInfo:
        document->GetInfo(static_cast<QObject*>(nullptr));
        return;
    case kTagQuickConnect:
        document->QuickConnect(static_cast<QObject*>(nullptr));
        return;
    case kTagDisconnect:
        document->DisconnectFtp(nullptr);
        return;
    case kTagMail:
        document->SendMailWithLink(static_cast<QObject*>(nullptr));
        return;
    default:
        // Synchronising and burning are started elsewhere; their items do nothing.
        return;
    }
}
