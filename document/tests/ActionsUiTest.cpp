// The document's menu actions on panes without a server: the commands and folders they lead to, the rows
// they select, the links they hand on, the raw listing of a local folder and the proxy of a pane.
#include "document/tests/DocumentTestPane.h"
#include "document/tests/RecordingEditorLink.h"
#include "document/tests/TestAddrBookLink.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowserRow.h"
#include "window/NPreviewPanel.h"
#include "window/NQLPreview.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Takes down the commands it is asked to start, with the text of a folder change, instead of running them.
class ActionsDocument : public RecordingDocument {
public:
    // One started command: its code and, for a folder change only, the folder's text; otherwise
    // the text is empty, as it also is for a null text.
    struct Command {
        int cmd = 0;
        std::string text;
    };
    // While record is set, every command is taken down and reported as started, so nothing reaches
    // a server. Clearing record hands commands back to the real document, as the proxy test does
    // before it logs in.
    bool BeginAsyncCommand(int cmd, const void* param, NFileBrowser* brws) override {
        if (!record)
            return RecordingDocument::BeginAsyncCommand(cmd, param, brws);
        // Only kCmdChangeDir is read as carrying an XString; the parameter of any other command is
        // never cast.
        const auto* text = cmd == kCmdChangeDir ? static_cast<const XString*>(param) : nullptr;
        commands.push_back({cmd, text && text->Text() ? text->Text() : ""});
        return true;
    }
    std::vector<Command> commands;
    bool record = true;
};

// A pane wired like DocumentTestPane's, for a second side.
struct SecondPane {
    // The pane gets its own view and joins the document. The test that makes one removes it from
    // the document again before it goes out of scope.
    explicit SecondPane(NDocument& document) {
        pane.SetupBrowser(&view, nullptr, &document, true);
        document.AddBrowser(&pane);
    }
    QTreeView view;
    NFileBrowser pane;
};

// Builds a menu item the way PerformAction reads one: the selector in kMenuActionProperty and the
// tag as the object tag. The parent owns it, so the items gather under the fixture's owner until
// the test ends.
QAction* Item(QObject* parent, const char* selector, int tag) {
    auto* item = new QAction(parent);
    item->setProperty(kMenuActionProperty, QString::fromLatin1(selector));
    SetObjectTag(item, tag);
    return item;
}

