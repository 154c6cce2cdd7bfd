// Question and error sheets on real widgets, offscreen.
#include "foundation/FoundationConstants.h"
#include "foundation/sheets/LocalizeWidgets.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/WaitUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>

using testenv::WaitUntil;

namespace {

// Drives NQuestion's question and error sheets on a real, shown main window and checks them
// through the widgets' object names. It looks at which of the six buttons in kButtons exist, their
// localized titles, the answer code each carries as its SheetPanel tag, the icon, and where each
// button sits. Each fixture test starts with a fresh 600×400 window. TearDown ends any sheet still
// attached, drops the window and restores the default button titles, so a test may leave its last
// sheet open. Answers arrive through the callback given to ShowSheet and are kept in a
// std::optional, so an unanswered sheet can be told apart from a zero code.
const char* const kButtons[] = {"iYesBt", "iNoBt", "iCancelBt", "iYesToAllBt", "iNoToAllBt", "iResumeBt"};

// Finds a button by object name anywhere under the panel, or null when the sheet removed that
// button; the tests use this to tell shown buttons from absent ones.
QPushButton* Button(QWidget* panel, const char* name) {
    return panel->findChild<QPushButton*>(name);
}

// Compares the label's pixmap with the icon drawn at 64×64, so the sheet's icon must have been
// made at that size to match. A null icon matches only a label with no pixmap.
bool SameIcon(const QLabel* label, const QIcon& icon) {
    if (icon.isNull())
        return label->pixmap().isNull();
    return label->pixmap().toImage() == icon.pixmap(64, 64).toImage();
}

// Fixture that owns the one shown main window each sheet attaches to.
class QuestionTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QMainWindow>();
        window->resize(600, 400);
        window->show();
    }
    void TearDown() override {
        // A sheet a test left open is ended here with kSheetNo, before the window it hangs from is
        // destroyed.
        if (QDialog* sheet = NSApplication::attachedSheet(window.get()))
            NSApplication::endSheet(sheet, kSheetNo);
        window.reset();
        // Undoes any temporary title change, so the next test sees the default button texts.
        NQuestion::SetButtonsTextDef();
    }
    // Shows a sheet and answers the panel the window then shows.
    QDialog* Show(unsigned buttons, int icon, std::optional<int>* got) {
        NQuestion::ShowSheet(QStringLiteral("Question text"), buttons, icon, window.get(),
                             [got](int code) { *got = code; });
        // The sheet is read back from the window, not from ShowSheet, and is null when nothing was
        // shown.
        QDialog* sheet = NSApplication::attachedSheet(window.get());
        // Activating the layout settles geometry and visibility now, so tests can read button
        // positions without running the event loop.
        if (sheet != nullptr)
            sheet->layout()->activate();
        return sheet;
    }
    std::unique_ptr<QMainWindow> window;
};

