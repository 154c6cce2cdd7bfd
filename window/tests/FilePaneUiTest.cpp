// The pane beyond its command start: kind changes moving the folder watcher, the placard, offline copies,
// the queue of listings asked for while locked, watched sub-folders and the process-wide source panes.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/NScroller.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Creates the file empty if it is missing and leaves an existing file's contents alone; open's
// result is not checked, so a failure passes -1 to close.
void Touch(const QString& path) {
    close(open(path.toLocal8Bit().constData(), O_CREAT | O_WRONLY, 0644));
}

TEST(FilePane, KindChangesMoveTheWatcherAndSendTheButtonNotices) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    NDocument document;
    WndController controller;
    document.SetWC(&controller);
    NFileBrowser pane;
    pane.SetDelegate(&document);
    QLabel status("busy");
    pane.SetStatusControls(&status, nullptr);
    // The path is set before the kind change, so switching to local watches this folder.
    pane.iCurrentPathString = tmp.path();
    int disc = 0, refresh = 0;
    QObject::connect(&controller, &WndController::discBtnEnabled, [&] { ++disc; });
    QObject::connect(&controller, &WndController::refreshBtnEnabled, [&] { ++refresh; });

    pane.SetType(kPaneLocal);
    ASSERT_TRUE(pane.Watcher()->IsWatchingPaths());
    EXPECT_EQ(pane.Watcher()->WatchedPaths(), QStringList{tmp.path()});
    EXPECT_FALSE(pane.Watcher()->IgnoreEventsFromSubDirs());
    // The status label was made with "busy", so empty text shows the kind change cleared it.
    EXPECT_TRUE(status.text().isEmpty());
    pane.SetType(kPaneRemote);
    EXPECT_FALSE(pane.Watcher()->IsWatchingPaths());
    pane.iCurrentPathString = tmp.filePath("not-there");
    pane.SetType(kPaneLocal);
    // The current folder no longer exists; what is watched then is "/" alone.
    EXPECT_EQ(pane.Watcher()->WatchedPaths(), QStringList{"/"}); // the root alone, never the whole disk
    EXPECT_EQ(pane.Watcher()->WatchedFolders(), QStringList{"/"});
    // Three kind changes, each sending both button notices once: 3 and 3.
    EXPECT_EQ(disc, 3);
    EXPECT_EQ(refresh, 3);
    EXPECT_NE(pane.iMessagePort, nullptr);
}

TEST(FilePane, PlacardNarrowsOnItsScrollerOnlyForPanesBelowKindThree) {
    QTreeView list;
    auto* scroller = new NScroller;
    auto* placard = new QLabel;
    // The placard sits on the scroller installed on the list, so the pane's width requests reach
    // the scroller and the label's maximum width.
    scroller->Install(&list);
    scroller->SetPlacard(placard);
    QLabel status;
    NFileBrowser pane;
    pane.SetType(kPaneLocal);
    pane.SetStatusControls(&status, placard);
    pane.SetPlacardSize(80);
    // Asking for the same width twice still leaves 80 on both scroller and label.
    pane.SetPlacardSize(80);
    EXPECT_EQ(scroller->PlacardSize(), 80);
    EXPECT_EQ(placard->maximumWidth(), 80);
    pane.SetPlacardSize(170);
    EXPECT_EQ(scroller->PlacardSize(), 170);
    EXPECT_EQ(placard->maximumWidth(), 170);

    NFileBrowser found;
    // A found-items pane sharing the same placard does not change it: the scroller keeps the 170
    // set by the local pane.
    found.SetType(kPaneLocalFound);
    found.SetStatusControls(&status, placard);
    found.SetPlacardSize(80);
    EXPECT_EQ(scroller->PlacardSize(), 170);
}

