// The file list's own keys, type-ahead with its placard, right clicks, renames ended with Return, and the
// drag image and operations of a pane's rows, on real panes and views (offscreen).
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/files/FileDates.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class ListDelegate : public NFileBrowserDelegate {
public:
    // Records the name of every opened entry in order of arrival; a null entry or a null name is
    // recorded as an empty string, so each open still adds one element.
    void DoubleClickItem(NFileBrowser*, FileInfoClass* entry, Qt::KeyboardModifiers) override {
        opened << QString::fromUtf8(entry && entry->name.Text() ? entry->name.Text() : "");
    }
    void ViewFile(NFileBrowser*) override { ++previews; }
    void BecomeFirstResponder(NFileBrowser*) override { ++focused; }
    void ResignFirstResponder(NFileBrowser*) override { ++unfocused; }
    // Accepts every rename by returning true, and keeps each new name in the order the pane
    // reports them.
    bool ItemNameHasChanged(NFileBrowser*, NFileBrowserRow*, const QString& name) override {
        renamed << name;
        return true;
    }
    void RefreshBrowser(NFileBrowser*, bool) override { ++refreshes; }
    QStringList opened, renamed;
    int previews = 0, focused = 0, unfocused = 0, refreshes = 0;
};

// A pane of the kind on its outline, with top-level rows of the names; the placard is the window's label.
struct ListedPane {
    // Each row gets size 10, a time of 1000 Unix seconds and an inode counting up from 1, so the
    // rows differ only in their names. The pane is given its kind before SetupBrowser wires it to
    // the outline and the delegate, and the placard is set before any rows are merged.
    ListedPane(int kind, const QStringList& names) {
        outline = std::make_unique<NTypeHeadOutline>(&window);
        pane = std::make_unique<NFileBrowser>();
        pane->SetType(kind);
        pane->SetupBrowser(outline.get(), nullptr, &delegate, true);
        pane->SetStatusControls(&status, &paneCount);
        outline->SetPlacard(&placard);
        // Starting hidden makes every isVisible check in the tests mean that typed letters made
        // the placard appear.
        placard.hide(); // as the window keeps it until letters are typed
        CFileInfoList listing;
        const UTCDateTime time = UTCDateTimeFromUnixSeconds(1000);
        UInt64 inode = 1;
        for (const QString& name : names)
            listing.Add(new FileInfoClass(static_cast<const FSSpec*>(nullptr), name.toUtf8().constData(), 10, 0,
                                          &time, "", inode++));
        // The names become top-level rows of the root row in the pane's own order rather than the
        // order given: for the first test the comment there shows aa, Abd, abz, b, Été.
        pane->MergeRow(pane->iRootRow.get(), &listing);
        window.resize(500, 400);
        outline->resize(500, 400);
        window.show();
        // The hasFocus checks in the right-click and rename tests expect the list to hold focus
        // inside an active window.
        QApplication::setActiveWindow(&window);
    }
    // The outline is a child of window but is owned by its unique_ptr. Because it is declared
    // after window, it is destroyed first, so window never deletes it a second time.
    ~ListedPane() { pane.reset(); } // the pane before the delegate and the view it set up

    // SelectedRowIndexes gives positions in VisibleRows, so the names come back in display order,
    // for example {"Abd", "b"} rather than the order in which they were selected.
    QStringList Selected() const {
        QStringList names;
        const auto rows = pane->VisibleRows();
        for (int i : pane->SelectedRowIndexes())
            names << rows[static_cast<size_t>(i)]->iName;
        return names;
    }
    // Keys go straight to the outline whatever widget has the focus, so a test never depends on
    // focus unless it sets focus itself.
    void Type(const QString& keys) { QTest::keyClicks(outline.get(), keys); }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(outline.get(), key, modifiers);
    }

    ListDelegate delegate; // outlives the pane
    QWidget window;
    QLabel status{&window}, paneCount{&window}, placard{&window};
    std::unique_ptr<NTypeHeadOutline> outline;
    std::unique_ptr<NFileBrowser> pane;
};