TEST_F(QuestionTest, ButtonSetsGiveTheirButtonsTitlesAndCodes) {
    // One row per button mask: the icon argument, the buttons that must exist with their title key
    // and answer code, and the icon the label should show. Any name in kButtons that is missing
    // from shown must be absent from the sheet.
    struct Case {
        unsigned buttons;
        int icon;
        std::map<std::string, std::pair<const char*, int>> shown; // name -> (title key, code)
        QIcon expectedIcon;
    };
    const QIcon layoutIcon = NQuestion::ImageIcon(kIconNote); // the test program has no application icon
    const QIcon caution = NQuestion::ImageIcon(kIconCaution);
    // For example, 0x9 gives Yes and No titled BtnYes and BtnNo with codes 1 and 2, while 0x21
    // keeps those codes but titles No as BtnBrowse. 0x41 and 0x81 both show Resume with code 64.
    // In these rows an icon argument of 0 gives the stop icon and 7 gives no icon at all.
    const Case cases[] = {
        {0x1, -1, {{"iYesBt", {"BtnOK", 1}}}, layoutIcon},
        {0x3, -1, {{"iYesBt", {"BtnOK", 1}}, {"iCancelBt", {"BtnCancel", 2}}}, caution},
        {0x9, -1, {{"iYesBt", {"BtnYes", 1}}, {"iNoBt", {"BtnNo", 2}}}, caution},
        {0x28, 0, {{"iYesBt", {"BtnYes", 1}}, {"iNoBt", {"BtnNo", 2}}}, NQuestion::ImageIcon(kIconStop)},
        {0x21, 1, {{"iYesBt", {"BtnYes", 1}}, {"iNoBt", {"BtnBrowse", 2}}}, layoutIcon},
        {0x105, 2, {{"iYesBt", {"BtnContinue", 1}}, {"iYesToAllBt", {"BtnContinueAll", 4}}}, caution},
        {0x1F,
         7,
         {{"iYesBt", {"BtnYes", 1}},
          {"iCancelBt", {"BtnCancel", 2}},
          {"iYesToAllBt", {"BtnYesAll", 4}},
          {"iNoBt", {"BtnNo", kQuestionNoBesideCancel}},
          {"iNoToAllBt", {"BtnNoAll", 16}}},
         QIcon()},
        {0x41, -1, {{"iYesBt", {"BtnYes", 1}}, {"iResumeBt", {"BtnResume", 64}}}, caution},
        {0x81, -1, {{"iYesBt", {"BtnYes", 1}}, {"iResumeBt", {"BtnResume", 64}}}, caution},
    };
    for (const Case& c : cases) {
        // The hex mask in the trace names the failing row.
        SCOPED_TRACE(testing::Message() << "buttons 0x" << std::hex << c.buttons);
        std::optional<int> got;
        QDialog* sheet = Show(c.buttons, c.icon, &got);
        ASSERT_NE(sheet, nullptr);
        // Walks all six names, so a button not listed for this row fails if it still exists at
        // all, not only if it is visible.
        for (const char* name : kButtons) {
            QPushButton* b = Button(sheet, name);
            auto want = c.shown.find(name);
            if (want == c.shown.end()) {
                EXPECT_EQ(b, nullptr) << name << " should be removed";
                continue;
            }
            ASSERT_NE(b, nullptr) << name;
            EXPECT_TRUE(b->isVisible()) << name;
            EXPECT_EQ(b->text(), LoadLocalized(want->second.first)) << name;
            // The tag is the code the sheet answers when this button is pressed.
            EXPECT_EQ(SheetPanel::Tag(b), want->second.second) << name;
        }
        // Plain question sheets carry no apply-to-all check box; the box comes only from
        // ShowCheckSheet.
        EXPECT_EQ(sheet->findChild<QCheckBox*>("iCheck"), nullptr);
        EXPECT_TRUE(SameIcon(sheet->findChild<QLabel*>("iIcon"), c.expectedIcon));
        // Resume is shown for both 0x41 and 0x81, but it is enabled only when the mask includes
        // kQuestionResume.
        if (QPushButton* resume = Button(sheet, "iResumeBt")) {
            EXPECT_EQ(resume->isEnabled(), (c.buttons & kQuestionResume) != 0);
        }
        // Ending with code 0 detaches the sheet, so the next row's attachedSheet lookup finds only
        // its own panel.
        NSApplication::endSheet(sheet, 0);
    }
    // Every shown button answers its own code.
    for (const char* name : kButtons) {
        std::optional<int> got;
        QDialog* sheet = Show(0x5F, -1, &got);
        QPushButton* b = Button(sheet, name);
        const int tag = SheetPanel::Tag(b);
        // The click answers at once: the callback has run and the sheet is detached before click
        // returns.
        b->click();
        ASSERT_TRUE(got.has_value()) << name;
        EXPECT_EQ(*got, tag) << name;
        EXPECT_EQ(NSApplication::attachedSheet(window.get()), nullptr);
    }
}

