// The login, proxy, download-item and go-to-folder sheets on real widgets, offscreen.
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NDownloadItem.h"
#include "foundation/sheets/NGoToFolder.h"
#include "foundation/sheets/NLoginFailed.h"
#include "foundation/sheets/NProxy.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/WaitUntil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Each test gets its own shown main window for the sheets to attach to. The sheet objects are
// created with `new` and never deleted here; only `got` carries a sheet's answer back to the test.
class SheetTest : public ::testing::Test {
protected:
    // The window is shown before any sheet begins, and a fresh one is made for every test.
    void SetUp() override {
        window = std::make_unique<QMainWindow>();
        window->resize(600, 400);
        window->show();
    }
    // Clearing `got` first lets a test tell "no answer yet" (nullopt) from the code a previous
    // case's sheet ended with. The callback stores the code the sheet ends with.
    void Begin(NSheet& sheet) {
        got.reset();
        NSApplication::beginSheet(sheet.Window(), window.get(), [this](int code) { got = code; });
    }
    // Looks up a push button by object name among the sheet window's children. It gives nullptr
    // when none matches, and the callers click through the pointer without checking it.
    static QPushButton* Button(NSheet& sheet, const char* name) {
        return sheet.Window()->findChild<QPushButton*>(name);
    }
    std::unique_ptr<QMainWindow> window;
    std::optional<int> got;
};

using NLoginFailedSheet = SheetTest;
using NProxySheet = SheetTest;
using NDownloadItemSheet = SheetTest;
using NGoToFolderSheet = SheetTest;

