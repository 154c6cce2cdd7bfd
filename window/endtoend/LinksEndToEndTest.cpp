// Links of the selection in the real main window: the left side on a pure-ftpd server, the right side on a
// local folder. The link texts as a table over both panes, Copy Path and Copy Web Address from the menu bar
// onto the clipboard, Send Link by Mail handed to the desktop, and rows dragged or copied out of a pane.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using testenv::PureFtpdServer;

class LinksEndToEnd : public PaneWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("start"));
        for (const char* name : {"start/a.txt", "start/b c.txt"})
            ASSERT_TRUE(server.PutFile(name, "alpha"));
        ASSERT_TRUE(temp.isValid());
        for (const char* name : {"one.txt", "two.txt"})
            ASSERT_TRUE(Write(temp.filePath(name), "local"));
        PaneWindowTest::SetUp();
        ShowFolder(Right(), temp.path());
        Connect(Left(), server, "/start", "a.txt");
        document.SetLeftBrowser(Left());
        host = "127.0.0.1:" + QString::number(server.Port());
    }
    void TearDown() override { CloseSheets(wc->Window()); }
    // The side the user works in, with the rows selected.
    void Use(NFileBrowser* pane, const QStringList& names) {
        wc->MakeActiveSideOf(pane);
        ASSERT_EQ(document.SelectedBrowser(), pane);
        Select(pane, names);
    }

    PureFtpdServer server;
    QTemporaryDir temp;
    QString host;
};

TEST_F(LinksEndToEnd, EachSelectionGivesItsLinks) {
    const QString user = QString::fromStdString(server.User());
    const QString password = QString::fromStdString(server.Password());
    const QString one = "file://" + temp.filePath("one.txt");
    const QString two = "file://" + temp.filePath("two.txt");
    const QString notSet = LoadLocalized(QString::fromLatin1(kHttpUrlNotSetKey));
    struct Case {
        const char* what;
        NFileBrowser* pane;
        QStringList names;
        bool http;
        bool userpass;
        const char* httpUrl;
        QString links;
        QString url; // the single link's URL; empty: none
    };
    const Case cases[] = {
        // The address ends in "/" and the server's path begins with one: both stay.
        {"ftp item",
         Left(),
         {"a.txt"},
         false,
         false,
         "",
         "ftp://" + host + "//start/a.txt",
         "ftp://" + host + "//start/a.txt"},
        {"ftp items",
         Left(),
         {"a.txt", "b c.txt"},
         false,
         false,
         "",
         "ftp://" + host + "//start/a.txt\nftp://" + host + "//start/b c.txt\n",
         ""},
        {"login written plainly",
         Left(),
         {"a.txt"},
         false,
         true,
         "",
         "ftp://" + user + ':' + password + '@' + host + "//start/a.txt",
         "ftp://" + user + ':' + password + '@' + host + "//start/a.txt"},
        {"web root",
         Left(),
         {"b c.txt"},
         true,
         false,
         "http://www.example.org/start",
         "http://www.example.org/b c.txt",
         "http://www.example.org/b%20c.txt"},
        {"no HTTP URL", Left(), {"a.txt"}, true, false, "", notSet, ""},
        {"local files", Right(), {"one.txt", "two.txt"}, false, false, "", one + '\n' + two + '\n', ""},
        {"local file",
         Right(),
         {"one.txt"},
         false,
         false,
         "",
         one,
         QUrl::fromLocalFile(temp.filePath("one.txt")).toString()},
        {"local web address", Right(), {"one.txt"}, true, false, "", notSet, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Left()->iConnectInfo->HttpUrl = c.httpUrl;
        Use(c.pane, c.names);
        QUrl url;
        EXPECT_EQ(document.GetLinksOfSelectedItemsAsHTTP(c.http, &url, c.userpass).toStdString(),
                  c.links.toStdString());
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.url.toStdString());
    }
}