// With mask 0x1F the two all-buttons stack above Yes and No and share their columns. The later
// cases drop No or Cancel to see where a single all-button goes.
TEST_F(QuestionTest, AllButtonsLineUpOrJoinTheLowerRow) {
    std::optional<int> got;
    QDialog* both = Show(0x1F, -1, &got);
    const QRect yes = Button(both, "iYesBt")->geometry(), yesAll = Button(both, "iYesToAllBt")->geometry();
    const QRect no = Button(both, "iNoBt")->geometry(), noAll = Button(both, "iNoToAllBt")->geometry();
    EXPECT_EQ(yes.x(), yesAll.x());
    EXPECT_EQ(yes.width(), yesAll.width());
    EXPECT_EQ(no.x(), noAll.x());
    // A smaller y means the YesToAll row lies above the Yes row.
    EXPECT_LT(yesAll.y(), yes.y());
    // Kept so the next case can show that an all-button joining an existing row gives a shorter
    // panel.
    const int tallPanel = both->height();
    NSApplication::endSheet(both, 0);

    // One all-button without No: in No's place, left of Yes, on Yes's row; the panel is shorter.
    QDialog* noNo = Show(0x7, -1, &got);
    const QRect single = Button(noNo, "iYesToAllBt")->geometry(), yes2 = Button(noNo, "iYesBt")->geometry();
    EXPECT_EQ(single.y(), yes2.y());
    EXPECT_LT(single.x(), yes2.x());
    EXPECT_LT(noNo->height(), tallPanel);
    NSApplication::endSheet(noNo, 0);

    // One all-button beside No and Cancel: on Cancel's row, right of Cancel and left of No.
    QDialog* withNo = Show(0x1B, -1, &got);
    const QRect noAll3 = Button(withNo, "iNoToAllBt")->geometry(),
                cancel = Button(withNo, "iCancelBt")->geometry();
    const QRect no3 = Button(withNo, "iNoBt")->geometry();
    EXPECT_EQ(noAll3.y(), cancel.y());
    EXPECT_GT(noAll3.x(), cancel.right());
    EXPECT_LT(noAll3.right(), no3.x());
    NSApplication::endSheet(withNo, 0);
}

