// The quick-connect sheet on a real store and real widgets (offscreen): the protocol switch and the service
// addresses, the remembered selection, the Bonjour pop-up, and how OK and Cancel end it.
#include "addressbook/NQuickConn.h"
#include "addressbook/tests/NNewAddrBookTestSupport.h"

#include "document/DocumentHelpers.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/ServiceAddresses.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/WaitUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;
using testenv::WaitUntil;

namespace {

const QString kQuickSelection = QStringLiteral("QuickSelection");

QString Text(const XString& text) {
    return QString::fromUtf8(text.Text());
}
QString Text(const CString& text) {
    return document::CStringText(text);
}

class QuickConnTest : public NNewAddrBookTest {
protected:
    void SetUp() override {
        NNewAddrBookTest::SetUp();
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        NQuickConn::sInitDelay = 0ms;
        UserDefaults::Standard().RemoveObject(kQuickSelection);
        Open();
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
        window->show();
    }
    void TearDown() override {
        window.reset();
        UserDefaults::Standard().RemoveObject(kQuickSelection);
        NNewAddrBookTest::TearDown();
    }

    NGroupNode Quick() const { return Group(ab::kGroupQuickConnect); }
    // The sheet shown over the window, its lists filled; the end handler records the answers.
    NQuickConn* Show() {
        auto* sheet = new NQuickConn();
        sheet->InitWithNib();
        NSApplication::beginSheet(sheet->Window(), window.get(), [this](int code) { codes << code; });
        shown = sheet;
        QApplication::processEvents(); // the lists are filled on the next turn of the loop
        return sheet;
    }
    void ChooseProtocol(NQuickConn* sheet, int protocol) {
        const int index = sheet->iProtocolCombo->findData(protocol);
        ASSERT_GE(index, 0);
        sheet->iProtocolCombo->setCurrentIndex(index);
        emit sheet->iProtocolCombo->activated(index);
    }
    QPushButton* Button(NQuickConn* sheet, const char* name) const {
        return sheet->Window()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QString Address(const NServerNode& server) const { return server.value(ab::kKeyAddress).toString(); }
    // A new entry with the address (and password) typed, ended with OK; the sheet.
    NQuickConn* TypeAndConnect(const char* address, const char* password = "") {
        codes.clear();
        NQuickConn* sheet = Show();
        Button(sheet, "iNewServer")->click();
        QTest::keyClicks(sheet->iHost->lineEdit(), QString::fromUtf8(address));
        QTest::keyClicks(sheet->iPassword, QString::fromUtf8(password));
        Button(sheet, "iOKBt")->click();
        return sheet;
    }
    // The group's entries as stored, and as the open sheet has them with its own new ones.
    int QuickCount() const { return int(Quick().children().size()); }
    static int SheetCount(const NQuickConn* sheet) {
        return int(sheet->iServerController.arrangedObjects().size());
    }

    std::unique_ptr<QWidget> window;
    QPointer<NQuickConn> shown;
    QList<int> codes;
};

TEST_F(QuickConnTest, ServiceProtocolsReplaceTheAddressAndFtpGivesTheTypedOneBack) {
    UserDefaults::Standard().SetObject(QLatin1String(services::kS3Host.key),
                                       QStringLiteral("127.0.0.1:4569"));
    NServerNode server = Server(Quick(), "", "ftp.example.org", "ann");
    NQuickConn* sheet = Show();
    ASSERT_EQ(sheet->iHost->currentText(), "ftp.example.org");

    struct Case {
        int protocol;
        QString address;
        const char* userKey;
        const char* passwordKey;
        const char* remoteKey;
        bool passive, proxy;
    };
    const Case cases[] = {
        {kServerProtocolYouTube, services::YouTubeDataAddress(), "UserLabel", "PasswordLabel", "RemoteS3Label",
         false, false},
        {kServerProtocolFtp, "ftp.example.org", "UserLabel", "PasswordLabel", "RemoteS3Label", true, true},
        {kServerProtocolAmazonS3, "127.0.0.1:4569", "UserS3Label", "PasswordS3Label", "BucketS3Label", false,
         false},
        {kServerProtocolSftp, "ftp.example.org", "UserLabel", "PasswordLabel", "RemoteS3Label", false, true},
        {kServerProtocolIDisk, services::StorageAddress(), "UserLabel", "PasswordLabel", "RemoteS3Label", false,
         false},
        {kServerProtocolWebDav, "ftp.example.org", "UserLabel", "PasswordLabel", "RemoteS3Label", false, false},
        {kServerProtocolFtpTls, "ftp.example.org", "UserLabel", "PasswordLabel", "RemoteS3Label", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        ChooseProtocol(sheet, c.protocol);
        EXPECT_EQ(Address(sheet->SelectedServer()), c.address);
        EXPECT_EQ(sheet->iHost->currentText(), c.address);
        EXPECT_EQ(sheet->LastAddress(), "ftp.example.org");
        EXPECT_EQ(sheet->SelectedServer().value(ab::kKeyProtocol).toInt(), c.protocol);
        EXPECT_EQ(sheet->iProtocolName->text(), NQuickConn::ProtocolLongName(c.protocol));
        EXPECT_FALSE(sheet->iProtocolName->text().isEmpty());
        EXPECT_EQ(sheet->iUserLabel->text(), LoadLocalized(QString::fromLatin1(c.userKey)));
        EXPECT_EQ(sheet->iPasswordLabel->text(), LoadLocalized(QString::fromLatin1(c.passwordKey)));
        EXPECT_EQ(sheet->iRemoteLabel->text(), LoadLocalized(QString::fromLatin1(c.remoteKey)));
        EXPECT_EQ(sheet->iPassive->isEnabled(), c.passive);
        EXPECT_EQ(sheet->iProxy->isEnabled(), c.proxy);
    }
    // Going from one service to another never takes a service's address for the typed one.
    ChooseProtocol(sheet, kServerProtocolYouTube);
    ChooseProtocol(sheet, kServerProtocolAmazonS3);
    ChooseProtocol(sheet, kServerProtocolFtp);
    EXPECT_EQ(Address(sheet->SelectedServer()), "ftp.example.org");
    // Nothing of it reaches the shared context before OK.
    EXPECT_EQ(server.value(ab::kKeyProtocol).toInt(), kServerProtocolFtp);
    UserDefaults::Standard().RemoveObject(QLatin1String(services::kS3Host.key));
}

TEST_F(QuickConnTest, AnFtpEntryWithAServiceAddressKeepsItWhenSelected) {
    Server(Quick(), "", services::YouTubeDataAddress(), "ann");
    NQuickConn* sheet = Show();
    EXPECT_EQ(sheet->iHost->currentText(), services::YouTubeDataAddress());
}

TEST_F(QuickConnTest, TheRememberedSelectionIsTakenOnlyWhenTheGroupHasThatManyServers) {
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 3; ++i)
        Server(Quick(), "", QStringLiteral("h%1.example").arg(i), "u")
            .setValue(ab::kKeyDate, start.addSecs(i));
    ASSERT_TRUE(context()->save(nullptr)); // each sheet here ends with Cancel, which drops unsaved entries
    struct Case {
        qint64 remembered;
        QString shown;
    };
    for (const Case& c : {Case{7, "h0.example"}, Case{2, "h2.example"}, Case{-1, "h0.example"}}) {
        SCOPED_TRACE(c.remembered);
        UserDefaults::Standard().SetObject(kQuickSelection, c.remembered);
        NQuickConn* sheet = Show();
        EXPECT_EQ(sheet->iHost->count(), 3);
        EXPECT_EQ(sheet->iHost->currentText(), c.shown);
        // Choosing another item of the host box selects its server.
        sheet->iHost->setCurrentIndex(1);
        emit sheet->iHost->activated(1);
        EXPECT_EQ(sheet->iServerController.selectionIndex(), 1);
        EXPECT_EQ(sheet->iUser->text(), "u");
        Button(sheet, "iCancelBt")->click();
    }
}

TEST_F(QuickConnTest, BonjourHostsComeAndGoAndAChosenOneFillsInItsAddressAlone) {
    NQuickConn* sheet = Show();
    const auto found = [sheet](const char* name, const char* spec, const char* addr) {
        sheet->AddFoundHost({{"name", name}, {"spec", spec}, {"addr", addr}}, nullptr);
    };
    found("files", "", "127.0.0.1");
    found("me@home", "", "10.0.0.7");
    ASSERT_EQ(sheet->iRdv->count(), 3);
    EXPECT_EQ(sheet->iRdv->itemText(1), "files@127.0.0.1");
    found("nobody", "rmv_addr", "");
    EXPECT_EQ(sheet->iRdv->count(), 3);
    found("files", "rmv_addr", "");
    ASSERT_EQ(sheet->iRdv->count(), 2);
    EXPECT_EQ(sheet->iRdv->itemText(1), "me@home@10.0.0.7");

    // The text after the last "@" is the address, given to a new entry of the group.
    emit sheet->iRdv->activated(1);
    EXPECT_EQ(sheet->iRdv->currentIndex(), 0);
    ASSERT_EQ(SheetCount(sheet), 1);
    const NServerNode made = sheet->SelectedServer();
    EXPECT_EQ(Address(made), "10.0.0.7");
    EXPECT_EQ(made.value(ab::kKeyName).toString(), "");
    EXPECT_EQ(made.value(ab::kKeyProtocol).toInt(), kServerProtocolFtp);
    EXPECT_EQ(sheet->iHost->currentText(), "10.0.0.7");
    sheet->RdvChoosen("no address here");
    EXPECT_EQ(SheetCount(sheet), 1);
    EXPECT_EQ(QuickCount(), 0);
}

TEST_F(QuickConnTest, OkSavesAndHandsOverTheOriginalsRecordOnceAndRemembersTheSelection) {
    NServerNode first = Server(Quick(), "", "ftp.example.org", "ann");
    first.setValue(ab::kKeyRFolder, "/first");
    first.setValue(ab::kKeyDate, QDateTime::currentDateTimeUtc().addSecs(-10));
    ASSERT_TRUE(context()->save(nullptr));
    NQuickConn* sheet = Show();
    sheet->SetAddr("ftp.example.org");
    ASSERT_EQ(sheet->iServerController.selectionIndex(), 1);
    QTest::keyClicks(sheet->iUser, "ann");
    QTest::keyClicks(sheet->iRemote, "/typed");
    QTest::keyClicks(sheet->iPassword, "secret");
    const int before = saves;

    QPushButton* ok = Button(sheet, "iOKBt");
    ok->click();
    ok->click();
    EXPECT_EQ(codes, QList<int>{kSheetYes});
    EXPECT_TRUE(sheet->iOK);
    EXPECT_FALSE(sheet->iNewTab);
    EXPECT_EQ(saves, before + 1);
    EXPECT_TRUE(presented.isEmpty());
    // The same address and user were there before: their entry's record goes to the connection.
    EXPECT_EQ(Text(sheet->ServerInfo()->addr), "ftp.example.org");
    EXPECT_EQ(Text(sheet->ServerInfo()->remote), "/first");
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey(kQuickSelection), 1);

