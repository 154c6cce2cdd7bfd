// A remote folder's listing shown while it arrives: the rows of the entries already received show (sorted,
// the selection kept) before the listing ends, and its end leaves exactly the rows a listing shown whole
// leaves: every entry once when it all came, what came when it was cut off, nothing of an older listing.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/WaitUntil.h"

#include <QEventLoop>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Holds the server's thread until the test lets it go on (or a long while passed, so a failed test ends).
class Gate {
public:
    ~Gate() { Open(); }
    void Wait() {
        std::unique_lock lock(mutex);
        opened.wait_for(lock, 30s, [this] { return open; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// Listing lines and their names, "<prefix>00000.dat" on.
std::string Lines(const char* prefix, int from, int to) {
    std::string lines;
    for (int i = from; i < to; ++i)
        lines += "-rw-r--r-- 1 u g " + std::to_string(i % 977) + " Jan 1 2020 " + prefix +
                 QString::asprintf("%05d", i).toStdString() + ".dat\r\n";
    return lines;
}

std::vector<std::string> Names(const char* prefix, int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i < to; ++i)
        names.push_back(prefix + QString::asprintf("%05d", i).toStdString() + ".dat");
    return names;
}

// A folder on the server with that many empty files, "e00000.dat" on.
bool MakeFolderOfEmptyFiles(const testenv::PureFtpdServer& server, const char* folder, int count) {
    if (!server.MakeFolder(folder))
        return false;
    for (const std::string& name : Names("e", 0, count)) {
        const int fd = open((server.Root() + "/" + folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            return false;
        close(fd);
    }
    return true;
}

// The server started, listing up to `count` entries, with a folder "big" of that many empty files.
::testing::AssertionResult ServeBigFolder(testenv::PureFtpdServer& server, int count) {
    server.SetListingLimit(count + 10);
    if (!server.Start())
        return ::testing::AssertionFailure() << server.Error();
    if (!MakeFolderOfEmptyFiles(server, "big", count))
        return ::testing::AssertionFailure() << "no folder \"big\" of " << count << " files";
    return ::testing::AssertionSuccess();
}

// The pane's top rows in the order shown.
std::vector<std::string> ShownOrder(const NFileBrowser& pane) {
    std::vector<std::string> names;
    for (const auto& row : pane.iNodes)
        names.push_back(row->iName.toStdString());
    return names;
}

// The scripted server's login into "/start".
testenv::ScriptedFtpServer& ScriptLogin(testenv::ScriptedFtpServer& s) {
    s.SetStepLimitMs(30000);
    return s.Reply("220 Scripted").ExpectLogin().Expect("FEAT", "211-Features:\n MDTM\n211 End");
}

constexpr int kHeld = 3000; // entries sent before the server holds the listing
constexpr int kRest = 3000; // entries after it

// The login and a listing that waits at the gate after its first entries (`held`, the first kHeld names
// unless given); then the rest (the next kRest names unless given), or the transfer is cut off.
void ScriptHeldListing(testenv::ScriptedFtpServer& s, Gate& gate, bool cut,
                       const std::string& held = Lines("n", 0, kHeld),
                       const std::string& rest = Lines("n", kHeld, kHeld + kRest)) {
    ScriptLogin(s)
        .ExpectPasv()
        .Expect("LIST*", "150 Here")
        .SendDataHeld(
            held, [&gate] { gate.Wait(); }, cut ? "" : rest, cut)
        .Reply(cut ? "426 Transfer aborted" : "226 Done");
}

struct LiveRemotePane {
    LiveRemotePane() {
        t.document.stepwise = false;
        t.document.recordOnly = false;
        pane.SetupBrowser(&view, nullptr, &t.document, true);
        pane.SortByColumnId(1, false);
        view.resize(600, 400);
        view.show();
    }
    // The rows of a listing that still runs.
    bool Shows(int rows) {
        return testenv::WaitUntil([&] { return static_cast<int>(pane.iNodes.size()) == rows; }, 30s);
    }
    bool Settled(int rows) {
        return testenv::WaitUntil(
            [&] {
                return pane.iAsyncCommand == kCmdIdle && !pane.FolderFillRunning() &&
                       static_cast<int>(pane.iNodes.size()) == rows;
            },
            30s);
    }
    template <typename Server> void Connect(const Server& server, const char* folder = "/start") {
        CServerInfo record;
        RecordForServer(record, server, folder);
        t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    }
    // The name of the row drawn at the top of the view.
    QString TopShown() const { return view.model()->data(view.indexAt(QPoint(0, 0))).toString(); }
    QTreeView view;
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
};

TEST(RemoteListingInParts, RowsShowWhileTheListingIsHeldMidWayAndItsEndLeavesExactlyTheListingsRows) {
    struct Ending {
        const char* label;
        bool cut;                       // the data connection is reset instead of sending the rest
        std::vector<std::string> after; // the rows once the listing has ended
        bool ok;                        // the listing command succeeded
        bool downwards = false;         // the user sorts the rows downwards before the rest comes
    };
    std::vector<std::string> all = Names("n", 0, kHeld + kRest);
    const Ending endings[] = {
        {"the rest arrives", false, all, true},
        // As a listing shown whole: the entries that came, with the listing's error.
        {"the transfer is cut off", true, Names("n", 0, kHeld), false},
        // The rest goes in the order the user chose, not the one the listing started in.
        {"the rest arrives after a sort change", false, {all.rbegin(), all.rend()}, true, true},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.label);
        Gate gate;
        testenv::ScriptedFtpServer s;
        ScriptHeldListing(s, gate, ending.cut);
        if (ending.cut) // the client gives up the cut transfer
            s.Expect("\xFF\xF4\xFF\xF2"
                     "ABOR");
        else if (!ending.downwards) // a new listing replaces the rows of the last one's parts
            s.ExpectPasv().Expect("LIST*", "150 Here").SendData(Lines("m", 0, 50)).Reply("226 Done");
        ASSERT_TRUE(s.Start());
        LiveRemotePane live;
        NFileBrowser& pane = live.pane;
        live.Connect(s);

        // The server holds the listing: what came shows, in order, while the listing still runs (its fill
        // waits for the rest).
        ASSERT_TRUE(live.Shows(kHeld)) << pane.iNodes.size() << " rows";
        EXPECT_EQ(pane.iAsyncCommand, kCmdListFolder);
        EXPECT_EQ(ShownOrder(pane), Names("n", 0, kHeld));
        // The user picks a row and scrolls before the rest is in.
        pane.SelectRowIndex(1200, false);
        ASSERT_NE(pane.SelectedRow(), nullptr);
        const QString selected = pane.SelectedRow()->iName;
        if (ending.downwards)
            pane.SortByColumnId(1, true);
        live.view.verticalScrollBar()->setValue(live.view.verticalScrollBar()->maximum() / 2);
        const QString top = live.TopShown();

        gate.Open();
        ASSERT_TRUE(live.Settled(static_cast<int>(ending.after.size()))) << pane.iNodes.size() << " rows";
        EXPECT_EQ(ShownOrder(pane), ending.after);
        EXPECT_EQ(pane.iLastKindOk, ending.ok);
        ASSERT_NE(pane.SelectedRow(), nullptr);
        EXPECT_EQ(pane.SelectedRow()->iName, selected);
        EXPECT_EQ(live.TopShown(), top);
        if (!ending.cut && !ending.downwards) {
            ASSERT_TRUE(live.t.document.BeginAsyncCommand(kCmdListFolder, nullptr, &pane));
            ASSERT_TRUE(live.Settled(50)) << pane.iNodes.size() << " rows";
            EXPECT_EQ(ShownOrder(pane), Names("m", 0, 50));
        }
        EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
        if (pane.iFtp)
            pane.iFtp->Disconnect();
    }
}

// Sorted by any column, either way, while the listing is held mid-way: the rest joins in that order, every
// entry once, as the pane sorts its rows itself.
TEST(RemoteListingInParts, TheRestJoinsInTheOrderOfEveryColumnChosenMidWay) {
    for (int column = 1; column <= 7; ++column) {
        for (bool downwards : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "column " << column << (downwards ? " down" : " up"));
            Gate gate;
            testenv::ScriptedFtpServer s;
            ScriptHeldListing(s, gate, false);
            ASSERT_TRUE(s.Start());
            LiveRemotePane live;
            NFileBrowser& pane = live.pane;
            live.Connect(s);
            ASSERT_TRUE(live.Shows(kHeld)) << pane.iNodes.size() << " rows";
            pane.SortByColumnId(column, downwards);
            gate.Open();
            ASSERT_TRUE(live.Settled(kHeld + kRest)) << pane.iNodes.size() << " rows";
            std::vector<std::string> names = ShownOrder(pane);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, Names("n", 0, kHeld + kRest));
            size_t misplaced = 0;
            for (size_t i = 1; i < pane.iNodes.size(); ++i)
                misplaced += pane.CompareBrowserRows(pane.iNodes[i - 1].get(), pane.iNodes[i].get()) > 0;
            EXPECT_EQ(misplaced, 0u);
            EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
            if (pane.iFtp)
                pane.iFtp->Disconnect();
        }
    }
}

// Sorted by date, either way, before a long listing comes in parts, every entry of the same date: the order
// leaves equal rows where they came, so the pane shows them in the listing's order, however the threads that
// make the rows of its many parts happen to finish.
TEST(RemoteListingInParts, RowsOfOneDateKeepTheListingsOrderAcrossItsParts) {
    constexpr int kLong = 40000;
    for (bool downwards : {false, true}) {
        SCOPED_TRACE(downwards ? "down" : "up");
        Gate gate;
        testenv::ScriptedFtpServer s;
        ScriptHeldListing(s, gate, false, Lines("n", 0, kHeld), Lines("n", kHeld, kLong));
        ASSERT_TRUE(s.Start());
        LiveRemotePane live;
        NFileBrowser& pane = live.pane;
        pane.SortByColumnId(3, downwards);
        live.Connect(s);
        ASSERT_TRUE(live.Shows(kHeld)) << pane.iNodes.size() << " rows";
        gate.Open();
        ASSERT_TRUE(live.Settled(kLong)) << pane.iNodes.size() << " rows";
        const std::vector<std::string> shown = ShownOrder(pane);
        const std::vector<std::string> listed = Names("n", 0, kLong);
        const auto differs = std::mismatch(shown.begin(), shown.end(), listed.begin(), listed.end());
        EXPECT_TRUE(differs.first == shown.end()) << "row " << (differs.first - shown.begin()) << " is "
                                                  << *differs.first << ", listed there " << *differs.second;
        EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
        if (pane.iFtp)
            pane.iFtp->Disconnect();
    }
}

// Listing lines in the order of no column: their names numbered out of turn, sizes, days and kinds repeating,
// every seventh a folder; then a tie for each of `ties` other lines, named "<tie>000.dat" on.
std::string ScrambledLines(const char* prefix, int from, int to, const char* tie, int ties) {
    static const char* const kinds[] = {"dat", "txt", "png", "tar.gz"};
    std::string lines;
    for (int i = from; i < to; ++i) {
        const int n = (i * 7919) % (kHeld + kRest);
        lines += std::string(n % 7 == 0 ? "drwxr-xr-x" : "-rw-r--r--") + " 1 u g " + std::to_string(n % 13) +
                 " Jan " + std::to_string(1 + n % 5) + " 2020 " + prefix +
                 QString::asprintf("%05d.", n).toStdString() + kinds[n % 4] + "\r\n";
    }
    for (int i = 0; i < ties; ++i)
        lines += "-rw-r--r-- 1 u g 5 Jan 2 2020 " + std::string(tie) +
                 QString::asprintf("%03d.dat", i).toStdString() + "\r\n";
    return lines;
}

// The pane sorted by each column, either way, before a listing in no order of it comes, held mid-way: the
// rows end in the pane's order, each once, and among rows the order holds equal those shown before the rest
// came stay first.
TEST(RemoteListingInParts, RowsArrivingOutOfTheOrderMergeInItWithTheRowsShownFirstAmongEqualOnes) {
    constexpr int kTies = 100;
    for (int column = 1; column <= 7; ++column) {
        for (bool downwards : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "column " << column << (downwards ? " down" : " up"));
            Gate gate;
            testenv::ScriptedFtpServer s;
            ScriptHeldListing(s, gate, false, ScrambledLines("n", 0, kHeld, "tie", kTies),
                              ScrambledLines("N", kHeld, kHeld + kRest, "TIE", kTies));
            ASSERT_TRUE(s.Start());
            LiveRemotePane live;
            NFileBrowser& pane = live.pane;
            pane.SortByColumnId(column, downwards);
            live.Connect(s);
            ASSERT_TRUE(live.Shows(kHeld + kTies)) << pane.iNodes.size() << " rows";
            const std::vector<std::string> early = ShownOrder(pane);
            gate.Open();
            constexpr int kAll = kHeld + kRest + 2 * kTies;
            ASSERT_TRUE(live.Settled(kAll)) << pane.iNodes.size() << " rows";

            std::vector<std::string> names = ShownOrder(pane);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a row twice";
            EXPECT_EQ(names.size(), static_cast<size_t>(kAll));
            const std::set<std::string> shownEarly(early.begin(), early.end());
            size_t misplaced = 0, lateFirst = 0;
            for (size_t i = 1; i < pane.iNodes.size(); ++i) {
                const int order = pane.CompareBrowserRows(pane.iNodes[i - 1].get(), pane.iNodes[i].get());
                misplaced += order > 0;
                lateFirst += order == 0 && !shownEarly.count(pane.iNodes[i - 1]->iName.toStdString()) &&
                             shownEarly.count(pane.iNodes[i]->iName.toStdString());
            }
            EXPECT_EQ(misplaced, 0u);
            EXPECT_EQ(lateFirst, 0u);
            // The rows shown early keep their order among themselves.
            std::vector<std::string> earlyNow;
            for (const auto& row : pane.iNodes)
                if (shownEarly.count(row->iName.toStdString()))
                    earlyNow.push_back(row->iName.toStdString());
            EXPECT_EQ(earlyNow, early);
            EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
            if (pane.iFtp)
                pane.iFtp->Disconnect();
        }
    }
}

// A link part-way through a listing: its name and kind are settled only at the listing's end, so the rows
// before it show while the listing is held and everything from it on joins them at the end, the link by
// its own name.
TEST(RemoteListingInParts, ALinkPartWayHoldsBackTheRowsFromItOnUntilTheEnd) {
    constexpr int kBeforeLink = 1500;
    Gate gate;
    testenv::ScriptedFtpServer s;
    ScriptHeldListing(s, gate, false,
                      Lines("n", 0, kBeforeLink) + "lrwxrwxrwx 1 u g 8 Jan 1 2020 www -> /srv/www\r\n" +
                          Lines("n", kBeforeLink, kHeld));
    ASSERT_TRUE(s.Start());
    LiveRemotePane live;
    NFileBrowser& pane = live.pane;
    live.Connect(s);
    ASSERT_TRUE(live.Shows(kBeforeLink)) << pane.iNodes.size() << " rows";
    EXPECT_EQ(ShownOrder(pane), Names("n", 0, kBeforeLink));
    gate.Open();
    ASSERT_TRUE(live.Settled(kHeld + kRest + 1)) << pane.iNodes.size() << " rows";
    std::vector<std::string> expected = Names("n", 0, kHeld + kRest);
    expected.emplace_back("www");
    EXPECT_EQ(ShownOrder(pane), expected);
    EXPECT_EQ(pane.iListing.GetCount(), kHeld + kRest + 2);
    const FileInfoClass* link = pane.iListing.FindByName("www");
    ASSERT_NE(link, nullptr);
    EXPECT_NE(link->attrib & kAttribAlias, 0u);
    EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
    if (pane.iFtp)
        pane.iFtp->Disconnect();
}

// The user disconnects while the listing is held mid-way: the pane shows its local folder, and nothing of
// the listing's fill stays behind waiting for a rest that will never come.
TEST(RemoteListingInParts, ADisconnectMidWayLeavesNoFillWaiting) {
    // The last entry before the hold a file, or a link: the parts stopped there.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "after a link" : "after a file");
        Gate gate;
        testenv::ScriptedFtpServer s;
        ScriptHeldListing(s, gate, false,
                          link ? Lines("n", 0, kHeld - 1) + "lrwxrwxrwx 1 u g 8 Jan 1 2020 www -> /srv/www\r\n"
                               : Lines("n", 0, kHeld));
        ASSERT_TRUE(s.Start());
        LiveRemotePane live;
        NFileBrowser& pane = live.pane;
        live.Connect(s);
        const int shown = link ? kHeld - 1 : kHeld;
        ASSERT_TRUE(live.Shows(shown)) << pane.iNodes.size() << " rows";
        live.t.document.Stop(false, &pane, true);
        gate.Open();
        EXPECT_TRUE(testenv::WaitUntil(
            [&] {
                return pane.iAsyncCommand == kCmdIdle && pane.Type() == kPaneLocal && !pane.FolderFillRunning();
            },
            15s))
            << "command " << pane.iAsyncCommand << ", fill " << pane.FolderFillRunning();
    }
}

