// The preferences window driven as a user drives it, over the real preferences store and real main windows:
// OK applies every control in one step, Cancel throws the edits away, and the delayed steps run when the
// test lets the injected timer fire.
#include "app/FtpHandlerLink.h"
#include "app/NColorWell.h"
#include "app/NPreferences.h"
#include "app/tests/TemporaryXdg.h"
#include "document/NDocument.h"
#include "document/tests/TestAddrBookLink.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "queue/history/NNewHistoryLog.h"
#include "testenv/support/LoopbackPort.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"
#include "window/tests/DelegateWindows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// Compares colours in QColor space: the store's red, green and blue components go through
// fromRgbF, so a colour written through a well and read back from the store can be checked with
// QColor equality.
QColor ToColorForTest(const PrefsColor& c) {
    return QColor::fromRgbF(c.red, c.green, c.blue);
}

// One delayed call that the controller asked for, kept instead of being timed; ms is the delay it
// asked for, and RunSteps fires all steps of one delay at once.
struct Step {
    int ms;
    std::function<void()> run;
};

class PreferencesWindowTest : public DelegateWindows {
protected:
    void SetUp() override {
        DelegateWindows::SetUp();
        // Nothing the controller schedules runs by itself: it waits in steps until a test calls
        // RunSteps with the same delay, so the tests can check state before and after each delayed
        // part.
        controller.iSchedule = [this](int ms, std::function<void()> run) {
            steps.push_back({ms, std::move(run)});
        };
        // Each refresh is recorded as (document, bits) and still passed on to the document's
        // browsers, so tests compare the recorded list and the windows still redraw.
        controller.iRefreshDocument = [this](NDocument* document, int refresh) {
            sent.push_back({document, refresh});
            document->RefreshBrowsers(uint32_t(refresh));
        };
        // The chooser answers at once with whatever the test put in chosen: a non-empty path comes
        // back with code 1, an empty one with code 2, which the tests use as the user cancelling.
        // The preview callback is ignored here.
        controller.iChooseFile =
            [this](QWidget*, const QString&, bool, std::function<void(const QString&, int)> done,
                   std::function<void(const QString&)>) { done(chosen, chosen.isEmpty() ? 2 : 1); };
        // Playback does nothing by default, so choosing or previewing a sound is silent; tests
        // that check playback install their own recorder.
        controller.iPlay = [](const QString&) {};
        // Every test opens on pane 0, whatever pane an earlier test left as the last one.
        prefs.SetLastTab(0);
    }
    void TearDown() override {
        // The window and its panes go away before the base fixture tears down the main windows
        // they refer to.
        controller.ReleaseInterface();
        // Set by the FTP link test; cleared so later tests do not see that handler.
        NMain::Shared()->iDefaultHandler = nullptr;
        // OK makes a tutorial while its box is on: it must not point into later tests' windows.
        NMain::Shared()->setIDemo(nullptr);
        DelegateWindows::TearDown();
    }
    // Runs the delayed steps of that delay that are due, as the timer would.
    void RunSteps(int ms) {
        // Due steps are moved out first and run afterwards, so steps is not changed while it is
        // being walked, and a step that schedules another of the same delay waits for the next
        // call instead of running now. Steps of other delays stay queued; RunSteps(100) after OK
        // leaves the 500 ms steps in place.
        std::vector<Step> due;
        std::erase_if(steps, [&](Step& s) {
            if (s.ms != ms)
                return false;
            due.push_back(std::move(s));
            return true;
        });
        for (Step& s : due)
            s.run();
    }
    // Looks a control up by object name in the window first, then in every top-level widget,
    // because panes that are not shown live outside the window. A missing control is reported with
    // its name, and null is returned to the caller.
    template <class T> T* Control(const char* name) {
        T* control = controller.Window()->findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr)
            // Panes not shown are kept outside the window.
            for (QWidget* top : QApplication::topLevelWidgets())
                if ((control = top->findChild<T*>(QString::fromLatin1(name))) != nullptr)
                    break;
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    // Sets the text directly, without key events, so only handlers on text changes see it.
    void Type(const char* field, const QString& text) { Control<QLineEdit>(field)->setText(text); }
    // A real mouse click, so the button emits clicked as it would for a user.
    void Click(const char* name) { QTest::mouseClick(Control<QAbstractButton>(name), Qt::LeftButton); }
    // Opens, lets the edit run, confirms with OK and closes the window for good.
    void OkWith(const std::function<void()>& edit) {
        controller.ShowPanel();
        edit();
        Click("iOKBtn");
        RunSteps(100);
    }
    // A small file standing for a sound.
    static void WriteSound(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF....WAVE");
    }
    // The ring-tone pop-up's item that asks for a file, answered with that file.
    void ChooseRingTone(const QString& file) {
        auto* popUp = Control<QComboBox>("iRingTone");
        const int chooser = popUp->findData(0);
        ASSERT_GE(chooser, 0);
        chosen = file;
        popUp->setCurrentIndex(chooser);
        emit popUp->activated(chooser);
    }
    // Save writes the store into the "Prefs" dictionary of user defaults, so this returns the
    // stored form of a key rather than what a getter reports.
    QVariant Stored(const char* key) {
        prefs.Save();
        return UserDefaults::Standard()
            .DictionaryForKey(QStringLiteral("Prefs"))
            .value(QString::fromLatin1(key));
    }

    // Built once per test; each ShowPanel creates its window if none exists.
    NPreferences controller;
    std::vector<Step> steps;
    // Every refresh the controller sent since the test began, or since a test last cleared it, in
    // the order sent.
    std::vector<std::pair<NDocument*, int>> sent;
    // The answer the injected chooser gives; empty means the user cancelled.
    QString chosen;
};

