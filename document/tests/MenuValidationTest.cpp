// The menu items' enabling, titles and icons over pane states made up for each case.
#include "document/MenuValidation.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Answers each MenuPaneState query from a plain field. A case therefore changes only what differs
// from the default: an idle remote FTP pane in /home/u with one file, a.txt, selected and most
// commands allowed. ViewAllowed ignores its arguments. EditorName returns StyleEd for the second
// editor and the editor field otherwise.
struct FakePane : MenuPaneState {
    int type = 1;
    int protocol = 0;
    bool zip = false;
    int zipObjectType = 0;
    bool atRoot = false;
    bool idle = true;
    bool hasFolder = true;
    QString path = QStringLiteral("/home/u");
    bool up = true, back = false, forward = false;
    bool abEntry = false, bothRemote = false, dragTabs = false, droplet = false, sendLink = false;
    int selected = 1;
    bool all = false, onlyUp = false, anyOtherThanUp = true, folderSelected = false, typeFlags = false;
    QString single = QStringLiteral("a.txt");
    bool singleFolder = false;
    bool newFolder = true, view = true, rename = true, calc = true, alias = true;
    // Returned by DeleteFunction. The cases pair 1 and 241 with the delete title and icon, and 2
    // and 242 with eject; in each pair the second code disables the item.
    int deleteCode = 1;
    // The extension is lower case and compared with case, so site.CSS does not pick the second
    // editor.
    QString cssExt = QStringLiteral("css");

    int Type() const override { return type; }
    int Protocol() const override { return protocol; }
    bool Zip() const override { return zip; }
    int ZipObjectType() const override { return zipObjectType; }
    bool AtRoot() const override { return atRoot; }
    bool Idle() const override { return idle; }
    bool HasCurrentFolder() const override { return hasFolder; }
    QString CurrentPath() const override { return path; }
    bool UpEnabled() const override { return up; }
    bool BackEnabled() const override { return back; }
    bool ForwardEnabled() const override { return forward; }
    bool HasAddressBookEntry() const override { return abEntry; }
    bool BothPanesRemote() const override { return bothRemote; }
    bool CanDragTabs() const override { return dragTabs; }
    bool DropletWindow() const override { return droplet; }
    bool CanSendLink() const override { return sendLink; }
    int SelectedCount() const override { return selected; }
    bool AllSelected() const override { return all; }
    bool OnlyUpDirSelected() const override { return onlyUp; }
    bool AnyFileSelectedOtherThenUpDir() const override { return anyOtherThanUp; }
    bool FolderSelected() const override { return folderSelected; }
    bool TypeFlagsSelected() const override { return typeFlags; }
    // The name is given only when exactly one item is selected. With selected set to 2, single is
    // hidden from the validator.
    QString SingleSelectedName() const override { return selected == 1 ? single : QString(); }
    bool SingleSelectedIsFolder() const override { return singleFolder; }
    bool NewFolderAllowed() const override { return newFolder; }
    bool ViewAllowed(bool, bool) const override { return view; }
    int DeleteFunction() const override { return deleteCode; }
    bool RenameAllowed() const override { return rename; }
    bool CalcAllowed() const override { return calc; }
    bool AliasAllowed() const override { return alias; }
    QString EditorName(bool second) const override { return second ? QStringLiteral("StyleEd") : editor; }
    QString CssExt() const override { return cssExt; }
    QString editor = QStringLiteral("TextEd");
    QString DisksViewTitle() const override { return QStringLiteral("Disks"); }
    // Reports 4 for any name ending in .zip and 0 otherwise; Unpack is enabled only when it gets
    // 4.
    int ZipType(const QString& name) const override { return name.endsWith(QLatin1String(".zip")) ? 4 : 0; }
};

// The protocol and type values the fake pane reports. kRemote equals FakePane's default type of 1,
// and kFtp equals its default protocol of 0.
constexpr int kFtp = 0, kWebDav = 4, kS3 = 11, kYouTube = 12, kRemote = 1, kLocal = 2;

