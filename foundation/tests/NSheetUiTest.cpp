// The small input sheets on real widgets, offscreen.
#include "foundation/sheets/NAnonymous.h"
#include "foundation/sheets/NDosDrive.h"
#include "foundation/sheets/NNewEntry.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/PlainText.h"
#include "platform/appkit/SheetPanel.h"
#include "testenv/support/WaitUntil.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using testenv::WaitUntil;

namespace {

// Drives the small input sheets NDosDrive, NNewEntry and NAnonymous on a real 500×300 window. Each
// test creates a sheet with new, builds its widgets with InitWithNib and attaches it with Begin.
// It then types into the sheet's public fields and clicks a button found by object name, and
// checks the answer code and what the sheet returns. Answers land in the fixture's optional got.
// TearDown stops any timed sheet before the window goes and restores the default timed-sheet
// intervals, which one test shortens.
QPushButton* Button(NSheet& sheet, const char* name) {
    return sheet.Window()->findChild<QPushButton*>(name);
}

class InputSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QMainWindow>();
        window->resize(500, 300);
        window->show();
    }
    void TearDown() override {
        // Stops a timed sheet still pending for this window, so no timer acts on a destroyed
        // window.
        NSApplication::StopTimedSheetForWindow(window.get());
        window.reset();
        // Restores the shared intervals that TimedInputSheetAnswersItsOwnDefault shortens.
        NSApplication::SetTimedSheetIntervals(kTimedSheetCloseAfter, kTimedSheetRetryEvery);
    }
    void Begin(NSheet& sheet) {
        // Records the answer code in got for the test to check.
        NSApplication::beginSheet(sheet.Window(), window.get(), [this](int code) { got = code; });
    }
    std::unique_ptr<QMainWindow> window;
    std::optional<int> got;
};

TEST_F(InputSheetTest, DosDriveGivesTheDriveRootOrAnswersTwo) {
    // Typed "Cabc" with OK gives C:\, so only the first character is kept, with its case. Empty
    // text with OK answers kSheetNo and leaves the path null. "e" with Cancel still answers No,
    // yet it sets the path.
    struct Case {
        const char* typed;
        const char* button;
        int code;
        const char* path; // nullptr: stays null
    };
    const Case cases[] = {
        {"d", "iOkBt", kSheetYes, "d:\\"},    {"Cabc", "iOkBt", kSheetYes, "C:\\"},
        {"", "iOkBt", kSheetNo, nullptr},     {"", "iCancelBt", kSheetNo, nullptr},
        {"e", "iCancelBt", kSheetNo, "e:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.typed << "\" " << c.button);
        // got is cleared for each row, so each row's code is checked on its own.
        got.reset();
        auto* sheet = new NDosDrive();
        sheet->InitWithNib();
        // The QPointer goes null when the sheet deletes itself, which the last check waits for.
        QPointer<NDosDrive> alive(sheet);
        Begin(*sheet);
        sheet->iDrive->setText(QString::fromUtf8(c.typed));
        Button(*sheet, c.button)->click();
        EXPECT_EQ(got, c.code);
        if (c.path == nullptr)
            EXPECT_TRUE(sheet->DrivePath().isNull());
        else
            EXPECT_EQ(sheet->DrivePath(), QString::fromUtf8(c.path));
        // The sheet's window is hidden once it has answered.
        EXPECT_FALSE(sheet->Window()->isVisible());
        // The object lets itself go shortly after its sheet ended.
        EXPECT_TRUE(WaitUntil([&] { return alive.isNull(); }, 3000ms));
    }
}

TEST_F(InputSheetTest, EscapeCancels) {
    auto* sheet = new NDosDrive();
    sheet->InitWithNib();
    Begin(*sheet);
    sheet->iDrive->setText(QStringLiteral("c"));
    // An Escape key press sent to the sheet's window answers kSheetNo, as Cancel would.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(sheet->Window(), &esc);
    EXPECT_EQ(got, kSheetNo);
}

