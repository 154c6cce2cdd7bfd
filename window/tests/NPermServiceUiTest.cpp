// The permission editor on the sheet "Permissions": modes to boxes and field, typing, mixed boxes of several
// items and their masks, reversed boxes, and what the sheet stores when it is confirmed.
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/sound/Sounds.h"
#include "testenv/support/Shots.h"
#include "window/NPermService.h"
#include "window/NPermissions.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <optional>

namespace {

// The boxes as text, tag 0 first: '+' on, '-' off, '~' mixed.
std::string Boxes(const PermCells& cells) {
    std::string text;
    for (QCheckBox* box : cells)
        text += box->checkState() == Qt::Checked ? '+' : box->checkState() == Qt::Unchecked ? '-' : '~';
    return text;
}

// A rough test for the field's red warning background: a strong red channel with a weak green one.
bool IsRed(const QLineEdit* field) {
    const QColor base = field->palette().color(QPalette::Base);
    return base.red() > 200 && base.green() < 180;
}

// Selecting all and deleting first means the typed text replaces the field's contents rather than
// adding to them.
void Type(QLineEdit* field, const char* text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromLatin1(text));
}

// Every case builds a fresh sheet, sets a mode or a merged mode, optionally types and clicks, then
// checks the boxes, field text, red state and masks, and finally presses OK.
TEST(PermissionEditor, ModesBoxesFieldMasksAndTheSheet) {
    struct Item {
        uint16_t before, after; // an item's mode, and the mode the masks give it
    };
    struct Case {
        const char* what;
        bool reverse;
        // For instance 0755 shows as "++++-++-+", tag 0 being the 0400 bit.
        std::optional<uint16_t> mode; // one item's mode, else the merged modes below
        uint16_t set, some;           // bits set in every item, in some of them
        const char* typed;            // typed into the field afterwards
        std::vector<int> clicks;      // boxes clicked afterwards, by tag
        const char* boxes;
        const char* text;
        bool red;
        uint16_t maskSet, maskClear;
        std::vector<Item> items;
        const char* stored; // what OK stores; nullptr: OK is refused and the sheet stays
    };
    // Each mask pair is applied as (mode | set) & clear; with merged 0644 and 0755, the mixed
    // execute bits are in neither mask, so every item keeps its own.
    const Case cases[] = {
        {"mode 0755",
         false,
         0755,
         0,
         0,
         nullptr,
         {},
         "++++-++-+",
         "755",
         false,
         0755,
         0xFFFF & ~022,
         {},
         "755"},
        {"mode 01777 shows 0777",
         false,
         01777,
         0,
         0,
         nullptr,
         {},
         "+++++++++",
         "777",
         false,
         0777,
         0xFFFF,
         {},
         "777"},
        {"typed 75x",
         false,
         0644,
         0,
         0,
         "75x",
         {},
         "---++++-+",
         "75x",
         true,
         075,
         0xFFFF & ~0702,
         {},
         nullptr},
        {"reversed 022",
         true,
         022,
         0,
         0,
         nullptr,
         {},
         "++++-++-+",
         "022",
         false,
         022,
         0xFFFF & ~0755,
         {},
         "022"},
        {"0644 and 0755 merged",
         false,
         std::nullopt,
         0644,
         0755,
         nullptr,
         {},
         "++~+-~+-~",
         "644",
         false,
         0644,
         0xFFFF & ~022,
         {{0644, 0644}, {0755, 0755}},
         "644"},
        {"a mixed box checked",
         false,
         std::nullopt,
         0644,
         0755,
         nullptr,
         {2},
         "++++-~+-~",
         "744",
         false,
         0744,
         0xFFFF & ~022,
         {{0644, 0744}, {0755, 0755}},
         "744"},
        {"a mixed box unchecked",
         false,
         std::nullopt,
         0644,
         0755,
         nullptr,
         {5, 5},
         "++~+--+-~",
         "644",
         false,
         0644,
         0xFFFF & ~032,
         {{0644, 0644}, {0755, 0745}},
         "644"},
        {"confirmed with 644",
         false,
         0700,
         0,
         0,
         "644",
         {},
         "++-+--+--",
         "644",
         false,
         0644,
         0xFFFF & ~0133,
         {},
         "644"},
        {"an empty field", false, 0755, 0, 0, "", {}, "---------", "", true, 0, 0xFFFF & ~0777, {}, nullptr},
        {"7777", false, 0755, 0, 0, "7777", {}, "+++++++++", "7777", true, 0777, 0xFFFF, {}, nullptr},
        {"overlong",
         false,
         0755,
         0,
         0,
         "00000000000000000644",
         {},
         "++-+--+--",
         "00000000000000000644",
         true,
         0644,
         0xFFFF & ~0133,
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(400, 300);
        window.show();
        auto* sheet = new NPermissions();
        sheet->InitWithNib();
        // The sheet starts from mode 0 before the editor below replaces its service.
        sheet->SetPermissions(0);
        std::optional<int> ended;
        NSApplication::beginSheet(sheet->Window(), &window, [&](int code) { ended = code; });
        QLineEdit* field = sheet->iUmask;

        // A reversed editor edits a mask: it replaces the sheet's own over the same controls.
        sheet->iPerm = std::make_unique<NPermService>();
        sheet->iPerm->Init(sheet->iPermView, c.reverse);
        // One mode checks that the returned mode drops bits above 0777, as 01777 gives 0777;
        // otherwise set and some describe several items at once.
        if (c.mode)
            EXPECT_EQ(sheet->iPerm->ConvertPermCodeToButtons(*c.mode, true), *c.mode & 0777);
        else
            sheet->iPerm->ConvertPermCodeToButtons(c.set, c.some, true);
        if (c.typed != nullptr)
            Type(field, c.typed);
        // A click on a mixed box checks it; a second click unchecks it, as in the case clicking
        // tag 5 twice, which clears 010 so 0755 becomes 0745.
        for (int tag : c.clicks)
            QTest::mouseClick(sheet->iMatrix[tag], Qt::LeftButton);

        EXPECT_EQ(Boxes(sheet->iMatrix), c.boxes);
        EXPECT_EQ(field->text().toStdString(), c.text);
        EXPECT_EQ(IsRed(field), c.red);
        uint16_t set = 0, clear = 0;
        sheet->iPerm->GetPermValueSet(&set, &clear);
        EXPECT_EQ(set, c.maskSet);
        EXPECT_EQ(clear, c.maskClear);
        for (const Item& item : c.items)
            EXPECT_EQ(((item.before | set) & clear) & 07777, item.after) << std::oct << item.before;
        // A screenshot is taken of the red field from the "typed 75x" case.
        if (c.typed != nullptr && std::string(c.what) == "typed 75x")
            testenv::Shot(sheet->Window(), "permissions_sheet_red.png");
        // Every merged case also gets a screenshot, taken under the same file name.
        if (!c.mode)
            testenv::Shot(sheet->Window(), "permissions_sheet_mixed.png");

        sound::SystemBeep();
        // OK is found by its object name.
        sheet->Window()->findChild<QPushButton*>("iOkBt")->click();
        // An accepted sheet ends with code 1 and stores the field's octal text.
        if (c.stored != nullptr) {
            ASSERT_EQ(ended, std::optional<int>(1));
            EXPECT_STREQ(sheet->iPermission, c.stored);
        } else {
            // A refused OK leaves the sheet attached with nothing stored, and a bell is expected;
            // Cancel then ends it with code 2.
            EXPECT_FALSE(ended);
            EXPECT_EQ(NSApplication::attachedSheet(&window), static_cast<QDialog*>(sheet->Window()));
            EXPECT_STREQ(sheet->iPermission, "");
            EXPECT_EQ(sound::LastRequest(), "bell");
            sheet->Window()->findChild<QPushButton*>("iCancelBt")->click();
            EXPECT_EQ(ended, std::optional<int>(2));
        }
    }
}

// The boxes follow every key typed, and a click on a box rewrites a red field with the boxes' mode.
TEST(PermissionEditor, TypingMovesTheBoxesAtOnceAndABoxMendsARedField) {
    NPermView view;
    view.show();
    NPermService perm;
    perm.Init(&view, false);
    // Typing starts from mode 0 with an empty field.
    perm.ConvertPermCodeToButtons(0, true);
    view.iChmod->setFocus();
    view.iChmod->selectAll();
    QTest::keyClick(view.iChmod, Qt::Key_Backspace);
    // Digits fill in from the right, so "7" is 007 and "75" is 075; an invalid "x" leaves the
    // boxes as they were and turns the field red.
    const std::pair<char, const char*> keys[] = {{'7', "------+++"}, {'5', "---++++-+"}, {'x', "---++++-+"}};
    for (const auto& [key, boxes] : keys) {
        QTest::keyClick(view.iChmod, key);
        EXPECT_EQ(Boxes(view.iMatrix), boxes) << key;
    }
    EXPECT_TRUE(IsRed(view.iChmod));
    QObject::connect(&view, &NPermView::CellClicked, &perm, [&] { perm.ConvertButtonsToPermCode(); });
    // Checking tag 0 adds 0400 to 075, giving 0475, which the click writes back into the field as
    // valid text.
    QTest::mouseClick(view.iMatrix[0], Qt::LeftButton);
    EXPECT_EQ(view.iChmod->text(), "475");
    EXPECT_FALSE(IsRed(view.iChmod));
    bool valid = false;
    EXPECT_EQ(perm.GetPermValue(&valid), 0475);
    EXPECT_TRUE(valid);
}

} // namespace