// One row of a check: the selector and tag passed to ValidateMenuAction, an optional change to the
// default pane, and the expected verdict. A null title expects an empty titleKey, a null icon
// expects no icon, and shown defaults to visible.
struct Case {
    const char* what;
    const char* action;
    int tag;
    std::function<void(FakePane&)> state;
    bool enabled;
    const char* title = nullptr; // null: the title is left alone
    const char* arg = nullptr;
    const char* icon = nullptr;
    bool shown = true;
};

// Builds a fresh FakePane for each case, so no change leaks into the next one, and labels each
// mismatch with the case's name.
void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        FakePane pane;
        if (c.state)
            c.state(pane);
        // The action is passed as Latin-1 text with its selector colon included.
        const MenuVerdict verdict = ValidateMenuAction(QString::fromLatin1(c.action), c.tag, pane);
        EXPECT_EQ(verdict.enabled, c.enabled) << c.what;
        EXPECT_EQ(verdict.titleKey, c.title ? QString::fromLatin1(c.title) : QString()) << c.what;
        // titleArg is compared only when the case names one, so cases that give a title alone
        // accept any argument.
        if (c.arg) {
            EXPECT_EQ(verdict.titleArg, QString::fromLatin1(c.arg)) << c.what;
        }
        EXPECT_EQ(verdict.icon, c.icon ? QString::fromLatin1(c.icon) : QString()) << c.what;
        EXPECT_EQ(verdict.visible, c.shown) << c.what;
    }
}

// A local pane also reports protocol -1, unlike the remote default of 0.
auto Local = [](FakePane& p) {
    p.type = kLocal;
    p.protocol = -1;
};
// The root of an S3 connection. There view, edit and droplets are off and the new-folder title is
// NewBucket1. With the protocol alone, as inside a bucket, those same items behave as on any
// remote pane.
auto S3Buckets = [](FakePane& p) {
    p.protocol = kS3;
    p.atRoot = true;
};
auto YouTube = [](FakePane& p) { p.protocol = kYouTube; };

// Server commands follow pane kind, protocol and idleness. DefaultFolder needs an address-book
// entry, and with both panes remote only tag 2 stays on. An action the validator does not know,
// such as ShowHL:, comes back enabled, titled and shown as usual.
TEST(MenuValidation, ConnectionAndServerItemsFollowPaneKindProtocolAndIdleState) {
    Check({
        {"disconnect remote", "DisconnectFtp:", 0, nullptr, true},
        {"disconnect local", "DisconnectFtp:", 0, Local, false},
        {"raw command FTP", "RawCommand:", 0, nullptr, true},
        {"raw command FTP-TLS", "RawCommand:", 0, [](FakePane& p) { p.protocol = 2; }, true},
        {"raw command WebDAV", "RawCommand:", 0, [](FakePane& p) { p.protocol = kWebDav; }, false},
        {"raw command local", "RawCommand:", 0, Local, false},
        {"upload permissions idle FTP", "SetDefUploadPerm:", 0, nullptr, true},
        {"upload permissions busy", "SetDefUploadPerm:", 0, [](FakePane& p) { p.idle = false; }, false},
        {"upload permissions S3", "SetDefUploadPerm:", 0, [](FakePane& p) { p.protocol = kS3; }, false},
        {"default folder without entry", "DefaultFolder:", 2, nullptr, false},
        {"default folder with entry", "DefaultFolder:", 2, [](FakePane& p) { p.abEntry = true; }, true},
        {"default folder tag 3, both remote", "DefaultFolder:", 3,
         [](FakePane& p) { p.abEntry = p.bothRemote = true; }, false},
        {"default folder tag 2, both remote", "DefaultFolder:", 2,
         [](FakePane& p) { p.abEntry = p.bothRemote = true; }, true},
        {"synchronise remote", "Synchronize:", 0, nullptr, true},
        {"synchronise YouTube", "Synchronize:", 0, YouTube, false},
        {"synchronise local", "Synchronize:", 0, Local, false},
        {"download item FTP", "DownloadFileOrFolder:", 0, nullptr, true},
        {"download item WebDAV", "DownloadFileOrFolder:", 0, [](FakePane& p) { p.protocol = kWebDav; },
         false},
        {"droplet remote", "MakeVF:", 0, nullptr, true},
        {"droplet S3 buckets", "MakeVF:", 0, S3Buckets, false},
        {"droplet S3 inside a bucket", "MakeVF:", 0, [](FakePane& p) { p.protocol = kS3; }, true},
        {"droplet local", "MakeVF:", 0, Local, false},
        {"find YouTube", "FindFile:", 0, YouTube, false},
        {"find local", "FindFile:", 0, Local, true},
        {"raw listing local without folder", "ShowFileListing:", 0,
         [](FakePane& p) { Local(p), p.hasFolder = false; }, false},
        {"raw listing remote", "ShowFileListing:", 0, [](FakePane& p) { p.hasFolder = false; }, true},
        {"unknown action", "ShowHL:", 0, YouTube, true},
        {"duplicate window", "DuplicateBrowser:", 0, Local, true},
        {"new tab in a droplet window", "NewTab:", 0, [](FakePane& p) { p.droplet = true; }, false},
        {"new tab", "NewTab:", 0, nullptr, true},
        {"burn remote", "BurnFiles:", 0, nullptr, false},
        {"compare local", "CompareFiles:", 0, Local, true},
        {"web folder local", "AddWF:", 0, Local, true},
        {"web folder in the disks view", "AddWF:", 0, [](FakePane& p) { Local(p), p.path = "Disks"; }, false},
        {"next tab, one tab", "ChangeTab:", 1, nullptr, false},
        {"next tab, two tabs", "ChangeTab:", 1, [](FakePane& p) { p.dragTabs = true; }, true},
        {"mail link", "SendMailWithLink:", 0, nullptr, false},
        {"mail link allowed", "SendMailWithLink:", 0, [](FakePane& p) { p.sendLink = true; }, true},
    });
}

