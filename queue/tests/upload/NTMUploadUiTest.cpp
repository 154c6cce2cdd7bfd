// The queue's upload sheet on real widgets, over a small address book of its own (a real store file) and a
// preferences store in the test's temporary home. With KESTROW_SHOTS naming a folder it writes
// tm-upload-sheet.png there.
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenuDelegate.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/coredata/CDContext.h"
#include "platform/coredata/CDModel.h"
#include "platform/coredata/CDStore.h"
#include "queue/NTMUpload.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Servers and their stored paths in one store; one group holds every server.
class SmallBook : public NAddrBookLink {
public:
    // Server has a to-many "children" relation to Path, and Path's "parent" names it as its
    // inverse. The store is opened on the given file and every edit goes through one context.
    explicit SmallBook(const QString& file) {
        using T = CDAttributeType;
        auto model = std::make_shared<const CDModel>(std::vector<CDEntity>{
            CDEntity{"Server", {{"name", T::String}}, {CDRelation{"children", "Path", true, "parent"}}},
            CDEntity{"Path",
                     {{"name", T::String}, {"path", T::String}, {"date", T::Date}},
                     {CDRelation{"parent", "Server", false, "children"}}},
        });
        QString error;
        store = CDStore::Open(file, model, &error);
        EXPECT_NE(store, nullptr) << error.toStdString();
        context = std::make_unique<CDContext>(*store);
    }

    // Inserts into the context only; nothing reaches the file until the context is saved or
    // CommitEdits runs.
    CDObjectID AddServer(const QString& name) {
        CDObjectID id;
        EXPECT_TRUE(context->insertObject("Server", {{"name", name}}, &id));
        return id;
    }
    // Leaves the context with unsaved changes, which the Cancel and OK tests rely on to see
    // rollback and commit.
    CDObjectID AddPath(const CDObjectID& server, const QString& name, const QString& path,
                       const QDateTime& date) {
        CDObjectID id;
        EXPECT_TRUE(context->insertObject("Path", {{"name", name}, {"path", path}, {"date", date}}, &id));
        EXPECT_TRUE(context->addToRelation(server, "children", id));
        return id;
    }
    // The store's URI for an object: the form the sheet keeps as its server preference and that
    // GetEntryForObjectURL and ServerPaths take back.
    QString Url(const CDObjectID& id) const { return store->uriRepresentation(id); }
    qint64 Count(const char* entity) {
        // Starts at -1 so a count that fills nothing cannot pass as a real number.
        qint64 n = -1;
        EXPECT_TRUE(context->count(entity, {}, &n));
        return n;
    }

    // A single group named Servers holds every server, so selecting a group changes nothing.
    int GroupCount() const override { return 1; }
    QString GroupName(int) const override { return QStringLiteral("Servers"); }
    void SelectGroup(int) override {}
    int ServerCount() const override { return int(Servers().size()); }
    // Indexes into a fresh fetch on every call; an index outside it gives nullopt.
    std::optional<NAddrBookEntry> ServerAt(int index) const override {
        const std::vector<CDObjectID> servers = Servers();
        if (index < 0 || size_t(index) >= servers.size())
            return std::nullopt;
        return Entry(servers[size_t(index)]);
    }
    // Nullopt for a URL that does not parse, that names a Path, or whose server was deleted in the
    // context, even before that deletion is saved.
    std::optional<NAddrBookEntry> GetEntryForObjectURL(const QString& url) const override {
        CDObjectID id;
        if (!store->objectIDForURIRepresentation(url, &id) || id.entity != "Server" || !context->exists(id))
            return std::nullopt;
        return Entry(id);
    }
    QIcon IconForProtocol(int) const override { return {}; }
    void GetRemoteFavorList(QMenu*, const QString&, bool) override {}
    // Paths come in relation order, unsorted; the date-then-name order the first test checks is
    // the sheet's own.
    std::vector<NAddrBookPath> ServerPaths(const QString& url) const override {
        CDObjectID server;
        std::vector<CDObjectID> ids;
        if (!store->objectIDForURIRepresentation(url, &server) || !context->related(server, "children", &ids))
            return {};
        std::vector<NAddrBookPath> paths;
        for (const CDObjectID& id : ids)
            paths.push_back(
                {Value(id, "name").toString(), Value(id, "path").toString(), Value(id, "date").toDateTime()});
        return paths;
    }
    // Counts every call, even one whose save fails; the OK test compares the count before and
    // after pressing OK.
    bool CommitEdits() override {
        ++commits;
        QString error;
        return context->save(&error);
    }
    // Drops unsaved inserts and deletes, so paths added during a cancelled sheet vanish.
    void RollbackEdits() override {
        ++rollbacks;
        context->rollback();
    }

