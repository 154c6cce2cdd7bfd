// Quick connect over a main window and the server editor in the address book's own window, both open on
// one stored server: each keeps or drops only what was typed into it, and the quit's save leaves out what
// the sheet still holds. The record is read back from the store file after every step.
#include "addressbook/NQuickConn.h"
#include "addressbook/ServerRecord.h"
#include "addressbook/tests/NNewAddrBookWindowTestSupport.h"

#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sqlite3.h>

namespace {

using namespace std::chrono_literals;
using Record = std::pair<std::string, std::string>;
using testenv::WaitUntil;

class QuickConnBesideEditor : public NNewAddrBookWindowTest {
protected:
    void SetUp() override {
        NNewAddrBookWindowTest::SetUp();
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        NQuickConn::sInitDelay = 0ms;
        UserDefaults::Standard().RemoveObject(QStringLiteral("QuickSelection"));
        UserDefaults::Standard().SetObject(QStringLiteral("ABinWindow"), true);
        Open();
        book->iSlideDownTime = 0ms;
        book->iSlideUpTime = 0ms;
        book->PrepareLayout();
        ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
    }
    void TearDown() override {
        CloseMainWindow();
        if (book)
            book->Close();
        UserDefaults::Standard().RemoveObject(QStringLiteral("ABinWindow"));
        UserDefaults::Standard().RemoveObject(QStringLiteral("QuickSelection"));
        NNewAddrBookWindowTest::TearDown();
    }

    // The server's user and plain password as the store file holds them, read by a connection of its own.
    std::pair<std::string, std::string> Stored(const CDObjectID& id) const {
        sqlite3* db = nullptr;
        std::pair<std::string, std::string> found{"<none>", "<none>"};
        if (sqlite3_open_v2(QFile::encodeName(StorePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_stmt* row = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT \"user\", \"password\" FROM \"Server\" WHERE Z_PK = ?", -1,
                                   &row, nullptr) == SQLITE_OK) {
                sqlite3_bind_int64(row, 1, id.pk);
                if (sqlite3_step(row) == SQLITE_ROW) {
                    const auto* user = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 1));
                    found = {user ? user : "",
                             UnscrambledText(QByteArray(bytes, sqlite3_column_bytes(row, 1))).toStdString()};
                }
            }
            sqlite3_finalize(row);
        }
        sqlite3_close(db);
        return found;
    }

    // How many servers of the name the store file holds.
    int StoredNamed(const char* name) const {
        sqlite3* db = nullptr;
        int count = -1;
        if (sqlite3_open_v2(QFile::encodeName(StorePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_stmt* row = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM \"Server\" WHERE \"name\" = ?", -1, &row,
                                   nullptr) == SQLITE_OK) {
                sqlite3_bind_text(row, 1, name, -1, SQLITE_STATIC);
                if (sqlite3_step(row) == SQLITE_ROW)
                    count = sqlite3_column_int(row, 0);
            }
            sqlite3_finalize(row);
        }
        sqlite3_close(db);
        return count;
    }

    // The editor opened on the server, as a click on the group, the server and Edit does.
    void Edit(const CDObjectID& server) {
        book->iGroupController.setSelectionIndexes({GroupRow(ab::kGroupQuickConnect)});
        const auto& rows = book->iServerController.arrangedObjects();
        for (size_t i = 0; i < rows.size(); ++i)
            if (std::get<CDObjectID>(rows[i]) == server)
                book->iServerController.setSelectionIndexes({int(i)});
        ASSERT_TRUE(book->iEditBtn->isEnabled());
        book->iEditBtn->click();
        ASSERT_TRUE(book->iDetails);
    }
    QLineEdit* EditorField(const QString& key) const {
        for (QLineEdit* field : book->iDetailsView->findChildren<QLineEdit*>())
            if (field->property("abKey").toString() == key)
                return field;
        return nullptr;
    }
    static void Retype(QLineEdit* field, const QString& text) {
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    QPushButton* EditorButton(const char* name) const {
        return book->iDetailsView->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // The quick-connect sheet over the main window, as its menu command opens it.
    QDialog* OpenQuickConnect() {
        NQuickConn::Link()->QuickConnect(document.get(), QString());
        WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 2s);
        QDialog* sheet = NSApplication::attachedSheet(wc->Window());
        // Its lists are filled on a later turn of the loop.
        if (sheet != nullptr)
            WaitUntil([sheet] { return sheet->findChild<QComboBox*>("iHost")->currentIndex() >= 0; }, 2s);
        return sheet;
    }
};

