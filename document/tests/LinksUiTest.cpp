// Links of a remote pane's selection where no test server speaks the protocol: signed S3 links through the
// expiry question and a client that signs (a stand-in answering a fixed link), videos' own addresses, and
// the web root of an HTTP URL cut only at a folder's end.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "platform/defaults/ServiceAddresses.h"

#include <QApplication>
#include <QClipboard>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Signs every path with a fixed link holding the path and the expiry, or signs nothing.
class SigningClient : public CFtpClient {
public:
    ~SigningClient() override { StopAndWaitForRun(); }
    XString MakeHTTPLink(const char* path, int64_t expires) override {
        asked.emplace_back(path);
        if (!signs)
            return XString("");
        signs = !signsOnce;
        return XString(
            ("https://signed.example" + std::string(path) + "?Expires=" + std::to_string(expires)).c_str());
    }
    bool signs = true;
    bool signsOnce = false;
    std::vector<std::string> asked;
};

class Links : public ::testing::Test {
protected:
    void SetUp() override {
        pane.SetupBrowser(&view, nullptr, &t.document, true);
        auto owned = std::make_unique<SigningClient>();
        client = owned.get();
        pane.iFtp = std::move(owned);
        t.document.InitFtp(&pane);
        pane.iFtp->pathStyle = kPathStyleUnix;
        pane.SetType(kPaneRemote);
        pane.iConnectInfo = std::make_unique<CServerInfo>();
        pane.iConnectInfo->addr = "files.example:2121";
        pane.iRemotePath = "/bucket/web";
        for (const char* name : {"..", "a b.txt", "c#1.txt"}) {
            auto* entry = new FileInfoClass(name, 10, 0, static_cast<const UTCDateTime*>(nullptr), nullptr,
                                            nullptr, "https://video.example/watch?v=1");
            pane.iListing.Add(entry);
            pane.AddRow(entry);
        }
        pane.ReloadData();
    }
    void Select(const std::vector<const char*>& names) {
        std::vector<NFileBrowserRow*> rows;
        for (const char* name : names)
            rows.push_back(pane.GetRowNamed(QString::fromUtf8(name)));
        pane.UnselectAll();
        pane.SelectRows(rows);
    }

    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    QTreeView view;
    SigningClient* client = nullptr;
};

TEST_F(Links, S3LinksAreSignedUntilTheChosenTimeAndPlainOnceTheClientCannotSign) {
    pane.iConnectInfo->protocol = kServerProtocolAmazonS3;
    std::vector<bool> messages;
    int64_t chosen = 0;
    t.document.iExpirationTime = [&](bool message) {
        messages.push_back(message);
        return chosen;
    };
    Select({"a b.txt", "c#1.txt"});
    QUrl url(QStringLiteral("untouched:"));

    // Cancelled: nothing, and no client asked.
    EXPECT_TRUE(t.document.GetLinksOfSelectedItemsAsHTTP(true, &url, false).isNull());
    EXPECT_TRUE(client->asked.empty());

    chosen = 1900000000;
    EXPECT_EQ(t.document.GetLinksOfSelectedItemsAsHTTP(true, &url, false).toStdString(),
              "https://signed.example/bucket/web/a b.txt?Expires=1900000000\n"
              "https://signed.example/bucket/web/c#1.txt?Expires=1900000000");
    // The message line shows only for the copy, which takes a URL.
    EXPECT_EQ(messages, (std::vector<bool>{true, true}));
    EXPECT_EQ(t.document.GetLinksOfSelectedItemsAsHTTP(true, nullptr, false).count('\n'), 1);
    EXPECT_EQ(messages.back(), false);

    // One signed link is no ordinary link: the URL is left as it was.
    Select({"a b.txt"});
    t.document.GetLinksOfSelectedItemsAsHTTP(true, &url, false);
    EXPECT_EQ(url, QUrl(QStringLiteral("untouched:")));

    // A client that cannot sign gives the service's plain addresses.
    client->signs = false;
    client->asked.clear();
    Select({"a b.txt", "c#1.txt"});
    const QString service = services::S3WebAddress();
    EXPECT_EQ(t.document.GetLinksOfSelectedItemsAsHTTP(true, &url, false),
              service + "/bucket/web/a b.txt\n" + service + "/bucket/web/c#1.txt\n");
    EXPECT_EQ(client->asked.size(), 1u) << "asked again after it could not sign";

    // Signing that stops after the first item: the plain link that follows starts its own line.
    client->asked.clear();
    client->signsOnce = true;
    client->signs = true;
    EXPECT_EQ(t.document.GetLinksOfSelectedItemsAsHTTP(true, &url, false),
              "https://signed.example/bucket/web/a b.txt?Expires=1900000000\n" + service +
                  "/bucket/web/c#1.txt\n");
    client->signs = false;

    // Without http the expiry is not asked and the links are plain; a single one is also the URL, its name
    // part of the path.
    messages.clear();
    Select({"c#1.txt"});
    EXPECT_EQ(t.document.GetLinksOfSelectedItemsAsHTTP(false, &url, false), service + "/bucket/web/c#1.txt");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(url.path(QUrl::FullyDecoded), "/bucket/web/c#1.txt");
    EXPECT_EQ(url.host(), QUrl(service).host());
}