TEST(FilePane, OfflineCopiesAreFoundWhileTheyExistAndTheirFoldersGoWithThem) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath("copy1"));
    ASSERT_TRUE(QDir(tmp.path()).mkpath("copy2"));
    Touch(tmp.filePath("copy1/a.txt"));
    Touch(tmp.filePath("copy2/b.txt"));
    NFileBrowser pane;
    pane.SetRemotePath("/pub/");
    pane.SetFileIntoOffline("a.txt", tmp.filePath("copy1/a.txt"));
    pane.SetFileIntoOffline("b.txt", tmp.filePath("copy2/b.txt"));
    pane.SetFileIntoOffline("gone.txt", tmp.filePath("copy3/gone.txt"));
    // Copies are keyed by remote path plus name: "/pub/" and "a.txt" give "/pub/a.txt".
    EXPECT_EQ(pane.iOfflineInfo.value("/pub/a.txt"), tmp.filePath("copy1/a.txt"));
    EXPECT_EQ(pane.FileExistsInOffline("a.txt"), tmp.filePath("copy1/a.txt"));
    // gone.txt was recorded although copy3 never existed; a copy that is not on disk is reported
    // as "".
    EXPECT_EQ(pane.FileExistsInOffline("gone.txt"), "");
    // RemoveFile drops the record, so b.txt is no longer found although its file still exists.
    pane.RemoveFile("b.txt");
    EXPECT_EQ(pane.FileExistsInOffline("b.txt"), "");
    pane.SetFileIntoOffline("b.txt", tmp.filePath("copy2/b.txt"));
    // Removing the offline copies deletes copy1 and copy2 with their files, keeps the temporary
    // folder above them and empties the map.
    pane.RemoveOffline();
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("copy1")));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("copy2")));
    EXPECT_TRUE(QFileInfo::exists(tmp.path()));
    EXPECT_TRUE(pane.iOfflineInfo.isEmpty());
}

TEST(FilePane, OfflineCopiesRecordedRelativelyOrAboveTheHomeFolderTakeNoFolderOfTheUsersWithThem) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    for (const char* folder : {"cwd/kept", "home/kept", "temp/kept", "copy"})
        ASSERT_TRUE(QDir(tmp.path()).mkpath(folder));
    Touch(tmp.filePath("copy/a.txt"));
    // The program's folder, the home and the temporary folders are this test's own: whatever the pane
    // removes is in it.
    const QString savedCwd = QDir::currentPath();
    const QByteArray savedHome = qgetenv("HOME"), savedTemp = qgetenv("TMPDIR");
    ASSERT_TRUE(QDir::setCurrent(tmp.filePath("cwd")));
    ASSERT_EQ(QFileInfo(QDir::currentPath()).canonicalFilePath(),
              QFileInfo(tmp.filePath("cwd")).canonicalFilePath());
    qputenv("HOME", tmp.filePath("home").toLocal8Bit());
    qputenv("TMPDIR", tmp.filePath("temp").toLocal8Bit());
    ASSERT_EQ(QDir::homePath(), tmp.filePath("home"));
    // Confirms QDir reads the redirected variables before any copy is recorded.
    ASSERT_EQ(QDir::tempPath(), tmp.filePath("temp"));

    NFileBrowser pane;
    pane.SetRemotePath("/pub/");
    // An empty path, a relative name, files directly in the program's, home and temporary folders,
    // one in the test's root and one real copy in its own folder.
    const QString recorded[] = {"",
                                "x.txt",
                                tmp.filePath("cwd/x.txt"),
                                tmp.filePath("home/x.txt"),
                                tmp.filePath("temp/x.txt"),
                                tmp.filePath("x.txt"),
                                tmp.filePath("copy/a.txt")};
    for (const QString& copy : recorded)
        pane.SetFileIntoOffline("f" + QString::number(pane.iOfflineInfo.size()), copy);
    pane.RemoveOffline();
    QDir::setCurrent(savedCwd);
    // qgetenv gives a null array for a variable that was not set, so such a variable is unset
    // again instead of being set to an empty value.
    for (const auto& [name, value] : {std::pair{"HOME", savedHome}, std::pair{"TMPDIR", savedTemp}})
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    for (const char* folder : {"cwd/kept", "home/kept", "temp/kept"})
        EXPECT_TRUE(QFileInfo::exists(tmp.filePath(folder))) << folder;
    // Only the folder of the real copy, which lies outside all protected folders, is removed.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("copy")));
    EXPECT_TRUE(pane.iOfflineInfo.isEmpty());
}

