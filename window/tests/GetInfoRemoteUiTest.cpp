// The information panel of remote rows: what each kind of row shows on a server of each protocol, a
// server's estimate of a folder's size, replies that are no size, and the sums of a selection.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowser.h"
#include "window/NGetInfo.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Looks up the key in the string table, so each expectation follows the localized text rather than
// a fixed English string.
QString Localized(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// Builds the size label as the panel shows it: NGetInfo's form of the size, then NBrowser's form
// in parentheses, so both conversions must agree with the panel's own for a match.
QString ShownSize(UInt64 size) {
    return QStringLiteral("%1 (%2)").arg(NGetInfo::ConvertSize(size), NBrowser::ConvertSize(size));
}

// Builds the counts sentence: count, file word, the "and" word, count, folder word, then a period;
// the singular word is used only for exactly 1, so CountsLine(5, 2) and CountsLine(0, 0) both take
// the plural words.
QString CountsLine(int files, int folders) {
    return QStringLiteral("%1 %2 %3 %4 %5.")
        .arg(files)
        .arg(Localized(files == 1 ? "File" : "FileMany"), Localized("AndStr"))
        .arg(folders)
        .arg(Localized(folders == 1 ? "Folder" : "FoldMany"));
}

// Collects the toolbar actions' object names in order, so a comparison checks both which tabs a
// panel offers and their order.
QStringList ToolbarItems(NGetInfo* info) {
    QStringList names;
    for (QAction* action : info->iToolbar->actions())
        names << action->objectName();
    return names;
}

// Works on a copy of the open panel list, so the loop does not depend on whether closing a panel
// changes that list; the deferred deletions are then run so no panel outlives the pane.
void CloseEveryPanel() {
    for (NGetInfo* panel : std::vector<NGetInfo*>(NGetInfo::OpenPanels()))
        panel->Window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A pane on a server of the protocol showing /w, listed without a session: nothing is asked of the server.
struct RemoteListedPane {
    // Sets up the browser, marks it remote and gives it the protocol and path before the rows are
    // added, so the rows are shown under /w on that protocol's server.
    explicit RemoteListedPane(int protocol) {
        pane.SetupBrowser(&view, nullptr, &t.document, false);
        pane.SetType(kPaneRemote);
        pane.iConnectInfo = std::make_unique<CServerInfo>();
        pane.iConnectInfo->protocol = static_cast<int16_t>(protocol);
        pane.iRemotePath = "/w";
        // Six rows: a file, an alias, two rows whose extra attribute bits the first test expects
        // to read as the Bucket and PackFolder kinds, a plain folder, and a second file used only
        // by the selection sums.
        const struct {
            const char* name;
            UInt64 size;
            UInt32 attrib;
        } rows[] = {{"notes.txt", 5, 0},        {"link", 9, kAttribAlias},
                    {"bucket", 0, 0x2000},      {"app", 700, kAttribFolder | 0x800},
                    {"docs", 0, kAttribFolder}, {"more.txt", 6, 0}};
        // Folders get a listing mode that reads as 750 and every other row one that reads as 640,
        // which is what the permissions field is expected to show.
        for (const auto& row : rows)
            pane.iListing.Add(new FileInfoClass(row.name, row.size, row.attrib,
                                                static_cast<const UTCDateTime*>(nullptr), "anna", "staff",
                                                row.attrib & kAttribFolder ? "drwxr-x---" : "-rw-r-----"));
        NDocument::AddFileListToBrowser(&pane, &pane.iListing, QString());
    }
    // Closes the panels first, while the pane they point to is still registered with the document.
    ~RemoteListedPane() {
        CloseEveryPanel();
        t.document.RemoveBrowser(&pane);
    }
    // Opens a panel for one named row at the origin; it gives null when the panel refuses the row.
    NGetInfo* Open(const char* name) {
        auto* panel = new NGetInfo;
        QPoint position(0, 0);
        return panel->InitWithFileInfo(pane.GetRowNamed(name), &pane, &position) ? panel : nullptr;
    }
    DocumentTestPane t;
    NFileBrowser pane;
    QTreeView view;
};

TEST(GetInfoRemote, EachRowShowsWhatItsListingAndItsServersProtocolOffer) {
    struct Server {
        int protocol;
        bool modes;      // permissions tab, owner and group editable
        bool ownerShown; // the owner, read-only unless modes are offered
    };
    // WebDAV and YouTube offer neither modes nor an owner, while Amazon S3 shows the owner without
    // letting it be edited.
    const Server servers[] = {{kServerProtocolFtp, true, true},       {kServerProtocolSftp, true, true},
                              {kServerProtocolFtpTls, true, true},    {kServerProtocolWebDav, false, false},
                              {kServerProtocolYouTube, false, false}, {kServerProtocolAmazonS3, false, true}};
    struct Row {
        const char* name;
        const char* kindKey;
        QString size;
        bool calculate;
        const char* mode;
    };
    // Only the plain file has no calculate button, and the plain folder shows no size until one is
    // counted.
    const Row rows[] = {{"notes.txt", "File", ShownSize(5), false, "640"},
                        {"link", "FileLnk", ShownSize(9), true, "640"},
                        {"bucket", "Bucket", ShownSize(0), true, "640"},
                        {"app", "PackFolder", ShownSize(700), true, "750"},
                        {"docs", "Folder", QString(), true, "750"}};
    // A fresh pane for each protocol, so panels and rows from one server never carry over to the
    // next.
    for (const Server& server : servers) {
        RemoteListedPane listed(server.protocol);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::to_string(server.protocol) + " " + row.name);
            NGetInfo* panel = listed.Open(row.name);
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->iName->text(), row.name);
            EXPECT_EQ(panel->Window()->windowTitle(), row.name);
            EXPECT_EQ(panel->iRKind->text(), Localized(row.kindKey));
            EXPECT_EQ(panel->iRSize1->text(), row.size);
            EXPECT_EQ(panel->iCalcBtn->isHidden(), !row.calculate);
            EXPECT_EQ(panel->iRPath->text(), QStringLiteral("/w/") + row.name);
            EXPECT_EQ(panel->iModified->text(), Localized("Unknown"));
            EXPECT_EQ(panel->RSuperPath(), "/w");
            QStringList tabs{"GIGen", "GIOwn"};
            if (server.modes)
                tabs << "GIPer";
            EXPECT_EQ(ToolbarItems(panel), tabs);
            EXPECT_EQ(panel->iOwnerR->text(), server.ownerShown ? "anna" : "");
            EXPECT_EQ(panel->iOwnerR->isEnabled(), server.ownerShown);
            EXPECT_EQ(panel->iOwnerR->isReadOnly(), !server.modes);
            EXPECT_EQ(panel->iGroupR->text(), server.modes ? "staff" : "");
            EXPECT_EQ(panel->iGroupR->isEnabled(), server.modes);
            EXPECT_EQ(panel->iSetBtn1->isEnabled(), server.modes);
            EXPECT_EQ(panel->iCHMOD->text(), row.mode);
            // Each newly opened panel is expected to be the last of the pane's info windows.
            EXPECT_EQ(listed.pane.GetInfoWindows().back(), panel);
        }
        // Several rows: the permissions tab only where the server takes modes.
        listed.pane.SelectRows({listed.pane.GetRowNamed("notes.txt"), listed.pane.GetRowNamed("docs")});
        auto* several = new NGetInfo;
        QPoint position(0, 0);
        ASSERT_TRUE(several->InitWithBrowser(&listed.pane, &position));
        EXPECT_EQ(ToolbarItems(several),
                  server.modes ? QStringList({"GIGen", "GIPer"}) : QStringList{"GIGen"});
    }
}