// NewFolder is titled only for tag 17; tag 0 leaves the title alone. For BBEdit, tag 4 edits and
// tag 5 makes a new file. The second editor is named only when a single selected name ends in the
// CSS extension with matching case, and an empty editor name hides the item. Open is refused for
// folders on remote and zip panes but allowed on a plain local one. A busy pane blocks opening
// only when it is remote.
TEST(MenuValidation, FileItemsFollowTheSelectionAndGiveTheirTitles) {
    Check({
        {"new folder remote", "NewFolder:", 17, nullptr, true, "NewFolder1"},
        {"new folder S3 buckets", "NewFolder:", 17, S3Buckets, true, "NewBucket1"},
        {"new folder in a bucket", "NewFolder:", 17, [](FakePane& p) { p.protocol = kS3; }, true,
         "NewFolder1"},
        {"new folder pop-up tag 0", "NewFolder:", 0, S3Buckets, true},
        {"new folder zip", "NewFolder:", 17, [](FakePane& p) { Local(p), p.zip = true; }, false,
         "NewFolder1"},
        {"new folder refused", "NewFolder:", 17, [](FakePane& p) { p.newFolder = false; }, false,
         "NewFolder1"},
        {"view", "ViewFile:", 0, nullptr, true},
        {"view refused", "ViewFile:", 0, [](FakePane& p) { p.view = false; }, false},
        {"view S3 buckets", "ViewFile:", 0, S3Buckets, false},
        {"view YouTube", "ViewFile:", 0, YouTube, false},
        {"edit", "BBEdit:", 4, nullptr, true, "EditWith", "TextEd"},
        {"edit a css file", "BBEdit:", 4, [](FakePane& p) { p.single = "site.css"; }, true, "EditWith",
         "StyleEd"},
        // The editor is chosen as the launch chooses it: "CSS" is not "css".
        {"edit a CSS file", "BBEdit:", 4, [](FakePane& p) { p.single = "site.CSS"; }, true, "EditWith",
         "TextEd"},
        {"new file over a css file", "BBEdit:", 5, [](FakePane& p) { p.single = "site.css"; }, true,
         "NewWith", "TextEd"},
        {"edit two css files", "BBEdit:", 4,
         [](FakePane& p) {
             // With two items selected SingleSelectedName is empty, so the css name is never seen
             // and the first editor is named.
             p.selected = 2;
             p.single = "a.css";
         },
         true, "EditWith", "TextEd"},
        {"new file", "BBEdit:", 5, nullptr, true, "NewWith", "TextEd"},
        // With no editor to name, the items are not shown rather than showing their place holder.
        {"edit with no editor", "BBEdit:", 4, [](FakePane& p) { p.editor.clear(); }, false, "EditWith", "",
         nullptr, false},
        {"new file with no editor", "BBEdit:", 5, [](FakePane& p) { p.editor.clear(); }, false, "NewWith", "",
         nullptr, false},
        {"new file in a zip", "BBEdit:", 5, [](FakePane& p) { Local(p), p.zip = true; }, false, "NewWith"},
        {"edit in a zip", "BBEdit:", 4, [](FakePane& p) { Local(p), p.zip = true; }, true, "EditWith"},
        {"edit S3 buckets", "BBEdit:", 4, S3Buckets, false, "EditWith"},
        {"edit YouTube", "BBEdit:", 4, YouTube, false, "EditWith"},
        {"open remote idle", "OpenFile:", 0, nullptr, true},
        {"open remote busy", "OpenFile:", 0, [](FakePane& p) { p.idle = false; }, false},
        {"open local busy", "OpenFile:", 0, [](FakePane& p) { Local(p), p.idle = false; }, true},
        {"open nothing selected", "OpenFile:", 0, [](FakePane& p) { p.selected = 0; }, false},
        {"open only ..", "OpenFile:", 0, [](FakePane& p) { p.onlyUp = true; }, false},
        {"open remote folder", "OpenFile:", 0, [](FakePane& p) { p.folderSelected = true; }, false},
        {"open local folder", "OpenFile:", 0, [](FakePane& p) { Local(p), p.folderSelected = true; }, true},
        {"open zip folder", "OpenFile:", 0,
         [](FakePane& p) { Local(p), p.zip = true, p.folderSelected = true; }, false},
        {"calc", "CalcDirSize:", 0, [](FakePane& p) { p.calc = false; }, false},
        {"info", "GetInfo:", 0, nullptr, true},
        {"info only ..", "GetInfo:", 0, [](FakePane& p) { p.anyOtherThanUp = false; }, false},
        {"path", "CopyPath:", 0, nullptr, true},
        {"web address", "CopyPath:", 1, nullptr, true, "HttpUrl"},
        {"web address S3", "CopyPath:", 1, [](FakePane& p) { p.protocol = kS3; }, true, "HttpAuthUrl"},
        {"queue remote", "AddToTM:", 0, nullptr, true},
        {"queue remote only ..", "AddToTM:", 0, [](FakePane& p) { p.onlyUp = true; }, false},
        {"queue local zip", "AddToTM:", 0, [](FakePane& p) { Local(p), p.zip = true; }, false},
        {"queue local", "AddToTM:", 0, Local, true},
        {"pack local", "Pack:", 0, Local, true},
        {"pack remote", "Pack:", 0, nullptr, false},
        {"unpack a zip", "Unpack:", 0, [](FakePane& p) { Local(p), p.single = "x.zip"; }, true},
        {"unpack a text", "Unpack:", 0, Local, false},
        {"unpack two", "Unpack:", 0, [](FakePane& p) { Local(p), p.selected = 2, p.single = "x.zip"; },
         false},
        {"unpack a folder", "Unpack:", 0,
         [](FakePane& p) { Local(p), p.single = "x.zip", p.singleFolder = true; }, false},
    });
}