// A pane whose listing requests lock it, as an accepted command does.
class RequestingPane : public NFileBrowser {
public:
    // Records each requested path and locks the pane, so each queued listing keeps the pane locked
    // until its own Unlock.
    bool ListingRequest(const QString& path) override {
        requested.push_back(path);
        Lock();
        return true;
    }
    std::vector<QString> requested;
};

TEST(FilePane, UnlockIssuesOnlyTheFirstQueuedListingAndTheTabStaysBusy) {
    RequestingPane pane;
    NTabs tabs;
    pane.iTabs = &tabs;
    pane.Lock();
    pane.iWaitingForList = {"first", "second"};
    // Unlocking with two listings queued issues only "first"; that request locks the pane again,
    // so it and its tab stay busy.
    pane.Unlock();
    EXPECT_EQ(pane.requested, std::vector<QString>{"first"});
    EXPECT_TRUE(pane.IsLocked());
    EXPECT_TRUE(tabs.IsBusy(&pane));
    pane.Unlock();
    // The second Unlock issued "second" and relocked; this third one finds the queue empty and
    // leaves the pane unlocked and the tab idle.
    pane.Unlock(); // queue empty: unlocked for good
    EXPECT_EQ(pane.requested.size(), 2u);
    EXPECT_FALSE(pane.IsLocked());
    EXPECT_FALSE(tabs.IsBusy(&pane));
}

TEST(FilePane, AnExpandedLocalFolderIsWatchedToo) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath("sub"));
    NFileBrowser pane;
    pane.iCurrentPathString = tmp.path();
    pane.SetType(kPaneLocal);
    QTreeView view;
    pane.SetupBrowser(&view, nullptr, nullptr, true);
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(tmp.path().toLocal8Bit().constData(), "sub", &spec), noErr);
    // A hand-made entry with the folder attribute; adding it to the listing and as a top row, then
    // resorting, gives the view a row to expand.
    auto* entry = new FileInfoClass(&spec, "sub", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr),
                                    nullptr, 0);
    pane.iListing.Add(entry);
    pane.AddTopRow(entry);
    pane.ReSortWithoutStoringSel();
    // Expanding the row adds the subfolder to the watched folders after the shown folder.
    view.expand(view.model()->index(0, 0, {}));
    EXPECT_EQ(pane.Watcher()->WatchedFolders(), (QStringList{tmp.path(), tmp.filePath("sub")}));
}

TEST(FilePane, SourcePanesAreClearedWhenTheirPaneGoesAndUrlsComeFromMimeData) {
    auto pane = std::make_unique<NFileBrowser>();
    NFileBrowser other;
    NFileBrowser::PromiseDragSourcePane = pane.get();
    NFileBrowser::CopyPasteSourcePane = &other;
    // Destroying the pane clears the drag source that pointed at it but leaves the copy-paste
    // source, which points at another pane.
    pane.reset();
    EXPECT_EQ(NFileBrowser::PromiseDragSourcePane, nullptr);
    EXPECT_EQ(NFileBrowser::CopyPasteSourcePane, &other);
    // Reset because other is destroyed at the end of this test and the pointer is static.
    NFileBrowser::CopyPasteSourcePane = nullptr;

    QMimeData both, text, none;
    both.setUrls({QUrl("sftp://host/x")});
    both.setText("ftp://other/");
    text.setText("ftp://host/y");
    // Urls take precedence over text; text is used only when there are no urls, and empty or null
    // data give "".
    EXPECT_EQ(NFileBrowser::GetURL(&both), "sftp://host/x");
    EXPECT_EQ(NFileBrowser::GetURL(&text), "ftp://host/y");
    EXPECT_EQ(NFileBrowser::GetURL(&none), "");
    EXPECT_EQ(NFileBrowser::GetURL(nullptr), "");
}