TEST_F(QuickConnBesideEditor, EachKeepsOrDropsOnlyItsOwnEditsAndTheQuitLeavesOutTheOpenSheet) {
    NServerNode server = Server(Group(ab::kGroupQuickConnect), "", "127.0.0.1:9", "bob");
    ASSERT_FALSE(book->QuickSave().has_value());
    const CDObjectID id = server.objectID();
    book->SwitchWindow();
    ASSERT_EQ(book->pNABOpenState, 2);

    // Cancel in quick connect leaves the editor's half-typed user, which the editor's OK then saves.
    ASSERT_NO_FATAL_FAILURE(Edit(id));
    Retype(EditorField(ab::kKeyUser), "alice");
    QDialog* sheet = OpenQuickConnect();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->findChild<QLineEdit*>("iPassword"), "dropped");
    sheet->findChild<QPushButton*>("iCancelBt")->click();
    EXPECT_EQ(Stored(id), Record("bob", ""));
    EXPECT_EQ(EditorField(ab::kKeyUser)->text(), "alice");
    EditorButton("ABEditOK")->click();
    EXPECT_EQ(Stored(id), Record("alice", ""));

    // Connect saves what was typed in the sheet and nothing of the editor's edit, which its Cancel undoes.
    ASSERT_NO_FATAL_FAILURE(Edit(id));
    Retype(EditorField(ab::kKeyUser), "carol");
    sheet = OpenQuickConnect();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLineEdit*>("iUser")->text(), "alice");
    QTest::keyClicks(sheet->findChild<QLineEdit*>("iPassword"), "secret");
    sheet->findChild<QPushButton*>("iOKBt")->click();
    EXPECT_EQ(Stored(id), Record("alice", "secret"));
    EXPECT_EQ(EditorField(ab::kKeyUser)->text(), "carol");
    EditorButton("ABEditCancel")->click();
    EXPECT_EQ(Stored(id), Record("alice", "secret"));
    EXPECT_EQ(NServerNode(context(), id).value(ab::kKeyUser).toString(), "alice");
    // The connection the sheet asked for ends in its error sheet; it goes before the next quick connect.
    WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 3s);
    while (QDialog* shown = NSApplication::attachedSheet(wc->Window()))
        NSApplication::endSheet(shown, 2);

    // Quitting with the sheet up saves nothing typed there: a sheet gone unanswered counts as Cancel.
    sheet = OpenQuickConnect();
    ASSERT_NE(sheet, nullptr);
    Retype(sheet->findChild<QLineEdit*>("iUser"), "dave");
    Retype(sheet->findChild<QLineEdit*>("iPassword"), "typed");
    EXPECT_TRUE(book->Save());
    EXPECT_EQ(Stored(id), Record("alice", "secret"));
    CloseMainWindow();
    Open();
    EXPECT_EQ(Stored(id), Record("alice", "secret"));
}

TEST_F(QuickConnBesideEditor, AServerAddedInTheEditorIsListedAtOnceAndStoredOnlyByItsOK) {
    Server(Group(ab::kGroupQuickConnect), "", "127.0.0.1:9", "bob");
    ASSERT_FALSE(book->QuickSave().has_value());
    book->SwitchWindow();
    ASSERT_EQ(book->pNABOpenState, 2);
    book->iGroupController.setSelectionIndexes({GroupRow(ab::kGroupMyServers)});
    book->iAddServerBtn->click();
    ASSERT_TRUE(book->iDetails);
    Retype(EditorField(ab::kKeyName), "Added");
    const auto selectedName = [&] {
        return book->iServerController.index(book->iServerController.selectionIndex())
            .data()
            .toString()
            .toStdString();
    };
    EXPECT_EQ(selectedName(), "Added");

    // Quick connect's Cancel and Connect leave it to the editor, listed and selected.
    for (const char* button : {"iCancelBt", "iOKBt"}) {
        QDialog* sheet = OpenQuickConnect();
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QPushButton*>(button)->click();
        EXPECT_EQ(StoredNamed("Added"), 0) << button;
        EXPECT_EQ(selectedName(), "Added") << button;
    }
    // The connection the sheet asked for ends in its error sheet.
    WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 3s);
    while (QDialog* shown = NSApplication::attachedSheet(wc->Window()))
        NSApplication::endSheet(shown, 2);

    EditorButton("ABEditOK")->click();
    EXPECT_EQ(StoredNamed("Added"), 1);
    EXPECT_EQ(selectedName(), "Added");
}

