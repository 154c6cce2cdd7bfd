// Which menu and toolbar items the selected pane allows.
#include "document/DocumentConstants.h"
#include "document/MenuValidation.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "window/NBackFwd.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/NZIP.h"
#include "platform/launch/OpenWith.h"
#include "window/WndController.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>

#include <optional>
#include <vector>

namespace {

constexpr uint32_t kTypeFlags = kAttribFolder | kAttribVolume | kAttribAlias | kAttribEnterable;

// The archive kind of a name by its extension: 1 tar, 2 gzipped tar, 4 zip, 5 bzipped tar, 0 none.
int ArchiveKind(const QString& name) {
    // Lowering the name first lets any letter case match, so "Backup.TAR.GZ" ends with ".tar.gz"
    // and gives 2. A plain ".tar" check cannot catch ".tar.gz", because endsWith compares the
    // whole tail.
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String(".tar")))
        return 1;
    if (lower.endsWith(QLatin1String(".tgz")) || lower.endsWith(QLatin1String(".tar.gz")))
        return 2;
    if (lower.endsWith(QLatin1String(".zip")))
        return 4;
    if (lower.endsWith(QLatin1String(".tbz")) || lower.endsWith(QLatin1String(".tar.bz")))
        return 5;
    return 0;
}

// An editor preference holds a desktop entry's id or a program's path; the menu shows the entry's name.
QString EditorDisplayName(const QString& editor) {
    // A ".desktop" value is looked up in the standard applications folders, and the entry's own
    // name is shown when it can be read and is not empty.
    if (editor.endsWith(QLatin1String(".desktop"))) {
        const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, editor);
        DesktopApp app;
        if (!path.isEmpty() && OpenWith::ReadEntry(path, editor, &app) && !app.name.isEmpty())
            return app.name;
        // When the entry can't be found or has no name, chopping the 8 characters of ".desktop"
        // shows the id, so "org.kde.kate.desktop" shows as "org.kde.kate".
        return editor.chopped(8);
    }
    // A program path shows its file name up to the last dot, so "/usr/bin/gedit" shows as "gedit".
    return QFileInfo(editor).completeBaseName();
}

// The selected pane as the validation sees it. Each answer is read once per pass, and the selection is
// collected once and handed to every question about it: a menu of thirty items over 100,000 selected rows
// reads them once.
class PaneState : public MenuPaneState {
public:
    // Holds the document and pane without owning them. Its caches are mutable so that const
    // queries can fill them, and each answer is the pane as it was when first asked.
    PaneState(const NDocument* document, NFileBrowser* pane) : iDocument(document), iPane(pane) {}

    int Type() const override { return iPane->Type(); }
    int Protocol() const override {
        // Only a remote pane with connection info has a protocol; any other pane reports -1.
        return iPane->Type() == kPaneRemote && iPane->iConnectInfo ? iPane->iConnectInfo->protocol : -1;
    }
    bool Zip() const override { return iPane->ContainsZipListing() != nullptr; }
    int ZipObjectType() const override { return iPane->iZip != nullptr ? iPane->iZip->Type() : 0; }
    bool AtRoot() const override { return iPane->iRemotePath == QLatin1String("/"); }
    bool Idle() const override { return iPane->iAsyncCommand == kCmdIdle; }
    bool HasCurrentFolder() const override { return iPane->iCurrentDirSpec.has_value(); }
    QString CurrentPath() const override { return iPane->iCurrentPathString; }
    // The Up button's own enabled state wins when the pane has one; otherwise the pane's iCanGoUp
    // flag decides.
    bool UpEnabled() const override { return iPane->iUp ? iPane->iUp->isEnabled() : iPane->iCanGoUp; }
    bool BackEnabled() const override { return History(true); }
    bool ForwardEnabled() const override { return History(false); }
    bool HasAddressBookEntry() const override {
        return iPane->iConnectInfo && iPane->iConnectInfo->GetABObject() != nullptr;
    }
    bool BothPanesRemote() const override {
        const NFileBrowser* other = iPane->iOppositeBrowser;
        return iPane->Type() == kPaneRemote && other != nullptr && other->Type() == kPaneRemote;
    }
    bool CanDragTabs() const override { return iPane->iTabs != nullptr && iPane->iTabs->CanDragTabs(); }
    bool DropletWindow() const override {
        const WndController* wc = iDocument->WC();
        return wc != nullptr && wc->iDroplet;
    }
    bool CanSendLink() const override { return iDocument->CanSendLinkBeEnabled(); }