// A folder entered fresh, sorted downwards, whose listing arrives in parts: the row to select ("..") is no
// row, so the first row stands in for it, and it stays the first shown as the rest is sorted in above it.
TEST(RemoteListingInParts, AFreshFolderFilledInPartsKeepsItsTopRowSelectedAndShown) {
    Gate gate;
    testenv::ScriptedFtpServer s;
    ScriptHeldListing(s, gate, false);
    ASSERT_TRUE(s.Start());
    LiveRemotePane live;
    NFileBrowser& pane = live.pane;
    pane.SortByColumnId(1, true);
    live.Connect(s);

    ASSERT_TRUE(live.Shows(kHeld)) << pane.iNodes.size() << " rows";
    const QString heldTop = QString::fromStdString(Names("n", kHeld - 1, kHeld).front());
    EXPECT_EQ(live.TopShown(), heldTop);
    ASSERT_NE(pane.SelectedRow(), nullptr);
    EXPECT_EQ(pane.SelectedRow()->iName, heldTop);

    gate.Open();
    ASSERT_TRUE(live.Settled(kHeld + kRest)) << pane.iNodes.size() << " rows";
    const QString top = QString::fromStdString(Names("n", kHeld + kRest - 1, kHeld + kRest).front());
    EXPECT_EQ(live.view.verticalScrollBar()->value(), 0);
    EXPECT_EQ(live.TopShown(), top);
    EXPECT_EQ(pane.SelectedRowIndexes(), std::vector<int>{0});
    ASSERT_NE(pane.SelectedRow(), nullptr);
    EXPECT_EQ(pane.SelectedRow()->iName, top);
    EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
    if (pane.iFtp)
        pane.iFtp->Disconnect();
}

