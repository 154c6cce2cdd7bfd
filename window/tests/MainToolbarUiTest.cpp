// The main window's toolbar: its items, the defaults, the saved configuration, the corrections after the
// address book changed, the customise dialog, and a server item connecting a pane to a real pure-ftpd.
// Screenshots go into the folder KESTROW_SHOTS names, when it names one.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "document/tests/TestAddrBookLink.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/PlainText.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTabs.h"
#include "window/NToolbarCustomizer.h"
#include "window/tests/OpenMainWindow.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

using namespace std::chrono_literals;
using namespace toolbar;

// Command item identifiers are opaque strings, compared whole against what
// WndController::ItemIdentifier reports for each action on the bar.
const QString kAddressBook = QStringLiteral("-*MWSMg^");
const QString kFind = QStringLiteral("-*MFFind^");
const QString kNewFolder = QStringLiteral("-*MFNFol^");
// Server item identifiers are the address book keys that SetUp adds; kGone is never added, so it
// stands for a server that is no longer in the book.
const QString kAlpha = QStringLiteral("x-kestrow-test:alpha");
const QString kBeta = QStringLiteral("x-kestrow-test:beta");
const QString kTwin = QStringLiteral("x-kestrow-test:twin");
const QString kGamma = QStringLiteral("x-kestrow-test:gamma");
const QString kGone = QStringLiteral("x-kestrow-test:gone");
// kSeparatorItem is converted once so that separator entries can sit in QStringList comparisons
// beside the other identifiers.
const QString kSeparator = QString::fromLatin1(kSeparatorItem);

// The test address book, which also lists its servers in order and draws a protocol icon.
class ToolbarBook : public TestAddrBookLink {
public:
    // Returning the insertion order makes the servers appear in the order Add recorded them
    // (Alpha, Beta, Twin, Gamma), as the allowed-item expectation checks.
    QStringList AllServerIds() override { return order; }
    // Every protocol gets the same plain 16×16 pixmap, so a server item's icon is never null and
    // already matches the bar's 16×16 icon size.
    QIcon IconForProtocol(int) const override {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::darkGreen);
        return QIcon(pixmap);
    }
    // Fills the record kept in the base's servers under url and appends url to order; calling it
    // twice with one url would list that server twice in order.
    void Add(const QString& url, const char* name, const char* address) {
        CServerInfo& record = servers[url];
        record.name = CString(name);
        record.addr = address;
        order << url;
    }
    QStringList order;
};

// Gathers the identifier of every action on the bar in bar order, so a test can compare a whole
// layout with one QStringList.
QStringList Identifiers(const QToolBar* bar) {
    QStringList identifiers;
    for (const QAction* item : bar->actions())
        identifiers << WndController::ItemIdentifier(item);
    return identifiers;
}

// Returns the first action with a matching identifier, or nullptr; the callers that take ->text()
// or widgetForAction of the result rely on the item being there.
QAction* ItemOf(const QToolBar* bar, const QString& identifier) {
    for (QAction* item : bar->actions())
        if (WndController::ItemIdentifier(item) == identifier)
            return item;
    return nullptr;
}