TEST(GetInfoRemote, ASelectionOfFilesShowsItsSumAtOnceAndCountsAddToTheSelectionsOwn) {
    RemoteListedPane listed(kServerProtocolFtp);
    // Unselects everything first, so each panel sums only the named rows.
    auto open = [&](std::initializer_list<const char*> names) {
        std::vector<NFileBrowserRow*> rows;
        for (const char* name : names)
            rows.push_back(listed.pane.GetRowNamed(name));
        listed.pane.UnselectAll();
        listed.pane.SelectRows(rows);
        auto* panel = new NGetInfo;
        QPoint position(0, 0);
        return panel->InitWithBrowser(&listed.pane, &position) ? panel : nullptr;
    };
    // Two files of 5 and 6 bytes sum to 11 at once, with no count needed.
    NGetInfo* files = open({"notes.txt", "more.txt"});
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->iMSize1->text(), ShownSize(11));
    EXPECT_EQ(files->iMSize2->text(), QStringLiteral("2 %1").arg(Localized("FileMany")));
    EXPECT_TRUE(files->iMCalcBtn->isHidden());
    EXPECT_EQ(files->iCHMOD->text(), "640");

    // The counts of a folder and of a link add to the file and the folder the selection holds: a link to a
    // file ('F') adds its size, not another file.
    NGetInfo* mixed = open({"notes.txt", "docs", "link"});
    ASSERT_NE(mixed, nullptr);
    EXPECT_FALSE(mixed->iMCalcBtn->isHidden());
    EXPECT_TRUE(mixed->iMSize1->text().isEmpty());
    EXPECT_EQ(mixed->iMTotalSize, 5u + 9u);
    EXPECT_EQ(mixed->iMFiles, 2u);
    EXPECT_EQ(mixed->iMFolders, 1u);
    // Copies the selection's own totals into the running totals, so the folder and link counts
    // below add to them instead of starting from zero.
    mixed->iTotalSize = mixed->iMTotalSize;
    mixed->iFiles = mixed->iMFiles;
    mixed->iFolders = mixed->iMFolders;
    // A folder's count of 100 bytes, 3 files and 1 folder gives 14 + 100 = 114 bytes, 2 + 3 = 5
    // files and 1 + 1 = 2 folders.
    mixed->SetFileFoldInfo(100, 3, 1, 'D', 0);
    EXPECT_EQ(mixed->iMSize1->text(), ShownSize(114));
    EXPECT_EQ(mixed->iMSize2->text(), CountsLine(5, 2));
    // A link's count of 40 bytes adds only its size: 154 bytes, while the files and folders stay
    // at 5 and 2.
    mixed->SetFileFoldInfo(40, 1, 0, 'F', 0);
    EXPECT_EQ(mixed->iMSize1->text(), ShownSize(154));
    EXPECT_EQ(mixed->iMSize2->text(), CountsLine(5, 2));
}