// A question shows all it asks: a word wider than the usual text (a host key's fingerprint, a long path) is
// shown whole, and a text taller than the screen scrolls, with every button in sight.
TEST_F(QuestionTest, TheSheetFitsItsTextOnTheScreenWithItsButtonsInSight) {
    // A single unbroken token that cannot wrap at blanks.
    const QString fingerprint = QStringLiteral("SHA256:Wq0n0V9w5VnN0Xk0bq7CtRz1pZbVb3y2pFQmF1Vq2Hc");
    QString manyLines;
    // Three hundred lines make the text taller than the screen, so the scrolling case is taken.
    for (int i = 1; i <= 300; ++i)
        manyLines += QStringLiteral("Line %1 of a reply that does not end soon.\n").arg(i);
    const struct Case {
        const char* what;
        QString text;
        QString lastWords; // must be reachable: shown, or scrolled to
    } cases[] = {
        {"host key",
         "The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\n"
         "ED25519 key fingerprint is\n" +
             fingerprint,
         fingerprint},
        {"long path", "The folder /" + QString(70, 'x') + "/" + QString(70, 'y') + " could not be read.",
         QString(70, 'y')},
        {"very long", manyLines, QStringLiteral("Line 300 of")},
    };
    // Available geometry leaves out the areas windows may not use, so the panel must fit what is
    // really free.
    const QRect room = window->screen()->availableGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No callback is given; the loop ends each sheet itself at its end.
        NQuestion::ShowSheet(c.text, kQuestionOK | kQuestionCancel, -1, window.get());
        auto* panel = dynamic_cast<SheetPanel*>(NSApplication::attachedSheet(window.get()));
        ASSERT_NE(panel, nullptr);
        panel->layout()->activate();
        // Lets posted resize and layout events run, so wrapping and sizes reflect the final widths
        // before they are measured.
        QApplication::processEvents();
        const auto* message = panel->findChild<QLabel*>(QStringLiteral("iMessage"));
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->text().contains(c.lastWords));
        // No word is wider than the label, and the label is as high as its wrapped text.
        const QFontMetrics metrics(message->font());
        // Splitting on any whitespace gives the unbroken runs, such as the fingerprint and the
        // 70-character path parts. Each run must fit inside the label's content width.
        for (const QString& word : message->text().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            EXPECT_LE(metrics.horizontalAdvance(word), message->contentsRect().width()) << word.toStdString();
        // heightForWidth gives the height the wrapped text needs at the current width; a shorter
        // label would clip lines.
        EXPECT_GE(message->height(), message->heightForWidth(message->width()));
        // The panel fits the screen; a text taller than that scrolls inside it.
        EXPECT_LE(panel->width(), room.width());
        EXPECT_LE(panel->height(), room.height());
        // When the label sits inside another widget rather than directly in the panel, that
        // widget's rectangle, mapped into panel coordinates, stands for the visible message area.
        const QRect inPanel =
            message->parentWidget() == panel
                ? message->geometry()
                : QRect(message->parentWidget()->mapTo(panel, QPoint()), message->parentWidget()->size());
        EXPECT_TRUE(panel->rect().contains(inPanel))
            << "message at " << inPanel.y() << "+" << inPanel.height() << " in a panel of "
            << panel->height();
        for (const char* name : {"iYesBt", "iCancelBt"}) {
            QPushButton* button = Button(panel, name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(button->isVisible()) << name;
            // A button's geometry is relative to its parent, so it is shifted by the parent's
            // offset in the panel before the containment check.
            EXPECT_TRUE(panel->rect().contains(
                button->geometry().translated(button->parentWidget()->mapTo(panel, QPoint()))))
                << name;
            // No button may overlap the message area worked out above.
            EXPECT_FALSE(button->geometry().intersects(inPanel)) << name;
        }
        // When this environment variable names a folder, each case's panel is saved there as a PNG
        // named after the case with blanks turned into dashes, for example question-host-key.png.
        if (const QString shots = qEnvironmentVariable("KESTROW_SHOTS"); !shots.isEmpty())
            panel->grab().save(
                QStringLiteral("%1/question-%2.png").arg(shots, QString(c.what).replace(' ', '-')));
        // kSheetNo ends the sheet; there is no callback to run.
        NSApplication::endSheet(panel, kSheetNo);
    }
}

TEST_F(QuestionTest, TemporaryTitlesLastOneSheet) {
    // Only the first title is overridden. The null strings leave the other buttons at their
    // defaults, as the No check shows.
    NQuestion::SetButtonsTextTemp(QStringLiteral("BtnOver"), QString(), QString(), QString());
    std::optional<int> got;
    QDialog* first = Show(0x9, -1, &got);
    EXPECT_EQ(Button(first, "iYesBt")->text(), LoadLocalized(QStringLiteral("BtnOver")));
    EXPECT_EQ(Button(first, "iNoBt")->text(), LoadLocalized(QStringLiteral("BtnNo")));
    NSApplication::endSheet(first, 0);
    // The second sheet shows BtnYes again, because temporary titles are used up by the one sheet
    // that showed them.
    QDialog* second = Show(0x9, -1, &got);
    EXPECT_EQ(Button(second, "iYesBt")->text(), LoadLocalized(QStringLiteral("BtnYes")));
    NSApplication::endSheet(second, 0);

    // The OK override applies to a lone-OK mask, whose button is still iYesBt. This sheet is left
    // open for TearDown to end, and TearDown also resets the titles.
    NQuestion::SetButtonOKTemp(QStringLiteral("BtnDone"));
    QDialog* third = Show(0x1, -1, &got);
    EXPECT_EQ(Button(third, "iYesBt")->text(), LoadLocalized(QStringLiteral("BtnDone")));
}