    std::unique_ptr<CDStore> store;
    std::unique_ptr<CDContext> context;
    int commits = 0;
    int rollbacks = 0;

private:
    std::vector<CDObjectID> Servers() const {
        std::vector<CDObjectID> servers;
        context->fetch("Server", {}, &servers);
        return servers;
    }
    // An invalid QVariant when the read fails, so callers get an empty string or null date.
    QVariant Value(const CDObjectID& id, const char* key) const {
        QVariant value;
        context->value(id, key, &value);
        return value;
    }
    std::optional<NAddrBookEntry> Entry(const CDObjectID& id) const {
        return NAddrBookEntry{Url(id), Value(id, "name").toString(), 0};
    }
};

// Each test gets a fresh temporary folder with a saved address book and preferences seeded with
// values no case chooses, so a stored value proves the sheet wrote it.
class NTMUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        book = std::make_unique<SmallBook>(dir.filePath("Bookmarks"));
        const QDateTime day(QDate(2026, 1, 10), QTime(9, 0), Qt::UTC);
        alpha = book->AddServer("alpha");
        beta = book->AddServer("beta");
        book->AddPath(alpha, "www", "/var/www", day.addDays(2));
        book->AddPath(alpha, "incoming", "/srv/incoming", day);
        book->AddPath(alpha, "b-logs", "/srv/logs", day.addDays(1));
        book->AddPath(alpha, "a-logs", "/srv/old-logs", day.addDays(1));
        book->AddPath(beta, "home", "/home/beta", day);
        QString error;
        // Saved before the sheet opens, so these rows are the baseline that a rollback returns to.
        ASSERT_TRUE(book->context->save(&error)) << error.toStdString();
        NAddrBookLink::SetShared(book.get());
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        // Initialize runs before the NPrefs object is built on the same defaults.
        NPrefs::Initialize(*defaults);
        prefs = std::make_unique<NPrefs>(*defaults);
        prefs->SetTMUploadPath("/before");
        prefs->SetTMUploadServer("x-before");
        prefs->SetTMUploadAgain(true);
        window = std::make_unique<QMainWindow>();
        window->resize(600, 400);
        window->show();
    }
    // The window goes first, then the preferences; the shared link is cleared before the fixture's
    // members, the book among them, are destroyed.
    void TearDown() override {
        window.reset();
        prefs.reset();
        NAddrBookLink::SetShared(nullptr);
    }

    // A sheet opened on the window as the queue would open it.
    NTMUpload* Open() {
        // Created without an owner; the tests hold it through QPointer, and the OK test expects it
        // to be gone once the sheet closes.
        auto* sheet = new NTMUpload;
        sheet->InitWithNib();
        // Reset on each open so each loop case reads only its own sheet's code.
        returnCode = 0;
        NSApplication::beginSheet(sheet->Window(), window.get(), [this](int code) { returnCode = code; });
        // Waits up to 5 s; on timeout the failure is recorded and the sheet is still returned.
        EXPECT_TRUE(testenv::WaitUntil([&] { return sheet->Window()->isVisible(); }, 5s));
        return sheet;
    }

    // The saved form of a preference.
    QVariant Stored(const char* key) {
        // Saves first, so the value read back is what the NPrefs object holds now; the Cancel test
        // uses this to take its baseline before opening.
        EXPECT_TRUE(prefs->Save());
        return defaults->DictionaryForKey("Prefs").value(QString::fromLatin1(key));
    }

    // Chooses the server from the pop-up's menu, as a click on its item does.
    static void ChooseServer(NTMUpload* sheet, const QString& name) {
        QMenu* menu = sheet->iTMServer->Menu();
        // Lets the menu's delegate fill it so the search sees the book's current servers.
        NSMenuDelegate::Update(menu);
        for (QAction* item : menu->actions())
            if (item->text() == name) {
                item->trigger();
                return;
            }
        // Records a failure but lets the test go on.
        ADD_FAILURE() << "no item " << name.toStdString();
    }

    static QStringList Folders(const NTMUpload* sheet) {
        QStringList items;
        for (int i = 0; i < sheet->iTMPath->count(); ++i)
            items << sheet->iTMPath->itemText(i);
        return items;
    }

    // A check box takes clicks on its box and its title only.
    static void ClickBox(QCheckBox* box) {
        // Clicks 8 px from the left edge, at half the height, so the click falls on the box.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

    static void Press(NTMUpload* sheet, const char* button) {
        // Found by object name. The ASSERT returns only from this helper, so the calling test goes
        // on.
        auto* b = sheet->Window()->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QTemporaryDir dir;
    std::unique_ptr<SmallBook> book;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<NPrefs> prefs;
    std::unique_ptr<QMainWindow> window;
    CDObjectID alpha, beta;
    int returnCode = 0;
};

TEST_F(NTMUploadTest, OpensWithNoServerAndListsAChosenServersPathsByDateThenName) {
    QPointer<NTMUpload> sheet = Open();
    // The first item carries empty data and stands for no server.
    EXPECT_TRUE(sheet->iTMServer->selectedItem()->data().toString().isEmpty());
    EXPECT_TRUE(Folders(sheet).isEmpty());
    EXPECT_FALSE(sheet->iUseDefault->isChecked());
    EXPECT_FALSE(sheet->iHelp->isVisible());

    ChooseServer(sheet, "alpha");
    EXPECT_EQ(sheet->iTMServer->selectedItem()->text(), "alpha");
    EXPECT_EQ(Folders(sheet), QStringList({"/srv/incoming", "/srv/old-logs", "/srv/logs", "/var/www"}));
    ChooseServer(sheet, "beta");
    EXPECT_EQ(Folders(sheet), QStringList{"/home/beta"});

    // Checking the box shows the help and unchecking hides it; the shot is taken with help shown
    // and the first folder chosen.
    ClickBox(sheet->iUseDefault);
    EXPECT_TRUE(sheet->iHelp->isVisible());
    sheet->iTMPath->setCurrentIndex(0);
    testenv::Shot(sheet->Window(), "tm-upload-sheet.png");
    ClickBox(sheet->iUseDefault);
    EXPECT_FALSE(sheet->iHelp->isVisible());
}

TEST_F(NTMUploadTest, OkStoresTheChoice) {
    struct Case {
        const char* server; // none: the first item, standing for no server
        const char* typed;
        bool useFromNowOn;
        // A null QString when nothing is typed: an empty field must give a null path, not an empty
        // one, as the isNull check below shows.
        QString path;
    };
    const Case cases[] = {
        {"alpha", "/srv/incoming", true, "/srv/incoming"},
        {"beta", "", false, QString()},
        {nullptr, "/up", false, "/up"},
        {nullptr, "", true, QString()},
    };
    // Cases share one fixture, so preferences and book carry over; commits and path counts are
    // compared with values taken in the same case.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server ? c.server : "-") + " " + c.typed);
        QPointer<NTMUpload> sheet = Open();
        if (c.server)
            ChooseServer(sheet, c.server);
        // Empties the field so the stored path is only what is typed.
        sheet->iTMPath->setEditText(QString());
        QTest::keyClicks(sheet->iTMPath->lineEdit(), c.typed);
        sheet->iUseDefault->setChecked(c.useFromNowOn);
        // A path added through the folder list's bindings is saved with the choice.
        book->AddPath(alpha, "new", "/new", QDateTime::currentDateTimeUtc());
        const qint64 paths = book->Count("Path");
        const int commits = book->commits;
        Press(sheet, "iOKBt");
        EXPECT_EQ(returnCode, kSheetYes);
        EXPECT_EQ(sheet->iPath, c.path);
        EXPECT_EQ(sheet->iPath.isNull(), c.path.isNull());
        const QString url =
            c.server ? book->Url(c.server == QLatin1String("alpha") ? alpha : beta) : QString();
        EXPECT_EQ(sheet->iServer, url);
        EXPECT_EQ(Stored("TMUploadPath").toString(), c.path);
        EXPECT_EQ(Stored("TMUploadServer7").toString(), url);
        // Stored as the opposite of the box: checking "use from now on" sets TMUploadAgain false.
        EXPECT_EQ(Stored("TMUploadAgain").toBool(), !c.useFromNowOn);
        EXPECT_EQ(book->commits, commits + 1);
        EXPECT_FALSE(book->context->hasChanges());
        EXPECT_EQ(book->Count("Path"), paths);
        EXPECT_TRUE(testenv::WaitUntil([&] { return sheet.isNull(); }, 5s));
    }
}