class Actions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // Three empty files give the pane rows: two .txt and one .jpg, which the selection
        // patterns below split.
        for (const char* name : {"a.txt", "b.txt", "c.jpg"}) {
            QFile file(temp.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The pane of DocumentTestPane belongs to its own document; these tests drive a recording one.
        t.document.RemoveBrowser(t.pane.get());
        // The recording document borrows the test pane's window controller, so its sheets attach
        // to the window that Window() returns.
        document.SetWC(t.controller.get());
        document.AddBrowser(t.pane.get());
        document.SetLeftBrowser(t.pane.get());
        // The shared pane is set up again on the fixture's own view, now bound to the recording
        // document.
        pane.SetupBrowser(&view, nullptr, &document, true);
        ShowLocal(temp.path());
    }
    void TearDown() override {
        // Any sheet a test left open is closed first, while the pane still belongs to the
        // document.
        CloseSheets(Window());
        document.RemoveBrowser(t.pane.get());
        document.SetWC(nullptr);
    }
    void ShowLocal(const QString& folder) {
        // The type is set before refreshing so the folder is listed as local. The path goes
        // through an FSRef to an FSSpec because RefreshBrowser takes a spec.
        pane.SetType(kPaneLocal);
        FSRef ref;
        FSSpec spec;
        ASSERT_EQ(FSPathMakeRef(folder.toUtf8().constData(), &ref, nullptr), noErr);
        ASSERT_EQ(FSRefMakeFSSpec(&ref, &spec), noErr);
        ASSERT_TRUE(document.RefreshBrowser(&pane, &spec, QString()));
    }
    void MakeRemote(int pathStyle) {
        // Gives the pane an FTP client without connecting. Only the path style, current folder and
        // home are set, which is all the folder codes read.
        pane.iFtp = NDocument::CreateProtocolClient(kServerProtocolFtp);
        document.InitFtp(&pane);
        pane.iFtp->pathStyle = pathStyle;
        pane.SetType(kPaneRemote);
        pane.iRemotePath = "/pub";
        pane.iRemoteHome = "/home/anna";
    }
    std::vector<std::string> SelectedNames() {
        std::vector<std::string> names;
        for (int index : pane.SelectedRowIndexes())
            names.push_back(pane.FileRowAtIndex(index)->iName.toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }
    void Perform(const char* selector, int tag) { document.PerformAction(Item(&owner, selector, tag)); }
    QWidget* Window() const { return t.controller->Window(); }

    QTemporaryDir temp;
    ActionsDocument document;
    DocumentTestPane t;
    // Declared after t, so t's pane exists when this reference is bound.
    NFileBrowser& pane = *t.pane;
    QTreeView view;
    QObject owner;
};

TEST_F(Actions, GoToFolderCodesLeadToTheRootOfThePathStyleHomeOrTheStandardFolderBeside) {
    struct Case {
        int pathStyle;
        int code;
        const char* folder; // the remote folder changed to; null: none
    };
    // Code 2 goes to the root written in the client's path style, and code 3 goes to the remote
    // home. Codes 6 and 9 start no remote command.
    const Case cases[] = {
        {kPathStyleDos, 2, "\\"},          {kPathStyleVms, 2, "[000000]"}, {kPathStyleUnix, 2, "/"},
        {kPathStyleUnix, 3, "/home/anna"}, {kPathStyleUnix, 6, nullptr},   {kPathStyleUnix, 9, nullptr},
    };
    MakeRemote(kPathStyleUnix);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        document.commands.clear();
        // The same client is reused and only its path style changes, so the root text follows the
        // style of each case.
        pane.iFtp->pathStyle = c.pathStyle;
        Perform("GoToFolder:", c.code);
        if (c.folder == nullptr) {
            EXPECT_TRUE(document.commands.empty());
            continue;
        }
        ASSERT_EQ(document.commands.size(), 1u);
        EXPECT_EQ(document.commands[0].cmd, kCmdChangeDir);
        EXPECT_EQ(document.commands[0].text, c.folder);
        // Each folder change is also expected to leave iUseOfflineBrowsing set on the pane.
        EXPECT_TRUE(pane.iUseOfflineBrowsing);
    }
}

TEST_F(Actions, AStandardFolderGoesToTheLocalPaneBesideARemoteOneAndNowhereWhenBothAreRemote) {
    // HOME and XDG_DOCUMENTS_DIR point at a fresh folder that holds Documents, so the standard
    // folder resolves to a path that exists. These variables are not restored afterwards.
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath("Documents"));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8());
    SecondPane beside(document);
    MakeRemote(kPathStyleUnix);
    pane.iOppositeBrowser = &beside.pane;
    beside.pane.SetType(kPaneRemote);
    // With both panes remote, code 6 neither moves the pane beside nor starts a remote command.
    Perform("GoToFolder:", 6);
    EXPECT_FALSE(beside.pane.iCurrentDirSpec.has_value());
    EXPECT_TRUE(document.commands.empty());

    // Once the pane beside is local, the same code moves it to the documents folder.
    beside.pane.SetType(kPaneLocal);
    Perform("GoToFolder:", 6);
    ASSERT_TRUE(beside.pane.iCurrentDirSpec.has_value());
    EXPECT_EQ(QString::fromStdString(FSSpecPath(*beside.pane.iCurrentDirSpec)),
              NDocument::StandardFolderPath(kFolderDocuments));
    // Unlinked and removed before beside is destroyed, so neither this pane nor the document keeps
    // a pointer to it.
    pane.iOppositeBrowser = nullptr;
    document.RemoveBrowser(&beside.pane);
}