    // Both entries are on disk.
    Open();
    EXPECT_EQ(QuickCount(), 2);
}

TEST_F(QuickConnTest, AHostTypedWithASlashAfterItIsKeptAndHandedOverWithoutTheSlash) {
    struct Case {
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {{"127.0.0.1:21/", "127.0.0.1:21"},
                          {"ftp.example.org//", "ftp.example.org"},
                          {" files.example.org/ ", "files.example.org"},
                          // A URL is read by the connection, and a folder after the host is no host's.
                          {"ftp://ftp.example.org/", "ftp://ftp.example.org/"},
                          {"dav.example.org/files/", "dav.example.org/files/"},
                          {"/", "/"}};
    QStringList kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        NQuickConn* sheet = TypeAndConnect(c.typed);
        ASSERT_EQ(codes, QList<int>{kSheetYes});
        EXPECT_EQ(Text(sheet->ServerInfo()->addr), c.kept);
        kept << QString::fromUtf8(c.kept);
    }
    // The group offers them again as they connect.
    Open();
    QStringList stored;
    for (const auto& child : Quick().children())
        stored << Address(NServerNode(NTreeNode(context(), std::get<CDObjectID>(child))));
    stored.sort();
    kept.sort();
    EXPECT_EQ(stored, kept);
}

// An address typed with its password: the entry keeps the password in its own field, which the store holds
// scrambled, and the address without it; a password typed in the field is the one that stays.
TEST_F(QuickConnTest, AnAddressTypedWithItsPasswordKeepsThePasswordInItsField) {
    struct Case {
        const char* typed;
        const char* field; // typed in the password field; "" for none
        const char* kept;
        const char* password;
    };
    const Case cases[] = {
        {"ftp://bob:s3cret@127.0.0.1:2121/pub", "", "ftp://bob@127.0.0.1:2121/pub", "s3cret"},
        {"bob:s3cret@127.0.0.1", "typed", "bob@127.0.0.1", "typed"},
        {"ftp://bob@127.0.0.1/", "", "ftp://bob@127.0.0.1/", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        NQuickConn* sheet = TypeAndConnect(c.typed, c.field);
        ASSERT_EQ(codes, QList<int>{kSheetYes});
        EXPECT_EQ(Text(sheet->ServerInfo()->addr).toStdString(), c.kept);
        EXPECT_EQ(Text(sheet->ServerInfo()->pass).toStdString(), c.password);
    }
    Open();
    for (const auto& child : Quick().children()) {
        const NServerNode stored(NTreeNode(context(), std::get<CDObjectID>(child)));
        EXPECT_FALSE(Address(stored).contains("s3cret")) << Address(stored).toStdString();
        EXPECT_FALSE(stored.name().contains("s3cret")) << stored.name().toStdString();
    }
}

TEST_F(QuickConnTest, OkWithControlHeldAsksForANewTab) {
    Server(Quick(), "", "ftp.example.org", "ann");
    NQuickConn* sheet = Show();
    QTest::mouseClick(Button(sheet, "iOKBt"), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(codes, QList<int>{kSheetYes});
    EXPECT_TRUE(sheet->iNewTab);
    EXPECT_EQ(Text(sheet->ServerInfo()->addr), "ftp.example.org");
}

TEST_F(QuickConnTest, ReturnAnswersOkAndWithControlHeldAsksForANewTab) {
    Server(Quick(), "", "ftp.example.org", "ann");
    for (const bool control : {false, true}) {
        SCOPED_TRACE(control);
        codes.clear();
        NQuickConn* sheet = Show();
        sheet->Window()->activateWindow();
        sheet->iUser->setFocus();
        QTest::keyClick(sheet->iUser, Qt::Key_Return, control ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_EQ(codes, QList<int>{kSheetYes});
        EXPECT_EQ(sheet->iNewTab, control);
    }
}

TEST_F(QuickConnTest, AFailedSaveIsShownAndTheSheetStillHandsItsRecordOver) {
    Server(Quick(), "", "ftp.example.org", "ann");
    ASSERT_TRUE(context()->save(nullptr));
    book->CommitEditing = [] { return false; };
    NQuickConn* sheet = Show();
    Button(sheet, "iOKBt")->click();
    EXPECT_EQ(codes, QList<int>{kSheetYes});
    EXPECT_EQ(presented, QStringList{LoadLocalized(QStringLiteral("ABEditNotCommitted"))});
    EXPECT_EQ(Text(sheet->ServerInfo()->addr), "ftp.example.org");
}

TEST_F(QuickConnTest, CancelLeavesTheGroupAsItWas) {
    NServerNode kept = Server(Quick(), "", "ftp.example.org", "ann");
    ASSERT_TRUE(context()->save(nullptr));
    NQuickConn* sheet = Show();
    QTest::keyClicks(sheet->iUser, "x");
    sheet->SetAddr("10.1.2.3");
    ASSERT_EQ(SheetCount(sheet), 2);
    Button(sheet, "iCancelBt")->click();
    EXPECT_EQ(codes, QList<int>{kSheetNo});
    EXPECT_FALSE(sheet->iOK);
    EXPECT_EQ(QuickCount(), 1);
    EXPECT_EQ(kept.value(ab::kKeyUser).toString(), "ann");
    EXPECT_EQ(Text(sheet->ServerInfo()->addr), "");
}

TEST_F(QuickConnTest, TypingInsideTheAddressKeepsTheCursorWhereTheUserPutIt) {
    Server(Quick(), "", "ftp.example.org", "ann");
    NQuickConn* sheet = Show();
    QLineEdit* edit = sheet->iHost->lineEdit();
    ASSERT_EQ(edit->text(), "ftp.example.org");
    edit->setFocus();
    edit->setCursorPosition(15);
    QTest::keyClicks(edit, ":21");
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, "ann@");
    EXPECT_EQ(edit->text(), "ann@ftp.example.org:21");
    EXPECT_EQ(edit->cursorPosition(), 4);
    EXPECT_EQ(Address(sheet->SelectedServer()), "ann@ftp.example.org:21");
    EXPECT_EQ(sheet->iHost->itemText(0), "ann@ftp.example.org:21");
}

TEST_F(QuickConnTest, AWindowClosedUnderTheSheetLeavesNothingForTheNextSave) {
    Server(Quick(), "", "ftp.example.org", "ann");
    ASSERT_TRUE(context()->save(nullptr));
    NQuickConn* sheet = Show();
    QTest::keyClicks(sheet->iUser, "x");
    sheet->SetAddr("10.1.2.3");
    ASSERT_EQ(SheetCount(sheet), 2);
    window.reset(); // takes the sheet with it, unanswered
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_TRUE(shown.isNull());
    EXPECT_FALSE(context()->hasChanges());
    ASSERT_TRUE(context()->save(nullptr)); // what the address book's next save would keep
    Open();
    ASSERT_EQ(QuickCount(), 1);
    const NServerNode left(NTreeNode(context(), std::get<CDObjectID>(Quick().children().front())));
    EXPECT_EQ(left.value(ab::kKeyUser).toString(), "ann");
}

TEST_F(QuickConnTest, ASheetCancelledBeforeItsListsAreFilledChangesNothingLater) {
    // An S3 entry made when the service had another host: selecting it moves it to today's host.
    UserDefaults::Standard().SetObject(QLatin1String(services::kS3Host.key),
                                       QStringLiteral("127.0.0.1:4569"));
    Server(Quick(), "", "old-s3.example", "ann").setValue(ab::kKeyProtocol, kServerProtocolAmazonS3);
    ASSERT_TRUE(context()->save(nullptr));
    NQuickConn::sInitDelay = 50ms;
    auto* sheet = new NQuickConn();
    sheet->InitWithNib();
    NSApplication::beginSheet(sheet->Window(), window.get(), [this](int code) { codes << code; });
    Button(sheet, "iCancelBt")->click();
    QTest::qWait(150); // past the delay the lists are filled after
    EXPECT_EQ(codes, QList<int>{kSheetNo});
    EXPECT_FALSE(context()->hasChanges());
    UserDefaults::Standard().RemoveObject(QLatin1String(services::kS3Host.key));
}

TEST_F(QuickConnTest, AServerRemovedWhileTheSheetIsUpConnectsWithWhatTheSheetShows) {
    NServerNode server = Server(Quick(), "", "gone.example", "ann");
    ASSERT_TRUE(context()->save(nullptr));
    NQuickConn* sheet = Show();
    ASSERT_EQ(sheet->iHost->currentText(), "gone.example");
    context()->deleteObject(server.objectID());
    QTest::keyClicks(sheet->iUser, "bob");
    ChooseProtocol(sheet, kServerProtocolYouTube);
    const QString shown = sheet->iHost->currentText();
    Button(sheet, "iOKBt")->click();
    EXPECT_EQ(codes, QList<int>{kSheetYes});
    EXPECT_EQ(Text(sheet->ServerInfo()->addr), shown);
    EXPECT_EQ(Text(sheet->ServerInfo()->user), "annbob");
    EXPECT_FALSE(context()->exists(server.objectID()));
    EXPECT_EQ(QuickCount(), 1);
}

// The first time the group is empty: an entry stands ready, the address says it takes a port, and the
// keys alone fill it in (Tab from the address to the user, the password and the folder). What was typed,
// the folder too, is in the record OK hands over.
TEST_F(QuickConnTest, OnFirstUseAnEntryIsReadyAndTheKeysAloneFillItIn) {
    NQuickConn* sheet = Show();
    ASSERT_EQ(SheetCount(sheet), 1);
    for (QWidget* field : std::initializer_list<QWidget*>{sheet->iHost, sheet->iUser, sheet->iPassword,
                                                          sheet->iRemote, sheet->iProtocolCombo})
        EXPECT_TRUE(field->isEnabled()) << field->objectName().toStdString();
    EXPECT_TRUE(sheet->iHost->lineEdit()->placeholderText().contains("host:port"));
    sheet->Window()->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return sheet->iHost->hasFocus(); }, 2s));
    const char* typed[] = {"127.0.0.1:2121", "ann", "secret", "/pub/typed"};
    QList<QWidget*> visited;
    for (size_t i = 0; i < std::size(typed); ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        visited << focus;
        QTest::keyClicks(focus, QString::fromUtf8(typed[i]));
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, QList<QWidget*>({sheet->iHost, sheet->iUser, sheet->iPassword, sheet->iRemote}));
    Button(sheet, "iOKBt")->click();
    EXPECT_EQ(codes, QList<int>{kSheetYes});
    EXPECT_EQ(Text(sheet->ServerInfo()->addr), "127.0.0.1:2121");
    EXPECT_EQ(Text(sheet->ServerInfo()->user), "ann");
    EXPECT_EQ(Text(sheet->ServerInfo()->pass), "secret");
    EXPECT_EQ(Text(sheet->ServerInfo()->remote), "/pub/typed");
    EXPECT_EQ(QuickCount(), 1);
}

