#pragma once
// Whether a document menu item may act on the selected pane, and the title and icon the pane gives it. The
// decision reads the pane only through MenuPaneState, so that a whole menu is decided over one look at the
// pane (a selection of 100,000 rows is read once, not once per item) and the table can be checked on its own.

#include <QString>

// What the validation asks of the selected pane and its window. Answers that cost a pass over the selection
// are asked only by the items that need them.
class MenuPaneState {
public:
    virtual ~MenuPaneState() = default;
    virtual int Type() const = 0;     // 1 remote, 2 local
    virtual int Protocol() const = 0; // the server record's protocol number; -1 without a record
    virtual bool Zip() const = 0;     // the pane shows an archive's listing
    virtual int ZipObjectType() const = 0;
    virtual bool AtRoot() const = 0; // a remote pane at "/" (an S3 pane's bucket list)
    virtual bool Idle() const = 0;
    virtual bool HasCurrentFolder() const = 0;
    virtual QString CurrentPath() const = 0;
    virtual bool UpEnabled() const = 0;
    virtual bool BackEnabled() const = 0;
    virtual bool ForwardEnabled() const = 0;
    virtual bool HasAddressBookEntry() const = 0;
    virtual bool BothPanesRemote() const = 0;
    virtual bool CanDragTabs() const = 0;
    virtual bool DropletWindow() const = 0;
    virtual bool CanSendLink() const = 0;
    // The selection.
    virtual int SelectedCount() const = 0;
    virtual bool AllSelected() const = 0;
    virtual bool OnlyUpDirSelected() const = 0; // one row selected, and it is ".."
    virtual bool AnyFileSelectedOtherThenUpDir() const = 0;
    virtual bool FolderSelected() const = 0;
    virtual bool TypeFlagsSelected() const = 0; // a selected row is anything but a plain file
    virtual QString SingleSelectedName() const = 0;
    virtual bool SingleSelectedIsFolder() const = 0;
    // The document's availability answers.
    virtual bool NewFolderAllowed() const = 0;
    virtual bool ViewAllowed(bool existingEdit, bool viewAction) const = 0;
    virtual int DeleteFunction() const = 0;
    virtual bool RenameAllowed() const = 0;
    virtual bool CalcAllowed() const = 0;
    virtual bool AliasAllowed() const = 0;
    // The outside editors' display names and the extension choosing the second one.
    virtual QString EditorName(bool second) const = 0;
    virtual QString CssExt() const = 0;
    // The title of the disks view.
    virtual QString DisksViewTitle() const = 0;
    // The archive kind of a file name (above 0 for one that can be unpacked).
    virtual int ZipType(const QString& name) const = 0;
};

struct MenuVerdict {
    bool enabled = true;
    bool visible = true; // an item with nothing true to say (no editor to name) is not shown
    QString titleKey;    // a string-table key; empty leaves the title as it is
    QString titleArg;    // fills the title's "%@" or "%1"
    QString icon;        // a named image; empty leaves the icon as it is
};

// The item's action by its selector ("NewFolder:"), its tag, and the pane (none: no pane is selected and the
// queue decides elsewhere).
MenuVerdict ValidateMenuAction(const QString& action, int tag, const MenuPaneState& pane);

// Whether the file at the path (or of that name) opens in the second outside editor: its extension is the
// one the user named for it, letter for letter. Edit's title and its launch both ask this.
bool OpensInSecondEditor(const QString& path, const QString& cssExt);