// beta is deleted in the context while the sheet shows it, so at OK it no longer resolves: no
// server is stored, but the typed path is.
TEST_F(NTMUploadTest, AServerRemovedWhileTheSheetIsOpenIsNotStored) {
    QPointer<NTMUpload> sheet = Open();
    ChooseServer(sheet, "beta");
    QTest::keyClicks(sheet->iTMPath->lineEdit(), "/home/beta/up");
    ASSERT_TRUE(book->context->deleteObject(beta));
    Press(sheet, "iOKBt");
    EXPECT_EQ(returnCode, kSheetYes);
    EXPECT_TRUE(sheet->iServer.isEmpty());
    EXPECT_EQ(Stored("TMUploadServer7").toString(), QString());
    EXPECT_EQ(Stored("TMUploadPath").toString(), "/home/beta/up");
    EXPECT_FALSE(book->GetEntryForObjectURL(book->Url(beta)));
}

// Baseline values are taken before opening; Cancel must roll back once, commit nothing, and leave
// iPath and iServer null.
TEST_F(NTMUploadTest, CancelLeavesThePreferencesAndTheAddressBookAsTheyWere) {
    const qint64 paths = book->Count("Path");
    const QVariant path = Stored("TMUploadPath"), server = Stored("TMUploadServer7"),
                   again = Stored("TMUploadAgain");
    QPointer<NTMUpload> sheet = Open();
    ChooseServer(sheet, "alpha");
    QTest::keyClicks(sheet->iTMPath->lineEdit(), "/elsewhere");
    ClickBox(sheet->iUseDefault);
    book->AddPath(alpha, "unsaved", "/unsaved", QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(book->context->hasChanges());
    Press(sheet, "iCancelBt");
    EXPECT_EQ(returnCode, kSheetNo);
    EXPECT_EQ(book->rollbacks, 1);
    EXPECT_EQ(book->commits, 0);
    EXPECT_FALSE(book->context->hasChanges());
    EXPECT_EQ(book->Count("Path"), paths);
    EXPECT_EQ(Stored("TMUploadPath"), path);
    EXPECT_EQ(Stored("TMUploadServer7"), server);
    EXPECT_EQ(Stored("TMUploadAgain"), again);
    EXPECT_TRUE(sheet->iPath.isNull());
    EXPECT_TRUE(sheet->iServer.isNull());
}

} // namespace
