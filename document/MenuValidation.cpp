/*
 * Decides, for one menu action and the state of the pane it acts on, whether its item is enabled
 * or shown, and which title key, title argument and icon it gets. ValidateMenuAction compares the
 * action name with each name it knows in turn, and the first match settles the verdict. Edit,
 * Delete and Go To Folder are worked out in their own helpers, which read the pane only through
 * MenuPaneState. Stop CtC Server instead asks the shared CtCServer whether it has started. Any
 * action the chain does not name stays enabled.
 */
#include "document/MenuValidation.h"

#include "document/CtCServer.h"

#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"

#include <QLatin1StringView>

namespace {

constexpr int kNewFolderItemTag = 17;
constexpr int kEditExistingTag = 4;
constexpr int kEditNewTag = 5;
constexpr int kDeleteItems = 1;
constexpr int kEjectVolumes = 2;
// DeleteFunction packs two things into one code: the low four bits choose between delete and
// eject, and any of the high four bits set disables the item.
constexpr int kDeleteRefusedBits = 0xF0;
// Inside a zip, only objects of these two types can be deleted.
constexpr int kZipDeletableTypeA = 1;
constexpr int kZipDeletableTypeB = 4;

bool Remote(const MenuPaneState& p) {
    return p.Type() == kPaneRemote;
}
bool Local(const MenuPaneState& p) {
    return p.Type() == kPaneLocal;
}
bool S3(const MenuPaneState& p) {
    return p.Protocol() == kServerProtocolAmazonS3;
}
bool S3BucketList(const MenuPaneState& p) {
    return Remote(p) && S3(p) && p.AtRoot();
}
bool YouTube(const MenuPaneState& p) {
    return p.Protocol() == kServerProtocolYouTube;
}
bool PlainFtp(const MenuPaneState& p) {
    return p.Protocol() == kServerProtocolFtp || p.Protocol() == kServerProtocolFtpTls;
}

// Only the enabled flag is set; visibility, title and icon keep MenuVerdict's defaults.
MenuVerdict Enabled(bool on) {
    MenuVerdict verdict;
    verdict.enabled = on;
    return verdict;
}

// The root of a remote S3 pane and YouTube refuse viewing and editing before the pane is asked.
bool ViewAllowed(const MenuPaneState& p, bool existingEdit, bool viewAction) {
    if (S3BucketList(p) || YouTube(p))
        return false;
    return p.ViewAllowed(existingEdit, viewAction);
}

MenuVerdict EditWith(int tag, const MenuPaneState& p) {
    MenuVerdict verdict;
    verdict.titleKey = tag == kEditExistingTag ? QStringLiteral("EditWith") : QStringLiteral("NewWith");
    // The title names the editor that opens. New File opens the first; Edit opens the second for the one
    // kind of file the user named, and the title says so only when that file alone is chosen.
    const bool second = tag == kEditExistingTag && p.SelectedCount() == 1 && !p.SingleSelectedIsFolder() &&
                        OpensInSecondEditor(p.SingleSelectedName(), p.CssExt());
    verdict.titleArg = p.EditorName(second);
    // When no editor name comes back, the item is hidden as well as disabled.
    if (verdict.titleArg.isEmpty()) {
        verdict.visible = false;
        verdict.enabled = false;
        return verdict;
    }
    // New File is always off in a zip; Edit goes through ViewAllowed as an edit of an existing
    // item.
    if (tag == kEditNewTag && p.Zip())
        verdict.enabled = false;
    else
        verdict.enabled = ViewAllowed(p, tag == kEditExistingTag, false);
    return verdict;
}

MenuVerdict Delete(const MenuPaneState& p) {
    MenuVerdict verdict;
    // An unlisted zip object type gets a plain disabled verdict, with no delete or eject title.
    if (p.Zip() && p.ZipObjectType() != kZipDeletableTypeA && p.ZipObjectType() != kZipDeletableTypeB)
        return Enabled(false);
    const int code = p.DeleteFunction();
    // For example, code 0x21 gives the MenuDelete title and icon, but 0x21 & 0xF0 is 0x20, so the
    // item stays disabled.
    if ((code & 0x0F) == kDeleteItems) {
        verdict.titleKey = QStringLiteral("MenuDelete");
        verdict.icon = QStringLiteral("Mdelete");
    } else if ((code & 0x0F) == kEjectVolumes) {
        verdict.titleKey = QStringLiteral("MenuEject");
        verdict.icon = QStringLiteral("Meject");
    }
    verdict.enabled = (code & kDeleteRefusedBits) == 0;
    return verdict;
}

MenuVerdict GoToFolder(int tag, const MenuPaneState& p) {
    // Tags 1 and 2 follow Up (2 also titles itself after the top folder), tags 4 to 7 and 10 need
    // a local pane, and 100 and 101 follow Back and Forward.
    switch (tag) {
    case 1:
        return Enabled(p.UpEnabled());
    case 2: {
        MenuVerdict verdict = Enabled(p.UpEnabled());
        verdict.titleKey = Local(p) ? QStringLiteral("CompCombo") : QStringLiteral("RootFoldName");
        return verdict;
    }
    case 4:
    case 5:
    case 6:
    case 7:
    case 10:
        return Enabled(Local(p));
    case 100:
        return Enabled(p.BackEnabled());
    case 101:
        return Enabled(p.ForwardEnabled());
    default:
        return Enabled(true);
    }
}

} // namespace

// Only the last path component is checked, and the comparison is case-sensitive. With cssExt
// "css", "a/site.css" matches, ".css" does not (its dot is at 0), and an empty cssExt matches
// nothing.
bool OpensInSecondEditor(const QString& path, const QString& cssExt) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name that only starts with a dot has no extension.
    return dot > 0 && !cssExt.isEmpty() && name.mid(dot + 1) == cssExt;
}