// The fixture fills the shared address book with four servers before the window opens, so the
// toolbar built during OpenMainWindow::SetUp can resolve server items.
class MainToolbar : public OpenMainWindow {
protected:
    void SetUp() override {
        // A zero delay lets toolbar changes take effect without waiting on a timer; TearDown puts
        // back 100ms.
        WndController::sToolbarDelay = 0ms;
        // Removing the saved configuration first makes each test start from the default items and
        // not from the layout an earlier test saved.
        UserDefaults::Standard().RemoveObject(QString::fromLatin1(kToolbarIdentifier));
        book.Add(kAlpha, "Alpha", "alpha.example:21");
        // Beta and Twin share one address on purpose, so that removal by address has two
        // candidates.
        book.Add(kBeta, "Beta", "shared.example");
        book.Add(kTwin, "Twin", "shared.example");
        book.Add(kGamma, "Gamma", "gamma.example");
        // The book has to be shared before the base SetUp opens the window, or the first toolbar
        // would find no servers.
        NAddrBookLink::SetShared(&book);
        OpenMainWindow::SetUp();
        // The toolbar is not there as soon as the window is; the wait allows up to five seconds,
        // and the assertion ends the test if bar would stay null.
        ASSERT_TRUE(testenv::WaitUntil([&] { return wc->Toolbar() != nullptr; }, 5s));
        bar = wc->Toolbar();
    }
    void TearDown() override {
        // The document goes with its window still shown and active: its panes must go without the
        // focus moving between them reaching one already half gone.
        NAddrBookLink::SetShared(nullptr);
        // The configuration the test saved is removed again so that it cannot shape a later test's
        // first window.
        UserDefaults::Standard().RemoveObject(QString::fromLatin1(kToolbarIdentifier));
        WndController::sToolbarDelay = 100ms;
    }
    // Another main window, as the next start of the program opens it.
    static std::unique_ptr<NDocument> OpenAnotherWindow() {
        // The new document starts from whatever is saved under kToolbarIdentifier, as a fresh
        // start of the program would; the caller owns it.
        auto another = std::make_unique<NDocument>();
        another->MakeWindowControllers();
        another->WC()->Window()->resize(1000, 600);
        another->WC()->Window()->show();
        // EXPECT and not ASSERT, since gtest's ASSERT macros only work in functions returning
        // void; a timeout still returns the document and shows up as a failure.
        EXPECT_TRUE(testenv::WaitUntil([&] { return another->WC()->Toolbar() != nullptr; }, 5s));
        return another;
    }
    // Reads back the stored list; with nothing stored, toStringList of the empty QVariant gives an
    // empty list.
    QStringList Saved() const {
        return UserDefaults::Standard().ObjectForKey(QString::fromLatin1(kToolbarIdentifier)).toStringList();
    }
    // Clicks the bar's real button for the item, so the action runs the way a user's click runs
    // it; a missing item or widget fails the test before the click.
    void Click(const QString& identifier) {
        QAction* item = ItemOf(bar, identifier);
        ASSERT_NE(item, nullptr) << identifier.toStdString();
        QWidget* button = bar->widgetForAction(item);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    ToolbarBook book;
    QToolBar* bar = nullptr;
};

TEST_F(MainToolbar, ItemsComeFromTheTableAndTheAddressBook) {
    EXPECT_EQ(bar->objectName(), QStringLiteral("kstrtoolbar4"));
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextOnly);
    EXPECT_EQ(bar->iconSize(), QSize(16, 16));
    EXPECT_EQ(wc->Window()->toolBarArea(bar), Qt::TopToolBarArea);
    // With the standard preferences the default bar holds just the Address Book and Find items.
    EXPECT_EQ(Identifiers(bar), QStringList({kAddressBook, kFind}));

    struct Case {
        const char* identifier;
        int tag;
        const char* label;
        const char* image;
    };
    // Each row gives a fixed item's identifier, the tag it must carry, its label and the image
    // name its icon is loaded from.
    const Case cases[] = {
        {"-*MWSMg^", 0, "Address Book", "toolAB"},     {"-*MFStop^", 1, "Stop", "toolStop"},
        {"-*MFRefr^", 2, "Refresh", "toolRefresh"},    {"-*MFCopy^", 3, "Copy", "toolCopy"},
        {"-*MFNFol^", 4, "New Folder", "toolNewfolder"}, {"-*MFCalc^", 5, "Calculate", "toolCalc"},
        {"-*MFView^", 6, "View", "toolView"},          {"-*MFDele^", 7, "Delete", "toolDelete"},
        {"-*MFFind^", 8, "Find", "toolFind"},          {"-*MFEdit^", 9, "Edit", "toolEdit"},
        {"-*MFInfo^", 10, "Get Info", "toolInfo"},     {"-*MFSync^", 11, "Synchronize", "toolSynchro"},
        {"-*MFQCon^", 12, "Quick Connect", "toolQuick"}, {"-*MFQBrn^", 14, "Burn", "toolBurn"},
        {"-*MFQDis^", 15, "Disconnect", "toolDisc"},   {"-*MFQMal^", 16, "Mail Link", "toolMail"},
    };
    for (const Case& c : cases) {
        // ItemForIdentifier returns a new action that the test takes over and frees at the end of
        // each iteration.
        const std::unique_ptr<QAction> item(wc->ItemForIdentifier(QString::fromLatin1(c.identifier)));
        ASSERT_NE(item, nullptr) << c.identifier;
        EXPECT_EQ(ObjectTag(item.get()), c.tag) << c.identifier;
        EXPECT_EQ(item->text(), QString::fromUtf8(c.label)) << c.identifier;
        // For every fixed item the tool tip is the same as the label.
        EXPECT_EQ(item->toolTip(), item->text()) << c.identifier;
        // A picture of the application's own images, large enough for the bar.
        EXPECT_FALSE(NamedImages::ImageFile(QString::fromLatin1(c.image), {QStringLiteral("png")}).isEmpty())
            << c.image;
        // QIcon::actualSize never exceeds the requested size, so equality means the icon offers at
        // least 16×16 pixels.
        EXPECT_EQ(item->icon().actualSize(bar->iconSize()), bar->iconSize()) << c.identifier;
        EXPECT_EQ(WndController::ItemIdentifier(item.get()), QString::fromLatin1(c.identifier));
    }