    // Counts the rows that were found, so a selected place with no row is not counted here.
    int SelectedCount() const override { return static_cast<int>(Rows().size()); }
    bool AllSelected() const override {
        // Rows() is called for its side effect of setting iSelectedPlaces. All is then judged on
        // places, missing rows included, against the visible rows: 5 selected places of 5 visible
        // rows is true even if one row was missing.
        return Cached(iAll, [&] {
            Rows();
            return iSelectedPlaces == iPane->VisibleRows().size();
        });
    }
    bool OnlyUpDirSelected() const override { return Rows().size() == 1 && IsUpDir(Rows().front()); }
    bool AnyFileSelectedOtherThenUpDir() const override {
        for (const NFileBrowserRow* row : Rows())
            if (!IsUpDir(row))
                return true;
        return false;
    }
    // Skips "..", so selecting only the parent row leaves this false.
    bool FolderSelected() const override { return AnySelectedWith(kAttribFolder | kAttribEnterable); }
    bool TypeFlagsSelected() const override { return AnySelectedWith(kTypeFlags); }
    QString SingleSelectedName() const override {
        return Rows().size() == 1 ? Rows().front()->iName : QString();
    }
    bool SingleSelectedIsFolder() const override {
        // Unlike FolderSelected, this does not skip "..": a lone selected row counts whenever its
        // attributes carry a folder bit.
        return Rows().size() == 1 && (Attrib(Rows().front()) & (kAttribFolder | kAttribEnterable)) != 0;
    }