// A delegate that handles only the calls it counts; the rest keep their do-nothing bodies.
class CountingDelegate : public NFileBrowserDelegate {
public:
    void BecomeFirstResponder(NFileBrowser* pane) override { calls.push_back({"become", pane}); }
    void ResignFirstResponder(NFileBrowser* pane) override { calls.push_back({"resign", pane}); }
    void SetStopButton() override { calls.push_back({"stop", nullptr}); }
    void UpDownCopy(NFileBrowser* pane) override { calls.push_back({"copy", pane}); }
    // Records "up" for a forced call and "up?" otherwise, so the test can tell which form reached
    // it.
    void GoFolderUp(bool force) override { calls.push_back({force ? "up" : "up?", nullptr}); }
    std::vector<std::pair<std::string, NFileBrowser*>> calls;
};

TEST(FilePane, FocusAndCopyReachAnyDelegateOnlyForTheKindsThatHaveThem) {
    using Calls = std::vector<std::pair<std::string, NFileBrowser*>>;
    NFileBrowser pane;
    CountingDelegate delegate;
    pane.SetDelegate(&delegate);
    // Remote, local and kind 3: BecomeFirstResponder returns true for each, but only the first two
    // also send become and SetStopButton; resign and copy reach the delegate for all three.
    for (int kind : {int(kPaneRemote), int(kPaneLocal), 3}) {
        pane.iType = kind;
        delegate.calls.clear();
        EXPECT_TRUE(pane.BecomeFirstResponder());
        pane.ResignFirstResponder();
        pane.CopySelectedItems();
        const Calls focus = kind == 3 ? Calls{} : Calls{{"become", &pane}, {"stop", nullptr}};
        Calls expected = focus;
        expected.push_back({"resign", &pane});
        expected.push_back({"copy", &pane});
        EXPECT_EQ(delegate.calls, expected) << kind;
    }
    // Up goes only where the up button allows it.
    QPushButton up;
    pane.iUp = &up;
    for (bool enabled : {false, true}) {
        up.setEnabled(enabled);
        delegate.calls.clear();
        // ForceFolderUp reaches the delegate only while the up button is enabled: no call with it
        // disabled, one call with it enabled.
        pane.ForceFolderUp();
        EXPECT_EQ(delegate.calls.size(), enabled ? 1u : 0u) << enabled;
    }
    // The one recorded call is the forced form.
    EXPECT_EQ(delegate.calls.front().first, "up");
    // A delegate with no bodies of its own, and none at all, are both safe.
    NFileBrowserDelegate quiet;
    // The base delegate with its default bodies, then no delegate at all; the calls must still
    // return without reaching any handler.
    pane.SetDelegate(&quiet);
    EXPECT_TRUE(pane.BecomeFirstResponder());
    pane.SetDelegate(nullptr);
    pane.ResignFirstResponder();
    pane.CopySelectedItems();
}

TEST(FilePane, LocalLocksKeepTheAddressBookOrThePaneAwayAndEachNotifiesTheWindow) {
    NDocument document;
    WndController controller;
    document.SetWC(&controller);
    NFileBrowser pane;
    pane.SetDelegate(&document);
    QPushButton book;
    pane.iAB = &book;
    int notices = 0;
    QObject::connect(&controller, &WndController::discBtnEnabled, [&] { ++notices; });

    // A local copy lock sets its flag and disables the address book button but does not lock the
    // pane; unlocking restores both, one window notice each.
    pane.LockForLocal();
    EXPECT_TRUE(pane.iLocalCopyInProgress);
    EXPECT_FALSE(book.isEnabled());
    EXPECT_FALSE(pane.IsLocked());
    pane.UnlockForLocal();
    EXPECT_FALSE(pane.iLocalCopyInProgress);
    EXPECT_TRUE(book.isEnabled());
    EXPECT_EQ(notices, 2);
    // The zip lock also locks the pane itself, and releasing it unlocks the pane.
    pane.LockForLocalZip();
    EXPECT_TRUE(pane.iLocalZipInProgress);
    EXPECT_TRUE(pane.IsLocked());
    pane.UnlockForLocalZip();
    EXPECT_FALSE(pane.iLocalZipInProgress);
    EXPECT_FALSE(pane.IsLocked());
    EXPECT_GE(notices, 4); // locking the pane may notify again through its buttons
}