    // A server item carries kToolbarServerTag, takes its label from the record's name and its tool
    // tip from the address passed through PlainToolTip.
    const std::unique_ptr<QAction> server(wc->ItemForIdentifier(kAlpha));
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(ObjectTag(server.get()), kToolbarServerTag);
    EXPECT_EQ(server->text(), QStringLiteral("Alpha"));
    EXPECT_EQ(server->toolTip(), PlainToolTip(QStringLiteral("alpha.example:21")));
    EXPECT_FALSE(server->icon().isNull());
    // Neither a fixed item nor an entry of the address book.
    EXPECT_EQ(wc->ItemForIdentifier(kGone), nullptr);
    // An identifier shaped like a command item but missing from the table gives no item either.
    EXPECT_EQ(wc->ItemForIdentifier(QStringLiteral("-*MFSomething^")), nullptr);

    // Synchronising and burning are not offered.
    EXPECT_EQ(
        wc->AllowedItemIdentifiers(),
        QStringList({kAddressBook, kNewFolder, QStringLiteral("-*MFCalc^"), QStringLiteral("-*MFView^"),
                     QStringLiteral("-*MFDele^"), kFind, QStringLiteral("-*MFEdit^"),
                     QStringLiteral("-*MFInfo^"), QStringLiteral("-*MFQMal^"), kAlpha, kBeta, kTwin, kGamma,
                     kSeparator, QString::fromLatin1(kSpaceItem), QString::fromLatin1(kFlexibleSpaceItem)}));
    testenv::Shot(wc->Window(), "toolbar_default.png");
}

TEST_F(MainToolbar, DefaultItemsFollowTheFirstStartAndTheDefaultServer) {
    struct Case {
        bool v3Started;
        QString lastServer;
        QStringList expected;
    };
    const Case cases[] = {
        {true, kAlpha, {kAddressBook, kFind}},
        {false, kAlpha, {kAddressBook, kAlpha, kFind}},
        {false, QString(), {kAddressBook, kFind}},
    };
    QTemporaryDir folder;
    // Each case writes its own plist in this temporary folder, which is removed when the test
    // ends.
    ASSERT_TRUE(folder.isValid());
    int n = 0;
    for (const Case& c : cases) {
        // n gives each case a separate file, so no value from an earlier case carries over.
        UserDefaults defaults(folder.filePath(QStringLiteral("prefs%1.plist").arg(n++)));
        defaults.SetObject(QStringLiteral("Prefs"),
                           QVariantMap{{QStringLiteral("v3Started"), int(c.v3Started)}});
        defaults.SetObject(QStringLiteral("SrvListOpt"),
                           QVariantMap{{QStringLiteral("LastSel"), c.lastServer}});
        // The expectation runs in the same iteration, while prefs built from this case's defaults
        // still exists. Trace: v3Started false with LastSel Alpha puts Alpha between Address Book
        // and Find; v3Started true, or an empty LastSel, leaves only the two command items.
        NPrefs prefs(defaults);
        EXPECT_EQ(wc->DefaultItemIdentifiers(), c.expected) << c.v3Started << c.lastServer.toStdString();
    }
}

TEST_F(MainToolbar, ASavedServerThatWasDeletedShowsNoItem) {
    // The saved list names kGone, which the book lacks; the new window drops only that entry and
    // keeps the rest, separator included, in order.
    UserDefaults::Standard().SetObject(QString::fromLatin1(kToolbarIdentifier),
                                       QStringList({kAddressBook, kGone, kAlpha, kSeparator, kFind}));
    const std::unique_ptr<NDocument> next = OpenAnotherWindow();
    EXPECT_EQ(Identifiers(next->WC()->Toolbar()), QStringList({kAddressBook, kAlpha, kSeparator, kFind}));
}

