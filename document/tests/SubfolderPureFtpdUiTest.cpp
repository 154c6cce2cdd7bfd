// Folders of a remote pane listed in place against a real pure-ftpd: expanding a row lists it (kind 5), a
// relist (kind 6) merges and asks for the open folders again, a rename shows in place (kind 14), folder sizes
// come one after another (kind 16); and the requests' queue and retries.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"

#include "platform/cf/CFString.h"

#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

class SubfolderPureFtpd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        for (const char* folder : {"start", "start/sub", "start/sub/deep", "start/s2", "start/s3"})
            ASSERT_TRUE(server.MakeFolder(folder));
        ASSERT_TRUE(server.PutFile("start/a.txt", "a"));
        ASSERT_TRUE(server.PutFile("start/sub/inner.txt", "inner"));
        ASSERT_TRUE(server.PutFile("start/s2/x", std::string(3000, 'x')));
        ASSERT_TRUE(server.PutFile("start/s3/y", std::string(5000, 'y')));
        RecordForServer(record, server, "/start");
        t.document.stepwise = false;
        t.document.recordOnly = false;
        t.pane->SetupBrowser(&view, nullptr, &t.document, true);
        view.resize(600, 400);
        t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
        ASSERT_TRUE(Settle([&] { return !t.pane->Empty(); }));
    }
    bool Settle(std::function<bool()> also = [] { return true; }) {
        return testenv::WaitUntil(
            [&] { return t.pane->iAsyncCommand == kCmdIdle && !t.pane->IsLocked() && also(); }, 15s);
    }
    NFileBrowserRow* Row(const char* path) { return t.pane->GetRowNamed(path); }

    PureFtpdServer server;
    CServerInfo record;
    DocumentTestPane t;
    QTreeView view;
};

TEST_F(SubfolderPureFtpd, ExpandingAFolderListsItInPlaceAndARelistAsksForItAgain) {
    NFileBrowser& pane = *t.pane;
    ASSERT_NE(Row("sub"), nullptr);
    pane.ExpandRow(Row("sub"));
    ASSERT_TRUE(Settle([&] { return Row("sub/inner.txt") != nullptr; }));
    EXPECT_EQ(Row("sub/inner.txt")->pParent, Row("sub"));
    EXPECT_NE(Row("sub/deep"), nullptr);
    EXPECT_EQ(pane.SaveExpandedItems(), QStringList{"sub"});

    // The relist merges the top rows and lists the open folder again: a file new on the server shows under
    // it.
    ASSERT_TRUE(server.PutFile("start/sub/later.txt", "l"));
    ASSERT_TRUE(server.PutFile("start/top.txt", "t"));
    NFileBrowserRow* kept = Row("sub");
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdListFolderAgain, nullptr, &pane));
    ASSERT_TRUE(Settle([&] { return Row("sub/later.txt") != nullptr && Row("top.txt") != nullptr; }));
    EXPECT_EQ(Row("sub"), kept);
    EXPECT_TRUE(kept->iExpanded);
}

TEST_F(SubfolderPureFtpd, RequestsWhileLockedAreQueuedOnceAndRefusedOnesRetriedThenDropped) {
    NFileBrowser& pane = *t.pane;
    pane.Lock();
    EXPECT_TRUE(pane.ListingRequest(QStringLiteral("sub")));
    EXPECT_TRUE(pane.ListingRequest(QStringLiteral("sub")));
    EXPECT_TRUE(pane.ListingRequest(QStringLiteral("s2")));
    EXPECT_EQ(pane.iWaitingForList.size(), 2u);
    pane.Unlock(); // the first runs; the pane stays busy for it
    EXPECT_TRUE(pane.IsLocked());
    EXPECT_TRUE(t.tabs.IsBusy(&pane));
    ASSERT_TRUE(Settle([&] { return pane.iWaitingForList.empty(); }));

    // A client that is busy refuses: five retries half a second apart, then the request is dropped.
    const XString busy("/start");
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDir, &busy, &pane));
    pane.Unlock(); // as if idle, so the request reaches the busy client
    EXPECT_FALSE(pane.ListingRequest(QStringLiteral("sub")));
    EXPECT_EQ(pane.iListingRequestTry, 4);
    EXPECT_EQ(DelayedPerform::Pending(&pane, QStringLiteral("ListingRequest")), 1);
    DelayedPerform::CancelPrevious(&pane, QStringLiteral("ListingRequest"));
    for (int left = 3; left >= 0; --left) {
        EXPECT_FALSE(pane.ListingRequest(QStringLiteral("sub")));
        EXPECT_EQ(pane.iListingRequestTry, left);
        DelayedPerform::CancelPrevious(&pane, QStringLiteral("ListingRequest"));
    }
    EXPECT_FALSE(pane.ListingRequest(QStringLiteral("sub")));
    EXPECT_EQ(pane.iListingRequestTry, 5);
    EXPECT_EQ(DelayedPerform::Pending(&pane, QStringLiteral("ListingRequest")), 0);
    ASSERT_TRUE(Settle());
}