// A folder gone back to, its listing in parts: the row of the folder left comes late. It is selected then
// unless the user picked another row meanwhile.
TEST(RemoteListingInParts, TheRowToSelectComingLateLeavesTheUsersOwnChoice) {
    struct Case {
        const char* label;
        int picked; // the row the user picks while the rest is held, or -1
        std::string selected;
        bool up = false; // the folder is reached by going up, not listed again
    };
    const std::string late = Names("n", kHeld + kRest / 2, kHeld + kRest / 2 + 1).front();
    const Case cases[] = {
        {"the user picks nothing", -1, late},
        {"the user picks a row", 1200, Names("n", 1200, 1201).front()},
        {"gone up, the user picks nothing", -1, late, true},
        {"gone up, the user picks a row", 1200, Names("n", 1200, 1201).front(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Gate gate;
        testenv::ScriptedFtpServer s;
        ScriptLogin(s)
            .ExpectPasv()
            .Expect("LIST*", "150 Here")
            .SendData(Lines("m", 0, 50))
            .Reply("226 Done");
        if (c.up)
            s.Expect("CDUP", "250 Up").Expect("PWD", "257 \"/\"");
        s.ExpectPasv()
            .Expect("LIST*", "150 Here")
            .SendDataHeld(Lines("n", 0, kHeld), [&gate] { gate.Wait(); }, Lines("n", kHeld, kHeld + kRest), false)
            .Reply("226 Done");
        ASSERT_TRUE(s.Start());
        LiveRemotePane live;
        NFileBrowser& pane = live.pane;
        live.Connect(s);
        ASSERT_TRUE(live.Settled(50)) << pane.iNodes.size() << " rows";

        if (c.up)
            ASSERT_TRUE(live.t.document.GoRemoteFolderUp(&pane));
        else
            ASSERT_TRUE(live.t.document.BeginAsyncCommand(kCmdListFolder, nullptr, &pane));
        // The window's path menu names the folder left; this pane has none.
        pane.SetSelectRemoteOn(QString::fromStdString(late));
        ASSERT_TRUE(live.Shows(kHeld)) << pane.iNodes.size() << " rows";
        if (c.picked >= 0) {
            // As a click does: the pick replaces the row standing in for the late one.
            pane.SelectRowIndex(c.picked, false);
            ASSERT_NE(pane.SelectedRow(), nullptr);
        }

        gate.Open();
        ASSERT_TRUE(live.Settled(kHeld + kRest)) << pane.iNodes.size() << " rows";
        ASSERT_NE(pane.SelectedRow(), nullptr);
        EXPECT_EQ(pane.SelectedRow()->iName.toStdString(), c.selected);
        EXPECT_EQ(pane.SelectedRowIndexes().size(), 1u);
        EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
        if (pane.iFtp)
            pane.iFtp->Disconnect();
    }
}

// The pane's listing: ".." first, then every name given once (in any order); ".." dated March 3rd of
// `folderYear`, unless that is 0.
void ExpectParentThenEveryEntryOnce(NFileBrowser& pane, const std::vector<std::string>& sorted, int folderYear) {
    std::vector<std::string> listed;
    FileInfoClass* entry = nullptr;
    for (int position = 0; pane.iListing.GetNext(&entry, &position);)
        listed.emplace_back(entry->name.Text());
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), "..");
    std::vector<std::string> names(listed.begin() + 1, listed.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, sorted);
    if (folderYear == 0)
        return;
    FileInfoClass folderDate;
    const int parts[6] = {folderYear, 3, 3, 0, 0, 0};
    folderDate.SetTimeFromParts(parts);
    int position = 0;
    ASSERT_TRUE(pane.iListing.GetNext(&entry, &position));
    EXPECT_EQ(std::memcmp(&entry->time, &folderDate.time, sizeof folderDate.time), 0);
}