TEST(GetInfoRemote, AReplyThatIsNoSizeShowsTheErrorAndAFailedCountNothing) {
    const struct {
        const char* reply;
        QString shown;
    } cases[] = {{"x 1 2 D", Localized("CalcErr")}, {"nothing", Localized("CalcErr")}, {"-", QString()}};
    RemoteListedPane listed(kServerProtocolFtp);
    for (const auto& c : cases) {
        NGetInfo* panel = listed.Open("docs");
        ASSERT_NE(panel, nullptr);
        // Puts the panel in the state of a request still waiting, so each reply is taken as the
        // answer to a count.
        panel->iRemoteCalculating = true;
        panel->iRSize1->setText(Localized("StatSIZE"));
        panel->SizeReady(c.reply);
        EXPECT_EQ(panel->iRSize1->text(), c.shown) << c.reply;
        EXPECT_FALSE(panel->iRemoteCalculating);
        EXPECT_EQ(panel->iCalcBtn->text(), Localized("BtnCalcSize"));
    }
}

// A folder of five files and two folders the server will not let the count into: an estimate.
TEST(GetInfoRemote, AServersEstimateShowsATildeBeforeBothSizes) {
    // The script lists /start with one folder, docs, then enters docs and lists five 10-byte files
    // and two folders; the server refuses entry to both folders before the client returns to
    // /start.
    testenv::ScriptedFtpServer s;
    s.SetStepLimitMs(20000);
    s.Reply("220 Scripted")
        .ExpectLogin()
        .Expect("FEAT", "211-Features:\n MDTM\n211 End")
        .ExpectPasv()
        .Expect("LIST*", "150 Here")
        .SendData("drwxr-xr-x 1 u g 0 Jan 1 2020 docs\r\n")
        .Reply("226 Done")
        .Expect("CWD /start/docs", "250 OK")
        .ExpectPasv()
        .Expect("LIST*", "150 Here")
        .SendData("-rw-r--r-- 1 u g 10 Jan 1 2020 a\r\n-rw-r--r-- 1 u g 10 Jan 1 2020 b\r\n"
                  "-rw-r--r-- 1 u g 10 Jan 1 2020 c\r\n-rw-r--r-- 1 u g 10 Jan 1 2020 d\r\n"
                  "-rw-r--r-- 1 u g 10 Jan 1 2020 e\r\ndrwxr-xr-x 1 u g 0 Jan 1 2020 one\r\n"
                  "drwxr-xr-x 1 u g 0 Jan 1 2020 two\r\n")
        .Reply("226 Done")
        .Expect("CWD one", "550 No")
        .Expect("CWD two", "550 No")
        .Expect("CWD /start", "250 OK");
    ASSERT_TRUE(s.Start());
    DocumentTestPane t;
    t.document.stepwise = false;
    t.document.recordOnly = false;
    QTreeView view;
    t.pane->SetupBrowser(&view, nullptr, &t.document, false);
    CServerInfo record;
    RecordForServer(record, s, "/start");
    t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
    // The count can start only once the connection is idle and the docs row has been listed.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return t.pane->iAsyncCommand == kCmdIdle && t.pane->GetRowNamed("docs") != nullptr; }, 20s));
    auto* panel = new NGetInfo;
    QPoint position(0, 0);
    ASSERT_TRUE(panel->InitWithFileInfo(t.pane->GetRowNamed("docs"), t.pane.get(), &position));
    QTest::mouseClick(panel->iCalcBtn, Qt::LeftButton);
    ASSERT_TRUE(panel->iRemoteCalculating);
    // Gathers the commands and errors the server saw, to explain any failure below.
    const auto transcript = [&] {
        std::string text;
        for (const std::string& line : s.Commands())
            text += line + " | ";
        for (const std::string& line : s.Errors())
            text += "error: " + line + " | ";
        return text;
    };
    ASSERT_TRUE(testenv::WaitUntil([&] { return !panel->iRemoteCalculating; }, 20s)) << transcript();
    // The five readable files sum to 5 × 10 = 50 bytes; the two refused folders make this an
    // estimate, shown with a tilde before both forms.
    EXPECT_EQ(panel->iRSize1->text(),
              QStringLiteral("~%1 (~%2)").arg(NGetInfo::ConvertSize(50), NBrowser::ConvertSize(50)));
    // The refused folders are still counted as folders: 5 files and 2 folders.
    EXPECT_EQ(panel->iRSize2->text(), CountsLine(5, 2));
    // The whole script must have been played through, and the server must have seen no command it
    // did not expect.
    EXPECT_TRUE(s.WaitForEnd());
    EXPECT_EQ(s.Errors(), std::vector<std::string>{}) << transcript();
    CloseEveryPanel();
    s.Stop();
}

} // namespace