TEST_F(SubfolderPureFtpd, ARetryFromTheFolderLeftNeverListsTheNewFolder) {
    NFileBrowser& pane = *t.pane;
    ASSERT_TRUE(server.MakeFolder("other"));
    ASSERT_TRUE(server.MakeFolder("other/sub"));
    ASSERT_TRUE(server.PutFile("other/sub/elsewhere.txt", "e"));
    // The client is busy going to another folder that holds a namesake of the row asked for.
    const XString other("/other");
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDir, &other, &pane));
    pane.Unlock();
    EXPECT_FALSE(pane.ListingRequest(QStringLiteral("sub")));
    ASSERT_EQ(DelayedPerform::Pending(&pane, QStringLiteral("ListingRequest")), 1);
    ASSERT_TRUE(Settle([&] {
        return pane.iRemotePath == QLatin1String("/other") && Row("sub") != nullptr &&
               DelayedPerform::Pending(&pane, QStringLiteral("ListingRequest")) == 0;
    }));
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(Row("sub")->ChildrenLoaded());
    EXPECT_EQ(Row("sub/elsewhere.txt"), nullptr);
    EXPECT_EQ(pane.iListingRequestTry, 5);
}

TEST_F(SubfolderPureFtpd, FolderSizesComeOneAfterAnother) {
    NFileBrowser& pane = *t.pane;
    for (const char* folder : {"sub", "s2", "s3"}) {
        NCounterItem item;
        item.iName = QStringLiteral("/start/") + folder;
        item.iDisplayedName = folder;
        pane.AddCounterListItem(item);
    }
    const XString first = pane.RealFileName(pane.CounterListItem(0)->iName);
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdFolderSize, &first, &pane));
    ASSERT_TRUE(Settle([&] { return pane.CounterListSize() == 0; }));
    EXPECT_EQ(Row("sub")->iSize, NBrowser::ConvertSize(5));
    EXPECT_EQ(Row("s2")->iSize, NBrowser::ConvertSize(3000));
    EXPECT_EQ(Row("s3")->iSize, NBrowser::ConvertSize(5000));
}

TEST_F(SubfolderPureFtpd, ARenameShowsInPlaceWithoutANewListing) {
    NFileBrowser& pane = *t.pane;
    NFileBrowserRow* row = Row("a.txt");
    ASSERT_NE(row, nullptr);
    // What a name typed in place leaves before the server is asked: the entry named anew, the row not yet.
    FileInfoClass* entry = row->ItemID();
    entry->name = XString("b.txt");
    CFStringRef renamed = CFStringCreateWithQString(QStringLiteral("b.txt"));
    entry->cname = renamed;
    CFRelease(renamed);
    ASSERT_TRUE(server.PutFile("start/unlisted.txt", "u")); // shows only if the folder were listed again
    CFileInfoList names;
    names.Add(new FileInfoClass("a.txt", 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    names.Add(new FileInfoClass("b.txt", 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdRename, &names, &pane));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Row("b.txt"), row);
    EXPECT_EQ(Row("a.txt"), nullptr);
    EXPECT_EQ(Row("unlisted.txt"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(server.Root() + "/start/b.txt"));
    EXPECT_FALSE(std::filesystem::exists(server.Root() + "/start/a.txt"));
}

} // namespace