// Each case sets the starting user and password (NULL shows as an empty field), may type a user
// name, and sets the remember box. It then ends the sheet with one button and checks that the
// fields are read back on that button too, Cancel included.
TEST_F(NLoginFailedSheet, ShowsTheAppNameAndCautionReadsValuesOnAnyButton) {
    struct Case {
        const char *user, *pass, *typedUser, *button;
        bool keep;
        int code;
    };
    // In the first case the typed "anna" replaces the empty user. The second case cancels and
    // still expects `iUserS`, `iPassS` and `iRememberUserPass` to hold the fields' values. The
    // third case has only a password.
    const Case cases[] = {
        {nullptr, nullptr, "anna", "iOkBt", true, kSheetYes},
        {"bob", nullptr, nullptr, "iCancelBt", false, kSheetNo},
        {nullptr, "pw", nullptr, "iOkBt", false, kSheetYes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* sheet = new NLoginFailed();
        sheet->InitWithNib();
        sheet->SetUser(c.user, c.pass);
        EXPECT_EQ(sheet->iUser->text(), QString::fromUtf8(c.user ? c.user : ""));
        EXPECT_EQ(sheet->iPassword->text(), QString::fromUtf8(c.pass ? c.pass : ""));
        EXPECT_EQ(sheet->iPassword->echoMode(), QLineEdit::Password);
        // The caution icon must have been loaded into the icon label.
        EXPECT_FALSE(sheet->iIcon->pixmap().isNull());
        const QLabel* named = sheet->Window()->findChild<QLabel*>("iAppName");
        ASSERT_NE(named, nullptr);
        // The "#AppName" placeholder in this label must have been replaced by the time the sheet
        // is set up.
        EXPECT_FALSE(named->text().contains("#AppName"));
        sheet->SetMessage("530 Login incorrect.");
        EXPECT_TRUE(sheet->iMessage->text().endsWith("530 Login incorrect."));
        if (c.typedUser)
            sheet->iUser->setText(c.typedUser);
        sheet->iSwitch->setChecked(c.keep);
        Begin(*sheet);
        // The QPointer turns null if the click deletes the sheet. Checking it before reading
        // `iUserS` and the other fields keeps those reads off a freed object.
        QPointer<NLoginFailed> alive(sheet);
        Button(*sheet, c.button)->click();
        ASSERT_EQ(got, c.code);
        ASSERT_FALSE(alive.isNull()); // read by the end, freed later
        EXPECT_EQ(sheet->iUserS, sheet->iUser->text());
        EXPECT_EQ(sheet->iPassS, sheet->iPassword->text());
        EXPECT_EQ(sheet->iRememberUserPass, c.keep);
    }
}

// `DisableAddToAB` both unticks the box and disables it. After OK, `iRememberUserPass` is
// therefore read as false, even though the box was ticked beforehand.
TEST_F(NLoginFailedSheet, DisableAddToABUnticksAndDisablesTheBox) {
    auto* sheet = new NLoginFailed();
    sheet->InitWithNib();
    sheet->iSwitch->setChecked(true);
    sheet->DisableAddToAB();
    EXPECT_FALSE(sheet->iSwitch->isChecked());
    EXPECT_FALSE(sheet->iSwitch->isEnabled());
    Begin(*sheet);
    Button(*sheet, "iOkBt")->click();
    EXPECT_FALSE(sheet->iRememberUserPass);
}

// Each method number maps to a shown base method (the combo's item data) and a login box state,
// and OK gives back a method number. For example, method 5 shows as 4 with the box ticked and
// returns 5; method 0 shows as 1 without the box and returns 1.
TEST_F(NProxySheet, LoginVariantsShowAsTheirBaseMethodWithTheBox) {
    struct Case {
        int method, shown;
        bool box;
        int returned;
    };
    const Case cases[] = {{0, 1, false, 1}, {1, 1, false, 1}, {2, 1, true, 2},  {3, 3, true, 3},
                          {4, 4, false, 4}, {5, 4, true, 5},  {6, 6, false, 6}, {7, 6, true, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        auto* sheet = new NProxy();
        sheet->InitWithNib();
        sheet->SetHost("proxy.example.org", "pu", "pp", c.method);
        EXPECT_EQ(sheet->iMethod->currentData().toInt(), c.shown);
        EXPECT_EQ(sheet->iLogSwitch->isChecked(), c.box);
        // The user field is enabled only while the login box is ticked.
        EXPECT_EQ(sheet->iUser->isEnabled(), c.box);
        EXPECT_EQ(sheet->iUser->text(), "pu");
        Begin(*sheet);
        Button(*sheet, "iOkBt")->click();
        EXPECT_EQ(got, kSheetYes);
        EXPECT_EQ(sheet->iIMethod, c.returned);
        EXPECT_EQ(sheet->iSHost, "proxy.example.org");
        EXPECT_EQ(sheet->iSPass, "pp");
    }
}

// Method 5 shows as 4 with the box ticked. Clicking the box off disables both login fields but
// keeps their text, and OK then returns the unticked method, 4.
TEST_F(NProxySheet, UntickingKeepsTheTextAndAnEmptyHostReadsThePreferences) {
    auto* sheet = new NProxy();
    sheet->InitWithNib();
    sheet->SetHost("proxy", "pu", "pp", 5);
    sheet->iLogSwitch->click();
    EXPECT_FALSE(sheet->iUser->isEnabled());
    EXPECT_FALSE(sheet->iPassword->isEnabled());
    EXPECT_EQ(sheet->iUser->text(), "pu");
    EXPECT_EQ(sheet->iPassword->text(), "pp");
    Begin(*sheet);
    Button(*sheet, "iOkBt")->click();
    EXPECT_EQ(sheet->iIMethod, 4);

    // A host without a password leaves the login fields alone.
    auto* bare = new NProxy();
    // `SetHost` with a NULL password must not overwrite the user field, so "kept" stays in place
    // of "ignored".
    bare->InitWithNib();
    bare->iUser->setText("kept");
    bare->SetHost("proxy", "ignored", nullptr, 1);
    EXPECT_EQ(bare->iUser->text(), "kept");
    bare->Window()->deleteLater();

    // The preferences live in a plist inside a temporary folder, so the proxy stored below goes
    // only there.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath("prefs.plist"));
    NPrefs prefs(defaults);
    NPrefs::Shared()->SetProxy("stored.example.org", "su", "sp", 7);
    auto* stored = new NProxy();
    stored->InitWithNib();
    // An empty host makes the sheet read the host, user and method from the shared preferences
    // instead of from "x", "y" and 1. The stored method 7 then shows as 6 with the box ticked, as
    // in the table above.
    stored->SetHost("", "x", "y", 1);
    EXPECT_EQ(stored->iHost->text(), "stored.example.org");
    EXPECT_EQ(stored->iUser->text(), "su");
    EXPECT_EQ(stored->iMethod->currentData().toInt(), 6);
    EXPECT_TRUE(stored->iLogSwitch->isChecked());
    stored->Window()->deleteLater();
}

// The destination is set from an FSSpec of the first temporary folder. The folder chooser is then
// cancelled once and accepted once on the second folder. The sheet stays open throughout, and only
// OK ends it.
TEST_F(NDownloadItemSheet, FolderChooserKeepsTheDestinationWhenCancelled) {
    QTemporaryDir first, second;
    FSRef ref;
    FSSpec spec;
    // The folder path is turned into an FSRef and then into the FSSpec form that `SetDestFolder`
    // takes.
    ASSERT_EQ(FSPathMakeRef(first.path().toUtf8().constData(), &ref, nullptr), noErr);
    ASSERT_EQ(FSRefMakeFSSpec(&ref, &spec), noErr);
    auto* sheet = new NDownloadItem();
    sheet->InitWithNib();
    sheet->SetSrcItem("/pub/a.txt");
    sheet->SetDestFolder(spec);
    EXPECT_EQ(sheet->iDstItem->text(), first.path());
    Begin(*sheet);

    // The folder button opens a window-modal, folders-only chooser on the sheet, in the destination.
    sheet->Window()->findChild<QPushButton*>("iChooseBt")->click();
    // Opening the chooser must not end the sheet.
    ASSERT_FALSE(got.has_value());
    // The chooser may appear only after the click has returned, so the test polls `iChooser` for
    // up to 2 seconds.
    ASSERT_TRUE(testenv::WaitUntil([&] { return !sheet->iChooser.isNull(); }, 2s));
    QFileDialog* chooser = sheet->iChooser;
    EXPECT_EQ(chooser->parentWidget(), sheet->Window());
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(chooser->directory().absolutePath(), first.path());
    // Rejecting the chooser leaves both the shown path and `iDstSpec` on the first folder.
    chooser->reject();
    EXPECT_EQ(sheet->iDstItem->text(), first.path());
    EXPECT_EQ(FSSpecPath(sheet->iDstSpec), first.path().toStdString());

    sheet->Window()->findChild<QPushButton*>("iChooseBt")->click();
    ASSERT_TRUE(testenv::WaitUntil([&] { return !sheet->iChooser.isNull(); }, 2s));
    sheet->iChooser->selectFile(second.path());
    static_cast<QDialog*>(sheet->iChooser.data())->accept();
    EXPECT_EQ(sheet->iDstItem->text(), second.path());
    EXPECT_EQ(FSSpecPath(sheet->iDstSpec), second.path().toStdString());
    // Accepting the chooser updates the destination but still sends no sheet answer.
    EXPECT_FALSE(got.has_value());

    // The reported name is taken from the source field at OK time, not from the earlier
    // `SetSrcItem` value.
    sheet->iSrcItem->setText("/pub/b.txt");
    Button(*sheet, "iOkBt")->click();
    EXPECT_EQ(got, kSheetYes);
    EXPECT_EQ(sheet->iName, "/pub/b.txt");
}

// The delegate is asked on OK with the entered text and the message label. Returning false keeps
// the sheet attached and shows its message. Typing clears the message, Cancel never asks the
// delegate, and a sheet without a delegate accepts on OK.
TEST_F(NGoToFolderSheet, RefusalKeepsItOpenTypingClearsCancelSkipsTheCheck) {
    int asked = 0;
    bool accept = false;
    auto* sheet = new NGoToFolder();
    // The delegate counts its calls in `asked` and checks that it receives the field's current
    // text.
    sheet->InitWithNibWithDelegate([&](const QString& entered, QLabel* message) {
        ++asked;
        EXPECT_EQ(entered, sheet->iNewEntryField->text());
        if (!accept)
            message->setText("The folder was not found.");
        return accept;
    });
    sheet->SetEdit("/nowhere", "Go to the folder:");
    EXPECT_EQ(sheet->iPrompt->text(), "Go to the folder:");
    EXPECT_TRUE(sheet->iMessage->text().isEmpty());
    Begin(*sheet);
    Button(*sheet, "iOkBt")->click();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(sheet->iMessage->text(), "The folder was not found.");
    // A refused OK leaves the sheet attached to the window.
    EXPECT_EQ(NSApplication::attachedSheet(window.get()), sheet->Window());
    sheet->iNewEntryField->setText("/nowhere2");
    EXPECT_TRUE(sheet->iMessage->text().isEmpty());

    // Cancel ends the sheet with kSheetNo without consulting the delegate (`asked` stays 1).
    // `Name` still gives the text that was typed.
    Button(*sheet, "iCancelBt")->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(got, kSheetNo);
    EXPECT_EQ(sheet->Name(), "/nowhere2");

    auto* second = new NGoToFolder();
    accept = true;
    // The comma expression counts the call and then returns `accept`, which is now true, so this
    // OK ends the sheet with kSheetYes.
    second->InitWithNibWithDelegate([&](const QString&, QLabel*) { return ++asked, accept; });
    Begin(*second);
    Button(*second, "iOkBt")->click();
    EXPECT_EQ(got, kSheetYes);
    EXPECT_EQ(asked, 2);

    // Without a delegate, OK needs no check and ends the sheet at once; `Name` gives the text set
    // by `SetEdit`.
    auto* plain = new NGoToFolder();
    plain->InitWithNib();
    plain->SetEdit("/tmp", "Go:");
    Begin(*plain);
    Button(*plain, "iOkBt")->click();
    EXPECT_EQ(got, kSheetYes);
    EXPECT_EQ(plain->Name(), "/tmp");
}

} // namespace