// Two windows, so the refresh list shows that each one is told, in the order they were created.
TEST_F(PreferencesWindowTest, CancelThrowsTheEditsAwayAndOpeningAgainKeepsThemWhileTheWindowIsOpen) {
    NDocument* first = main->NewDocument();
    NDocument* second = main->NewDocument();
    ASSERT_NE(second, nullptr);
    // Values before any edit, to check that Cancel leaves them as they were.
    const bool folderFirst = prefs.FolderFirst();
    const bool history = UserDefaults::Standard().BoolForKey(QStringLiteral("historyLog"));
    controller.ShowPanel();
    QMainWindow* window = controller.Window();
    ASSERT_NE(window, nullptr);
    Control<QCheckBox>("iFolderFirst")->setChecked(!folderFirst);
    Control<QCheckBox>("iHistoryBox")->setChecked(!history);
    Type("iTMMaxFiles", QStringLiteral("42"));

    // A second open while the window is up keeps the same window, so the unsaved edits are still
    // in its controls.
    controller.ShowPanel();
    EXPECT_EQ(controller.Window(), window) << "the open window is only brought forward";
    EXPECT_EQ(Control<QCheckBox>("iFolderFirst")->isChecked(), !folderFirst);
    EXPECT_EQ(Control<QLineEdit>("iTMMaxFiles")->text(), "42");

    Click("iCancelBtn");
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(prefs.FolderFirst(), folderFirst);
    EXPECT_EQ(UserDefaults::Standard().BoolForKey(QStringLiteral("historyLog")), history);
    // Cancel leaves no change bits in the store, and each document is still sent a refresh, with
    // 0.
    EXPECT_EQ(prefs.Refresh(), 0);
    const std::vector<std::pair<NDocument*, int>> expected{{first, 0}, {second, 0}};
    EXPECT_EQ(sent, expected);
    // Closing schedules only the window's release; running it clears the controller's window.
    EXPECT_TRUE(steps.size() == 1 && steps.front().ms == 100) << "only the window's release is due";
    RunSteps(100);
    EXPECT_EQ(controller.Window(), nullptr);
}

// Even with nothing changed, OK sends each document a refresh with 0 bits and does not start the
// sharing server, whose port stays -1.
TEST_F(PreferencesWindowTest, OkWithoutChangesTellsEveryWindowNothingChanged) {
    NDocument* document = main->NewDocument();
    ASSERT_NE(document, nullptr);
    OkWith([] {});
    const std::vector<std::pair<NDocument*, int>> expected{{document, 0}};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(main->CurrentCtCPort(), -1) << "the sharing server is left alone";
}

// For each box, the bits the store raises for that setter alone must be exactly what the window
// sends to the document after OK toggles the box.
TEST_F(PreferencesWindowTest, EachSettersChangeBitsReachTheWindows) {
    NDocument* document = main->NewDocument();
    ASSERT_NE(document, nullptr);
    // What the store itself reports for the change, against what the window sends after OK.
    struct Case {
        const char* control;
        std::function<void(bool)> set;
    };
    // The hidden-files box drives two setters, so its expected bits come from both.
    const Case cases[] = {
        {"iCol2", [this](bool v) { prefs.SetCol2(v); }},
        {"iShowHidden",
         [this](bool v) {
             prefs.SetShowHidden(v);
             prefs.SetShowPer(v);
         }},
        {"iFolderFirst", [this](bool v) { prefs.SetFolderFirst(v); }},
        {"iAlternating", [this](bool v) { prefs.SetAlternating(v); }},
        {"iShowFullPath", [this](bool v) { prefs.SetShowFullPath(v); }},
    };
    for (const Case& c : cases) {
        // The box's shown state is read from a fresh window and then dropped, so the toggle below
        // is a real change.
        controller.ShowPanel();
        const bool was = Control<QCheckBox>(c.control)->isChecked();
        Click("iCancelBtn");
        RunSteps(100);
        // Cleared first, so bits holds only what this one change raises; the value is then set
        // back so the window starts from it.
        prefs.ClearRefresh();
        c.set(!was);
        const int bits = prefs.Refresh();
        c.set(was);
        sent.clear();
        // The window is reopened and the box toggled, as a user would, and OK applies it.
        OkWith([&] { Control<QCheckBox>(c.control)->setChecked(!was); });
        ASSERT_EQ(sent.size(), 1u) << c.control;
        EXPECT_EQ(sent.front().second, bits) << c.control;
        // A zero here would make the comparison above prove nothing.
        EXPECT_NE(bits, 0) << c.control;
    }
}

TEST_F(PreferencesWindowTest, NumbersAndChoicesAreConvertedBothWays) {
    // Typed, then saved: the stored form.
    struct Case {
        const char* field;
        const char* typed;
        const char* key;
        qint64 stored;
    };
    const Case cases[] = {
        {"iConnRetry", "1500", "ConnRetry", 999},         {"iConnRetry", "-3", "ConnRetry", 0},
        {"iConnRetryDelay", "12x", "ConnRetryDelay", 12}, {"iConnRetryDelay", "abc", "ConnRetryDelay", 0},
        {"iTMMaxFiles", "0", "NumOfTMAuto6", 1},          {"iTMMaxFiles", "150", "NumOfTMAuto6", 99},
    };
    for (const Case& c : cases) {
        OkWith([&] { Type(c.field, QString::fromLatin1(c.typed)); });
        EXPECT_EQ(Stored(c.key).toLongLong(), c.stored) << c.field << " " << c.typed;
    }
    // The segment field is in megabytes with a ceiling: 100 typed is stored as 52428800 bytes,
    // that is 50 × 1048576. Going back, 1000000 bytes is shown as 1, not 0.
    OkWith([&] { Type("iSegSize", QStringLiteral("100")); });
    EXPECT_EQ(prefs.MinSegmentSize(), 52428800);
    prefs.SetMinSegmentSize(1000000);
    controller.ShowPanel();
    EXPECT_EQ(Control<QLineEdit>("iSegSize")->text(), "1");
    Click("iCancelBtn");
    RunSteps(100);

    // A remote double-click of 3 is shown as the download item and saved as such.
    prefs.SetDblClickRFile(3);
    controller.ShowPanel();
    EXPECT_EQ(Control<QComboBox>("iRemAct")->currentIndex(), 2);
    EXPECT_TRUE(Control<QWidget>("iDoubleDef")->isEnabled());
    Click("iOKBtn");
    RunSteps(100);
    EXPECT_EQ(prefs.DblClickRFile(), 2);

    // An empty style-sheet extension reads "css" next time.
    OkWith([&] { Type("iEditCss", QString()); });
    controller.ShowPanel();
    EXPECT_EQ(Control<QLineEdit>("iEditCss")->text(), "css");
    Click("iCancelBtn");
    RunSteps(100);

    // Live checks of the number fields.
    controller.ShowPanel();
    Type("iTMMaxFiles", QStringLiteral("150"));
    const QColor invalid = Control<QLineEdit>("iTMMaxFiles")->palette().color(QPalette::Base);
    Type("iTMMaxFiles", QStringLiteral("15"));
    EXPECT_NE(Control<QLineEdit>("iTMMaxFiles")->palette().color(QPalette::Base), invalid);
}

