// The overwrite sheet on real widgets, offscreen: its answer codes, the conflict description it shows, the
// resume button's rules, the new-name checks and the remembered apply-to-all box.
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NQuestionOW.h"
#include "foundation/util/TextFormats.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

// The six items the sheet reads: name, the two sizes, the two dates, then the direction letter.
// The default second size differs from the first, so the sizes count as differing.
QVariantList Description(const QString& letter, const QString& size2 = QStringLiteral("2 kB")) {
    return {QStringLiteral("report.pdf"),
            QStringLiteral("1 kB"),
            size2,
            QStringLiteral("1/2/26 10:00:00"),
            QStringLiteral("1/2/26 11:00:00"),
            letter};
}

// The sheet marks a difference by painting the label's window text red.
bool IsRed(const QLabel* label) {
    return label->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

// The preferences live in a temporary plist, so the remembered apply-to-all box starts from what
// each test sets.
class NQuestionOWTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QMainWindow>();
        window->resize(700, 400);
        window->show();
    }
    // A sheet left attached is ended with kSheetNo before its parent window is destroyed.
    void TearDown() override {
        if (QDialog* sheet = NSApplication::attachedSheet(window.get()))
            NSApplication::endSheet(sheet, kSheetNo);
        window.reset();
    }
    // A sheet on a description, shown; its answer lands in `got`.
    NQuestionOW* Show(unsigned buttons, bool check, const QVariantList& description = Description("U")) {
        // The remembered box is stored before the sheet is created, and the new sheet starts from
        // it.
        prefs.SetQOWCheck(check);
        auto* sheet = new NQuestionOW();
        sheet->InitWithNib();
        EXPECT_TRUE(sheet->SetMessage(LoadLocalized(QStringLiteral("MsgFExistErr")), description, "/up"));
        sheet->SetButtons(buttons);
        NSApplication::beginSheet(sheet->Window(), window.get(), [this](int code) { got = code; });
        return sheet;
    }

    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath("prefs.plist")};
    NPrefs prefs{defaults};
    std::unique_ptr<QMainWindow> window;
    std::optional<int> got;
};

TEST_F(NQuestionOWTest, EveryButtonAnswersItsCodeWithAndWithoutApplyToAll) {
    struct Case {
        QPushButton* NQuestionOW::*button; // nullptr: the stop button
        int plain, all;
    };
    const Case cases[] = {
        {&NQuestionOW::iReplaceBt, 1, 4},
        {&NQuestionOW::iSkipBt, 8, 16},
        {&NQuestionOW::iResumeBt, 64, 128},
        {nullptr, 2, 79},
    };
    for (const Case& c : cases)
        for (const bool all : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.plain << (all ? " all" : ""));
            got.reset();
            NQuestionOW* sheet = Show(NQuestionOW::kResumeAllowed, all);
            // The pointer to member picks that sheet's button. The stop button has no member here,
            // so it is found by object name.
            QPushButton* button = c.button
                                      ? sheet->*c.button
                                      : sheet->Window()->findChild<QPushButton*>(QStringLiteral("iCancelBt"));
            // Clicking a disabled or hidden button would send nothing, so every button must be
            // usable first.
            ASSERT_TRUE(button && button->isEnabled() && button->isVisibleTo(sheet->Window()));
            button->click();
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, all ? c.all : c.plain);
            // The box is remembered for the next sheet.
            EXPECT_EQ(prefs.QOWCheck(), all);
        }
}

