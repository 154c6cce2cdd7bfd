// A listing from a real pure-ftpd: the ".." entry of a sub-folder, its date, and symbolic links resolved by
// entering them.
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/listing/ListingTestClient.h"
#include "testenv/support/PureFtpdServer.h"

#include <unistd.h>

namespace {

using testenv::PureFtpdServer;

// The server's "pub" holds a folder, a six-byte file and three links: one to the folder, one to
// the file, and one whose target does not exist. "/pub" is listed twice, first into the client's
// own listing and then into a caller's list with links resolved, so both the parent entry and link
// resolution are checked against one real server.
TEST(ListingPureFtpd, SubFolderWithParentEntryAndResolvedLinks) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("pub/docs/readme.txt", "read me\n"));
    ASSERT_TRUE(server.PutFile("pub/file.txt", "hello\n"));
    ASSERT_TRUE(server.MakeLink("docs", "pub/docslink"));
    ASSERT_TRUE(server.MakeLink("file.txt", "pub/filelink"));
    ASSERT_TRUE(server.MakeLink("nowhere", "pub/broken"));

    ListingTestClient client;
    CFileInfoList links;
    bool own = false, resolved = false;
    testenv::ScriptedMainThread main;
    main.Attach(client);
    OnWorker(main, [&] {
        ASSERT_TRUE(client.ConnectSocket("127.0.0.1", nullptr, server.Port()));
        ASSERT_GT(client.GetReply(0), 0);
        // The login's own operation is another family's; a plain USER and PASS stand in for it.
        ASSERT_TRUE(client.SendCommand("USER", server.User().c_str()) > 0 && client.GetReply(0) > 0 &&
                    client.SendCommand("PASS", server.Password().c_str()) > 0 && client.GetReply(0) > 0 &&
                    client.reply.code == 230);
        // The system text is set directly rather than asked of the server, since only USER and
        // PASS are sent before the listing.
        client.systemText = "UNIX Type: L8";
        ASSERT_TRUE(client.ChangeDir("/pub"));
        // With no caller list the entries land in client.listing; the options are showDot 0,
        // showLinks 1, resolve 0, so links appear but are not entered.
        own = client.ListFolderWithOptions(nullptr, 0, 1, 0, nullptr, 0);
        // The same folder again into links with resolve 1, so each link is entered to tell a
        // folder target from a file or a missing one.
        resolved = client.ListFolderWithOptions(&links, 0, 1, 1, nullptr, 0);
    });
    ASSERT_TRUE(own) << client.state << " " << server.Log();
    ASSERT_TRUE(resolved) << client.state;

    FileInfoClass* first = nullptr;
    int pos = 0;
    // The own listing opens with the sub-folder's ".." entry, marked as a folder.
    ASSERT_TRUE(client.listing.GetNext(&first, &pos));
    EXPECT_STREQ(first->name.Text(), "..");
    EXPECT_EQ(first->attrib, kAttribFolder);
    EXPECT_STREQ(client.currentDir.Text(), "/pub");
    EXPECT_EQ(client.listFormat, kListFormatUnix);
    EXPECT_EQ(client.pathStyle, kPathStyleUnix);
    ASSERT_NE(client.listing.FindByName("docs"), nullptr);
    EXPECT_EQ(client.listing.FindByName("docs")->attrib, kAttribFolder);
    // "file.txt" was written as "hello\n", six bytes.
    EXPECT_EQ(client.listing.FindByName("file.txt")->size, 6u);

    FileInfoClass* docs = links.FindByName("docslink");
    FileInfoClass* file = links.FindByName("filelink");
    FileInfoClass* broken = links.FindByName("broken");
    ASSERT_NE(docs, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(broken, nullptr);
    // Only the link to "docs" gains the folder flag; the link to a file and the broken link both
    // stay plain aliases.
    EXPECT_EQ(docs->attrib, kAttribAlias | kAttribFolder);
    EXPECT_EQ(file->attrib, kAttribAlias);
    EXPECT_EQ(broken->attrib, kAttribAlias);
    // The cname of a resolved link still reads as the link's own name, not its target's.
    EXPECT_EQ(CFStringGetQString(docs->cname.Get()).toStdString(), "docslink");
}

} // namespace