// The date column box and its date, time and seconds parts keep each other consistent as they are
// clicked.
TEST_F(PreferencesWindowTest, TheDateColumnBoxesFollowEachOther) {
    controller.ShowPanel();
    auto* column = Control<QCheckBox>("iCol3");
    auto* date = Control<QCheckBox>("iCol3Date");
    auto* time = Control<QCheckBox>("iCol3Time");
    auto* seconds = Control<QCheckBox>("iSeconds");
    // The column is made on first, so the click that follows always turns it off and clears all
    // three parts.
    if (!column->isChecked())
        Click("iCol3");
    Click("iCol3");
    EXPECT_FALSE(date->isChecked() || time->isChecked() || seconds->isChecked());
    // Seconds need the time, and the time needs the column, so one click turns all three on.
    Click("iSeconds");
    EXPECT_TRUE(seconds->isChecked() && time->isChecked() && column->isChecked());
    // Without the time there are no seconds, and with the date also off the column has nothing
    // left to show and goes off.
    Click("iCol3Time");
    EXPECT_FALSE(seconds->isChecked());
    EXPECT_FALSE(column->isChecked()) << "no date part left";
    // Turning the column back on brings back the date part.
    Click("iCol3");
    EXPECT_TRUE(date->isChecked());
}

TEST_F(PreferencesWindowTest, ABoxEnablesWhatDependsOnIt) {
    controller.ShowPanel();
    // enabled lists controls that are on only while the box is on; disabled lists controls that
    // are on only while it is off.
    struct Case {
        const char* box;
        std::vector<const char*> enabled; // while the box is on
        std::vector<const char*> disabled;
    };
    const Case cases[] = {
        {"iMakeDefAct", {"iDefActionFor"}, {}},
        {"iOffline", {"iCacheLimit"}, {}},
        {"iShowAlias", {"iLinkColor"}, {}},
        {"iShowHidden", {"iHiddenColor"}, {}},
        {"iAlternating", {}, {"iLocalColor", "iRemoteColor"}},
        {"iShAllow", {"iShIP", "iShLogFold", "iShSetBtn", "iShChroot", "iShResUser"}, {}},
    };
    // Each box is set on, off, then on again, so both directions are checked and the box ends on
    // for the checks that follow.
    for (const Case& c : cases)
        for (bool on : {true, false, true}) {
            if (Control<QCheckBox>(c.box)->isChecked() != on)
                Click(c.box);
            for (const char* name : c.enabled)
                EXPECT_EQ(Control<QWidget>(name)->isEnabled(), on) << c.box << " " << on << " " << name;
            for (const char* name : c.disabled)
                EXPECT_EQ(Control<QWidget>(name)->isEnabled(), !on) << c.box << " " << on << " " << name;
        }
    // The ring tone wants the completion sound, and the alternative sound as well once that box is used.
    if (!Control<QCheckBox>("iAltSound")->isChecked())
        Click("iAltSound");
    // With the alternative sound on, the ring tone follows the completion sound box in both
    // directions.
    EXPECT_EQ(Control<QWidget>("iRingTone")->isEnabled(), Control<QCheckBox>("iBeep")->isChecked());
    for (bool on : {false, true}) {
        if (Control<QCheckBox>("iBeep")->isChecked() != on)
            Click("iBeep");
        EXPECT_EQ(Control<QWidget>("iRingTone")->isEnabled(), on);
    }
    // The alternative sound is on at this point, so this click turns it off, and the ring tone
    // goes off even though the completion sound is still on.
    Click("iAltSound");
    EXPECT_FALSE(Control<QWidget>("iRingTone")->isEnabled());
    // The user and password follow their box while sharing is allowed, and never without it.
    if (!Control<QCheckBox>("iShResUser")->isChecked())
        Click("iShResUser");
    EXPECT_TRUE(Control<QWidget>("iShUser")->isEnabled());
    // Sharing was left on by the loop, so this click turns it off; the port label then shows the
    // localized "coff" text.
    Click("iShAllow");
    EXPECT_FALSE(Control<QWidget>("iShUser")->isEnabled() || Control<QWidget>("iShPass")->isEnabled());
    EXPECT_EQ(Control<QLabel>("iCTCPort0")->text(), LoadLocalized(QStringLiteral("coff")));
    // The remote double-click's download item alone asks where downloads go.
    auto* remote = Control<QComboBox>("iRemAct");
    // Items 0, 1 and 2: only the third enables the download folder control, and the label uses
    // Alt20 for the first item and Alt21 for the others.
    for (int index : {0, 1, 2}) {
        remote->setCurrentIndex(index);
        emit remote->activated(index);
        EXPECT_EQ(Control<QWidget>("iDoubleDef")->isEnabled(), index == 2) << index;
        EXPECT_EQ(Control<QLabel>("iActionLabel2")->text(),
                  LoadLocalized(index == 0 ? QStringLiteral("Alt20") : QStringLiteral("Alt21")));
    }
}