TEST_F(QuestionTest, FormatMessageForms) {
    // A null key gives a null result in both forms, whatever the parameter.
    EXPECT_TRUE(NQuestion::FormatMessage(QString(), "x").isNull());
    EXPECT_TRUE(NQuestion::FormatMessageNS(QString(), QStringLiteral("x")).isNull());
    // A null byte-string parameter gives the key untouched; a null object parameter is still formatted.
    EXPECT_EQ(NQuestion::FormatMessage(QStringLiteral("MsgFExistErr"), nullptr),
              QStringLiteral("MsgFExistErr"));
    EXPECT_EQ(NQuestion::FormatMessageNS(QStringLiteral("MsgFExistErr"), QString()),
              LoadLocalized(QStringLiteral("MsgFExistErr"))
                  .replace(QStringLiteral("%@"), QStringLiteral("(null)")));
    // The parameter bytes are read as UTF-8, so the decoded résumé.txt must appear in the text.
    const QString formatted =
        NQuestion::FormatMessage(QStringLiteral("MsgFExistErr"), "r\xc3\xa9sum\xc3\xa9.txt");
    EXPECT_TRUE(formatted.contains(QStringLiteral("résumé.txt"))) << formatted.toStdString();
    // No %@ placeholder may remain once a parameter was given.
    EXPECT_FALSE(formatted.contains(QStringLiteral("%@")));
    // A printf-style %s in the parameter is inserted as is. Only %@ in the localized text is
    // replaced, so the expected string is built by that same replacement.
    EXPECT_EQ(
        NQuestion::FormatMessageCF(QStringLiteral("MsgDExistErr"), QStringLiteral("a%sb")),
        LoadLocalized(QStringLiteral("MsgDExistErr")).replace(QStringLiteral("%@"), QStringLiteral("a%sb")));
}

TEST_F(QuestionTest, NullMessagesShowNothing) {
    std::optional<int> got;
    // Each of the four sheet calls gets a null message; none may attach a sheet or call back.
    NQuestion::ShowSheet(QString(), 0x1, -1, window.get(), [&](int c) { got = c; });
    NQuestion::ShowSheetFromRes(QString(), QStringLiteral("p"), 0x1, -1, window.get());
    NQuestion::ShowCheckSheet(QString(), 0x1, "p", -1, nullptr, window.get());
    NQuestion::ShowErrorSheet(QString(), QStringLiteral("TitleError"), window.get());
    EXPECT_EQ(NSApplication::attachedSheet(window.get()), nullptr);
    EXPECT_FALSE(got.has_value());
    // For a null message the modal form answers kSheetNo at once instead of showing anything.
    EXPECT_EQ(NQuestion::ShowQuest(QString(), 0x9, -1), kSheetNo);
}

TEST_F(QuestionTest, CheckBoxStartsFromAndMirrorsIntoTheCallersFlag) {
    // Starting at true checks that the box takes its first state from the caller's flag.
    bool applyToAll = true;
    std::optional<int> got;
    NQuestion::ShowCheckSheet(QStringLiteral("MsgFExistErr"), 0x9, "a.txt", -1, &applyToAll, window.get(),
                              [&](int c) { got = c; });
    QDialog* sheet = NSApplication::attachedSheet(window.get());
    ASSERT_NE(sheet, nullptr);
    auto* box = sheet->findChild<QCheckBox*>("iCheck");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(SheetPanel::Tag(box), kTagApplyToAllCheck);
    // Each click writes the box's new state straight into applyToAll, before any button is
    // pressed.
    box->click();
    EXPECT_FALSE(applyToAll);
    box->click();
    EXPECT_TRUE(applyToAll);
    // Answering No leaves the flag as the box last set it; the answer code does not reset it.
    Button(sheet, "iNoBt")->click();
    EXPECT_EQ(got, kSheetNo);
    EXPECT_TRUE(applyToAll);
}