// The folder's own date comes with its listing's ".." line, before the entries; its parts are shown first
// and its end only joins them: the pane's ".." carries that date, once, ahead of every entry given once.
TEST(RemoteListingInParts, TheParentEntryOfAFolderListedInPartsCarriesTheFolderDate) {
    Gate gate;
    testenv::ScriptedFtpServer s;
    ScriptHeldListing(s, gate, false, "drwxr-xr-x 9 u g 4096 Mar 3 2011 ..\r\n" + Lines("n", 0, kHeld));
    ASSERT_TRUE(s.Start());
    LiveRemotePane live;
    NFileBrowser& pane = live.pane;
    live.Connect(s);
    ASSERT_TRUE(live.Shows(kHeld)) << pane.iNodes.size() << " rows";
    gate.Open();
    ASSERT_TRUE(live.Settled(kHeld + kRest)) << pane.iNodes.size() << " rows";

    ExpectParentThenEveryEntryOnce(pane, Names("n", 0, kHeld + kRest), 2011);
    EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
    if (pane.iFtp)
        pane.iFtp->Disconnect();
}

// A real server's large listing: the first rows show before the listing has ended (the server is then
// held where it is), and the end leaves every entry once.
TEST(RemoteListingInParts, AFolderOnPureFtpdShowsRowsBeforeItsListingEnds) {
    constexpr int kEntries = 20000;
    testenv::PureFtpdServer server;
    ASSERT_TRUE(ServeBigFolder(server, kEntries));
    LiveRemotePane live;
    NFileBrowser& pane = live.pane;

    size_t early = 0;
    QString selected;
    std::vector<pid_t> held;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!held.empty() || pane.iAsyncCommand != kCmdListFolder || pane.iNodes.empty())
            return;
        early = pane.iNodes.size();
        pane.SelectRowIndex(static_cast<int>(early / 2), false);
        selected = pane.SelectedRow() != nullptr ? pane.SelectedRow()->iName : QString();
        held = server.Sessions();
        for (pid_t session : held)
            kill(session, SIGSTOP);
    });
    watch.start(1);
    live.Connect(server, "/big");
    const bool seen = testenv::WaitUntil(
        [&] { return !held.empty() || (pane.iAsyncCommand == kCmdIdle && pane.iNodes.size() > 0); }, 60s);
    watch.stop();
    EXPECT_TRUE(seen);
    if (held.empty()) {
        // pure-ftpd writes the whole listing at once; a client thread kept off the processor meanwhile reads
        // it in one go, with no pause to hand a part over in. The held listing above shows the parts for
        // certain.
        if (pane.iFtp)
            pane.iFtp->Disconnect();
        GTEST_SKIP() << "the listing arrived in one piece on this busy machine";
    }
    EXPECT_GT(early, 0u);
    EXPECT_LT(early, static_cast<size_t>(kEntries));
    for (pid_t session : held)
        kill(session, SIGCONT);
    ASSERT_TRUE(live.Settled(kEntries)) << pane.iNodes.size() << " rows";
    EXPECT_EQ(ShownOrder(pane), Names("e", 0, kEntries));
    // The rows that came first stayed: the row the user picked then is still picked.
    ASSERT_NE(pane.SelectedRow(), nullptr);
    EXPECT_EQ(pane.SelectedRow()->iName, selected);
    if (pane.iFtp)
        pane.iFtp->Disconnect();
}