// DeleteItem's title and icon follow DeleteFunction. In a zip, zipObjectType 1 keeps delete on,
// while type 2 disables it and expects no title or icon at all. MakeDuplicate is off for FTP; on
// S3 it needs a selection without typeFlags. SelectItems tags 1 and 3 turn off when everything is
// selected and tag 2 when nothing is, while tags 4 and 5 stay on. With alias disallowed on S3, the
// item is off but still titled HttpAuthUrl, like the web-address copy.
TEST(MenuValidation, EditItemsFollowTheSelectionAndGiveTheirTitles) {
    Check({
        {"delete", "DeleteItem:", 0, nullptr, true, "MenuDelete", nullptr, "Mdelete"},
        {"eject", "DeleteItem:", 0, [](FakePane& p) { Local(p), p.deleteCode = 2; }, true, "MenuEject",
         nullptr, "Meject"},
        {"nothing to delete", "DeleteItem:", 0, [](FakePane& p) { p.deleteCode = 241; }, false, "MenuDelete",
         nullptr, "Mdelete"},
        {"nothing to eject", "DeleteItem:", 0, [](FakePane& p) { p.deleteCode = 242; }, false, "MenuEject",
         nullptr, "Meject"},
        {"delete in a tar", "DeleteItem:", 0,
         [](FakePane& p) { Local(p), p.zip = true, p.zipObjectType = 1; }, true, "MenuDelete", nullptr,
         "Mdelete"},
        {"delete in a gzipped tar", "DeleteItem:", 0,
         [](FakePane& p) { Local(p), p.zip = true, p.zipObjectType = 2; }, false},
        {"rename", "RenameItem:", 0, nullptr, true},
        {"rename S3", "RenameItem:", 0, [](FakePane& p) { p.protocol = kS3; }, false},
        {"rename zip", "RenameItem:", 0, [](FakePane& p) { Local(p), p.zip = true; }, false},
        {"duplicate FTP", "MakeDuplicate:", 0, nullptr, false},
        {"duplicate S3 files", "MakeDuplicate:", 0, [](FakePane& p) { p.protocol = kS3; }, true},
        {"duplicate S3 with a folder", "MakeDuplicate:", 0,
         [](FakePane& p) { p.protocol = kS3, p.typeFlags = true; }, false},
        {"duplicate S3 nothing", "MakeDuplicate:", 0, [](FakePane& p) { p.protocol = kS3, p.selected = 0; },
         false},
        {"duplicate local", "MakeDuplicate:", 0, Local, true},
        {"duplicate local zip", "MakeDuplicate:", 0, [](FakePane& p) { Local(p), p.zip = true; }, false},
        {"alias local", "MakeAlias:", 0, Local, true, "MakeAlias"},
        {"alias S3", "MakeAlias:", 0, [](FakePane& p) { p.protocol = kS3, p.alias = false; }, false,
         "HttpAuthUrl"},
        {"select all", "SelectItems:", 3, nullptr, true},
        {"select all, all selected", "SelectItems:", 3, [](FakePane& p) { p.all = true; }, false},
        {"select pattern, all selected", "SelectItems:", 1, [](FakePane& p) { p.all = true; }, false},
        {"select none", "SelectItems:", 4, nullptr, true},
        {"deselect pattern, nothing selected", "SelectItems:", 2, [](FakePane& p) { p.selected = 0; }, false},
        {"invert, nothing selected", "SelectItems:", 5, [](FakePane& p) { p.selected = 0; }, true},
    });
}