// A trace with sorted rows aa, Abd, abz, b, Été: "a" becomes A and matches aa first. "ab" becomes
// AB; aa fails, so Abd is picked before abz. "abz" then reaches abz.
TEST(TypeAhead, TypedLettersSelectTheFirstRowByUpperCasedPrefixAndBackspaceTakesOneBack) {
    ListedPane listed(kPaneLocal, {"b", "abz", "aa", "Abd", "\u00c9t\u00e9"}); // aa, Abd, abz, b, Été
    listed.Type("a");
    EXPECT_EQ(listed.Selected(), QStringList{"aa"});
    listed.Type("b");
    EXPECT_EQ(listed.outline->StringToFind(), "ab");
    EXPECT_EQ(listed.Selected(), QStringList{"Abd"}) << "names are compared in upper case";
    EXPECT_TRUE(listed.placard.isVisible());
    EXPECT_EQ(listed.placard.text(), "ab");
    listed.Type("z");
    EXPECT_EQ(listed.Selected(), QStringList{"abz"});

    listed.Key(Qt::Key_Backspace);
    EXPECT_EQ(listed.outline->StringToFind(), "ab");
    EXPECT_EQ(listed.placard.text(), "ab");
    EXPECT_EQ(listed.Selected(), QStringList{"Abd"}) << "the shorter text matched again";

    listed.Type("q");
    EXPECT_EQ(listed.placard.text(), "abq");
    EXPECT_EQ(listed.Selected(), QStringList{"Abd"}) << "no match leaves the selection";

    // Backspace on nothing typed keeps the selection (Delete may follow) and deletes nothing.
    listed.Key(Qt::Key_Escape);
    // SelectRows adds "b" to the selection left by the search instead of replacing it, which is
    // why Abd and b are both selected afterwards.
    listed.pane->SelectRows({listed.pane->GetRowNamed("b")});
    listed.Key(Qt::Key_Backspace);
    EXPECT_EQ(listed.outline->StringToFind(), "");
    EXPECT_EQ(listed.Selected(), (QStringList{"Abd", "b"}));
    EXPECT_EQ(listed.pane->VisibleRows().size(), 5u);

    // Letters beyond ASCII are upper-cased too.
    QKeyEvent accented(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\u00e9"));
    // The key code is Key_unknown, so only the event's text "é" reaches the type-ahead. With the
    // "t" that follows it becomes ÉT, which matches Été.
    QApplication::sendEvent(listed.outline.get(), &accented);
    listed.Type("t");
    EXPECT_EQ(listed.Selected(), QStringList{QString::fromUtf8("\u00c9t\u00e9")});
}

// Letters of more than one UTF-16 unit, or of a letter and a combining mark, are typed and taken back whole:
// half an emoji would match every name that starts with an emoji of the same block.
TEST(TypeAhead, EmojiAndCombinedLettersAreTypedAndTakenBackWhole) {
    // Both emoji are surrogate pairs that share their high surrogate. Keeping only that unit after
    // a Backspace would match both of them. eAcute is an "e" plus a combining accent, so it is
    // also two UTF-16 units.
    const QString grin = QString::fromUtf8("\U0001F600"), smile = QString::fromUtf8("\U0001F603");
    const QString eAcute = QStringLiteral("e\u0301");
    ListedPane listed(kPaneLocal, {"a", grin + "x", smile + "y", eAcute + "t", "e"});
    auto send = [&](const QString& text) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(listed.outline.get(), &key);
    };
    struct Case {
        QString typed, selects;
    };
    // Each round starts clean: Escape clears the typed text and the selection goes back to "a".
    // The round then types one whole letter, takes it back with Backspace, and shows that plain
    // typing still works afterwards.
    for (const Case& c : {Case{smile, smile + "y"}, Case{grin, grin + "x"}, Case{eAcute, eAcute + "t"}}) {
        listed.Key(Qt::Key_Escape);
        listed.pane->SelectItem("a");
        send(c.typed);
        EXPECT_EQ(listed.outline->StringToFind(), c.typed);
        EXPECT_EQ(listed.Selected(), QStringList{c.selects});
        listed.Key(Qt::Key_Backspace);
        EXPECT_EQ(listed.outline->StringToFind(), "") << "the whole letter is taken back";
        EXPECT_EQ(listed.placard.text(), "");
        send(QStringLiteral("a"));
        EXPECT_EQ(listed.Selected(), QStringList{"a"});
    }
}