// Links among a large folder's files on a real server: the end leaves every file once and each link by its
// own name, resolved, whether or not parts were shown before it.
TEST(RemoteListingInParts, LinksInAFolderOnPureFtpdEndResolvedWithEveryEntryOnce) {
    constexpr int kEntries = 6000;
    testenv::PureFtpdServer server;
    ASSERT_TRUE(ServeBigFolder(server, kEntries));
    const std::vector<std::string> links = {"link-a", "link-m", "link-z"};
    for (const std::string& link : links)
        ASSERT_EQ(symlink("e00001.dat", (server.Root() + "/big/" + link).c_str()), 0);
    LiveRemotePane live;
    NFileBrowser& pane = live.pane;
    live.Connect(server, "/big");
    ASSERT_TRUE(live.Settled(kEntries + static_cast<int>(links.size()))) << pane.iNodes.size() << " rows";
    std::vector<std::string> expected = Names("e", 0, kEntries);
    expected.insert(expected.end(), links.begin(), links.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ShownOrder(pane), expected);
    EXPECT_EQ(pane.iListing.GetCount(), static_cast<int>(expected.size()) + 1);
    for (const std::string& name : links) {
        const FileInfoClass* link = pane.iListing.FindByName(name.c_str());
        ASSERT_NE(link, nullptr) << name;
        EXPECT_NE(link->attrib & kAttribAlias, 0u);
    }
    if (pane.iFtp)
        pane.iFtp->Disconnect();
}