TEST_F(PreferencesWindowTest, PanesFollowTheToolbarKeepTheTopEdgeAndAreRememberedUntilNextTime) {
    controller.ShowPanel();
    QMainWindow* window = controller.Window();
    const int top = window->geometry().top();
    QSet<int> heights;
    // Every toolbar pane, ending on pane 0: the window keeps its top edge while its height follows
    // the pane, so more than two distinct heights are expected.
    for (int pane : {1, 2, 3, 4, 5, 6, 0}) {
        controller.Toolbar()->actions().at(pane)->trigger();
        EXPECT_EQ(window->geometry().top(), top) << pane;
        heights << window->height();
    }
    EXPECT_GT(heights.size(), 2) << "the height follows the pane";
    // No pane answers to 7, so the last pane stays 0.
    controller.tact(7);
    EXPECT_EQ(prefs.LastTab(), 0) << "a number without a pane changes nothing";

    // The pane shown when the window is cancelled is remembered: the next window opens on it, with
    // its title and its toolbar item checked.
    controller.tact(3);
    Click("iCancelBtn");
    RunSteps(100);
    controller.ShowPanel();
    EXPECT_EQ(controller.Window()->windowTitle(), LoadLocalized(QStringLiteral("PrTrans")));
    QAction* shown = controller.Toolbar()->findChild<QAction*>(QStringLiteral("PrefsTrans"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isChecked());
    Click("iCancelBtn");
    RunSteps(100);

    // A remembered pane that does not exist opens pane 0 and resets the stored pane to 0.
    prefs.SetLastTab(9);
    controller.ShowPanel();
    EXPECT_EQ(controller.Window()->windowTitle(), LoadLocalized(QStringLiteral("PrMisc")));
    EXPECT_EQ(prefs.LastTab(), 0);
}

// Pane 4 holds the fonts; the font panel opened there must close when another pane is shown and
// stay when pane 4 is chosen again.
TEST_F(PreferencesWindowTest, TheFontPanelStaysOnlyOnTheFontsPane) {
    controller.ShowPanel();
    controller.tact(4);
    auto* left = Control<QLabel>("iFont1");
    auto* right = Control<QLabel>("iFont2");
    Click("iFont1Btn");
    ASSERT_NE(controller.FontPanel(), nullptr);
    EXPECT_TRUE(controller.FontPanel()->isVisible());
    // The field the panel now edits is marked with brackets; the other field is not.
    EXPECT_TRUE(left->text().startsWith('[') && left->text().endsWith(']')) << left->text().toStdString();
    EXPECT_FALSE(right->text().startsWith('['));
    QFont chosen = left->font();
    chosen.setPointSizeF(chosen.pointSizeF() + 5);
    controller.FontPanel()->setCurrentFont(chosen);
    // Choosing a font in the panel updates the marked field's text at once, with its size written
    // to six significant digits.
    EXPECT_TRUE(left->text().contains(QString::number(chosen.pointSizeF(), 'g', 6)));
    testenv::Shot(controller.Window(), "prefs-font-dialog.png");
    testenv::Shot(controller.FontPanel(), "prefs-font-dialog-panel.png");

    // Choosing pane 4 while on it, then pane 0 and back, must leave the panel closed.
    controller.tact(4);
    controller.tact(0);
    controller.tact(4);
    EXPECT_FALSE(controller.FontPanel()->isVisible()) << "another pane closed it";
    Click("iFont2Btn");
    // Switching away by tact, by the toolbar item or to another pane closes it each time.
    controller.tact(3);
    controller.Toolbar()->actions().at(4)->trigger();
    EXPECT_FALSE(controller.FontPanel()->isVisible());
    Click("iFont2Btn");
    controller.tact(5);
    EXPECT_FALSE(controller.FontPanel()->isVisible());
    Click("iFont1Btn");
    // Choosing the pane already shown keeps the panel open but clears the bracket marks from both
    // fields.
    controller.tact(4);
    EXPECT_TRUE(controller.FontPanel()->isVisible()) << "the fonts pane keeps it";
    EXPECT_FALSE(left->text().startsWith('[') || right->text().startsWith('[')) << "and selects no field";

    // OK applies the font chosen for the left field to the local browser font, raises the local
    // font bit and closes the panel.
    Click("iOKBtn");
    EXPECT_NE(prefs.Refresh() & kRefreshLocalFont, 0);
    EXPECT_FALSE(controller.FontPanel()->isVisible());
    EXPECT_EQ(prefs.LBrwsFontSize(), float(chosen.pointSizeF()));
}

TEST_F(PreferencesWindowTest, TheColourPanelOpensBesideTheFontPanel) {
    controller.ShowPanel();
    controller.tact(4);
    // The screen's free area decides where the colour panel can go.
    const QRect room = QApplication::primaryScreen()->availableGeometry();
    // Far enough right that the colour panel has no room there: the font panel makes room.
    for (const int fontLeft : {room.left(), room.right() - 300}) {
        Click("iFont1Btn");
        QWidget* fonts = controller.FontPanel();
        QWidget* colours = NColorWell::SharedColorPanel();
        ASSERT_NE(fonts, nullptr);
        // The colour panel is hidden first, so showing it is the second font button's doing.
        colours->hide();
        fonts->move(fontLeft, room.top() + 20);
        Click("iFont2Btn");
        ASSERT_TRUE(colours->isVisible());
        const QRect font = fonts->frameGeometry();
        const QRect colour = colours->frameGeometry();
        // The colour panel sits to the right of the font panel, with the same top edge, in both
        // positions.
        EXPECT_GT(colour.left(), font.right()) << fontLeft;
        EXPECT_EQ(colour.top(), font.top()) << fontLeft;
        if (fontLeft == room.left())
            EXPECT_EQ(font.left(), fontLeft);
        else
            EXPECT_LT(font.left(), fontLeft) << "the font panel gives way";
    }
    Click("iCancelBtn");
}

TEST_F(PreferencesWindowTest, SavingStartsOrStopsPublishingAndTheHistoryLogRereadsItsSwitch) {
    // The launch's part: the pipes that stop the publishing thread.
    main->RegisterInRdv();
    NNewHistoryLog log;
    // Links the log to the preferences so that saving can change whether it records.
    NPreferences::SetHistoryLog(&log);
    // True when the log accepted the event, so it shows whether history is on.
    const auto record = [&] {
        return log.addHistoryEvent("h", "u", "/f", kHistoryUpload, 226, "ok", QDateTime::currentDateTimeUtc(),
                                   QDateTime());
    };
    OkWith([&] {
        // A free loopback port, so the server can bind.
        Type("iPABPort", QString::number(testenv::FreeLoopbackPort()));
        Control<QCheckBox>("iPABBox")->setChecked(true);
        Control<QCheckBox>("iHistoryBox")->setChecked(true);
    });
    // The log rereads its switch after the first OK turned history on.
    log.PreferencesSaved();
    ASSERT_TRUE(record());
    // The server has not started yet: starting it is the 500 ms step's work.
    EXPECT_EQ(main->CurrentPABPort(), -1) << "nothing before the half second";
    RunSteps(500);
    // The server starts on its own thread, so the port is polled until it is set.
    EXPECT_TRUE(testenv::WaitUntil([&] { return main->CurrentPABPort() > 0; }));

    OkWith([&] {
        Control<QCheckBox>("iPABBox")->setChecked(false);
        Control<QCheckBox>("iHistoryBox")->setChecked(false);
    });
    // Turning history off waits for the same delayed step, so the log still records until it runs.
    EXPECT_TRUE(record()) << "history stays on until the step runs";
    RunSteps(500);
    EXPECT_TRUE(testenv::WaitUntil([&] { return main->CurrentPABPort() == -1; }));
    EXPECT_FALSE(UserDefaults::Standard().BoolForKey(QStringLiteral("historyLog")));
    EXPECT_FALSE(record());
    // The log is a local, so it is unlinked before it goes out of scope; the history default is
    // set back to true for the tests after this one.
    NPreferences::SetHistoryLog(nullptr);
    main->EndRdv();
    UserDefaults::Standard().SetObject(QStringLiteral("historyLog"), true);
}

TEST_F(PreferencesWindowTest, AChooserWithNothingChosenYetOpensInTheHomeFolder) {
    // A default-built controller still holds the real chooser, which opens a file dialog as a
    // child of the window.
    controller.iChooseFile = NPreferences().iChooseFile;
    controller.ShowPanel();
    controller.tact(6);
    auto* popUp = Control<QComboBox>("iRingTone");
    const int choose = popUp->findData(0);
    ASSERT_GE(choose, 0);
    popUp->setCurrentIndex(choose);
    emit popUp->activated(choose);
    QFileDialog* sheet = controller.Window()->findChild<QFileDialog*>();
    ASSERT_NE(sheet, nullptr);
    // With no tone chosen yet, the dialog starts in the home folder.
    EXPECT_EQ(sheet->directory().absolutePath().toStdString(), QDir::homePath().toStdString());
    sheet->reject();
    Click("iCancelBtn");
}

TEST_F(PreferencesWindowTest, AChosenRingToneIsCopiedIntoTheDataFolder) {
    QTemporaryDir source;
    const QString tone = source.filePath(QStringLiteral("chime.wav"));
    WriteSound(tone);
    controller.ShowPanel();
    auto* popUp = Control<QComboBox>("iRingTone");
    // Selects the item by its tag, as a user would, and emits activated because setCurrentIndex
    // does not.
    const auto chooseTagged = [&](int tag) {
        for (int i = 0; i < popUp->count(); ++i)
            if (popUp->itemData(i).isValid() && popUp->itemData(i).toInt() == tag) {
                popUp->setCurrentIndex(i);
                emit popUp->activated(i);
                return;
            }
        FAIL() << "no item tagged " << tag;
    };
    // Asking for a file (tag 0) copies it into the ring-tone folder and selects the new item
    // tagged 2, named after the file.
    chosen = tone;
    chooseTagged(0);
    EXPECT_EQ(popUp->currentText(), "chime.wav");
    EXPECT_EQ(popUp->currentData().toInt(), 2);
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey(QStringLiteral("ringTone")), 2);
    EXPECT_EQ(NPrefs::RingToneName(), NPrefs::RingToneFolder() + "/chime.wav");
    EXPECT_TRUE(NPrefs::RingToneFolder().startsWith(QDir::homePath())) << "the user's data folder";
    Click("iCancelBtn");
    RunSteps(100);
    // The copy and the stored choice are made when the file is chosen, so Cancel does not undo
    // them.
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey(QStringLiteral("ringTone")), 2)
        << "not undone by Cancel";

    controller.ShowPanel();
    // The closed window was released, so the pop-up is looked up again in the new one.
    popUp = Control<QComboBox>("iRingTone");
    EXPECT_EQ(popUp->currentText(), "chime.wav");
    // A file that does not exist cannot be copied, so the bell item, tagged 1, is selected.
    chosen = source.filePath(QStringLiteral("missing.wav"));
    chooseTagged(0);
    EXPECT_EQ(popUp->currentData().toInt(), 1) << "a failed copy selects the bell";
    // An empty answer means the chooser was cancelled; the bell selected before stays selected.
    chosen.clear();
    chooseTagged(0);
    EXPECT_EQ(popUp->currentData().toInt(), 1);
    chooseTagged(1);
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey(QStringLiteral("ringTone")), 1);
}