TEST(NDocumentActionsFileKinds, ByExtensionInAnyCaseOrByTheKeptFinderType) {
    QTemporaryDir temp;
    const QString bare = temp.filePath("picture");
    QFile file(bare);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(bare.toUtf8().constData(), &ref, nullptr), noErr);
    EXPECT_FALSE(NDocument::IsGraphicsFile(bare));
    // A bare name is no picture until the type PICT is kept. The positive check runs only when
    // reading the type back returns PICT.
    FSSetTypeCreator(&ref, OSTypeFromText("PICT"), 0);
    OSType type = 0, creator = 0;
    FSGetTypeCreator(&ref, &type, &creator);
    if (type == OSTypeFromText("PICT"))
        EXPECT_TRUE(NDocument::IsGraphicsFile(bare));

    using Test = bool (*)(const QString&);
    struct Case {
        const char* name;
        Test test;
        bool yes;
    };
    // Case does not matter, but only the last extension counts: x.pdf.txt and clip.mov.gz do not
    // match, and a bare name rtf with no dot is no RTF file.
    const Case cases[] = {
        {"x.PdF", NDocument::IsPDFFile, true},          {"x.pdf.txt", NDocument::IsPDFFile, false},
        {"a.PNG", NDocument::IsGraphicsFile, true},     {"a.txt", NDocument::IsGraphicsFile, false},
        {"Letter.RTF", NDocument::IsRTFFile, true},     {"rtf", NDocument::IsRTFFile, false},
        {"song.Mp3", NDocument::IsSoundFile, true},     {"clip.MOV", NDocument::IsMovieFile, true},
        {"clip.mov.gz", NDocument::IsMovieFile, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.test(temp.filePath(c.name)), c.yes) << c.name;
}

TEST_F(Actions, EditorItemsOfOtherTagsAndFolderSynchronisationDoNothing) {
    // BBEdit: with tag 7, folder synchronisation, ShowWF: and an unknown selector are each
    // expected to open no sheet.
    for (const auto& [selector, tag] : std::vector<std::pair<const char*, int>>{
             {"BBEdit:", 7}, {"Synchronize:", 0}, {"ShowWF:", 0}, {"NoSuchAction:", 1}}) {
        Perform(selector, tag);
        EXPECT_EQ(NSApplication::attachedSheet(Window()), nullptr) << selector;
    }
    // New File with asks for the name.
    Perform("BBEdit:", 5);
    EXPECT_TRUE(SheetText(Window()).contains(t.Text("NewBBedit"))) << SheetText(Window()).toStdString();
    CloseSheets(Window(), kAnswerStop);
}

// One item given from elsewhere (a found file): a local one opens in place, a remote one is fetched into a
// temporary copy first, a folder is left alone.
TEST_F(Actions, OneItemIsEditedInPlaceOrFetchedForTheEditor) {
    // editor.paths collects each path given to the outside editor.
    RecordingEditorLink editor;
    FSSpec spec{};
    ASSERT_EQ(FSMakeFSSpec(temp.path().toUtf8().constData(), "a.txt", &spec), noErr);
    FileInfoClass local;
    local.Set(&spec, "a.txt", 1, 0, nullptr, nullptr, nullptr, nullptr);
    // A local file goes straight to the editor by its path, with no command started.
    document.EditWithBBEdit(false, &local, &pane);
    EXPECT_EQ(editor.paths, QStringList{temp.filePath("a.txt")});

    MakeRemote(kPathStyleUnix);
    document.commands.clear();
    // A folder given from elsewhere starts no command and reaches no editor.
    FileInfoClass folder("/pub/dir", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), nullptr,
                         nullptr, nullptr);
    document.EditWithBBEdit(false, &folder, &pane);
    EXPECT_TRUE(document.commands.empty());
    FileInfoClass found("/pub/found.txt", 4, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                        nullptr);
    found.cname = "found.txt";
    // The remote file starts one download for the editor, and the editor still holds only the
    // local path from before.
    document.EditWithBBEdit(false, &found, &pane);
    ASSERT_EQ(document.commands.size(), 1u);
    EXPECT_EQ(document.commands[0].cmd, kCmdDownloadForEditor);
    EXPECT_EQ(editor.paths.size(), 1);
}

TEST_F(Actions, SelectItemsByPatternAllNoneAndInvert) {
    pane.UnselectAll();
    // Tag 1 asks for a pattern in a sheet. The wait allows for the sheet's end to select the two
    // .txt files after the button is clicked.
    Perform("SelectItems:", 1);
    QDialog* sheet = NSApplication::attachedSheet(Window());
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QLineEdit*>()->setText("*.txt");
    static_cast<SheetPanel*>(sheet)->EnabledButtonWithTag(kAnswerGoOn)->click();
    EXPECT_TRUE(testenv::WaitUntil(
        [&] {
            return SelectedNames() == std::vector<std::string>{"a.txt", "b.txt"};
        },
        5s));
    // Tag 5 inverts the selection, tag 3 selects all rows and tag 4 selects none.
    Perform("SelectItems:", 5);
    EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"c.jpg"}));
    Perform("SelectItems:", 3);
    EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"a.txt", "b.txt", "c.jpg"}));
    Perform("SelectItems:", 4);
    EXPECT_TRUE(SelectedNames().empty());
}