// Back up from a subfolder of a large folder on a real server: its cached listing shows at once and the user
// picks a row in it; the real listing that replaces it, in parts or whole, leaves that row picked.
TEST(RemoteListingInParts, GoingUpOnPureFtpdKeepsTheRowPickedInTheCachedListing) {
    struct Case {
        const char* label;
        int entries;
    };
    const Case cases[] = {
        {"a large folder", 20000},
        {"a small folder", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testenv::PureFtpdServer server;
        ASSERT_TRUE(ServeBigFolder(server, c.entries));
        ASSERT_TRUE(server.MakeFolder("big/sub"));
        LiveRemotePane live;
        NFileBrowser& pane = live.pane;
        live.Connect(server, "/big");
        ASSERT_TRUE(live.Settled(c.entries + 1)) << pane.iNodes.size() << " rows";
        const XString sub("sub");
        ASSERT_TRUE(live.t.document.BeginAsyncCommand(kCmdChangeDir, &sub, &pane));
        ASSERT_TRUE(live.Settled(0));

        ASSERT_TRUE(live.t.document.GoRemoteFolderUp(&pane));
        ASSERT_TRUE(pane.iListOfflineOptimize) << "no cached listing shown";
        // The window's path menu names the folder left; this pane has none.
        pane.SetSelectRemoteOn(QStringLiteral("sub"));
        ASSERT_GT(pane.iNodes.size(), 60u);
        pane.SelectRowIndex(50, false);
        ASSERT_NE(pane.SelectedRow(), nullptr);
        const std::string picked = pane.SelectedRow()->iName.toStdString();

        ASSERT_TRUE(live.Settled(c.entries + 1)) << pane.iNodes.size() << " rows";
        ASSERT_NE(pane.SelectedRow(), nullptr);
        EXPECT_EQ(pane.SelectedRow()->iName.toStdString(), picked);
        EXPECT_EQ(pane.SelectedRowIndexes().size(), 1u);
        if (pane.iFtp)
            pane.iFtp->Disconnect();
    }
}

// Links of a large folder on a real server, one to a folder and one to a file: both end resolved, the first a
// folder, in the live listing and again in the cached one shown on coming back up, every entry once.
TEST(RemoteListingInParts, LinksOfALargeFolderEndResolvedLiveAndInItsCachedListing) {
    constexpr int kEntries = 20000;
    testenv::PureFtpdServer server;
    ASSERT_TRUE(ServeBigFolder(server, kEntries));
    ASSERT_TRUE(server.MakeFolder("big/sub"));
    ASSERT_EQ(symlink("sub", (server.Root() + "/big/a-folder-link").c_str()), 0);
    ASSERT_EQ(symlink("e00001.dat", (server.Root() + "/big/z-file-link").c_str()), 0);
    NPrefs prefs;
    prefs.SetResolveLinks(true);
    LiveRemotePane live;
    NFileBrowser& pane = live.pane;
    const auto expectLinksResolved = [&pane] {
        const FileInfoClass* folder = pane.iListing.FindByName("a-folder-link");
        const FileInfoClass* file = pane.iListing.FindByName("z-file-link");
        ASSERT_NE(folder, nullptr);
        ASSERT_NE(file, nullptr);
        EXPECT_NE(folder->attrib & kAttribFolder, 0u);
        EXPECT_EQ(file->attrib & kAttribFolder, 0u);
        EXPECT_EQ((folder->attrib | file->attrib) & kAttribLinkUnresolved, 0u);
    };
    std::vector<std::string> expected = Names("e", 0, kEntries);
    expected.insert(expected.end(), {"a-folder-link", "sub", "z-file-link"});
    std::sort(expected.begin(), expected.end());

    live.Connect(server, "/big");
    ASSERT_TRUE(live.Settled(kEntries + 3)) << pane.iNodes.size() << " rows";
    ExpectParentThenEveryEntryOnce(pane, expected, 0);
    expectLinksResolved();

    const XString sub("sub");
    ASSERT_TRUE(live.t.document.BeginAsyncCommand(kCmdChangeDir, &sub, &pane));
    ASSERT_TRUE(live.Settled(0));
    ASSERT_TRUE(live.t.document.GoRemoteFolderUp(&pane));
    ASSERT_TRUE(pane.iListOfflineOptimize) << "no cached listing shown";
    {
        SCOPED_TRACE("the cached listing");
        ExpectParentThenEveryEntryOnce(pane, expected, 0);
        expectLinksResolved();
    }
    ASSERT_TRUE(live.Settled(kEntries + 3)) << pane.iNodes.size() << " rows";
    ExpectParentThenEveryEntryOnce(pane, expected, 0);
    expectLinksResolved();
    if (pane.iFtp)
        pane.iFtp->Disconnect();
}

// The pane closed, the server left, or the folder listed again the moment a large listing ends, while its
// own copy of the entries may still be going: nothing is read after it went, nothing is kept.
TEST(RemoteListingInParts, WhatIsDoneTheMomentALargeListingEndsFindsItsEntriesWhole) {
    constexpr int kEntries = 20000;
    enum class Then { Close, Disconnect, ListAgain };
    testenv::PureFtpdServer server;
    ASSERT_TRUE(ServeBigFolder(server, kEntries));
    for (const Then then : {Then::Close, Then::Disconnect, Then::ListAgain}) {
        SCOPED_TRACE(static_cast<int>(then));
        auto live = std::make_unique<LiveRemotePane>();
        live->t.document.recordNames = false;
        live->Connect(server, "/big");
        ASSERT_TRUE(testenv::WaitUntil([&] { return !live->t.document.listings.empty(); }, 30s));
        NFileBrowser& pane = live->pane;
        switch (then) {
        case Then::Close:
            live.reset();
            break;
        case Then::Disconnect:
            live->t.document.Stop(false, &pane, true);
            EXPECT_TRUE(testenv::WaitUntil(
                [&] { return pane.iAsyncCommand == kCmdIdle && pane.Type() == kPaneLocal; }, 15s));
            break;
        case Then::ListAgain:
            ASSERT_TRUE(live->Settled(kEntries));
            ASSERT_TRUE(live->t.document.BeginAsyncCommand(kCmdListFolder, nullptr, &pane));
            ASSERT_TRUE(live->Settled(kEntries)) << pane.iNodes.size() << " rows";
            EXPECT_EQ(ShownOrder(pane), Names("e", 0, kEntries));
            EXPECT_EQ(pane.iListing.GetCount(), kEntries + 1);
            if (pane.iFtp)
                pane.iFtp->Disconnect();
            break;
        }
    }
}

// Two panes list the same large folder of one server at once, then again right after: each ends with every
// entry once, its ".." first, whatever the other's threads do meanwhile.
TEST(RemoteListingInParts, TwoPanesListingOneServerAtOnceEachGetEveryEntryOnce) {
    constexpr int kEntries = 20000;
    testenv::PureFtpdServer server;
    ASSERT_TRUE(ServeBigFolder(server, kEntries));
    LiveRemotePane left, right;
    left.Connect(server, "/big");
    right.Connect(server, "/big");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "connected" : "listed again");
        if (round == 1) {
            ASSERT_TRUE(left.t.document.BeginAsyncCommand(kCmdListFolder, nullptr, &left.pane));
            ASSERT_TRUE(right.t.document.BeginAsyncCommand(kCmdListFolder, nullptr, &right.pane));
        }
        for (LiveRemotePane* live : {&left, &right}) {
            ASSERT_TRUE(live->Settled(kEntries)) << live->pane.iNodes.size() << " rows";
            EXPECT_EQ(ShownOrder(live->pane), Names("e", 0, kEntries));
            EXPECT_EQ(live->pane.iListing.GetCount(), kEntries + 1);
            FileInfoClass* entry = nullptr;
            int position = 0;
            ASSERT_TRUE(live->pane.iListing.GetNext(&entry, &position));
            EXPECT_STREQ(entry->name.Text(), "..");
        }
    }
    for (LiveRemotePane* live : {&left, &right})
        if (live->pane.iFtp)
            live->pane.iFtp->Disconnect();
}

} // namespace