MenuVerdict ValidateMenuAction(const QString& action, int tag, const MenuPaneState& p) {
    // Names must match exactly, trailing colon included.
    const auto is = [&action](const char* name) { return action == QLatin1StringView(name); };
    if (is("DisconnectFtp:"))
        return Enabled(Remote(p));
    if (is("NewFolder:")) {
        MenuVerdict verdict = Enabled(!p.Zip() && p.NewFolderAllowed());
        if (tag == kNewFolderItemTag)
            verdict.titleKey = Remote(p) && S3(p) && p.AtRoot() ? QStringLiteral("NewBucket1")
                                                                : QStringLiteral("NewFolder1");
        return verdict;
    }
    if (is("BBEdit:"))
        return EditWith(tag, p);
    if (is("ViewFile:"))
        return Enabled(ViewAllowed(p, true, true));
    if (is("OpenFile:")) {
        // A busy remote pane, an empty selection or a lone up-folder row all disable Open.
        if ((Remote(p) && !p.Idle()) || p.SelectedCount() == 0 || p.OnlyUpDirSelected())
            return Enabled(false);
        // Folders can be opened only in a local pane that is not a zip.
        return Enabled(!((Remote(p) || p.Zip()) && p.FolderSelected()));
    }
    if (is("DeleteItem:"))
        return Delete(p);
    if (is("RenameItem:"))
        return Enabled(!p.Zip() && !(Remote(p) && S3(p)) && p.RenameAllowed());
    if (is("MakeDuplicate:")) {
        // On a remote pane only S3 duplicates, and only with a selection that has no type-flagged
        // items.
        if (Remote(p))
            return Enabled(S3(p) && p.SelectedCount() > 0 && !p.TypeFlagsSelected());
        return Enabled(Local(p) && !p.Zip());
    }
    if (is("SelectItems:")) {
        // Tags 1 and 3 need something left unselected; tags 2 and 4 need something selected.
        if (tag == 1 || tag == 3)
            return Enabled(!p.AllSelected());
        if (tag == 2 || tag == 4)
            return Enabled(p.SelectedCount() > 0);
        return Enabled(true);
    }
    if (is("RawCommand:"))
        return Enabled(Remote(p) && PlainFtp(p));
    if (is("FindFile:"))
        return Enabled(!YouTube(p));
    if (is("ShowFileListing:"))
        return Enabled(!(Local(p) && !p.HasCurrentFolder()));
    if (is("GoToFolder:"))
        return GoToFolder(tag, p);
    if (is("CalcDirSize:"))
        return Enabled(p.CalcAllowed());
    // Tag 3 is also refused when both panes are remote.
    if (is("DefaultFolder:"))
        return Enabled(Remote(p) && p.HasAddressBookEntry() && !(tag == 3 && p.BothPanesRemote()));
    if (is("Synchronize:"))
        return Enabled(Remote(p) && !YouTube(p));
    if (is("SetDefUploadPerm:"))
        return Enabled(Remote(p) && PlainFtp(p) && p.Idle());
    if (is("GetInfo:"))
        return Enabled(p.AnyFileSelectedOtherThenUpDir());
    if (is("CopyPath:")) {
        MenuVerdict verdict = Enabled(p.AnyFileSelectedOtherThenUpDir());
        // Only tag 1 is retitled; S3 gets the authorised-URL title.
        if (tag == 1)
            verdict.titleKey = S3(p) ? QStringLiteral("HttpAuthUrl") : QStringLiteral("HttpUrl");
        return verdict;
    }
    if (is("DownloadFileOrFolder:"))
        return Enabled(Remote(p) && p.Protocol() != kServerProtocolWebDav);
    if (is("AddToTM:")) {
        if (Remote(p))
            return Enabled(p.SelectedCount() > 0 && !p.OnlyUpDirSelected());
        return Enabled(Local(p) && !p.Zip() && p.AnyFileSelectedOtherThenUpDir());
    }
    if (is("Pack:"))
        return Enabled(Local(p) && !p.Zip() && p.AnyFileSelectedOtherThenUpDir());
    if (is("Unpack:"))
        return Enabled(Local(p) && p.SelectedCount() == 1 && !p.OnlyUpDirSelected() &&
                       !p.SingleSelectedIsFolder() && p.ZipType(p.SingleSelectedName()) > 0);
    if (is("MakeVF:"))
        return Enabled(Remote(p) && !S3BucketList(p));
    if (is("MakeAlias:")) {
        MenuVerdict verdict = Enabled(p.AliasAllowed());
        verdict.titleKey = S3(p) ? QStringLiteral("HttpAuthUrl") : QStringLiteral("MakeAlias");
        return verdict;
    }
    if (is("NewTab:"))
        return Enabled(!p.DropletWindow());
    if (is("BurnFiles:") || is("CompareFiles:"))
        return Enabled(Local(p));
    // The local pane's disks view cannot be added.
    if (is("AddWF:"))
        return Enabled(Local(p) && p.CurrentPath() != p.DisksViewTitle());
    if (is("ChangeTab:"))
        return Enabled(p.CanDragTabs());
    if (is("SendMailWithLink:"))
        return Enabled(p.CanSendLink());
    // Follows whether the shared CtC server has started, not the pane.
    if (is("StopCtCServer:"))
        return Enabled(CtCServer::Shared().Started());
    // DuplicateBrowser:, ShowHL: and every action the table does not name.
    return Enabled(true);
}