// On an S3 pane the alias command is shown as the signed link's copy: it asks the expiry and copies the
// signed links; a cancelled question leaves the clipboard as it was.
TEST_F(Links, TheAliasCommandOnS3CopiesSignedLinks) {
    pane.iConnectInfo->protocol = kServerProtocolAmazonS3;
    int64_t chosen = 0;
    t.document.iExpirationTime = [&](bool) { return chosen; };
    Select({"a b.txt"});
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    t.document.MakeAlias(&pane);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
    EXPECT_TRUE(client->asked.empty());

    chosen = 1900000000;
    t.document.MakeAlias(&pane);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "https://signed.example/bucket/web/a b.txt?Expires=1900000000");
}

TEST_F(Links, VideosGiveTheirNameAndWebAddress) {
    pane.iConnectInfo->protocol = kServerProtocolYouTube;
    QUrl url(QStringLiteral("untouched:"));
    Select({"a b.txt"});
    EXPECT_EQ(t.document.GetLinksOfSelectedItemsAsHTTP(false, &url, false).toStdString(),
              "a b.txt\nhttps://video.example/watch?v=1");
    EXPECT_EQ(url, QUrl(QStringLiteral("untouched:")));
    Select({"a b.txt", "c#1.txt"});
    EXPECT_EQ(t.document.GetLinksOfSelectedItemsAsHTTP(false, &url, false).toStdString(),
              "a b.txt\nhttps://video.example/watch?v=1\n\nc#1.txt\nhttps://video.example/watch?v=1\n\n");
}

TEST_F(Links, TheWebRootIsCutAtAFolderEndAndSchemesFollowTheProtocol) {
    struct Case {
        int protocol;
        const char* httpUrl; // nullptr: protocol links
        const char* link;
    };
    const Case cases[] = {
        {kServerProtocolSftp, nullptr, "sftp://files.example:2121//bucket/web/a b.txt"},
        {kServerProtocolWebDav, nullptr, "webdav://files.example:2121//bucket/web/a b.txt"},
        {kServerProtocolFtpTls, nullptr, "ftp://files.example:2121//bucket/web/a b.txt"},
        {kServerProtocolFtp, "http://www.example/bucket", "http://www.example/web/a b.txt"},
        {kServerProtocolFtp, "www.example/bucket/", "http://www.example/web/a b.txt"},
        {kServerProtocolFtp, "https://www.example/bucket/web", "https://www.example/a b.txt"},
        // "/buck" is not a folder above "/bucket/web": the path stays whole.
        {kServerProtocolFtp, "http://www.example/buck", "http://www.example/bucket/web/a b.txt"},
        {kServerProtocolFtp, "http://www.example", "http://www.example/bucket/web/a b.txt"},
    };
    Select({"a b.txt"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        pane.iConnectInfo->protocol = static_cast<SInt16>(c.protocol);
        pane.iConnectInfo->HttpUrl = c.httpUrl ? c.httpUrl : "";
        QUrl url;
        EXPECT_EQ(t.document.GetLinksOfSelectedItemsAsHTTP(c.httpUrl != nullptr, &url, false).toStdString(),
                  c.link);
        EXPECT_EQ(url.toString().toStdString(), c.link);
    }
}

// The parent folder's row names nothing to link: no text, no URL, nothing to mail, and the clipboard keeps
// what it had.
TEST_F(Links, TheParentRowAloneGivesNothing) {
    Select({".."});
    QUrl url;
    EXPECT_TRUE(t.document.GetLinksOfSelectedItemsAsHTTP(false, &url, false).isEmpty());
    EXPECT_TRUE(url.isEmpty());
    EXPECT_FALSE(t.document.CanSendLinkBeEnabled());
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    t.document.CopyPath(nullptr);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
    Select({"a b.txt"});
    EXPECT_TRUE(t.document.CanSendLinkBeEnabled());

    // Beside one item it is left out: that item is the single link, with its URL.
    pane.iConnectInfo->protocol = kServerProtocolFtp;
    Select({"..", "a b.txt"});
    EXPECT_EQ(t.document.GetLinksOfSelectedItemsAsHTTP(false, &url, false),
              "ftp://files.example:2121//bucket/web/a b.txt");
    EXPECT_EQ(url.path(), "//bucket/web/a b.txt");
}

} // namespace