namespace {

// DOS listing lines and their names, "<prefix>00000.dat" on.
std::string DosLines(const char* prefix, int from, int to) {
    std::string lines;
    for (int i = from; i < to; ++i)
        lines += "02-10-26  08:15AM  " + std::to_string(i % 977) + "  " + prefix +
                 QString::asprintf("%05d", i).toStdString() + ".dat\r\n";
    return lines;
}

// Long listings whose lines change part-way, held mid-way and then sent on: what came shows while the
// server holds the rest, and the end leaves every entry listed once, in order, ".." with the folder's date.
TEST(RemoteListingInParts, ListingsThatChangePartWayEndWithEveryEntryOnce) {
    struct Case {
        const char* label;
        std::string held;
        std::string rest;
        std::vector<std::string> heldNames;
        std::vector<std::string> names; // every row at the end, sorted
        int folderYear;                 // of the ".." line, 0: none
    };
    std::vector<std::string> unixThenDos = Names("n", 0, 3000);
    const std::vector<std::string> dos = Names("d", 0, 4000);
    unixThenDos.insert(unixThenDos.end(), dos.begin(), dos.end());
    std::sort(unixThenDos.begin(), unixThenDos.end());
    const Case cases[] = {
        {"DOS lines after a total line", Lines("n", 0, 3000) + "total 9\r\n" + DosLines("d", 0, 1500),
         DosLines("d", 1500, 4000), {}, unixThenDos, 0},
        {"a parent line and a refused name late",
         Lines("n", 0, 2500) + "-rw-r--r-- 1 u g 3 Jan 1 2020 a/b\r\n" + Lines("n", 2500, 4000),
         Lines("n", 4000, 9000) + "drwxr-xr-x 9 u g 4096 Mar 3 2011 ..\r\n" + Lines("n", 9000, 12000),
         Names("n", 0, 4000), Names("n", 0, 12000), 2011},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Gate gate;
        testenv::ScriptedFtpServer s;
        ScriptHeldListing(s, gate, false, c.held, c.rest);
        ASSERT_TRUE(s.Start());
        LiveRemotePane live;
        NFileBrowser& pane = live.pane;
        live.Connect(s);
        if (!c.heldNames.empty()) {
            ASSERT_TRUE(testenv::WaitUntil(
                [&] { return pane.iNodes.size() == c.heldNames.size(); }, 30s))
                << pane.iNodes.size() << " rows";
            EXPECT_EQ(ShownOrder(pane), c.heldNames);
        }
        gate.Open();
        ASSERT_TRUE(live.Settled(static_cast<int>(c.names.size()))) << pane.iNodes.size() << " rows";
        EXPECT_EQ(ShownOrder(pane), c.names);
        ExpectParentThenEveryEntryOnce(pane, c.names, c.folderYear);
        EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
        if (pane.iFtp)
            pane.iFtp->Disconnect();
    }
}

} // namespace