    bool NewFolderAllowed() const override {
        return Cached(iNewFolder, [&] { return iDocument->DetermineNewFolderFunctionFor(iPane); });
    }
    bool ViewAllowed(bool existingEdit, bool viewAction) const override {
        // Each combination of the two flags has its own slot, (existingEdit ? 2 : 0) + (viewAction
        // ? 1 : 0); for example, existingEdit true with viewAction false uses slot 2.
        std::optional<bool>& slot = iView[(existingEdit ? 2 : 0) + (viewAction ? 1 : 0)];
        return Cached(slot, [&] {
            // A selected place without its row refuses the view, as a refused row does.
            if (existingEdit && (Rows().empty() || iRowMissing))
                return false;
            return iDocument->DetermineViewFunctionFor(iPane, existingEdit,
                                                       viewAction ? "ViewFile:" : "BBEdit:", Rows());
        });
    }
    int DeleteFunction() const override {
        // The delete answer is an int, so it keeps its own optional rather than going through the
        // bool-only Cached.
        if (!iDelete)
            iDelete = iDocument->DetermineDeleteFunctionFor(iPane, Rows());
        return *iDelete;
    }
    bool RenameAllowed() const override {
        return Cached(iRename, [&] { return iDocument->DetermineRenameFunctionFor(iPane, Rows()); });
    }
    bool CalcAllowed() const override {
        return Cached(iCalc, [&] { return iDocument->DetermineCalcFunctionFor(iPane, Rows()); });
    }
    bool AliasAllowed() const override {
        return Cached(iAlias, [&] { return iDocument->DetermineAliasFunctionFor(iPane, Rows()); });
    }
    QString EditorName(bool second) const override {
        const NPrefs* prefs = NPrefs::Shared();
        if (prefs == nullptr)
            return QString();
        return EditorDisplayName(second ? prefs->Editor2() : prefs->Editor());
    }
    QString CssExt() const override {
        const NPrefs* prefs = NPrefs::Shared();
        return prefs != nullptr ? prefs->CssExt() : QString();
    }
    QString DisksViewTitle() const override { return LoadLocalized(QStringLiteral("MsgDisksView")); }
    int ZipType(const QString& name) const override { return ArchiveKind(name); }

private:
    static bool IsUpDir(const NFileBrowserRow* row) { return row->iName == QLatin1String(".."); }
    static uint32_t Attrib(const NFileBrowserRow* row) { return row->ItemID() ? row->ItemID()->attrib : 0; }
    // Computes a slot's answer the first time it is asked and returns the stored value afterwards,
    // so a second menu item asking the same question costs nothing.
    template <typename F> static bool Cached(std::optional<bool>& slot, F compute) {
        if (!slot)
            slot = compute();
        return *slot;
    }
    // Reads the selected indexes once. Any index whose row FileRowAtIndex can't give is left out
    // and recorded in iRowMissing. With places {3, 7, 9} and 7 missing, Rows() holds 2 rows,
    // iSelectedPlaces is 3 and iRowMissing is true.
    const std::vector<NFileBrowserRow*>& Rows() const {
        if (!iRows) {
            iRows.emplace();
            const std::vector<int> places = iPane->SelectedRowIndexes();
            iSelectedPlaces = places.size();
            iRows->reserve(places.size());
            for (int index : places) {
                if (NFileBrowserRow* row = iPane->FileRowAtIndex(index))
                    iRows->push_back(row);
                else
                    iRowMissing = true;
            }
        }
        return *iRows;
    }
    // True when any selected row other than ".." has at least one of the given attribute bits;
    // rows with no item ID count as having none.
    bool AnySelectedWith(uint32_t bits) const {
        for (const NFileBrowserRow* row : Rows())
            if (!IsUpDir(row) && (Attrib(row) & bits) != 0)
                return true;
        return false;
    }
    bool History(bool back) const {
        // A missing or disabled history answers false for both directions.
        const NBackFwd* history = iPane->BackFwd();
        if (history == nullptr || !history->Enabled())
            return false;
        // The newest entry of the back stack is the folder shown now.
        return back ? history->BackStack().size() > 1 : !history->FwdStack().empty();
    }

    const NDocument* iDocument;
    NFileBrowser* iPane;
    mutable std::optional<std::vector<NFileBrowserRow*>> iRows;
    mutable size_t iSelectedPlaces = 0;
    mutable bool iRowMissing = false;
    mutable std::optional<bool> iAll, iNewFolder, iRename, iCalc, iAlias;
    mutable std::optional<bool> iView[4];
    mutable std::optional<int> iDelete;
};

// Loads the localized title format and fills its single argument.
QString TitleFor(const MenuVerdict& verdict) {
    return strings::FillFormat(LoadLocalized(verdict.titleKey), {verdict.titleArg});
}

// Enabled is always set. Visibility, text and icon are written only when they differ from what the
// item already has, which spares a redraw on every pass.
void Apply(QAction* item, const MenuVerdict& verdict) {
    item->setEnabled(verdict.enabled);
    if (item->isVisible() != verdict.visible)
        item->setVisible(verdict.visible);
    if (!verdict.titleKey.isEmpty()) {
        const QString title = TitleFor(verdict);
        if (item->text() != title)
            item->setText(title);
    }
    // The icon name is kept in a property, because the QIcon itself can't tell which named image
    // it came from. Comparing names avoids reloading the same image on each pass.
    if (!verdict.icon.isEmpty() && item->property("kestrowIcon").toString() != verdict.icon) {
        item->setProperty("kestrowIcon", verdict.icon);
        item->setIcon(NamedImages::ImageNamed(verdict.icon));
    }
}