TEST_F(PreferencesWindowTest, TheChosenSoundIsPlayedAndTheChosenEditorNamesTheRemoteEditItem) {
    QTemporaryDir folder;
    const QString sound = folder.filePath(QStringLiteral("ding.oga"));
    const QString editor = folder.filePath(QStringLiteral("myedit"));
    for (const QString& path : {sound, editor}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QStringList played;
    controller.iPlay = [&](const QString& path) { played << path; };
    controller.ShowPanel();
    chosen = sound;
    // With the injected chooser answering at once, choosing the sound also plays it once.
    Click("iSndBtn");
    EXPECT_EQ(played, QStringList{sound});

    // The chooser item of the first editor's pop-up.
    auto* popUp = Control<QComboBox>("iEditorCombo");
    chosen = editor;
    // The editor pop-up's chooser item is tagged 99; the chosen program's file name becomes the
    // first item and the chooser stays the last item.
    const int chooser = popUp->findData(99);
    ASSERT_GE(chooser, 0);
    popUp->setCurrentIndex(chooser);
    emit popUp->activated(chooser);
    EXPECT_EQ(popUp->currentIndex(), 0);
    EXPECT_EQ(popUp->currentText(), "myedit");
    EXPECT_EQ(popUp->findData(99), popUp->count() - 1) << "the chooser stays last";
    // Sound and editor are stored when OK is pressed, before the release step runs.
    Click("iOKBtn");
    EXPECT_EQ(prefs.Sound(), sound);
    EXPECT_EQ(prefs.Editor(), editor);
    RunSteps(100);
    controller.ShowPanel();
    auto* remote = Control<QComboBox>("iRemAct");
    // The remote double-click's second item names the chosen editor: the localized RemAct text
    // with its placeholder replaced by the editor's file name.
    EXPECT_EQ(remote->itemText(1), LoadLocalized(QStringLiteral("RemAct")).replace("%@", "myedit"));
}

TEST_F(PreferencesWindowTest, TheFtpLinkBoxNamesTheProgramTheDesktopOpensFtpLinksWith) {
    // A scratch XDG environment, so the user's real default handlers are not touched.
    TemporaryXdg xdg;
    if (!xdg.IsValid())
        GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    const QString ftp = QStringLiteral("x-scheme-handler/ftp");
    NMain::Shared()->iDefaultHandler = DefaultFtpHandlerLink();
    controller.ShowPanel();
    // Closing releases the window: the controls are looked up each time.
    auto box = [this] { return Control<QCheckBox>("iCurrHelperBtn"); };
    auto label = [this] { return Control<QLabel>("iCuttentHelper")->text().toStdString(); };
    // With no handler set, the box is off and the label says so.
    EXPECT_FALSE(box()->isChecked());
    EXPECT_EQ(label(), LoadLocalized(QStringLiteral("PrefHelperNotSet")).toStdString());
    Click("iCancelBtn");
    RunSteps(100);

    // Another program's choice: named, not passed off as no choice at all.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("xdg-mime"),
                          {QStringLiteral("default"), QStringLiteral("org.example.Viewer.desktop"), ftp}),
        0);
    controller.ShowPanel();
    EXPECT_FALSE(box()->isChecked());
    EXPECT_EQ(label(), "Viewer");
    // Checking the box makes the program's own desktop entry the handler, and unchecking it gives
    // the previous handler back.
    Click("iCurrHelperBtn");
    EXPECT_EQ(TemporaryXdg::XdgDefault(ftp), "kestrow.desktop");
    EXPECT_TRUE(box()->isChecked());
    EXPECT_EQ(label(), "Kestrow");
    Click("iCurrHelperBtn");
    EXPECT_EQ(TemporaryXdg::XdgDefault(ftp), "org.example.Viewer.desktop");
    EXPECT_FALSE(box()->isChecked());
    EXPECT_EQ(label(), "Viewer");
}