// The watches the kernel holds for every inotify descriptor of this process.
int KernelWatches() {
    // Reads each of this process's descriptors in /proc and counts lines starting with "inotify
    // wd:", one per kernel watch; non-inotify descriptors add nothing.
    int count = 0;
    for (const QString& fd : QDir("/proc/self/fdinfo").entryList(QDir::Files)) {
        std::ifstream info(("/proc/self/fdinfo/" + fd).toStdString());
        for (std::string line; std::getline(info, line);)
            count += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
    }
    return count;
}

// A local pane in its view, watching and showing the folder's items.
void ShowLocalFolder(NFileBrowser& pane, QTreeView& view, const QString& folder) {
    // The path is set before the kind change, so the pane watches that folder.
    pane.iCurrentPathString = folder;
    pane.SetType(kPaneLocal);
    pane.SetupBrowser(&view, nullptr, nullptr, true);
    // An ASSERT failing in this helper returns from the helper only; the calling test goes on.
    ASSERT_TRUE(NDocument::GetListing(&pane.iListing, folder));
    FileInfoClass* entry = nullptr;
    // GetNext advances pos through the listing; each entry becomes a top row before one resort.
    for (int pos = 0; pane.iListing.GetNext(&entry, &pos);)
        pane.AddTopRow(entry);
    pane.ReSortWithoutStoringSel();
}

TEST(FilePane, WatchesStayAsManyAsTheLoadedFoldersHoweverOftenRowsOpenCloseOrGo) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Five folders, each with a folder inside, so each row can be expanded and has a child that
    // can be expanded in turn.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(QDir(tmp.path()).mkpath(QString("s%1/inner").arg(i)));
    NFileBrowser pane;
    QTreeView view;
    ShowLocalFolder(pane, view, tmp.path());
    const QAbstractItemModel* model = view.model();
    for (int i = 0; i < 50; ++i) {
        // Cycles through the five rows: i = 7 opens and closes row 2; fifty rounds would pile up
        // watches if closing a row kept its watch.
        const QModelIndex sub = model->index(i % 5, 0, {});
        view.expand(sub);
        ASSERT_EQ(pane.Watcher()->WatchedFolders().size(), 2) << i;
        view.collapse(sub);
        ASSERT_EQ(pane.Watcher()->WatchedFolders(), QStringList{tmp.path()}) << i;
        // Exactly one kernel watch after each close shows the watch is removed, not just dropped
        // from the list.
        ASSERT_EQ(KernelWatches(), 1) << i;
    }
    // A folder open below a closed one is watched again when its parent opens again.
    const QModelIndex s0 = model->index(0, 0, {});
    view.expand(s0);
    view.expand(model->index(0, 0, s0));
    EXPECT_EQ(pane.Watcher()->WatchedFolders(),
              (QStringList{tmp.path(), tmp.filePath("s0"), tmp.filePath("s0/inner")}));
    // Closing s0 drops the kernel watches of both s0 and s0/inner; opening s0 again restores both,
    // 3 in all, because the view keeps s0/inner expanded.
    view.collapse(s0);
    EXPECT_EQ(KernelWatches(), 1);
    view.expand(s0);
    EXPECT_EQ(KernelWatches(), 3);
    // The pane away from local folders and back, its rows still open.
    pane.SetType(kPaneRemote);
    // A remote pane holds no kernel watch; back to local, all three folders are watched again with
    // their rows still open.
    EXPECT_EQ(KernelWatches(), 0);
    pane.SetType(kPaneLocal);
    EXPECT_EQ(pane.Watcher()->WatchedFolders(),
              (QStringList{tmp.path(), tmp.filePath("s0"), tmp.filePath("s0/inner")}));
    EXPECT_EQ(KernelWatches(), 3);
    // Rows dropped, as when the pane lists another folder.
    pane.RemoveAllRows();
    EXPECT_EQ(pane.Watcher()->WatchedFolders(), QStringList{tmp.path()});
    EXPECT_EQ(KernelWatches(), 1);
}

