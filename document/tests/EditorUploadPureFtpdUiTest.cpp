// An edited copy sent back to a real pure-ftpd by the pane's own client: into the folder it came from, the
// pane staying where it was or going into that folder, and the copy's name selected there.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "localtools/BBEditInfo.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

QByteArray Read(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class EditorUploadPureFtpd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("start"));
        ASSERT_TRUE(server.MakeFolder("www"));
        ASSERT_TRUE(server.PutFile("start/a.txt", "a"));
        ASSERT_TRUE(server.PutFile("www/page.txt", "server text"));
        RecordForServer(record, server, "/start");
        t.document.stepwise = false;
        t.document.recordOnly = false;
        t.pane->SetupBrowser(&view, nullptr, &t.document, false);
        t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
        ASSERT_TRUE(Settled([&] { return !t.pane->Empty(); })) << Trace();
        ASSERT_EQ(t.pane->iRemotePath, "/start");
        ASSERT_EQ(FSMakeFSSpec(QFile::encodeName(local.path()).constData(), "page.txt", &copy), noErr);
    }
    bool Settled(std::function<bool()> also = [] { return true; }) {
        return testenv::WaitUntil([&] { return t.pane->iAsyncCommand == kCmdIdle && also(); }, 15s);
    }
    std::string Trace() { return t.pane->iTrace->Lines().join("\n").toStdString(); }
    void Edit(const QByteArray& text) {
        QFile file(QString::fromStdString(FSSpecPath(copy)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    int Stores() {
        const QStringList lines = t.pane->iTrace->Lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QLatin1String("STOR page.txt"));
        }));
    }

    PureFtpdServer server;
    CServerInfo record;
    DocumentTestPane t;
    QTreeView view;
    QTemporaryDir local;
    FSSpec copy;
};

TEST_F(EditorUploadPureFtpd, TheCopyGoesBackIntoItsFolderAndThePaneGoesThereOnlyWhenAsked) {
    NFileBrowser& pane = *t.pane;
    struct Case {
        bool cdDir;
        const char* text;
        const char* paneAfter;
    };
    for (const Case& c : {Case{false, "first edit", "/start"}, Case{true, "second edit", "/www"}}) {
        Edit(c.text);
        ASSERT_TRUE(t.document.SaveBBEditFile(&copy, "/www", 1, &pane, c.cdDir));
        ASSERT_TRUE(Settled()) << Trace();
        EXPECT_EQ(Read(server.Root() + "/www/page.txt"), c.text) << Trace();
        EXPECT_EQ(pane.iRemotePath, c.paneAfter) << c.cdDir;
    }
    // The pane that went into the folder lists it, with the copy's name selected.
    ASSERT_TRUE(Settled([&] { return pane.GetRowNamed("page.txt") != nullptr; })) << Trace();
    ASSERT_NE(pane.SelectedRow(), nullptr);
    EXPECT_EQ(pane.SelectedRow()->iName, "page.txt");

    // Without a copy, a folder or a pane nothing is sent.
    EXPECT_FALSE(t.document.SaveBBEditFile(nullptr, "/www", 1, &pane, false));
    EXPECT_FALSE(t.document.SaveBBEditFile(&copy, nullptr, 1, &pane, false));
    EXPECT_FALSE(t.document.SaveBBEditFile(&copy, "/www", 1, nullptr, false));
    EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
}

// A request that left the pane an outside-editor record has the record's file sent once more as the file
// being saved, and the pane then settles that file.
TEST_F(EditorUploadPureFtpd, ARecordThePaneCarriesIsSentAndThenSettled) {
    NFileBrowser& pane = *t.pane;
    Edit("from a request");
    pane.iBBEditInfo = std::make_unique<BBEditInfo>(&copy, &record, "/www", "ftp://u@h/www/page.txt", 1);
    ASSERT_TRUE(t.document.SaveBBEditFile(&copy, "/www", 1, &pane, false));
    ASSERT_TRUE(Settled([&] { return Stores() == 2; })) << Trace();
    EXPECT_EQ(Read(server.Root() + "/www/page.txt"), "from a request");
    EXPECT_TRUE(pane.iBBEditSavingFile.name.empty());
    EXPECT_EQ(pane.iRemotePath, "/start");
}

} // namespace