TEST_F(InputSheetTest, NewEntryReturnsTheTypedName) {
    auto* sheet = new NNewEntry();
    sheet->InitWithNib();
    sheet->SetPrompt(QStringLiteral("New folder name:"));
    sheet->SetNewEntry(QStringLiteral("untitled folder"));
    sheet->SetToolTip(QStringLiteral("tip"));
    EXPECT_EQ(sheet->iPrompt->text(), QStringLiteral("New folder name:"));
    // The tooltip is stored in PlainToolTip's form of the given text, not as the raw string.
    EXPECT_EQ(sheet->iNewEntryField->toolTip(), PlainToolTip(QStringLiteral("tip")));
    Begin(*sheet);
    sheet->iNewEntryField->setText(QStringLiteral("reports 2026"));
    Button(*sheet, "iOkBt")->click();
    EXPECT_EQ(got, kSheetYes);
    EXPECT_EQ(sheet->NewEntry(), QStringLiteral("reports 2026"));
}

TEST_F(InputSheetTest, PasswordTypeSwapsInASecureFieldInTheSamePlace) {
    auto* sheet = new NNewEntry();
    sheet->InitWithNib();
    QLayout* box = sheet->iNewEntryField->parentWidget()->layout();
    // The field's place in the layout is read before the swap, so the secure field's place can be
    // compared with it.
    const int index = box->indexOf(sheet->iNewEntryField);
    sheet->SetPasswordType();
    // The plain field is gone and its pointer nulled, leaving exactly one line edit in the window.
    EXPECT_EQ(sheet->iNewEntryField, nullptr);
    ASSERT_NE(sheet->iSecText, nullptr);
    EXPECT_EQ(sheet->iSecText->echoMode(), QLineEdit::Password);
    EXPECT_EQ(box->indexOf(sheet->iSecText), index);
    EXPECT_EQ(sheet->Window()->findChildren<QLineEdit*>().size(), 1);
    sheet->SetNewEntry(QStringLiteral("ignored")); // no plain field left to act on
    sheet->SetToolTip(QStringLiteral("ignored"));
    EXPECT_TRUE(sheet->iSecText->text().isEmpty());
    Begin(*sheet);
    sheet->iSecText->setText(QStringLiteral("s3cr3t"));
    Button(*sheet, "iOkBt")->click();
    EXPECT_EQ(got, kSheetYes);
    // After the swap, NewEntry reads the secure field.
    EXPECT_EQ(sheet->NewEntry(), QStringLiteral("s3cr3t"));
}

TEST_F(InputSheetTest, AnonymousKeepsFieldsForNullTextsAndReturnsThePassword) {
    auto* sheet = new NAnonymous();
    sheet->InitWithNib();
    // The prompt set by InitWithNib is kept, to show that a null prompt leaves it unchanged.
    const QString defaultPrompt = sheet->iPrompt->text();
    sheet->SetPrompt(QString());
    sheet->SetPass(QString());
    // iPromptSet stays false while only null texts have been given.
    EXPECT_FALSE(sheet->iPromptSet);
    EXPECT_EQ(sheet->iPrompt->text(), defaultPrompt);
    EXPECT_TRUE(sheet->iPassword->text().isEmpty());
    sheet->SetPrompt(QStringLiteral("ftp.example.org wants a password"));
    sheet->SetPass(QStringLiteral("me@example.org"));
    EXPECT_TRUE(sheet->iPromptSet);
    Begin(*sheet);
    // Nothing is typed, so the password returned is the one SetPass put in the field.
    Button(*sheet, "iOkBt")->click();
    EXPECT_EQ(got, kSheetYes);
    EXPECT_EQ(sheet->Pass(), QStringLiteral("me@example.org"));
}

TEST_F(InputSheetTest, TimedInputSheetAnswersItsOwnDefault) {
    // Shortens the timed-sheet intervals to 100 ms and 20 ms, so the sheet answers on its own
    // quickly; TearDown restores the defaults.
    NSApplication::SetTimedSheetIntervals(100ms, 20ms);
    auto* sheet = new NNewEntry();
    sheet->InitWithNib();
    // The code answered when time runs out is the one set here, kSheetNo.
    sheet->SetDefaultButtonCode(kSheetNo);
    sheet->BeginTimedSheet(window.get(), [this](int code) { got = code; });
    EXPECT_TRUE(sheet->Window()->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, kSheetNo);
    EXPECT_EQ(NSApplication::attachedSheet(window.get()), nullptr);
}

} // namespace