// For GoToFolder, tag 1 follows UpEnabled. Tag 2 is titled RootFoldName on a server and CompCombo
// on a local pane, and is off when up is not possible. Tags 100 and 101 follow back and forward
// history separately. Tag 6 is off on a remote pane, while 3, 5, 8 and 10 are on in the panes
// shown.
TEST(MenuValidation, GoItemsFollowTheFolderControlsAndHistory) {
    Check({
        {"up", "GoToFolder:", 1, nullptr, true},
        {"up at the top", "GoToFolder:", 1, [](FakePane& p) { p.up = false; }, false},
        {"root of a server", "GoToFolder:", 2, nullptr, true, "RootFoldName"},
        {"computer of a local pane", "GoToFolder:", 2, Local, true, "CompCombo"},
        {"computer at the computer", "GoToFolder:", 2, [](FakePane& p) { Local(p), p.up = false; }, false,
         "CompCombo"},
        {"home remote", "GoToFolder:", 3, nullptr, true},
        {"documents remote", "GoToFolder:", 6, nullptr, false},
        {"favourites local", "GoToFolder:", 5, Local, true},
        {"downloads local", "GoToFolder:", 10, Local, true},
        {"go to folder", "GoToFolder:", 8, nullptr, true},
        {"back, no history", "GoToFolder:", 100, nullptr, false},
        {"back", "GoToFolder:", 100, [](FakePane& p) { p.back = true; }, true},
        {"forward", "GoToFolder:", 101, [](FakePane& p) { p.forward = true; }, true},
        {"forward, back only", "GoToFolder:", 101, [](FakePane& p) { p.back = true; }, false},
    });
}

} // namespace