namespace {

// Links at awkward places of a long listing held mid-way: while it is held the pane shows exactly the entries
// before the first link, in order, each once (every entry that came when links are left out); the end leaves
// exactly the listing, links included, ".." with the folder's date.
TEST(RemoteListingInParts, LinksAnywhereShowOnlyTheEntriesBeforeTheFirstWhileHeldAndEveryEntryAtTheEnd) {
    struct Case {
        const char* label;
        std::vector<int> links; // lines of the listing (from 0) that are links, in order
        int held;               // lines sent before the server holds the rest
        bool showLinks = true;
        int dos = 0;      // DOS lines the listing starts with, then a "total" line: the format changes
        bool cut = false; // the transfer is cut off where the server held it
    };
    constexpr int kLines = 8000;
    const Case cases[] = {
        {"the first line", {0}, 3000},
        {"the last line parsed one by one", {999}, 3000},
        {"the first line given to the threads", {1000}, 3000},
        {"the second line given to the threads", {1001}, 3000},
        {"two links in one chunk", {2000, 2001, 2400}, 3000},
        {"links far apart", {2500, 6000}, 3000},
        {"the last line before the hold", {2999}, 3000},
        {"the first line after the hold", {3000}, 3000},
        {"a link after the hold only", {5000}, 3000},
        {"links left out", {0, 1000, 2500}, 3000, false},
        // The chunks after the format change are parsed again in their turn.
        {"a link right after a format change", {1600}, 3000, true, 1500},
        {"a link in a chunk parsed again in turn", {2300}, 3000, true, 1500},
        {"cut right after a link", {2999}, 3000, true, 0, true},
        {"cut right after the first line, a link", {0}, 1, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir prefsFolder;
        UserDefaults defaults(prefsFolder.filePath("prefs.plist"));
        NPrefs prefs(defaults);
        prefs.SetShowAlias(c.showLinks);
        std::vector<std::string> lines;
        std::vector<std::string> names, shownWhileHeld;
        for (int at = 0; at < c.dos; ++at) {
            lines.push_back(DosLines("d", at, at + 1));
            names.push_back(Names("d", at, at + 1).front());
            if (at < c.held)
                shownWhileHeld.push_back(names.back());
        }
        if (c.dos > 0)
            lines.emplace_back("total 9\r\n");
        int file = 0;
        for (int at = static_cast<int>(lines.size()); at < kLines; ++at) {
            const bool link = std::find(c.links.begin(), c.links.end(), at) != c.links.end();
            if (link) {
                const std::string name = "l" + QString::asprintf("%05d", at).toStdString();
                lines.push_back("lrwxrwxrwx 1 u g 8 Jan 1 2020 " + name + " -> /srv/" + name + "\r\n");
                if (c.showLinks)
                    names.push_back(name);
            } else {
                lines.push_back(Lines("n", file, file + 1));
                names.push_back(Names("n", file, file + 1).front());
                ++file;
            }
            const bool beforeLink = !c.showLinks || c.links.empty() || at < c.links.front();
            if (!link && at < c.held && beforeLink)
                shownWhileHeld.push_back(names.back());
            if (c.cut && at + 1 == c.held)
                break;
        }
        if (!c.cut)
            lines.insert(lines.begin() + 6500, "drwxr-xr-x 9 u g 4096 Mar 3 2011 ..\r\n");
        std::string held, rest;
        for (size_t i = 0; i < lines.size(); ++i)
            (static_cast<int>(i) < c.held ? held : rest) += lines[i];
        std::sort(names.begin(), names.end());
        Gate gate;
        testenv::ScriptedFtpServer s;
        ScriptLogin(s)
            .ExpectPasv()
            .Expect("LIST*", "150 Here")
            .SendDataHeld(held, [&gate] { gate.Wait(); }, rest, c.cut)
            .Reply(c.cut ? "426 Transfer aborted" : "226 Done");
        if (c.cut)
            s.Expect("\xFF\xF4\xFF\xF2"
                     "ABOR");
        ASSERT_TRUE(s.Start());
        LiveRemotePane live;
        NFileBrowser& pane = live.pane;
        live.Connect(s);
        if (!shownWhileHeld.empty()) {
            ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iNodes.size() == shownWhileHeld.size(); }, 30s))
                << pane.iNodes.size() << " rows";
            EXPECT_EQ(ShownOrder(pane), shownWhileHeld);
            EXPECT_EQ(pane.iAsyncCommand, kCmdListFolder);
        }
        gate.Open();
        ASSERT_TRUE(live.Settled(static_cast<int>(names.size()))) << pane.iNodes.size() << " rows";
        EXPECT_EQ(ShownOrder(pane), names);
        EXPECT_EQ(pane.iLastKindOk, !c.cut);
        EXPECT_EQ(pane.iListing.GetCount(), static_cast<int>(names.size()) + 1);
        // A cut listing's links are not resolved: they keep the text they were listed with.
        if (c.cut)
            continue;
        ExpectParentThenEveryEntryOnce(pane, names, 2011);
        for (int at : c.links) {
            const FileInfoClass* link =
                pane.iListing.FindByName(("l" + QString::asprintf("%05d", at).toStdString()).c_str());
            if (c.showLinks) {
                ASSERT_NE(link, nullptr) << at;
                EXPECT_NE(link->attrib & kAttribAlias, 0u);
            } else {
                EXPECT_EQ(link, nullptr) << at;
            }
        }
        EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
        if (pane.iFtp)
            pane.iFtp->Disconnect();
    }
}

// A listing whose first entry is a link: its first part would hold ".." alone and show an empty folder while
// the rest comes; the pane keeps the rows it shows until the listing is whole.
TEST(RemoteListingInParts, ALinkFirstInTheListingLeavesTheRowsShownUntilItsEnd) {
    Gate gate;
    std::atomic<bool> held = false;
    testenv::ScriptedFtpServer s;
    ScriptLogin(s).ExpectPasv().Expect("LIST*", "150 Here").SendData(Lines("m", 0, 50)).Reply("226 Done");
    s.ExpectPasv()
        .Expect("LIST*", "150 Here")
        .SendDataHeld(
            "lrwxrwxrwx 1 u g 8 Jan 1 2020 www -> /srv/www\r\n" + Lines("n", 0, kHeld),
            [&] {
                held = true;
                gate.Wait();
            },
            Lines("n", kHeld, kHeld + kRest), false)
        .Reply("226 Done");
    ASSERT_TRUE(s.Start());
    LiveRemotePane live;
    NFileBrowser& pane = live.pane;
    live.Connect(s);
    ASSERT_TRUE(live.Settled(50)) << pane.iNodes.size() << " rows";
    ASSERT_TRUE(live.t.document.BeginAsyncCommand(kCmdListFolder, nullptr, &pane));
    ASSERT_TRUE(testenv::WaitUntil([&] { return held.load(); }, 30s));
    // A part is handed within milliseconds of the server's pause: none may come.
    EXPECT_FALSE(testenv::WaitUntil([&] { return pane.iNodes.size() != 50; }, 1s)) << pane.iNodes.size() << " rows";
    EXPECT_EQ(ShownOrder(pane), Names("m", 0, 50));
    gate.Open();
    ASSERT_TRUE(live.Settled(kHeld + kRest + 1)) << pane.iNodes.size() << " rows";
    std::vector<std::string> expected = Names("n", 0, kHeld + kRest);
    expected.insert(expected.begin(), "www");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ShownOrder(pane), expected);
    EXPECT_TRUE(s.Errors().empty()) << ::testing::PrintToString(s.Errors());
    if (pane.iFtp)
        pane.iFtp->Disconnect();
}

} // namespace