TEST_F(PreferencesWindowTest, EveryPaneAndTheTextPopoverCanBeLookedAt) {
    controller.ShowPanel();
    // Each of the seven panes is shown and must have at least the size its layout asks for; a
    // screenshot is kept for each.
    for (int pane = 0; pane < 7; ++pane) {
        controller.tact(pane);
        QWidget* view = controller.Window()->centralWidget()->layout()->itemAt(0)->widget();
        ASSERT_NE(view, nullptr);
        // Nothing cut off: the pane has the room it asks for.
        EXPECT_GE(view->height(), view->minimumSizeHint().height()) << pane;
        EXPECT_GE(view->width(), view->minimumSizeHint().width()) << pane;
        testenv::Shot(controller.Window(),
                      QStringLiteral("prefs-pane-%1.png").arg(pane).toLatin1().constData());
    }
    controller.tact(3);
    // The text extension button on pane 3 opens a popover that holds the css extension field.
    Click("iTextExtBtn");
    ASSERT_NE(controller.Popover(), nullptr);
    EXPECT_TRUE(controller.Popover()->isVisible());
    EXPECT_NE(controller.Popover()->findChild<QLineEdit*>(QStringLiteral("iEditCss")), nullptr);
    testenv::Shot(controller.Popover(), "prefs-popover.png");
    // Shaped as drawn: without a compositor nothing beside the arrow or the round corners shows.
    const QWidget* popover = controller.Popover();
    const QRegion shape = popover->mask();
    const int mid = popover->height() / 2;
    EXPECT_TRUE(shape.contains(QPoint(2, mid))) << "the arrow's tip";
    EXPECT_TRUE(shape.contains(popover->rect().center()));
    EXPECT_FALSE(shape.contains(QPoint(0, 0))) << "beside the arrow";
    EXPECT_FALSE(shape.contains(QPoint(popover->width() - 1, 0))) << "a round corner";
    controller.Popover()->close();
    // The popover is cleared only after closing has finished, so it is polled for.
    EXPECT_TRUE(testenv::WaitUntil([&] { return controller.Popover() == nullptr; }));
    // The field outlives the popover, so an edit made after the popover closed is still applied on
    // OK.
    Type("iEditCss", QStringLiteral("less"));
    Click("iOKBtn");
    EXPECT_EQ(prefs.CssExt(), "less");
}

TEST_F(PreferencesWindowTest, TheToneInUseChosenAgainIsKept) {
    QTemporaryDir source;
    const QString tone = source.filePath(QStringLiteral("chime.wav"));
    WriteSound(tone);
    controller.ShowPanel();
    auto* popUp = Control<QComboBox>("iRingTone");
    // First choice: the tone is copied into the data folder, and inUse is that copy.
    ChooseRingTone(tone);
    const QString inUse = NPrefs::RingToneName();
    ASSERT_FALSE(inUse.isEmpty());
    const QString link = source.filePath(QStringLiteral("link.wav"));
    // A symbolic link outside the folder that points at the copy.
    ASSERT_TRUE(QFile::link(inUse, link));
    // The copy in the data folder itself, and a link to it elsewhere.
    for (const QString& again : {inUse, link}) {
        ChooseRingTone(again);
        EXPECT_EQ(popUp->currentData().toInt(), 2) << again.toStdString();
        const QString copied = NPrefs::RingToneFolder() + '/' + QFileInfo(again).fileName();
        EXPECT_EQ(NPrefs::RingToneName(), copied) << again.toStdString();
        QFile copy(copied);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << again.toStdString();
        EXPECT_EQ(copy.readAll(), "RIFF....WAVE");
    }
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey(QStringLiteral("ringTone")), 2);
    // The folder keeps only the tone in use: the earlier chime.wav is gone once link.wav replaced
    // it.
    EXPECT_EQ(QDir(NPrefs::RingToneFolder()).entryList(QDir::Files), QStringList{"link.wav"});

    // A stored name that leads out of the folder names no tone.
    WriteSound(NPrefs::RingToneFolder() + "/../outside.wav");
    UserDefaults::Standard().SetObject(QStringLiteral("ringToneName"), QStringLiteral("../outside.wav"));
    EXPECT_EQ(NPrefs::RingToneName(), QString());
    Click("iCancelBtn");
    RunSteps(100);
    controller.ShowPanel();
    EXPECT_EQ(Control<QComboBox>("iRingTone")->currentData().toInt(), 1);
}

TEST_F(PreferencesWindowTest, TheColourPanelChoosesOnlyForTheControlLastPressed) {
    controller.ShowPanel();
    controller.tact(4);
    const PrefsColor text = prefs.LocalTColor();
    const PrefsColor otherText = prefs.RemoteTColor();
    QColorDialog* panel = NColorWell::SharedColorPanel();
    // A left font's colour, then a well pressed: the well's colour is not the font's.
    Click("iFont1Btn");
    // The well is pressed after the font button, so the colour goes to the well.
    Click("iZipColor");
    const QColor zip(10, 200, 30);
    panel->setCurrentColor(zip);
    EXPECT_EQ(Control<NColorWell>("iZipColor")->color(), zip);
    // A well pressed, then the right font: the font's colour is not the well's.
    Click("iFont2Btn");
    const QColor right(200, 10, 30);
    panel->setCurrentColor(right);
    EXPECT_EQ(Control<NColorWell>("iZipColor")->color(), zip);
    EXPECT_FALSE(Control<NColorWell>("iZipColor")->isActive());
    // OK stores the well's colour and the right font's colour; the left font's colour is
    // unchanged.
    Click("iOKBtn");
    EXPECT_EQ(ToColorForTest(prefs.LocalTColor()), ToColorForTest(text));
    EXPECT_EQ(ToColorForTest(prefs.ZipColor()), zip);
    EXPECT_EQ(ToColorForTest(prefs.RemoteTColor()), right);
    // The right colour differs from the colour the store had, so the check above shows a real
    // change.
    EXPECT_NE(ToColorForTest(otherText), right);
}