// A dead key, the compose key or an input method for another script hands the list its letter as committed
// text instead of a key press: it is typed all the same.
TEST(TypeAhead, LettersCommittedByAnInputMethodAreTyped) {
    // "ez" stands beside "été" so that a committed é which was taken as a plain e would select the
    // wrong row.
    ListedPane listed(kPaneLocal, {"a", "\u00e9t\u00e9", "\u65e5\u672c", "ez"});
    auto commit = [&](const QString& text) {
        // An input method event with a pre-edit string and no attributes is an open composition.
        // Only the following event with a commit string delivers the letter.
        QInputMethodEvent composing(QStringLiteral("\u00b4"), {});
        QApplication::sendEvent(listed.outline.get(), &composing); // the dead key, still open
        QInputMethodEvent done;
        done.setCommitString(text);
        QApplication::sendEvent(listed.outline.get(), &done);
    };
    // The é selects "été" and not "ez". A key press then adds to the same text, so committed and
    // pressed letters form one search.
    commit(QStringLiteral("\u00e9"));
    EXPECT_EQ(listed.outline->StringToFind(), QStringLiteral("\u00e9"));
    EXPECT_EQ(listed.Selected(), QStringList{QStringLiteral("\u00e9t\u00e9")});
    EXPECT_EQ(listed.placard.text(), QStringLiteral("\u00e9"));
    listed.Type("t");
    EXPECT_EQ(listed.outline->StringToFind(), QStringLiteral("\u00e9t"));

    listed.Key(Qt::Key_Escape);
    // After Escape the committed ideograph starts a new text and selects the only row that begins
    // with it.
    commit(QStringLiteral("\u65e5"));
    EXPECT_EQ(listed.outline->StringToFind(), QStringLiteral("\u65e5"));
    EXPECT_EQ(listed.Selected(), QStringList{QStringLiteral("\u65e5\u672c")});
}

// With the timeout set to 50 ms, WaitUntil sees the placard hide. The typed text is gone by then,
// and the pane's own count label is filled again.
TEST(TypeAhead, QuietTimeEndsTypingAndHidesThePlacardAndAGoneViewLeavesNoTimer) {
    ListedPane listed(kPaneRemote, {"one", "two", "three"});
    listed.outline->SetTypeaheadTimeout(50);
    listed.Type("t");
    EXPECT_TRUE(listed.placard.isVisible());
    EXPECT_TRUE(listed.outline->TypeaheadPending());
    ASSERT_TRUE(testenv::WaitUntil([&] { return !listed.placard.isVisible(); }));
    EXPECT_EQ(listed.outline->StringToFind(), "");
    EXPECT_FALSE(listed.paneCount.text().isEmpty()) << "the pane's placard shows its count again";
    listed.Type("o");
    EXPECT_EQ(listed.outline->StringToFind(), "o") << "a new text starts";
    EXPECT_EQ(listed.Selected(), QStringList{"one"});

    // The view goes while typing: nothing fires at it later (the sanitizer watches).
    listed.pane.reset();
    // The pane goes before the outline, mirroring the order in the fixture's destructor.
    listed.outline.reset();
    // The 120 ms wait is more than twice the 50 ms timeout. The placard outlives the outline and
    // still shows "o", so no timeout acted on it after the view was gone.
    QTest::qWait(120);
    EXPECT_FALSE(listed.placard.text().isEmpty());
}