// The letter decides which localised labels head the two sides. For example, "D" puts the remote
// side first and "U" the local side first. Differing sizes and dates turn all four labels red.
TEST_F(NQuestionOWTest, TheDescriptionFillsTheSidesAndMarksWhatDiffers) {
    struct Case {
        const char* letter;
        const char* first;
        const char* second;
    };
    const Case cases[] = {{"D", "RemoteStr", "LocalStr"},
                          {"U", "LocalStr", "RemoteStr"},
                          {"L", "LocalInStr", "LocalThereStr"},
                          {"R", "RemoteInStr", "RemoteThereStr"},
                          {"A", "ZipStr", "LocalStr"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        NQuestionOW* sheet = Show(0, false, Description(c.letter));
        EXPECT_EQ(sheet->iMessage1->text(), LoadLocalized(c.first));
        EXPECT_EQ(sheet->iMessage2->text(), LoadLocalized(c.second));
        EXPECT_TRUE(sheet->iMessage->text().contains("report.pdf"));
        EXPECT_EQ(sheet->iSize1->text(), "1 kB");
        EXPECT_EQ(sheet->iDate2->text(), "1/2/26 11:00:00");
        EXPECT_TRUE(IsRed(sheet->iSize1) && IsRed(sheet->iSize2) && IsRed(sheet->iDate1) &&
                    IsRed(sheet->iDate2));
        NSApplication::endSheet(sheet->Window(), kSheetNo);
    }
    // Equal sizes stay in the normal colour; a missing item reads "?".
    QVariantList sameSize = Description("U", QStringLiteral("1 kB"));
    // Clearing item 3, the first date, makes that label read "?".
    sameSize[3] = QVariant();
    NQuestionOW* sheet = Show(0, false, sameSize);
    EXPECT_FALSE(IsRed(sheet->iSize1) || IsRed(sheet->iSize2));
    EXPECT_EQ(sheet->iDate1->text(), "?");
    NSApplication::endSheet(sheet->Window(), kSheetNo);

    // The foundation's own description is one the sheet reads.
    const UTCDateTime date{};
    CFStringRef name = CFStringCreateWithCString(nullptr, "a.txt", kCFStringEncodingUTF8);
    const QVariantList made = MakeOverwriteInfoArray(name, 10, 20, &date, &date, kOverwriteActionU);
    CFRelease(name);
    auto* fromFoundation = new NQuestionOW();
    fromFoundation->InitWithNib();
    EXPECT_TRUE(fromFoundation->SetMessage("%@", made, ""));
    EXPECT_EQ(fromFoundation->Name(), "a.txt");
    EXPECT_EQ(fromFoundation->iMessage2->text(), LoadLocalized("RemoteStr"));
    fromFoundation->Window()->deleteLater();

    // Five items describe nothing.
    auto* refused = new NQuestionOW();
    refused->InitWithNib();
    QVariantList five = Description("U");
    five.removeLast();
    // `SetMessage` refuses a five-item list and returns false.
    EXPECT_FALSE(refused->SetMessage("%@", five, ""));
    refused->Window()->deleteLater();
}

// kResumeAllowed shows an enabled Resume button, kResumeShownOff shows it disabled, and 0 hides
// it. In every case Replace stays the default button.
TEST_F(NQuestionOWTest, ResumeIsOfferedOnlyWhenAllowed) {
    struct Case {
        unsigned buttons;
        bool visible, enabled;
    };
    for (const Case c : {Case{NQuestionOW::kResumeAllowed, true, true},
                         Case{NQuestionOW::kResumeShownOff, true, false}, Case{0, false, false}}) {
        SCOPED_TRACE(c.buttons);
        NQuestionOW* sheet = Show(c.buttons, false);
        EXPECT_EQ(sheet->iResumeBt->isVisibleTo(sheet->Window()), c.visible);
        EXPECT_EQ(sheet->iResumeBt->isEnabled(), c.enabled);
        EXPECT_TRUE(sheet->iReplaceBt->isDefault());
        NSApplication::endSheet(sheet->Window(), kSheetNo);
    }
}

// Any edit relabels Replace as the new-name button. An empty name, "." or "..", a slash or a NUL
// each disable it and show their message. `got` is not reset, because only the last case can set
// it; it answers kRename, and `Name` gives the typed text.
TEST_F(NQuestionOWTest, AnEditedNameRenamesAndOnlyOnePlainNameIsAccepted) {
    NQuestionOW* sheet = Show(0, false);
    EXPECT_EQ(sheet->iReplaceBt->text(), LoadLocalized("BtnReplace"));
    struct Case {
        QString typed;
        const char* problem; // null: accepted
    };
    const Case cases[] = {
        {"", "NameEmptyErr"},
        {".", "NameDotsErr"},
        {"..", "NameDotsErr"},
        {"a/b", "NameSlashErr"},
        {QString("a") + QChar(0) + "b", "NameNulErr"},
        {"report (2).pdf", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        sheet->iNewName->setText(c.typed);
        EXPECT_EQ(sheet->iReplaceBt->text(), LoadLocalized("NewName"));
        EXPECT_EQ(sheet->iReplaceBt->isEnabled(), c.problem == nullptr);
        EXPECT_EQ(sheet->iNameProblem->isVisibleTo(sheet->Window()), c.problem != nullptr);
        if (c.problem) {
            EXPECT_EQ(sheet->iNameProblem->text(), LoadLocalized(c.problem));
        }
        sheet->iReplaceBt->click(); // a disabled button sends nothing
        EXPECT_EQ(got.has_value(), c.problem == nullptr);
        if (c.problem == nullptr) {
            EXPECT_EQ(*got, NQuestionOW::kRename);
            EXPECT_EQ(sheet->Name(), c.typed);
        }
    }

    // Back to the original name: Replace again, answering 1.
    got.reset();
    sheet = Show(0, false);
    sheet->iNewName->setText("");
    sheet->iNewName->setText("report.pdf");
    EXPECT_TRUE(sheet->iReplaceBt->isEnabled());
    EXPECT_EQ(sheet->iReplaceBt->text(), LoadLocalized("BtnReplace"));
    sheet->iReplaceBt->click();
    EXPECT_EQ(got, NQuestionOW::kReplace);
}

// Ticking apply-to-all disables the name field, puts the conflicting name back in it and relabels
// the button Replace. Stop then answers kStopAll and stores the box.
TEST_F(NQuestionOWTest, ApplyToAllTakesTheFieldBackToTheConflictingName) {
    NQuestionOW* sheet = Show(0, false);
    sheet->iNewName->setText("other.pdf");
    sheet->iCheck->setChecked(true);
    EXPECT_FALSE(sheet->iNewName->isEnabled());
    EXPECT_EQ(sheet->iNewName->text(), "report.pdf");
    EXPECT_EQ(sheet->iReplaceBt->text(), LoadLocalized("BtnReplace"));
    sheet->Window()->findChild<QPushButton*>(QStringLiteral("iCancelBt"))->click();
    EXPECT_EQ(got, NQuestionOW::kStopAll);

    // The next sheet starts with the box on and the field off.
    NQuestionOW* next = Show(0, prefs.QOWCheck());
    EXPECT_TRUE(next->iCheck->isChecked());
    EXPECT_FALSE(next->iNewName->isEnabled());
    next->iCheck->setChecked(false);
    EXPECT_TRUE(next->iNewName->isEnabled());

    // Without a new name the field is never read.
    next->SetAllowNewName(false);
    next->iNewName->setText("ignored.pdf");
    got.reset();
    next->iReplaceBt->click();
    EXPECT_EQ(got, NQuestionOW::kReplace);
}

} // namespace