TEST(FilePane, AnOpenFolderThatGoesAndComesBackUnderItsNameIsWatchedAgain) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath("s"));
    // Each case makes s go away and come back under the same name, one by renaming, one by
    // deleting and recreating.
    const QByteArray s = tmp.filePath("s").toLocal8Bit(), away = tmp.filePath("t").toLocal8Bit();
    const struct {
        const char* name;
        std::function<void()> leave, comeBack;
    } cases[] = {
        {"moved out and back", [&] { rename(s, away); }, [&] { rename(away, s); }},
        {"deleted and made again", [&] { rmdir(s); }, [&] { mkdir(s, 0755); }},
    };
    NFileBrowser pane;
    QTreeView view;
    ShowLocalFolder(pane, view, tmp.path());
    view.expand(view.model()->index(0, 0, {}));
    const QStringList both{tmp.path(), tmp.filePath("s")};
    ASSERT_EQ(pane.Watcher()->WatchedFolders(), both);
    for (const auto& c : cases) {
        c.leave();
        // Flushing makes the watcher handle the pending events before the watched folders are
        // compared.
        pane.Watcher()->FlushEventStreamSync();
        EXPECT_EQ(pane.Watcher()->WatchedFolders(), QStringList{tmp.path()}) << c.name;
        c.comeBack();
        pane.Watcher()->FlushEventStreamSync();
        EXPECT_EQ(pane.Watcher()->WatchedFolders(), both) << c.name;
        EXPECT_EQ(KernelWatches(), 2) << c.name;
        // A file created inside s must produce an event with s as its path, showing the new watch
        // is live and not only listed.
        Touch(tmp.filePath("s/new"));
        pane.Watcher()->FlushEventStreamSync();
        ASSERT_NE(pane.Watcher()->LastEvent(), nullptr);
        EXPECT_EQ(pane.Watcher()->LastEvent()->eventPath.toStdString(), tmp.filePath("s").toStdString())
            << c.name;
        // The file is removed and the events flushed so the next case starts from the same state.
        unlink(tmp.filePath("s/new").toLocal8Bit().constData());
        pane.Watcher()->FlushEventStreamSync();
    }
    // A file in its place is no folder to watch.
    rmdir(s);
    // With a file where the folder was, only the shown folder stays watched, with one kernel
    // watch.
    Touch(tmp.filePath("s"));
    pane.Watcher()->FlushEventStreamSync();
    EXPECT_EQ(pane.Watcher()->WatchedFolders(), QStringList{tmp.path()});
    EXPECT_EQ(KernelWatches(), 1);
}

TEST(FilePane, TheShownFolderMovedAwayAndBackIsStillHeard) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath("shown"));
    const QString shown = tmp.filePath("shown");
    NFileBrowser pane;
    QTreeView view;
    ShowLocalFolder(pane, view, shown);
    ASSERT_EQ(rename(shown.toLocal8Bit(), tmp.filePath("away").toLocal8Bit()), 0);
    ASSERT_EQ(rename(tmp.filePath("away").toLocal8Bit(), shown.toLocal8Bit()), 0);
    pane.Watcher()->FlushEventStreamSync();
    ASSERT_NE(pane.Watcher()->LastEvent(), nullptr);
    // Moving the shown folder away and back flags a change of the watched root.
    EXPECT_TRUE(pane.Watcher()->LastEvent()->eventFlags & kSCEventRootChanged);
    Touch(shown + "/new");
    pane.Watcher()->FlushEventStreamSync();
    EXPECT_EQ(pane.Watcher()->LastEvent()->eventPath.toStdString(), shown.toStdString());
    EXPECT_TRUE(pane.Watcher()->LastEvent()->eventFlags & kSCEventItemCreated);
    // The created file's event comes from the shown folder through a single kernel watch.
    EXPECT_EQ(KernelWatches(), 1);
}

class PopupWindow : public WndController {
public:
    // Records each argument ShowPopup receives, in call order.
    void ShowPopup(bool show) override { shown.push_back(show); }
    std::vector<bool> shown;
};

class WindowDelegate : public NFileBrowserDelegate {
public:
    explicit WindowDelegate(WndController* window) : window(window) {}
    // Hands the pane the given window controller, so the pane's hint calls reach the recording
    // window.
    WndController* WC() const override { return window; }
    WndController* window;
};