// With nothing typed, Space calls ViewFile on the delegate. Once a letter is typed, Space is
// searched for, so "my f" finds "my file" and a further "o" finds "my folder".
TEST(TypeAhead, SpaceWithNothingTypedPreviewsAndAfterALetterIsPartOfTheText) {
    ListedPane listed(kPaneLocal, {"my file", "my folder", "other"});
    listed.Key(Qt::Key_Space);
    EXPECT_EQ(listed.delegate.previews, 1);
    EXPECT_EQ(listed.outline->StringToFind(), "");
    listed.Type("my f");
    EXPECT_EQ(listed.delegate.previews, 1);
    EXPECT_EQ(listed.outline->StringToFind(), "my f");
    EXPECT_EQ(listed.Selected(), QStringList{"my file"});
    listed.Type("o");
    EXPECT_EQ(listed.Selected(), QStringList{"my folder"});
}

// Return and Ctrl+Down each call DoubleClickItem on the selected row, so "b" is opened twice.
TEST(TypeAhead, ReturnAndCtrlDownOpenEscapeAndMovingKeysEndTyping) {
    ListedPane listed(kPaneLocal, {"a", "b", "c"});
    listed.Type("b");
    listed.Key(Qt::Key_Return);
    EXPECT_EQ(listed.delegate.opened, QStringList{"b"});
    listed.Key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(listed.delegate.opened, (QStringList{"b", "b"}));
    EXPECT_EQ(listed.Selected(), QStringList{"b"}) << "Ctrl+Down opens, it does not move";

    struct Case {
        Qt::Key key;
        const char* name;
    };
    // Each round types "c" first so a search is pending. Every listed key must then empty the
    // text, hide the placard and stop the timer.
    for (const Case& c : {Case{Qt::Key_Escape, "Escape"}, Case{Qt::Key_Up, "Up"}, Case{Qt::Key_Down, "Down"},
                          Case{Qt::Key_Left, "Left"}, Case{Qt::Key_PageDown, "Page Down"},
                          Case{Qt::Key_Home, "Home"}, Case{Qt::Key_End, "End"}}) {
        listed.Type("c");
        ASSERT_TRUE(listed.placard.isVisible()) << c.name;
        listed.Key(c.key);
        EXPECT_EQ(listed.outline->StringToFind(), "") << c.name;
        EXPECT_FALSE(listed.placard.isVisible()) << c.name;
        EXPECT_FALSE(listed.outline->TypeaheadPending()) << c.name;
    }

    // Search results neither open on Return nor take letters as type-ahead.
    ListedPane found(kPaneLocalFound, {"a", "b"});
    found.pane->SelectItem("a");
    found.Key(Qt::Key_Return);
    EXPECT_TRUE(found.delegate.opened.isEmpty());
    found.Type("b");
    EXPECT_EQ(found.outline->StringToFind(), "");
    EXPECT_FALSE(found.placard.isVisible());
}