TEST_F(MainToolbar, ServerItemsFollowTheAddressBookInPlace) {
    // SetItemIdentifiers puts exactly this list on the bar.
    wc->SetItemIdentifiers({kAddressBook, kAlpha, kBeta, kTwin, kFind});
    ASSERT_EQ(Identifiers(bar), QStringList({kAddressBook, kAlpha, kBeta, kTwin, kFind}));

    // Two servers share the address: only the first one's item goes.
    wc->CorrectToolbarAfterServerRemoving(QStringLiteral("shared.example"));
    EXPECT_EQ(Identifiers(bar), QStringList({kAddressBook, kAlpha, kTwin, kFind}));
    // An address that no server has leaves the bar as it was.
    wc->CorrectToolbarAfterServerRemoving(QStringLiteral("nowhere.example"));
    EXPECT_EQ(Identifiers(bar), QStringList({kAddressBook, kAlpha, kTwin, kFind}));

    // The item of the server at alpha.example:21 is replaced in its own slot by Gamma's item,
    // which takes Gamma's label.
    wc->CorrectToolbarAfterServerRenaming(QStringLiteral("alpha.example:21"), kGamma);
    EXPECT_EQ(Identifiers(bar), QStringList({kAddressBook, kGamma, kTwin, kFind}));
    EXPECT_EQ(ItemOf(bar, kGamma)->text(), QStringLiteral("Gamma"));

    // Trace: the bar [Address Book, Gamma, Twin, Find] becomes [Address Book, Gamma, Alpha, Find],
    // with Alpha in Twin's former slot.
    wc->ABServerMoved({kAlpha}, {kTwin});
    EXPECT_EQ(Identifiers(bar), QStringList({kAddressBook, kGamma, kAlpha, kFind}));
    // Removal by identifier drops Gamma's item and closes the gap.
    wc->ABServerRemoving(kGamma);
    EXPECT_EQ(Identifiers(bar), QStringList({kAddressBook, kAlpha, kFind}));
    // The command items are no server items, whatever the identifier.
    wc->ABServerRemoving(kFind);
    EXPECT_EQ(Identifiers(bar), QStringList({kAddressBook, kAlpha, kFind}));
    // The corrections also save the bar, so the stored list matches what is shown.
    EXPECT_EQ(Saved(), Identifiers(bar));
}

TEST_F(MainToolbar, ACustomisedToolbarComesBackAtTheNextStart) {
    wc->CustomizeToolbar();
    NToolbarCustomizer* dialog = wc->Customizer();
    ASSERT_NE(dialog, nullptr);
    // The palette offers one entry for each allowed identifier.
    EXPECT_EQ(dialog->Palette()->count(), wc->AllowedItemIdentifiers().size());
    // Trace from [Address Book, Find]: Alpha and the separator are appended, the second Alpha is
    // ignored, and New Folder goes in at index 1, giving [Address Book, New Folder, Find, Alpha,
    // Separator].
    dialog->AddItem(kAlpha);
    dialog->AddItem(kSeparator);
    dialog->AddItem(kAlpha); // once only
    dialog->AddItem(kNewFolder, 1);
    // Dragged within the list: the server item to the front.
    QListWidget* items = dialog->Items();
    // Taking row 3 (Alpha) and putting it in at row 0 mimics a drag within the list.
    items->insertItem(0, items->takeItem(3));
    EXPECT_EQ(dialog->Identifiers(), QStringList({kAlpha, kAddressBook, kNewFolder, kFind, kSeparator}));
    testenv::Shot(dialog, "toolbar_customise.png");
    // OK applies the dialog's list to the bar and saves it.
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    const QStringList customised{kAlpha, kAddressBook, kNewFolder, kFind, kSeparator};
    EXPECT_EQ(Identifiers(bar), customised);
    EXPECT_EQ(ItemOf(bar, kAlpha)->text(), QStringLiteral("Alpha"));
    // The buttons are laid out after the actions change, so the test waits up to two seconds for
    // Alpha's button to be visible and to the left of Find's.
    EXPECT_TRUE(testenv::WaitUntil(
        [&] {
            const QWidget* button = bar->widgetForAction(ItemOf(bar, kAlpha));
            return button != nullptr && button->isVisible() &&
                   button->x() < bar->widgetForAction(ItemOf(bar, kFind))->x();
        },
        2s));
    testenv::Shot(wc->Window(), "toolbar_customised.png");

    // Cancel keeps what the bar has.
    EXPECT_EQ(wc->Customizer(), nullptr);
    wc->CustomizeToolbar();
    ASSERT_NE(wc->Customizer(), nullptr);
    // Gamma is added only in the dialog; Cancel discards it.
    wc->Customizer()->AddItem(kGamma);
    wc->Customizer()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(Identifiers(bar), customised);

    // A new window reads the saved configuration and shows the customised order.
    const std::unique_ptr<NDocument> next = OpenAnotherWindow();
    EXPECT_EQ(Identifiers(next->WC()->Toolbar()), customised);
}