TEST_F(LinksEndToEnd, CopyPathAndCopyWebAddressPutTheLinksOnTheClipboard) {
    Qt::KeyboardModifiers keys = Qt::NoModifier;
    document.iKeyboardModifiers = [&] { return keys; };
    const auto copied = [](QStringList* urls) {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        urls->clear();
        if (data == nullptr)
            return std::string("<none>");
        for (const QUrl& url : data->urls())
            *urls << url.toString(QUrl::FullyEncoded);
        return data->text().toStdString();
    };
    QStringList urls;

    Use(Left(), {"b c.txt"});
    ChooseMenuBarItem("CopyPath:", 0);
    EXPECT_EQ(copied(&urls), ("ftp://" + host + "//start/b c.txt").toStdString());
    EXPECT_EQ(urls, QStringList{"ftp://" + host + "//start/b%20c.txt"});

    // The item's own shortcut keys pick the item; Alt beyond them adds the login.
    keys = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
    ChooseMenuBarItem("CopyPath:", 0);
    EXPECT_NE(copied(&urls).find(server.Password() + "@127.0.0.1"), std::string::npos);

    keys = Qt::NoModifier;
    Left()->iConnectInfo->HttpUrl = "www.example.org/start/";
    Use(Left(), {"a.txt", "b c.txt"});
    ChooseMenuBarItem("CopyPath:", 1);
    EXPECT_EQ(copied(&urls), "http://www.example.org/a.txt\nhttp://www.example.org/b c.txt\n");
    EXPECT_TRUE(urls.isEmpty());

    // A local pane has no web address: the text says so, and that is what is copied.
    Use(Right(), {"one.txt"});
    ChooseMenuBarItem("CopyPath:", 1);
    EXPECT_EQ(copied(&urls), LoadLocalized(QString::fromLatin1(kHttpUrlNotSetKey)).toStdString());
}

TEST_F(LinksEndToEnd, SendLinkByMailHandsOneMailtoUrlToTheDesktop) {
    // Whatever the desktop is handed lands here (a text browser's source), no mail program runs.
    QTextBrowser mail;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "setSource");
    Use(Left(), {"a.txt", "b c.txt"});
    ChooseMenuBarItem("SendMailWithLink:", 0);
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    const QUrl sent = mail.source();
    EXPECT_EQ(sent.scheme(), "mailto");
    EXPECT_EQ(sent.toEncoded().toStdString(),
              ("mailto:?body=" + QUrl::toPercentEncoding("ftp://" + host + "//start/a.txt\nftp://" + host +
                                                         "//start/b c.txt\n"))
                  .toStdString());

    Use(Right(), {"one.txt"});
    EXPECT_TRUE(document.CanSendLinkBeEnabled());
}

TEST_F(LinksEndToEnd, RowsDraggedOrCopiedOutCarryTheirLinks) {
    Use(Left(), {"b c.txt"});
    QMimeData drag;
    ASSERT_TRUE(Left()->writeItems(Left()->SelectedRows(), &drag));
    EXPECT_EQ(drag.text().toStdString(), ("ftp://" + host + "//start/b c.txt").toStdString());
    ASSERT_EQ(drag.urls().size(), 1);
    EXPECT_EQ(drag.urls().front().toString(QUrl::FullyEncoded), "ftp://" + host + "//start/b%20c.txt");
    // Still a drag of the pane's rows to every pane of the program.
    EXPECT_EQ(Right()->DragKind(&drag), kDragPromiseLocal);
    Left()->PromisedDragHasFinished();

    // Copied, the rows paste as rows: not back into their own folder.
    ASSERT_TRUE(Left()->writeItems(Left()->SelectedRows(), nullptr));
    EXPECT_FALSE(QApplication::clipboard()->text().isEmpty());
    EXPECT_FALSE(Left()->CanPaste());
    EXPECT_TRUE(Right()->CanPaste());

    Use(Right(), {"one.txt", "two.txt"});
    QMimeData local;
    ASSERT_TRUE(Right()->writeItems(Right()->SelectedRows(), &local));
    EXPECT_EQ(local.urls().size(), 2);
    EXPECT_EQ(local.text(),
              "file://" + temp.filePath("one.txt") + "\nfile://" + temp.filePath("two.txt") + '\n');
}

} // namespace