TEST_F(Actions, ShowFileListingListsAFolderNamedLikeACommandWithoutRunningIt) {
    // The folder's name reads like a shell command substitution. The working folder is moved into
    // temp, so the listing's text and the absence of a file x in temp, in the folder and in the
    // old working folder are both checked.
    const QString folder = temp.filePath("$(touch x)");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile(folder + "/inside.txt").open(QIODevice::WriteOnly));
    ShowLocal(folder);
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(temp.path()));

    document.ShowFileListing(nullptr); // no sender and the viewer closed: nothing
    EXPECT_FALSE(pane.iTextViewer.IsOpen());
    Perform("ShowFileListing:", 0);
    ASSERT_TRUE(pane.iTextViewer.IsOpen());
    EXPECT_TRUE(pane.iTextViewer.Edit()->toPlainText().contains("inside.txt"));
    EXPECT_EQ(pane.iTextViewer.Title(), folder);
    // Restored before the checks so a failure cannot leave the process in the temporary folder.
    QDir::setCurrent(cwd);
    for (const QString& place : {temp.path(), folder, cwd})
        EXPECT_FALSE(QFile::exists(place + "/x")) << place.toStdString();
    pane.iTextViewer.Window()->close();
}

TEST_F(Actions, ViewPreviewsTheSelectedLocalFilesAndThePaneKeepsThePanelOnItsSelection) {
    NQLPreview preview;
    const auto items = [&] {
        QStringList paths;
        for (int i = 0; i < preview.NumberOfPreviewItems(); ++i)
            paths << preview.PreviewItemAtIndex(i)->pPath;
        return paths;
    };
    const auto select = [&](const QStringList& names) {
        std::vector<NFileBrowserRow*> rows;
        for (const QString& name : names)
            rows.push_back(pane.GetRowNamed(name));
        pane.UnselectAll();
        pane.SelectRows(rows);
    };
    // The list before the command had nothing to do with the pane.
    preview.AddItem("/elsewhere");
    select({"a.txt", "c.jpg"});
    Perform("ViewFile:", 0);
    EXPECT_EQ(items(), (QStringList{temp.filePath("a.txt"), temp.filePath("c.jpg")}));
    ASSERT_TRUE(NQLPreview::PanelIsShown());
    EXPECT_EQ(NPreviewPanel::SharedPreviewPanel()->CurrentPath(), temp.filePath("a.txt"));

    // While the panel is shown a local pane's selection is what it shows.
    select({"b.txt"});
    // FillPreviewInfo replaces the preview list with the new selection only while the panel is
    // shown.
    pane.FillPreviewInfo();
    EXPECT_EQ(items(), QStringList{temp.filePath("b.txt")});

    // ViewFilePath and PreviewNextforPath each leave just their one path in the list.
    document.ViewFilePath(temp.filePath("c.jpg"));
    EXPECT_EQ(items(), QStringList{temp.filePath("c.jpg")});
    document.PreviewNextforPath(temp.filePath("a.txt"));
    EXPECT_EQ(items(), QStringList{temp.filePath("a.txt")});

    // A remote row shows its offline copy while the panel is shown; a row without one changes nothing.
    MakeRemote(kPathStyleUnix);
    // Maps the remote row b.txt to a local copy, which the panel then shows for that row.
    pane.SetFileIntoOffline("b.txt", temp.filePath("b.txt"));
    select({"b.txt"});
    pane.FillPreviewInfo();
    EXPECT_EQ(items(), QStringList{temp.filePath("b.txt")});
    // a.txt has no copy kept, so the list still holds b.txt.
    select({"a.txt"});
    pane.FillPreviewInfo();
    EXPECT_EQ(items(), QStringList{temp.filePath("b.txt")});

    // A remote file without a copy kept is fetched for the panel (the end-to-end tests show it); a row whose
    // name is not safe to ask the server for is not, and the pane's next fetch edits again.
    NPreviewPanel::SharedPreviewPanel()->close();
    document.commands.clear();
    Perform("ViewFile:", 0);
    EXPECT_TRUE(document.commands.empty());
    EXPECT_EQ(pane.iActionAfterBBE, kAfterFetchEdit);
    EXPECT_EQ(NSApplication::attachedSheet(Window()), nullptr);
    // Hidden, the panel follows nothing.
    pane.SetFileIntoOffline("a.txt", temp.filePath("c.jpg"));
    // a.txt now has a copy kept, but the panel is closed, so the list stays on b.txt.
    pane.FillPreviewInfo();
    EXPECT_EQ(items(), QStringList{temp.filePath("b.txt")});
}