TEST_F(QuestionTest, CheckSheetFollowsTheSheetTheWindowShows) {
    std::vector<int> order;
    NQuestion::ShowSheet(QStringLiteral("first"), 0x1, -1, window.get(), [&](int c) { order.push_back(c); });
    // The QPointer turns null once the first panel is deleted, which the last check waits for.
    QPointer<QDialog> first = NSApplication::attachedSheet(window.get());
    ASSERT_FALSE(first.isNull());
    // The timer must fire while ShowCheckSheet is still held back by the first sheet. It answers
    // Yes there, which lets the check sheet take the window.
    QTimer::singleShot(30, first.data(), [first] { Button(first.data(), "iYesBt")->click(); });
    // Adding 10 to this sheet's code keeps its answers apart from the first sheet's in the order
    // vector.
    NQuestion::ShowCheckSheet(QStringLiteral("MsgFExistErr"), 0x9, "b", -1, nullptr, window.get(),
                              [&](int c) { order.push_back(10 + c); });
    // ShowCheckSheet came back only after the first sheet ended, and now shows the second.
    EXPECT_EQ(order, std::vector<int>{kSheetYes});
    QDialog* second = NSApplication::attachedSheet(window.get());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    EXPECT_NE(second->findChild<QCheckBox*>("iCheck"), nullptr);
    Button(second, "iYesBt")->click();
    EXPECT_EQ(order, (std::vector<int>{kSheetYes, 10 + kSheetYes}));
    // The first panel may go away later than its answer, so the test polls until the QPointer is
    // null.
    EXPECT_TRUE(WaitUntil([&] { return first.isNull(); })) << "an answered panel goes away";
}

TEST_F(QuestionTest, ErrorSheetShowsTheTextReadOnly) {
    // The text holds a newline, so the view must keep it verbatim, line break included.
    const QString text = QStringLiteral("550 Permission denied.\nSecond line");
    NQuestion::ShowErrorSheet(text, QStringLiteral("TitleError"), window.get());
    QDialog* sheet = NSApplication::attachedSheet(window.get());
    ASSERT_NE(sheet, nullptr);
    auto* view = sheet->findChild<QPlainTextEdit*>("iErrorMsg");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->toPlainText(), text);
    EXPECT_TRUE(view->isReadOnly());
    // In an error sheet the message label carries the localized title, and the error text itself
    // goes to the plain-text view.
    EXPECT_EQ(sheet->findChild<QLabel*>("iMessage")->text(), LoadLocalized(QStringLiteral("TitleError")));
    EXPECT_TRUE(SameIcon(sheet->findChild<QLabel*>("iIcon"), NQuestion::ImageIcon(kIconStop)));
    // The error sheet's one button is iYesBt, and pressing it detaches the sheet.
    Button(sheet, "iYesBt")->click();
    EXPECT_EQ(NSApplication::attachedSheet(window.get()), nullptr);
}

TEST_F(QuestionTest, ApplicationModalQuestionAnswersThePressedButton) {
    struct Case {
        const char* button;
        int code;
    };
    // ShowQuest waits modally and returns the pressed button's code. Each case is answered by a
    // timer that fires during that wait.
    for (const Case& c :
         {Case{"iYesBt", kSheetYes}, Case{"iNoBt", kSheetNo}, Case{"iNoToAllBt", kSheetNoToAll}}) {
        // c is captured by reference safely, because the loop does not move on until ShowQuest
        // returns, after the timer has run.
        QTimer::singleShot(20, [&c] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            // ShowQuest shows an application-modal panel rather than a sheet on the test window.
            EXPECT_EQ(modal->windowModality(), Qt::ApplicationModal);
            Button(modal, c.button)->click();
        });
        // Mask 0x19 shows Yes, No and NoToAll, and pressing them gives kSheetYes, kSheetNo and
        // kSheetNoToAll.
        EXPECT_EQ(NQuestion::ShowQuest(QStringLiteral("Go on?"), 0x19, -1), c.code) << c.button;
    }
}

} // namespace