TEST(TypeAhead, TabGoesToTheWindowOnTheRightAndShiftTabToTheOneOnTheLeft) {
    // Two documents each build their own window. Their geometries put one at x 0 and the other at
    // x 700, which makes them the left and right neighbours the test name speaks of.
    NDocument left, right;
    left.MakeWindowControllers();
    right.MakeWindowControllers();
    WndController* leftWc = left.WC();
    WndController* rightWc = right.WC();
    ASSERT_TRUE(leftWc && rightWc);
    leftWc->Window()->setGeometry(0, 0, 600, 400);
    rightWc->Window()->setGeometry(700, 0, 600, 400);
    leftWc->Window()->show();
    rightWc->Window()->show();
    // The short wait lets both windows be shown before focus is moved between them.
    QTest::qWait(20);
    NTypeHeadOutline* leftList = leftWc->iLeftBrws;
    NTypeHeadOutline* rightList = rightWc->iLeftBrws;
    ASSERT_TRUE(leftList && rightList);

    leftList->setFocus();
    // Typing "x" leaves a search pending when Tab is pressed.
    QTest::keyClicks(leftList, "x");
    QTest::keyClick(leftList, Qt::Key_Tab);
    EXPECT_EQ(rightWc->Window()->focusWidget(), rightList);
    EXPECT_EQ(leftWc->Window()->focusWidget(), leftList) << "Tab is not passed on to the window's chain";

    // Shift+Tab from the right window returns the focus to the left list, and afterwards the right
    // list has no typed text.
    QTest::keyClick(rightList, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(leftWc->Window()->focusWidget(), leftList);
    EXPECT_EQ(rightList->StringToFind(), "");
}

TEST(TypeAhead, HomeAndEndScrollToTheFirstAndLastRow) {
    QStringList names;
    // The zero-padded names file000 to file199 sort in numeric order. Two hundred rows overflow
    // the 400-pixel view, so the scroll bar has a range.
    for (int i = 0; i < 200; ++i)
        names << QStringLiteral("file%1").arg(i, 3, 10, QLatin1Char('0'));
    ListedPane listed(kPaneRemote, names);
    QScrollBar* bar = listed.outline->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    listed.Key(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    listed.Key(Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
}

TEST(TypeAhead, ARightClickSelectsTheRowUnderTheMouseUnlessItIsSelected) {
    ListedPane listed(kPaneLocal, {"a", "b", "c", "d"});
    QAbstractItemModel* model = listed.outline->model();
    // Each click is pressed and released at the centre of the row's rectangle in the first column,
    // inside the viewport where the list receives mouse events.
    auto rightClick = [&](int row) {
        const QPoint at = listed.outline->visualRect(model->index(row, 0)).center();
        QTest::mousePress(listed.outline->viewport(), Qt::RightButton, Qt::NoModifier, at);
        QTest::mouseRelease(listed.outline->viewport(), Qt::RightButton, Qt::NoModifier, at);
    };
    listed.pane->SelectRows({listed.pane->VisibleRows()[0], listed.pane->VisibleRows()[1]});
    rightClick(1);
    EXPECT_EQ(listed.Selected(), (QStringList{"a", "b"})) << "a click on the selection keeps it";
    // Row 3 is outside the selection, so the right click replaces the selection with "d". It also
    // moves the focus to the list and tells the delegate.
    rightClick(3);
    EXPECT_EQ(listed.Selected(), QStringList{"d"});
    EXPECT_TRUE(listed.outline->hasFocus());
    EXPECT_GE(listed.delegate.focused, 1) << "the pane was told it has the focus";
}

TEST(TypeAhead, ReturnEndsARenameOnTheSameRowWithTheListFocused) {
    ListedPane listed(kPaneLocal, {"a.txt", "b.txt", "c.txt"});
    const QModelIndex first = listed.outline->model()->index(0, 0);
    listed.pane->SelectItem("a.txt");
    listed.outline->setFocus();
    // Opening the editor by hand makes indexWidget return the QLineEdit that Return is then sent
    // to.
    listed.outline->edit(first);
    auto* editor = qobject_cast<QLineEdit*>(listed.outline->indexWidget(first));
    ASSERT_NE(editor, nullptr);
    editor->setText("a2.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !listed.pane->EditInProgress(); }));
    EXPECT_EQ(listed.delegate.renamed, QStringList{"a2.txt"});
    // The short wait gives any deferred reopening of an editor time to happen before the loop
    // looks for editors on all three rows.
    QTest::qWait(20);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(listed.outline->indexWidget(listed.outline->model()->index(row, 0)), nullptr)
            << "no row is being edited after Return: " << row;
    EXPECT_FALSE(listed.pane->EditInProgress());
    // The selection follows the row under its new name, "a2.txt".
    EXPECT_EQ(listed.Selected(), QStringList{"a2.txt"});
    EXPECT_TRUE(listed.outline->hasFocus());
}

// A click on the selected row's name asks for a rename half a second later; letters typed meanwhile are a
// search, and must not end in an editor that the next letters and Return would rename the file with.
TEST(TypeAhead, TypingAfterAClickOnTheSelectedNameStartsNoRename) {
    ListedPane listed(kPaneLocal, {"alpha", "beta", "gamma"});
    NTypeHeadOutline& view = *listed.outline;
    listed.pane->SelectItem("beta");
    view.setFocus();
    const QRect name = view.visualRect(view.model()->index(1, 0));
    // The click point is 60 pixels into the name cell of the already selected row "beta", which is
    // what arms the delayed rename.
    const QPoint onText(name.left() + 60, name.center().y());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, onText);
    // Waiting longer than the double-click interval makes the next click a single click rather
    // than the second half of a double click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // Each typed text has a different effect: "b" selects beta again, "x" matches no row, and a
    // space with nothing typed asks for a preview.
    for (const char* typed : {"b", "x", " "}) { // the same row again, no row at all, a preview
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, onText);
        listed.Type(QString::fromLatin1(typed));
        // The 700 ms wait is longer than the half-second rename delay, so a rename that was still
        // pending would have started by then.
        QTest::qWait(700);
        EXPECT_FALSE(listed.pane->EditInProgress()) << typed;
        EXPECT_EQ(view.indexWidget(view.model()->index(1, 0)), nullptr) << typed;
        listed.Key(Qt::Key_Escape);
        // Escape ends the search, and the wait keeps the next round's click from counting as a
        // double click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
    }
    EXPECT_TRUE(listed.delegate.renamed.isEmpty());
    // Without letters the click renames, as it should.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, onText);
    EXPECT_TRUE(testenv::WaitUntil([&] { return listed.pane->EditInProgress(); }));
}

TEST(DragImage, TenSelectedRowsOfWhichFourAreOnScreenGiveAnImageOfFourAsWideAsTheNameColumn) {
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names << QStringLiteral("row%1").arg(i);
    ListedPane listed(kPaneLocal, names);
    NTypeHeadOutline& view = *listed.outline;
    const int rowHeight = view.visualRect(view.model()->index(0, 0)).height();
    ASSERT_GT(rowHeight, 0);
    view.header()->resizeSection(0, 180);
    // The list's height is set so its viewport is exactly four rows tall. With row 3 scrolled to
    // the top, rows 3 to 6 are the only selected rows on screen.
    view.resize(500, view.height() - view.viewport()->height() + 4 * rowHeight);
    ASSERT_EQ(view.viewport()->height(), 4 * rowHeight);
    view.selectAll();
    view.scrollTo(view.model()->index(3, 0), QAbstractItemView::PositionAtTop);

    QPoint hotSpot;
    const QPixmap image = view.DragImageForRows(view.selectionModel()->selectedRows(0), &hotSpot);
    // The image is 180 wide, the name column's width, and 4 × rowHeight tall. The hot spot sits 8
    // pixels in from the left.
    EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(180, 4 * rowHeight));
    EXPECT_EQ(hotSpot.x(), 8);
    // The image is that of rows 3 to 6 in the list's own drawing.
    const QImage drawn = image.toImage();
    const QImage shown = view.viewport()->grab().toImage();
    // The comparison covers columns 30 to 119, which is 90 pixels per line. The limit of 90 ×
    // height / 20 allows fewer than 5 percent of those pixels to differ from the viewport grab.
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 30; x < 120; ++x)
            differing += drawn.pixelColor(x, y) != shown.pixelColor(x, y);
    EXPECT_LT(differing, 90 * drawn.height() / 20) << "the image shows the rows on screen";

    // Dragged rows off screen add nothing; with none on screen there is no image.
    view.clearSelection();
    // Row 0 is scrolled above the viewport, so selecting only it leaves no row to draw and the
    // image is null.
    view.selectionModel()->select(view.model()->index(0, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(view.DragImageForRows(view.selectionModel()->selectedRows(0), &hotSpot).isNull());
}

TEST(DragDrop, SourceOperationsFollowThePaneKindAndALocalMoveOutListsTheFolderAgain) {
    struct Case {
        int kind;
        Qt::DropActions mask;
    };
    // The four pane kinds offer copy and move as a source, while the burn list offers nothing.
    for (const Case& c : {Case{kPaneRemote, Qt::CopyAction | Qt::MoveAction},
                          Case{kPaneLocal, Qt::CopyAction | Qt::MoveAction},
                          Case{kPaneRemoteFound, Qt::CopyAction | Qt::MoveAction},
                          Case{kPaneLocalFound, Qt::CopyAction | Qt::MoveAction},
                          Case{kPaneBurnList, Qt::IgnoreAction}}) {
        ListedPane listed(c.kind, {"a"});
        EXPECT_EQ(listed.outline->DraggingSourceOperationMask(), c.mask) << c.kind;
    }

    struct End {
        int kind;
        Qt::DropAction operation;
        bool relists;
    };
    // Only a move out of a local pane schedules a refresh, so exactly one "TimerRefreshDelay" is
    // pending. A copy, a cancelled drag or a move out of a remote pane schedules none.
    for (const End& e : {End{kPaneLocal, Qt::MoveAction, true}, End{kPaneLocal, Qt::CopyAction, false},
                         End{kPaneLocal, Qt::IgnoreAction, false}, End{kPaneRemote, Qt::MoveAction, false}}) {
        ListedPane listed(e.kind, {"a"});
        listed.outline->DraggedImageEnded(e.operation);
        EXPECT_EQ(DelayedPerform::Pending(listed.pane.get(), "TimerRefreshDelay"), e.relists ? 1 : 0)
            << e.kind << " " << e.operation;
    }
}

TEST(PanePaste, CopyNeedsARowOtherThanDotDotAndCopiedRowsDoNotPasteBackIntoTheirPane) {
    ListedPane remote(kPaneRemote, {"..", "a.txt", "b.txt"});
    ListedPane local(kPaneLocal, {"x"});
    NTypeHeadOutline& list = *remote.outline;
    using Command = NTypeHeadOutline::EditCommand;
    EXPECT_FALSE(list.ValidateEditCommand(Command::Copy)) << "nothing selected";
    // ".." alone cannot be copied or cut. SelectRows then adds "a.txt" beside it, and that pair
    // can be copied.
    remote.pane->SelectItem("..");
    EXPECT_FALSE(list.ValidateEditCommand(Command::Copy));
    EXPECT_FALSE(list.ValidateEditCommand(Command::Cut));
    remote.pane->SelectRows({remote.pane->GetRowNamed("a.txt")});
    EXPECT_TRUE(list.ValidateEditCommand(Command::Copy)) << "\"..\" with another row";
    remote.pane->UnselectAll();
    remote.pane->SelectItem("b.txt");
    EXPECT_TRUE(list.ValidateEditCommand(Command::Cut));

    // The keys reach the list that has the focus.
    QApplication::setActiveWindow(&remote.window);
    list.setFocus();
    // Ctrl+C puts kPromiseDragCopy under kPromiseDragType on the clipboard. The copying pane
    // refuses to paste it, while the local pane accepts it.
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(list.PasteAvailable());
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->data(kPromiseDragType), QByteArray(kPromiseDragCopy));
    EXPECT_FALSE(list.ValidateEditCommand(Command::Paste)) << "back into the pane that copied them";
    EXPECT_TRUE(local.outline->ValidateEditCommand(Command::Paste));

    // Ctrl+X replaces the mark with kPromiseDragCut on the same clipboard type.
    QTest::keyClick(&list, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(kPromiseDragType), QByteArray(kPromiseDragCut));

    // Search results copy nothing.
    ListedPane found(kPaneRemoteFound, {"a.txt"});
    found.pane->SelectItem("a.txt");
    // A found pane refuses Copy even with a row selected, and it refuses Paste as well while the
    // clipboard holds rows copied from the remote pane.
    EXPECT_FALSE(found.outline->ValidateEditCommand(Command::Copy));
    EXPECT_FALSE(found.outline->ValidateEditCommand(Command::Paste));
}

} // namespace