TEST_F(PreferencesWindowTest, ReturnPressesOkAndEscapeCancel) {
    struct Case {
        Qt::Key key;
        bool applied;
    };
    // Return and Enter apply like OK, Escape throws away like Cancel; the key goes to a different
    // field from the edited one, so it is the window that answers it.
    for (const Case c : {Case{Qt::Key_Return, true}, Case{Qt::Key_Enter, true}, Case{Qt::Key_Escape, false}}) {
        const QString was = prefs.AsText();
        // One character added, so the typed value always differs from the stored one.
        const QString typed = was + QStringLiteral("x");
        controller.ShowPanel();
        controller.tact(3);
        Type("iAsText", typed);
        auto* field = Control<QLineEdit>("iTxtCre");
        QTest::keyClick(field, c.key);
        EXPECT_FALSE(controller.Window()->isVisible()) << c.key;
        EXPECT_EQ(prefs.AsText(), c.applied ? typed : was) << c.key;
        // Runs the release step so the next round opens a new window.
        RunSteps(100);
    }
}

TEST_F(PreferencesWindowTest, TheTextPopoversFieldsGoWithTheWindow) {
    controller.ShowPanel();
    controller.tact(3);
    Click("iTextExtBtn");
    ASSERT_NE(controller.Popover(), nullptr);
    // Releasing the window with the popover open must remove the popover's fields too: no
    // top-level widget may still hold the css field.
    controller.ReleaseInterface();
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_EQ(top->findChild<QLineEdit*>(QStringLiteral("iEditCss")), nullptr)
            << top->objectName().toStdString();
}

TEST_F(PreferencesWindowTest, AnUploadServerRemovedWhileTheWindowIsOpenIsNotSaved) {
    // The address book's servers with their paths, as the transfer manager's target lists them.
    struct Book : TestAddrBookLink {
        QStringList AllServerIds() override { return QStringList(ids.begin(), ids.end()); }
        std::vector<NAddrBookPath> ServerPaths(const QString& url) const override {
            return servers.count(url) != 0 ? std::vector<NAddrBookPath>{{"docs", "/docs", {}}}
                                           : std::vector<NAddrBookPath>{};
        }
        std::vector<QString> ids;
    } book;
    const QString kept = QStringLiteral("x-kestrow-test:server/kept");
    const QString removed = QStringLiteral("x-kestrow-test:server/removed");
    for (const QString& url : {kept, removed}) {
        // Adds the server with an empty entry; ids keeps both servers, so the removed one stays in
        // the list and only its paths go.
        book.servers[url];
        book.ids.push_back(url);
    }
    NAddrBookLink::SetShared(&book);
    for (const QString& url : {kept, removed}) {
        OkWith([&] {
            auto* popUp = Control<QComboBox>("iTMUploadSrv");
            // The server and its first path are chosen, and for the second server the server is
            // removed while the window is still open.
            popUp->setCurrentIndex(popUp->findData(url));
            Control<QListWidget>("iTMPath")->setCurrentRow(0);
            if (url == removed)
                book.servers.erase(url);
        });
        const bool gone = url == removed;
        // The store's getter answers a fixed value: the saved form is read back.
        EXPECT_EQ(Stored("TMUploadServer7").toString(), gone ? QString() : url);
        EXPECT_EQ(prefs.TMUploadPath(), gone ? QString() : QStringLiteral("/docs"));
    }
    NAddrBookLink::SetShared(nullptr);
}

TEST_F(PreferencesWindowTest, CancelAfterEveryControlWasChangedKeepsEverySetting) {
    // Defaults kept outside the store's dictionary; the snapshot adds them under a "defaults:"
    // prefix so their names cannot clash with the store's keys.
    const QStringList bound{"pAB", "showDemo", "historyLog", "showSI", "notifLogged", "notifTransfer"};
    const auto snapshot = [&] {
        prefs.Save();
        QVariantMap all = UserDefaults::Standard().DictionaryForKey(QStringLiteral("Prefs"));
        for (const QString& key : bound)
            all.insert("defaults:" + key, UserDefaults::Standard().ObjectForKey(key));
        return all;
    };
    // The store settles an unchosen download folder the first time it is asked.
    prefs.DefDownPath();
    const QVariantMap before = snapshot();
    controller.ShowPanel();
    controller.tact(3);
    // The popover is opened so that its fields are among the controls changed.
    Click("iTextExtBtn");
    // Every control of every pane and of the popover, changed without the actions that apply at once.
    QList<QWidget*> roots{controller.Window()};
    // Panes not shown live in other top-level widgets; any top-level that holds one of the two
    // panes is changed as well.
    for (QWidget* top : QApplication::topLevelWidgets())
        for (const char* part : {"iMiscView", "iViewCtrl"})
            if (top != controller.Window() && top->findChild<QWidget*>(QString::fromLatin1(part)) != nullptr)
                roots << top;
    int changed = 0;
    for (QWidget* root : roots) {
        // Every control is set in code rather than clicked, so handlers tied to clicks and
        // activation do not run. The ring-tone pop-up is skipped because choosing a tone writes at
        // once and Cancel does not undo it; the radio cells under iTransferType are skipped too.
        for (QCheckBox* box : root->findChildren<QCheckBox*>())
            box->setChecked(!box->isChecked()), ++changed;
        for (QLineEdit* field : root->findChildren<QLineEdit*>())
            field->setText(field->text() + QStringLiteral("7")), ++changed;
        for (QComboBox* popUp : root->findChildren<QComboBox*>())
            if (popUp->objectName() != "iRingTone")
                popUp->setCurrentIndex((popUp->currentIndex() + 1) % popUp->count()), ++changed;
        for (QRadioButton* cell : root->findChildren<QRadioButton*>())
            if (cell->parent()->objectName() != "iTransferType")
                cell->setChecked(!cell->isChecked()), ++changed;
        for (const char* name :
             {"iZipColor", "iPackedColor", "iLocalColor", "iRemoteColor", "iLinkColor", "iHiddenColor"})
            if (auto* well = root->findChild<NColorWell*>(QString::fromLatin1(name)))
                well->setColor(QColor(1, 2, 3)), ++changed;
    }
    // Guards against a search that found too few controls and would let the comparison pass with
    // nothing changed.
    EXPECT_GT(changed, 60);
    Click("iCancelBtn");
    RunSteps(100);
    const QVariantMap after = snapshot();
    // Every key present before must hold the same value after Cancel; keys that only appear after
    // are not compared.
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
}