TEST(FilePane, ADragShowsTheWindowsHintAfterASecondAndAShorterOneNever) {
    PopupWindow window;
    WindowDelegate delegate(&window);
    NFileBrowser pane;
    pane.SetDelegate(&delegate);
    pane.SetDragging(true);
    // A second start while dragging does not queue another delayed call: one is pending.
    pane.SetDragging(true);
    EXPECT_EQ(DelayedPerform::Pending(&pane), 1);
    EXPECT_TRUE(window.shown.empty());
    pane.SetDragging(false);
    pane.SetDragging(false);
    // Ending before the delayed call runs hides the hint once despite two calls and cancels the
    // pending call.
    EXPECT_EQ(window.shown, std::vector<bool>{false});
    EXPECT_EQ(DelayedPerform::Pending(&pane), 0);

    pane.SetDragging(true);
    // A drag left running shows the hint within the 3 s wait, after the earlier hide.
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return window.shown.size() == 2; }, std::chrono::milliseconds(3000)));
    EXPECT_EQ(window.shown, (std::vector<bool>{false, true}));
    EXPECT_TRUE(pane.DragInProgress());
}

TEST(FilePane, APaneThatGoesDuringADragTakesTheWindowsHintWithIt) {
    PopupWindow window;
    WindowDelegate delegate(&window);
    auto pane = std::make_unique<NFileBrowser>();
    pane->SetDelegate(&delegate);
    pane->SetDragging(true);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !window.shown.empty(); }, std::chrono::milliseconds(3000)));
    // The pane destroyed while dragging hides the hint it had shown.
    pane.reset();
    EXPECT_EQ(window.shown, (std::vector<bool>{true, false}));
}

class InfoWindow : public NGetInfoWindow {
public:
    // As a real window does: closing it takes it off its pane's list.
    void CloseGetInfo() override {
        ++closed;
        if (pane)
            pane->UnregisterForGetInfo(this);
    }
    NFileBrowser* pane = nullptr;
    int closed = 0;
};

TEST(FilePane, GetInfoWindowsAreKeptOnceAndAllClosedWhenThePaneGoes) {
    auto pane = std::make_unique<NFileBrowser>();
    InfoWindow a, b;
    a.pane = b.pane = pane.get();
    pane->RegisterForGetInfo(&a);
    // Registering the same window twice keeps it once; the list keeps registration order.
    pane->RegisterForGetInfo(&a);
    pane->RegisterForGetInfo(&b);
    EXPECT_EQ(pane->GetInfoWindows(), (std::vector<NGetInfoWindow*>{&a, &b}));
    pane->iInfoPerm = &b;
    // Unregistering a window that is not iInfoPerm leaves iInfoPerm alone; unregistering the
    // window it points at clears it.
    pane->UnregisterForGetInfo(&a);
    EXPECT_EQ(pane->iInfoPerm, &b);
    pane->UnregisterForGetInfo(&b);
    EXPECT_EQ(pane->iInfoPerm, nullptr);
    EXPECT_TRUE(pane->GetInfoWindows().empty());

    pane->RegisterForGetInfo(&a);
    pane->RegisterForGetInfo(&b);
    // Each registered window is closed exactly once and the list ends empty, though each close
    // also unregisters itself during the walk.
    pane->CloseGetInfoWindows();
    EXPECT_EQ(a.closed, 1);
    EXPECT_EQ(b.closed, 1);
    EXPECT_TRUE(pane->GetInfoWindows().empty());

    pane->RegisterForGetInfo(&a);
    // Destroying the pane closes the window still registered, a for the second time, and not b,
    // which was no longer registered.
    pane.reset();
    EXPECT_EQ(a.closed, 2);
    EXPECT_EQ(b.closed, 1);
}

// A window that, closing, takes other windows of the pane down with it (as a window of several items
// closes the ones it opened); each one going takes itself off the pane's list.
class OwningInfoWindow : public InfoWindow {
public:
    ~OwningInfoWindow() override {
        if (pane)
            pane->UnregisterForGetInfo(this);
    }
    void CloseGetInfo() override {
        InfoWindow::CloseGetInfo();
        // Clearing owned destroys those windows, whose destructors unregister them, so the pane's
        // list shrinks while it is being closed.
        owned.clear();
    }
    std::vector<std::unique_ptr<OwningInfoWindow>> owned;
};