// What a label shows once "&" marks of keyboard mnemonics are read: "&&" is one "&", a lone "&" is no text.
QString Shown(const QString& label) {
    QString shown;
    // Worked example: "R&&D &&&& Co" reads as "R&D && Co", each "&&" giving one "&"; a lone "&",
    // as in "R&D", would drop out and show "RD".
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == u'&') {
            if (i + 1 < label.size() && label.at(i + 1) == u'&')
                shown += label.at(++i);
            continue;
        }
        shown += label.at(i);
    }
    return shown;
}

TEST_F(MainToolbar, AServerNamedWithAnAmpersandShowsItsNameOnTheBarAndInTheDialog) {
    const QString kAmp = QStringLiteral("x-kestrow-test:amp");
    // The name holds a lone "&" and a doubled one, so the button text has to escape both for the
    // name to show unchanged.
    book.Add(kAmp, "R&D && Co", "rd.example");
    wc->SetItemIdentifiers({kAddressBook, kAmp});
    const auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(ItemOf(bar, kAmp)));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(Shown(button->text()), QStringLiteral("R&D && Co"));
    wc->CustomizeToolbar();
    ASSERT_NE(wc->Customizer(), nullptr);
    QListWidget* items = wc->Customizer()->Items();
    // The dialog's list holds the two items on the bar: Address Book and the new server.
    ASSERT_EQ(items->count(), 2);
    // A list item shows its text as given, with no mnemonic reading, so the name appears as it is.
    EXPECT_EQ(items->item(1)->text(), QStringLiteral("R&D && Co"));
    wc->Customizer()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
}

TEST_F(MainToolbar, TheNewFolderItemMakesAFolderInTheSelectedPane) {
    // The selected pane is the left local pane at the home folder, so the new folder is made
    // there.
    wc->SetItemIdentifiers({kAddressBook, kNewFolder, kFind});
    const QDir home = QDir::home();
    const QStringList before = home.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    Click(kNewFolder);
    // The folder count in home has to grow by exactly one within five seconds.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return home.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == before.size() + 1; }, 5s));
    // Only names that were not there before the click are removed; rmdir leaves any folder that is
    // not empty.
    for (const QString& name : home.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!before.contains(name))
            home.rmdir(name);
}

// This fixture starts a local pure-ftpd with docs/guide.txt before the window opens, so a failed
// start ends the test before any window is made.
class MainToolbarPureFtpd : public MainToolbar {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("docs"));
        ASSERT_TRUE(server.PutFile("docs/guide.txt", "guide"));
        MainToolbar::SetUp();
        // Fills the kFtp record from the running server with "/docs" as its path; it is added
        // after the base SetUp and then put on the bar by SetItemIdentifiers.
        RecordForServer(book.servers[kFtp], server, "/docs");
        book.servers[kFtp].name = CString("Pure");
        book.order << kFtp;
        wc->SetItemIdentifiers({kAddressBook, kFtp, kFind});
    }
    // True only when the pane is remote, idle and lists guide.txt, that is, when connecting and
    // listing have both finished.
    static bool ShowsGuide(const NFileBrowser* pane) {
        if (pane == nullptr || pane->Type() != kPaneRemote || pane->iAsyncCommand != kCmdIdle)
            return false;
        for (const auto& row : pane->iNodes)
            if (row->iName == QLatin1String("guide.txt"))
                return true;
        return false;
    }

    const QString kFtp = QStringLiteral("x-kestrow-test:pure");
    testenv::PureFtpdServer server;
};

TEST_F(MainToolbarPureFtpd, AServerItemConnectsTheLeftPaneThenOpensANewTabBesideIt) {
    NTabs& left = *wc->iLTab;
    NFileBrowser* first = left.SelectedTab()->FBrowser();
    ASSERT_EQ(first->Type(), kPaneLocal);
    // The first click connects the selected local pane itself, without opening a tab.
    Click(kFtp);
    ASSERT_TRUE(testenv::WaitUntil([&] { return ShowsGuide(first); }, 15s));
    EXPECT_EQ(left.Count(), 1);

    // The pane is remote now: the next click keeps it and connects a new tab.
    Click(kFtp);
    ASSERT_TRUE(testenv::WaitUntil([&] { return left.Count() == 2; }, 5s));
    NFileBrowser* second = left.SelectedTab()->FBrowser();
    ASSERT_NE(second, first);
    EXPECT_TRUE(testenv::WaitUntil([&] { return ShowsGuide(second); }, 15s));
    EXPECT_TRUE(ShowsGuide(first));
    // The right side is left untouched by both clicks.
    EXPECT_EQ(wc->iRTab->Count(), 1);
    testenv::Shot(wc->Window(), "toolbar_server_connected.png");
}

} // namespace