TEST_F(Actions, LinksGoToTheMailProgramEscapedAndToTheClipboard) {
    QString links;
    std::vector<std::pair<bool, bool>> asked;
    // The document's hooks are replaced: the links hook returns the current text and records the
    // http and login flags it was asked with.
    document.iLinksOfSelection = [&](NFileBrowser*, bool http, QUrl*, bool userPass) {
        asked.emplace_back(http, userPass);
        return links;
    };
    std::vector<QUrl> opened;
    document.iOpenURL = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    Qt::KeyboardModifiers keys = Qt::NoModifier;
    // The keys pressed come from this variable, so each step can set them before performing.
    document.iKeyboardModifiers = [&] { return keys; };

    // An empty links text opens nothing.
    Perform("SendMailWithLink:", 0); // no links: nothing
    EXPECT_TRUE(opened.empty());
    links = "ftp://h/a&b c.txt";
    Perform("SendMailWithLink:", 0);
    ASSERT_EQ(opened.size(), 1u);
    // The whole link is percent-encoded into the mail body, including the colon, slashes,
    // ampersand and space.
    EXPECT_EQ(opened[0].toEncoded().toStdString(), "mailto:?body=ftp%3A%2F%2Fh%2Fa%26b%20c.txt");

    QApplication::clipboard()->clear();
    links = "ftp://anna:pw@h/a.txt";
    // Shift with tag 1 asks for the http form with the login, and the result goes unchanged to the
    // clipboard.
    keys = Qt::ShiftModifier;
    Perform("CopyPath:", 1);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "ftp://anna:pw@h/a.txt");
    EXPECT_EQ(asked.back(), std::make_pair(true, true));
    keys = Qt::NoModifier;
    // Calling CopyPath directly with no keys asks for the plain form without the login.
    document.CopyPath(&pane);
    EXPECT_EQ(asked.back(), std::make_pair(false, false));

    // The keys of the item's own shortcut choose the item, not the form with the login.
    QAction shortcut;
    shortcut.setProperty(kMenuActionProperty, QStringLiteral("CopyPath:"));
    shortcut.setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    // Ctrl+Shift are the item's own shortcut keys, so they ask for the plain form; adding Alt asks
    // for the login form.
    keys = Qt::ControlModifier | Qt::ShiftModifier;
    document.PerformAction(&shortcut);
    EXPECT_EQ(asked.back(), std::make_pair(false, false));
    keys |= Qt::AltModifier;
    document.PerformAction(&shortcut);
    EXPECT_EQ(asked.back(), std::make_pair(false, true));
    // Shift alone is no shortcut of the item: a Shift-click on it in the menu asks for the login form.
    keys = Qt::ShiftModifier;
    document.PerformAction(&shortcut);
    EXPECT_EQ(asked.back(), std::make_pair(false, true));
}

TEST_F(Actions, DuplicateBrowserOfALocalPaneOpensTheSameFolder) {
    pane.SelectRows({pane.GetRowNamed("b.txt")});
    QPointer<NDocument> made;
    // The hook builds a real document whose window deletes it on close; made clears itself when
    // that document is gone.
    document.iNewDocument = [&] {
        auto* next = new NDocument();
        next->MakeWindowControllers();
        next->WC()->iDeleteDocumentOnClose = true;
        next->WC()->Window()->show();
        made = next;
        return next;
    };
    // The new window's pane must show the same local folder with the same row selected.
    NDocument* next = document.DuplicateBrowser(nullptr);
    ASSERT_NE(next, nullptr);
    NFileBrowser* copy = next->SelectedBrowser();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Type(), kPaneLocal);
    ASSERT_TRUE(copy->iCurrentDirSpec.has_value());
    EXPECT_EQ(QString::fromStdString(FSSpecPath(*copy->iCurrentDirSpec)), temp.path());
    ASSERT_NE(copy->SelectedRow(), nullptr);
    EXPECT_EQ(copy->SelectedRow()->iName, "b.txt");
    next->WC()->Window()->close();
    // Closing the window must delete the duplicated document, which the wait on the guarded
    // pointer checks.
    EXPECT_TRUE(testenv::WaitUntil([&] { return made.isNull(); }, 5s));
}