// With no pane selected the transfer queue's list decides, while it has the focus.
bool QueueValidates(const NMTMLink* queue, const QAction* item) {
    // There is no answer without a queue, and none while keyboard focus is anywhere but the
    // queue's outline.
    if (queue == nullptr)
        return false;
    const QWidget* outline = queue->Outline();
    if (outline == nullptr || QApplication::focusWidget() != outline)
        return false;
    return queue->ValidateMenuItem(item->property(kMenuActionProperty).toString(), ObjectTag(item));
}

} // namespace

// The document's own transfer queue comes first, then the shared main object's; with neither, the
// result is null, so queue items end up disabled.
NMTMLink* NDocument::TransferQueueForMenus() const {
    if (iTransferQueue != nullptr)
        return iTransferQueue;
    return NMain::Shared() != nullptr ? NMain::Shared()->iMTM : nullptr;
}

// Returns false for a null item without touching anything.
bool NDocument::validateMenuItem(QAction* item) {
    if (item == nullptr)
        return false;
    NFileBrowser* pane = SelectedBrowser();
    // With no selected pane, a focused address book decides, and otherwise the transfer queue
    // decides. Only the enabled state changes here; title, visibility and icon are left as they
    // are.
    if (pane == nullptr) {
        const NAddrBookLink* book = FocusedAddressBook();
        const bool enabled = book != nullptr
                                 ? book->ValidateCommand(item->property(kMenuActionProperty).toString())
                                 : QueueValidates(TransferQueueForMenus(), item);
        item->setEnabled(enabled);
        return enabled;
    }
    // A fresh PaneState is built for each single item, so each call here reads the selection
    // again.
    const PaneState state(this, pane);
    const MenuVerdict verdict =
        ValidateMenuAction(item->property(kMenuActionProperty).toString(), ObjectTag(item), state);
    Apply(item, verdict);
    return verdict.enabled;
}

// One PaneState serves every item in the list, so the selection is collected once for the whole
// menu. The address book and queue are likewise chosen once, and only when no pane is selected.
void NDocument::ValidateMenuItems(const QList<QAction*>& items) {
    NFileBrowser* pane = SelectedBrowser();
    std::optional<PaneState> state;
    if (pane != nullptr)
        state.emplace(this, pane);
    const NAddrBookLink* book = pane == nullptr ? FocusedAddressBook() : nullptr;
    const NMTMLink* queue = pane == nullptr && book == nullptr ? TransferQueueForMenus() : nullptr;
    // Holds the answer of the first cut or copy asked while a file list has focus, so the other of
    // the pair reuses it instead of asking again.
    std::optional<bool> listCopyOrCut;
    for (QAction* item : items) {
        // Items with no action name are skipped. So are items that open a submenu, unless they
        // carry the validated-list-item flag.
        const QString action = item->property(kMenuActionProperty).toString();
        // An item that opens a list is enabled by its own rule only when it says so.
        if (action.isEmpty() || (item->menu() != nullptr && !item->property(kValidatedListItem).toBool()))
            continue;
        if (item->property("kestrowResponderItem").toBool()) {
            // Cut and copy ask a focused file list the same question of its whole selection.
            const bool listCommand = (action == QLatin1String("cut:") || action == QLatin1String("copy:")) &&
                                     qobject_cast<NTypeHeadOutline*>(QApplication::focusWidget()) != nullptr;
            // The first of cut and copy goes to ValidateResponderItem and its result is stored;
            // the second is just given the stored answer. Every other responder item is asked each
            // time.
            if (listCommand && listCopyOrCut.has_value())
                item->setEnabled(*listCopyOrCut);
            else if (const bool enabled = ValidateResponderItem(item); listCommand)
                listCopyOrCut = enabled;
        } else if (state)
            Apply(item, ValidateMenuAction(action, ObjectTag(item), *state));
        else if (book != nullptr)
            item->setEnabled(book->ValidateCommand(action));
        else
            item->setEnabled(QueueValidates(queue, item));
    }
}