// A folder typed for a new host goes with it, whether the host is the first or comes beside others.
TEST_F(QuickConnTest, AFolderTypedForANewHostIsInTheRecordHandedOver) {
    NServerNode old = Server(Quick(), "", "old.example", "ann");
    old.setValue(ab::kKeyRFolder, "/old");
    ASSERT_TRUE(context()->save(nullptr));
    NQuickConn* sheet = Show();
    ASSERT_EQ(sheet->iHost->currentText(), "old.example");
    Button(sheet, "iNewServer")->click();
    QTest::keyClicks(sheet->iHost->lineEdit(), "new.example");
    QTest::keyClicks(sheet->iUser, "ann");
    QTest::keyClicks(sheet->iRemote, "/new/folder");
    Button(sheet, "iOKBt")->click();
    EXPECT_EQ(Text(sheet->ServerInfo()->addr), "new.example");
    EXPECT_EQ(Text(sheet->ServerInfo()->remote), "/new/folder");
    Open();
    EXPECT_EQ(QuickCount(), 2);
}

// An entry opened for typing and left empty is not kept, whatever ends the sheet; the one ready on first
// use takes an address chosen for it rather than standing beside it.
TEST_F(QuickConnTest, AnEntryLeftEmptyIsNotKept) {
    NQuickConn* sheet = Show();
    Button(sheet, "iOKBt")->click();
    // Nothing typed: the record stays empty and the document does not connect.
    EXPECT_EQ(Text(sheet->ServerInfo()->addr), "");
    EXPECT_EQ(QuickCount(), 0);

    sheet = Show();
    sheet->SetAddr("10.0.0.7");
    EXPECT_EQ(SheetCount(sheet), 1);
    Button(sheet, "iCancelBt")->click();
    EXPECT_EQ(QuickCount(), 0);

    Server(Quick(), "", "kept.example", "ann");
    ASSERT_TRUE(context()->save(nullptr));
    sheet = Show();
    Button(sheet, "iNewServer")->click();
    Button(sheet, "iNewServer")->click();
    ASSERT_EQ(SheetCount(sheet), 2);
    sheet->iHost->setCurrentIndex(0);
    emit sheet->iHost->activated(0);
    Button(sheet, "iOKBt")->click();
    EXPECT_EQ(Text(sheet->ServerInfo()->addr), "kept.example");
    Open();
    EXPECT_EQ(QuickCount(), 1);
}

} // namespace