TEST_F(PreferencesWindowTest, APublishingPortThatIsNoPortIsNotCutDownToOne) {
    main->RegisterInRdv();
    // Past the last port by a free one: cut to 16 bits it would be that one.
    const int free = testenv::FreeLoopbackPort();
    OkWith([&] {
        Type("iPABPort", QString::number(65536 + free));
        Control<QCheckBox>("iPABBox")->setChecked(true);
    });
    RunSteps(500);
    EXPECT_TRUE(testenv::WaitUntil([&] { return main->CurrentPABPort() > 0; })) << "a port of the system's choice";
    // The server runs, but on a port the system chose, not on the free port the cut would give.
    EXPECT_NE(main->CurrentPABPort(), free);
    // Publishing is turned off again so the server stops before the pipes are ended.
    OkWith([&] { Control<QCheckBox>("iPABBox")->setChecked(false); });
    RunSteps(500);
    EXPECT_TRUE(testenv::WaitUntil([&] { return main->CurrentPABPort() == -1; }));
    main->EndRdv();
}

TEST_F(PreferencesWindowTest, TheRingToneFolderOnlyEverHoldsTheTone) {
    QTemporaryDir source;
    const QString tone = source.filePath(QStringLiteral("chime.wav"));
    const QString mine = source.filePath(QStringLiteral("mine"));
    ASSERT_TRUE(QDir().mkpath(mine));
    WriteSound(tone);
    WriteSound(mine + QStringLiteral("/keep.wav"));
    const QString folder = NPrefs::RingToneFolder();
    controller.ShowPanel();
    auto* popUp = Control<QComboBox>("iRingTone");
    // What a user may have left where the tone goes: a file, or a link to a folder of their own.
    const std::function<void()> strays[] = {
        [&] {
            QFile file(folder);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        },
        [&] { ASSERT_TRUE(QFile::link(mine, folder)); },
        // What an interrupted change may have left beside it.
        [&] {
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral(".old/older")));
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral(".new")));
            ASSERT_TRUE(QDir().mkpath(folder));
            WriteSound(folder + QStringLiteral("/chime.wav"));
        },
    };
    for (const auto& stray : strays) {
        // Each round starts with nothing at the folder's path but its parent folder.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
        stray();
        // After each choice the folder is a real folder, not a link, holding only the new tone,
        // with no .old or .new left beside it and the user's own folder untouched.
        ChooseRingTone(tone);
        EXPECT_EQ(popUp->currentData().toInt(), 2);
        EXPECT_EQ(NPrefs::RingToneName(), folder + "/chime.wav");
        EXPECT_TRUE(QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink());
        EXPECT_TRUE(QFileInfo::exists(mine + QStringLiteral("/keep.wav"))) << "the user's folder is left alone";
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"chime.wav"});
        for (const char* beside : {".old", ".new"})
            EXPECT_FALSE(QFileInfo::exists(folder + QLatin1String(beside))) << beside;
    }
}

TEST_F(PreferencesWindowTest, ClosingTheWindowWithAChooserOpenTakesTheChooserAlong) {
    // The real sheets, as the user meets them.
    controller.iChooseFile = NPreferences().iChooseFile;
    // Each one opens a real chooser sheet: two folder choices and the sound button on pane 3.
    const std::function<void()> openers[] = {
        [&] { controller.SetFolder(1); },
        [&] { controller.SetFolder(2); },
        [&] {
            controller.tact(3);
            Click("iSndBtn");
        },
    };
    for (bool answered : {false, true})
        for (const auto& open : openers) {
            controller.ShowPanel();
            open();
            QPointer<QFileDialog> sheet = controller.Window()->findChild<QFileDialog*>();
            ASSERT_NE(sheet, nullptr);
            // The window is closed while the sheet is open; in the second round the sheet is then
            // answered with a folder after the window has closed.
            controller.Window()->close();
            // An answer that comes after the window closed changes nothing that is kept.
            if (answered) {
                sheet->selectFile(QDir::tempPath());
                // Called through QDialog, where done is public, so the sheet's own done still
                // runs.
                static_cast<QDialog*>(sheet.data())->done(QDialog::Accepted);
            }
            RunSteps(100);
            EXPECT_EQ(controller.Window(), nullptr);
            // Releasing the window destroys the sheet as well, and the QPointer sees it go.
            EXPECT_EQ(sheet, nullptr);
        }
    // The late answers did not change the download folder.
    EXPECT_NE(prefs.DefDownPath(), QDir::tempPath());
}

TEST_F(PreferencesWindowTest, TheRemoteDoubleClickKeepsItsThreeChoicesWithoutANamedEditor) {
    // A stored editor without a name, as when the desktop has no text editor.
    prefs.SetEditor(QStringLiteral("/usr/bin/"));
    // Stored values 1, 4 and 2 show as items 0, 1 and 2; the pop-up keeps all three items and OK
    // saves each value back unchanged.
    for (int stored : {1, 4, 2}) {
        prefs.SetDblClickRFile(stored);
        controller.ShowPanel();
        auto* popUp = Control<QComboBox>("iRemAct");
        EXPECT_EQ(popUp->count(), 3) << stored;
        EXPECT_EQ(popUp->currentIndex(), stored == 1 ? 0 : stored == 4 ? 1 : 2) << stored;
        Click("iOKBtn");
        RunSteps(100);
        EXPECT_EQ(prefs.DblClickRFile(), stored);
    }
    prefs.SetEditor(QString());
}

TEST_F(PreferencesWindowTest, TheSoundPreviewEndsWithTheChooser) {
    QTemporaryDir folder;
    const QString sound = folder.filePath(QStringLiteral("ding.oga"));
    WriteSound(sound);
    QStringList played;
    controller.iPlay = [&](const QString& path) { played << path; };
    // The user passes over a file, then cancels.
    controller.iChooseFile = [&](QWidget*, const QString&, bool, std::function<void(const QString&, int)> done,
                                 std::function<void(const QString&)> moved) {
        moved(sound);
        done(QString(), 2);
    };
    controller.ShowPanel();
    const QString before = prefs.Sound();
    Click("iSndBtn");
    // Passing over a file previews it, and the end of the chooser stops the preview with an empty
    // path.
    EXPECT_EQ(played, (QStringList{sound, QString()})) << "previewed, then stopped";
    Click("iOKBtn");
    // A cancelled chooser leaves the sound as it was, even after OK.
    EXPECT_EQ(prefs.Sound(), before);
}

} // namespace