TEST(FilePane, ClosingTheGetInfoWindowsSurvivesAWindowThatTakesOthersWithIt) {
    NFileBrowser pane;
    OwningInfoWindow first;
    first.pane = &pane;
    pane.RegisterForGetInfo(&first);
    for (int i = 0; i < 2; ++i) {
        first.owned.push_back(std::make_unique<OwningInfoWindow>());
        first.owned.back()->pane = &pane;
        pane.RegisterForGetInfo(first.owned.back().get());
    }
    // The first window is closed once and all three are gone from the list.
    pane.CloseGetInfoWindows();
    EXPECT_EQ(first.closed, 1);
    EXPECT_TRUE(pane.GetInfoWindows().empty());
}

TEST(FilePane, AGetInfoWindowGoneBeforeOrAfterItsPaneIsNeverReachedAgain) {
    auto pane = std::make_unique<NFileBrowser>();
    auto early = std::make_unique<InfoWindow>(), late = std::make_unique<InfoWindow>();
    InfoWindow stays;
    // None of these windows has its pane pointer set, so their CloseGetInfo never unregisters
    // them.
    for (InfoWindow* window : {early.get(), late.get(), &stays})
        pane->RegisterForGetInfo(window);
    // Destroying a window takes it off the pane's list by itself, leaving late and stays in order.
    early.reset();
    EXPECT_EQ(pane->GetInfoWindows(), (std::vector<NGetInfoWindow*>{late.get(), &stays}));
    pane.reset();
    EXPECT_EQ(stays.closed, 1);
    // late is destroyed after its pane and must not reach the pane that is already gone.
    late.reset();
}

TEST(FilePane, AFolderWhoseNameIsNoUtf8IsListedByItsBytesAndNoOperationGetsItsLookAlike) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string root = tmp.path().toStdString();
    // The second name is what the first becomes once turned into text and back.
    const std::string raw = "caf\xe9", twin = "caf\xef\xbf\xbd";
    // Each folder holds a different file, so which child list is loaded shows which folder was
    // opened.
    for (const auto& [folder, file] : {std::pair{raw, "inner.txt"}, std::pair{twin, "decoy.txt"}}) {
        ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0);
        close(open((root + "/" + folder + "/" + file).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    NFileBrowser pane;
    QTreeView view;
    ShowLocalFolder(pane, view, tmp.path());
    const auto rows = pane.VisibleRows();
    ASSERT_EQ(rows.size(), 2u);
    // Finds the row whose name bytes equal the first name; the order of the two rows is not
    // assumed.
    const int rawAt = rows[0]->ItemID()->spec->name == raw ? 0 : 1;
    const QModelIndex rawIndex = view.model()->index(rawAt, 0, {});

    view.expand(rawIndex);
    const auto* children = rows[static_cast<size_t>(rawAt)]->LoadedChildren();
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->size(), 1u);
    // Expanding the row loads the first folder's own file, not the other folder's, though that
    // folder is not added to the watched folders.
    EXPECT_EQ(children->front()->iName, "inner.txt");
    EXPECT_EQ(pane.Watcher()->WatchedFolders(), QStringList{tmp.path()});

    view.setCurrentIndex(rawIndex);
    // With the first folder selected, no file path is given, and the one open-with entry is
    // refused.
    EXPECT_EQ(pane.GetSelectedFile(), "");
    QMenu menu;
    pane.FillOpenWithMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_FALSE(pane.OpenWithApplication(menu.actions()[0]));
    view.setCurrentIndex(view.model()->index(1 - rawAt, 0, {}));
    // The second folder, whose name is valid text, yields its full path.
    EXPECT_EQ(pane.GetSelectedFile().toStdString(), root + "/" + twin);

    // Text paths cannot name the first folder: it goes by its bytes, the rest with the temporary folder.
    unlink((root + "/" + raw + "/inner.txt").c_str());
    // Only the first folder is removed by its bytes here; QTemporaryDir removes the rest.
    rmdir((root + "/" + raw).c_str());
}

} // namespace