// Takes down the proxies written into its entries.
class ProxyKeepingBook : public TestAddrBookLink {
public:
    void SetProxy(CFTypeRef, const QString& proxy, int method) override {
        // Each entry is taken down as the proxy text and the method number, separated by a space.
        proxies << proxy + " " + QString::number(method);
    }
    QStringList proxies;
};

TEST_F(Actions, ProxySheetFilledFromTheRecordLogsThePaneInThroughTheFirewallWithTheChosenMethod) {
    testenv::ScriptedFtpServer firewall;
    firewall.SetStepLimitMs(8000);
    // The scripted firewall expects SITE naming the server's address, then the server's login,
    // FEAT, a passive LIST, and one file listed.
    firewall.Reply("220 Firewall")
        .Expect("SITE 127.0.0.1:*", "200 Connected")
        .ExpectLogin()
        .Expect("FEAT", "211-Features:\n MDTM\n211 End")
        .ExpectPasv()
        .Expect("LIST*", "150 Here")
        .SendData("-rw-r--r-- 1 u g 5 Jan 1 2020 behind.txt\r\n")
        .Reply("226 Done");
    ASSERT_TRUE(firewall.Start());
    ProxyKeepingBook book;
    NAddrBookLink::SetShared(&book);
    MakeRemote(kPathStyleUnix);
    // The current folder is cleared so the listing after login is what fills the pane.
    pane.iRemotePath.clear();
    CServerInfo& record = *pane.iConnectInfo;
    CFStringRef entry = CFStringCreateWithQString(QStringLiteral("entry"));
    record.SetABObject(entry);
    record.addr = ("127.0.0.1:" + std::to_string(firewall.Port())).c_str();
    record.user = "u";
    record.pass = "p";
    record.remote = CString("/start");
    // The proxy text splits into the host gate.example and the user anna in the sheet.
    record.proxy = "gate.example@anna:secret";
    // The low byte 5 shows in the method pop-up as the entry whose data is 4. After confirming,
    // the low byte becomes 4 while the high byte 0x03 stays.
    record.fire = 0x0300 | 5;
    Perform("Proxy:", 0);
    QDialog* sheet = NSApplication::attachedSheet(Window());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLineEdit*>("iHost")->text(), "gate.example");
    EXPECT_EQ(sheet->findChild<QLineEdit*>("iUser")->text(), "anna");
    EXPECT_EQ(sheet->findChild<QComboBox*>("iMethod")->currentData().toInt(), 4);
    EXPECT_TRUE(sheet->findChild<QCheckBox*>("iLogSwitch")->isChecked());

    // Method 4 without the proxy's own login: SITE names the server, then the server's login.
    const QString gate = QStringLiteral("127.0.0.1:%1").arg(firewall.Port());
    sheet->findChild<QLineEdit*>("iHost")->setText(gate);
    sheet->findChild<QCheckBox*>("iLogSwitch")->click();
    // From here commands run for real, so the pane actually connects through the scripted server.
    document.record = false;
    document.stepwise = false;
    document.recordOnly = false;
    sheet->findChild<QPushButton*>("iOkBt")->click();
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return pane.iAsyncCommand == kCmdIdle && pane.GetRowNamed("behind.txt") != nullptr; }, 15s));
    EXPECT_TRUE(firewall.Errors().empty())
        << ::testing::PrintToString(firewall.Commands()) << ::testing::PrintToString(firewall.Errors())
        << (pane.iTrace ? pane.iTrace->Lines().join("\n").toStdString() : "");
    // The new host replaces only the part before @; the proxy's user and password are kept and
    // written to the address book with method 4.
    EXPECT_EQ(QString::fromUtf8(record.proxy.Text()), gate + "@anna:secret");
    EXPECT_EQ(record.fire, 0x0300 | 4);
    EXPECT_EQ(book.proxies, (QStringList{gate + "@anna:secret 4"}));
    // Stops the connection and unhooks the address book and the entry before the objects on the
    // stack go away.
    document.Stop(true, &pane, true);
    NAddrBookLink::SetShared(nullptr);
    record.SetABObject(nullptr);
    CFRelease(entry);
}

} // namespace