TEST_F(QuickConnBesideEditor, QuickConnectInOneWindowLeavesTheEditorInAnotherWindowsTabOpenAndUnsaved) {
    UserDefaults::Standard().SetObject(QStringLiteral("ABinWindow"), false);
    const CDObjectID id = Server(Group(ab::kGroupQuickConnect), "srv", "127.0.0.1:9", "bob").objectID();
    ASSERT_FALSE(book->QuickSave().has_value());
    auto second = std::make_unique<NDocument>();
    second->MakeWindowControllers();
    WndController* other = second->WC();
    ASSERT_NE(other, nullptr);
    other->Window()->resize(1000, 600);
    other->Window()->show();
    other->iLTab->ShowAddressBook();
    ASSERT_TRUE(WaitUntil([&] { return book->pNABOpenState == 1; }, 3s));
    ASSERT_EQ(NAddrBookLink::Shared()->CoveredView()->iView->window(), other->Window());
    ASSERT_NO_FATAL_FAILURE(Edit(id));
    Retype(EditorField(ab::kKeyUser), "bobTWO");

    for (const char* button : {"iCancelBt", "iOKBt"}) {
        QDialog* sheet = OpenQuickConnect();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(Stored(id).first, "bob") << button;
        EXPECT_EQ(book->pNABOpenState, 1) << button;
        EXPECT_TRUE(book->iDetails) << button;
        sheet->findChild<QPushButton*>(button)->click();
        EXPECT_EQ(Stored(id).first, "bob") << button;
        ASSERT_TRUE(book->iDetails) << button;
        EXPECT_EQ(EditorField(ab::kKeyUser)->text(), "bobTWO") << button;
    }
    // The connection the sheet asked for ends in its error sheet.
    WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 3s);
    while (QDialog* shown = NSApplication::attachedSheet(wc->Window()))
        NSApplication::endSheet(shown, 2);

    EditorButton("ABEditCancel")->click();
    EXPECT_EQ(Stored(id).first, "bob");
    EXPECT_EQ(NServerNode(context(), id).value(ab::kKeyUser).toString(), "bob");
    book->Close();
    second.reset();
}

// The server chosen in the sheet is deleted in the address book's window while the sheet is up: Connect
// still connects to what the sheet shows and was typed there, and brings back no deleted record.
TEST_F(QuickConnBesideEditor, ConnectOnAServerDeletedMeanwhileConnectsWithWhatTheSheetShows) {
    NServerNode server = Server(Group(ab::kGroupQuickConnect), "", "127.0.0.1:9", "bob");
    ASSERT_FALSE(book->QuickSave().has_value());
    const CDObjectID id = server.objectID();
    book->SwitchWindow();
    QDialog* sheet = OpenQuickConnect();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->findChild<QLineEdit*>("iUser")->text(), "bob");
    ASSERT_TRUE(context()->deleteObject(id));
    ASSERT_FALSE(book->QuickSave().has_value());
    Retype(sheet->findChild<QLineEdit*>("iUser"), "eve");
    sheet->findChild<QPushButton*>("iOKBt")->click();
    NFileBrowser* pane = nullptr;
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (NTabs* side : {wc->iLTab, wc->iRTab})
                for (NFileBrowser* each : side->Browsers())
                    if (each->iConnectInfo && each->iConnectInfo->addr.Text() != nullptr &&
                        *each->iConnectInfo->addr.Text() != '\0')
                        pane = each;
            return pane != nullptr;
        },
        3s))
        << "Connect started no connection";
    if (pane != nullptr) {
        EXPECT_TRUE(QString::fromUtf8(pane->iConnectInfo->addr.Text()).startsWith("127.0.0.1"))
            << pane->iConnectInfo->addr.Text();
        EXPECT_STREQ(pane->iConnectInfo->user.Text(), "eve");
    }
    // Kept as a new entry of the group, as one made with "+" would be; the removed one is not brought back.
    EXPECT_EQ(Stored(id), Record("<none>", "<none>"));
    const std::vector<NTreeChild> kept = Group(ab::kGroupQuickConnect).children();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(Stored(std::get<CDObjectID>(kept[0])), Record("eve", ""));
    WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 3s);
    while (QDialog* shown = NSApplication::attachedSheet(wc->Window()))
        NSApplication::endSheet(shown, 2);
}

} // namespace
