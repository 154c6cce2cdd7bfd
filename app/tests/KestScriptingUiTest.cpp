// The script commands' request kinds and argument form, the deferred upload on an injected timer, and the
// three forms of Internet Location file, with the request each hands to the delegate.
#include "app/InternetLocation.h"
#include "app/KestScripting.h"
#include "engine/serverinfo/CServerInfo.h"
#include "engine/stores/ClientStores.h"
#include "engine/stores/SegmentsStore.h"
#include "foundation/FoundationInitialize.h"
#include "platform/defaults/PropertyList.h"
#include "platform/files/FileRefs.h"
#include "window/NMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <deque>

namespace {

// An absent text becomes "", so the comparisons below never see a null pointer.
std::string Text(const XString& text) {
    return text.Text() != nullptr ? text.Text() : "";
}

// An absent string becomes an empty QString.
QString Text(const CString& text) {
    return text.Get() != nullptr ? CFStringGetQString(text.Get()) : QString();
}

// A scripting object whose connections, look-ups, timer and log are the test's.
struct Recorder {
    // The connection hook records the address, the path, both flags and DropletWindowFlag as they
    // are at the moment of the call, then returns null, so no window ever opens. Server look-up
    // fails only for the name "missing", and droplet look-up only for the key "missing#".
    Recorder() {
        scripting.iMakeConnection = [this](const CServerInfo* server, const QString& path, bool folder,
                                           bool createNew) -> NFileBrowser* {
            connections.push_back({Text(server->addr), path, folder, createNew, NMain::DropletWindowFlag});
            return nullptr;
        };
        scripting.iLoadServer = [this](CServerInfo* server, const QString& name) {
            looked.push_back(QStringLiteral("book:") + name);
            server->addr = "book.example";
            return name != QLatin1String("missing");
        };
        scripting.iLoadDroplet = [this](CServerInfo* server, const QString& key) {
            looked.push_back(QStringLiteral("droplet:") + key);
            server->addr = "droplet.example";
            return key != QLatin1String("missing#");
        };
        // Scheduled calls are queued, not run, so the test decides when each timer fires.
        scripting.iSchedule = [this](int delay, std::function<void()> call) {
            delays.push_back(delay);
            pending.push_back(std::move(call));
        };
        scripting.iLog = [this](const QString& line) { logged << line; };
    }
    struct Connection {
        std::string address;
        QString path;
        bool folder, createNew, droplet;
    };
    KestScripting scripting;
    std::vector<Connection> connections;
    QStringList looked, logged;
    std::vector<int> delays;
    std::deque<std::function<void()>> pending;
};

// The table shows that an index with a host, or with a bookmark, gives 0; an index alone gives 3;
// a host alone gives 1; a bookmark alone gives 2; a host with a bookmark but no index gives 3;
// nothing gives 3. A null argument map gives -1.
TEST(KestScripting, RequestKindFollowsWhichOfIndexHostAndBookmarkArePresent) {
    struct Case {
        bool index, host, bookmark;
        int kind;
    } cases[] = {
        {true, true, false, 0},  {true, true, true, 0},  {true, false, true, 0},  {true, false, false, 3},
        {false, true, false, 1}, {false, true, true, 3}, {false, false, true, 2}, {false, false, false, 3},
    };
    for (const Case& c : cases) {
        QVariantMap arguments;
        if (c.index)
            arguments.insert(QStringLiteral("index"), QStringLiteral("K#"));
        if (c.host)
            arguments.insert(QStringLiteral("host"), QStringLiteral("ftp://h/"));
        if (c.bookmark)
            arguments.insert(QStringLiteral("bookmark"), QStringLiteral("B"));
        EXPECT_EQ(KestScripting::AnalizeRecivedCommand(&arguments), c.kind)
            << c.index << c.host << c.bookmark;
    }
    EXPECT_EQ(KestScripting::AnalizeRecivedCommand(nullptr), -1);
    // The version handler answers "2.0" even with no arguments.
    EXPECT_EQ(KestScripting::DropletVersionHandler(nullptr), QStringLiteral("2.0"));
}

// The elements are a protocol word, a host or URL, a user, a password and a folder. An empty user
// becomes anonymous; the no-value marker leaves a field empty; a user with an empty password gets
// "<user>@<user>.com". Credentials and a path found in the URL win over the arguments, while a
// missing URL password falls back to the given one.
TEST(KestScripting, ArgumentFormFillsTheRecordAndNeverFallsBackToPlainFtpForASecureWord) {
    const QString noValue = QStringLiteral("_kest_noval_");
    struct Case {
        QStringList elements;
        std::string user, password;
        int protocol;
        bool passive;
        QString folder;
    } cases[] = {
        {{"FTP", "ftp://h", "u", "p", "/up", "f"}, "u", "p", 0, false, "/up"},
        {{"FTPp", "h", "", "", noValue, "f"}, "anonymous", "anonymous@anonymous.com", 0, true, ""},
        {{"SFTPp", "h", noValue, noValue, "", "f"}, "", "", 1, true, ""},
        {{"SSLp", "h", "u", "", "/in", "f"}, "u", "u@u.com", 2, true, "/in"},
        {{"SSL", "ftp://url:pw@h/from/url", "u", "p", "/in"}, "url", "pw", 2, false, "/from/url"},
        {{"SFTP", "h", "u", "p", "/"}, "u", "p", 1, false, "/"},
        // A URL's password and path are decoded once, as a URL opened from another program is.
        {{"FTP", "ftp://u:p%40ss@h/a%252Fb/", "x", "y", "/in"}, "u", "p@ss", 0, false, "/a%2Fb/"},
        {{"FTP", "ftp://u@h/a b%252Fc/", "x", "y", "/in"}, "u", "y", 0, false, "/a b%2Fc/"},
        // Words in another case name the same protocols; an unknown word is FTP, passive by its "p".
        {{"SSLP", "h", "u", "p", "/"}, "u", "p", 2, true, "/"},
        {{"ssl", "h", "u", "p", "/"}, "u", "p", 2, false, "/"},
        {{"sftp", "h", "u", "p", "/"}, "u", "p", 1, false, "/"},
        {{"Sftpp", "h", "u", "p", "/"}, "u", "p", 1, true, "/"},
        {{"ftpp", "h", "u", "p", "/"}, "u", "p", 0, true, "/"},
        {{"p", "h", "u", "p", "/"}, "u", "p", 0, true, "/"},
        {{"", "h", "u", "p", "/"}, "u", "p", 0, false, "/"},
    };
    for (const Case& c : cases) {
        QString folder;
        // The folder comes back through the out-parameter: a URL's path if there is one, otherwise
        // the fifth element, or empty for the marker.
        const std::unique_ptr<CServerInfo> server = KestScripting::ServerFromArguments(c.elements, &folder);
        ASSERT_TRUE(server) << c.elements.join(' ').toStdString();
        EXPECT_EQ(Text(server->addr), "h");
        EXPECT_EQ(Text(server->user), c.user) << c.elements.join(' ').toStdString();
        EXPECT_EQ(Text(server->pass), c.password) << c.elements.join(' ').toStdString();
        EXPECT_EQ(server->protocol, c.protocol) << c.elements.join(' ').toStdString();
        EXPECT_EQ(server->passive, c.passive) << c.elements.join(' ').toStdString();
        EXPECT_EQ(folder, c.folder) << c.elements.join(' ').toStdString();
        // Every record is marked percent and not alive, whatever the words say.
        EXPECT_TRUE(server->percent);
        EXPECT_FALSE(server->alive);
    }

    Recorder recorder;
    // Four elements together with an index give the address-book message; it is also logged, and
    // no connection is made.
    const QVariantMap four{{"Elements", QStringList{"FTP", "h", "u", "p"}}, {"index", "K#"}};
    EXPECT_EQ(recorder.scripting.DropletHandler(&four),
              QStringLiteral("There is no such an addressbook session"));
    EXPECT_EQ(recorder.logged, QStringList{"There is no such an addressbook session"});
    EXPECT_TRUE(recorder.connections.empty());
}

TEST(KestScripting, HandlersLookUpTheirServerAndOpenTheWindowTheirFormAsks) {
    Recorder recorder;
    KestScripting& s = recorder.scripting;
    // A droplet key followed by more text is looked up under the key alone.
    // (No window comes here: the upload waits for one, and the command says what the request says then.)
    const QVariantMap index{
        {"Elements", QStringList{"/tmp/f1"}}, {"index", "A1B2#rest of it"}, {"bookmark", "x"}};
    // The droplet key is found here, yet the reply still says not found.
    EXPECT_EQ(s.DropletHandler(&index), QStringLiteral("Server not found in Address Book"));
    const QVariantMap unknown{{"Elements", QStringList{"/tmp/f1"}}, {"bookmark", "missing"}};
    EXPECT_EQ(s.DropletHandler(&unknown), QStringLiteral("There is no such an addressbook session"));
    const QVariantMap browseBoth{{"host", "ftp://h/"}, {"bookmark", "B"}};
    EXPECT_EQ(s.DropletBrowseHandler(&browseBoth), QString());
    const QVariantMap browseBook{{"bookmark", "missing"}, {"folder", "/pub"}};
    EXPECT_EQ(s.DropletBrowseHandler(&browseBook), QStringLiteral("There is no such a session"));
    const QVariantMap downloadIndex{{"Elements", QStringList{"a"}}, {"index", "K#"}, {"host", "ftp://h/"}};
    EXPECT_EQ(s.DownloadHandler(&downloadIndex), QString());
    // The browse with host and bookmark and the download with index and host made no look-ups;
    // only the three calls listed did.
    EXPECT_EQ(recorder.looked, (QStringList{"droplet:A1B2#", "book:missing", "book:missing"}));

    // Upload and browse by URL: a droplet window for the upload, the ordinary kind for browsing.
    recorder.connections.clear();
    // An upload by URL keeps the port in the address ("h:2121"), sets the droplet flag while the
    // window is asked for, and always asks for a new one. Browsing asks without the flag.
    const QVariantMap uploadHost{{"Elements", QStringList{"/tmp/f1"}}, {"host", "ftp://h:2121/up/"}};
    s.DropletHandler(&uploadHost);
    const QVariantMap browseHost{{"host", "sftp://u@h"}, {"folder", "/pub"}};
    s.DropletBrowseHandler(&browseHost);
    ASSERT_EQ(recorder.connections.size(), 2u);
    EXPECT_EQ(recorder.connections[0].address, "h:2121");
    EXPECT_TRUE(recorder.connections[0].droplet);
    EXPECT_TRUE(recorder.connections[0].createNew);
    EXPECT_FALSE(recorder.connections[1].droplet);
    // The flag is cleared again once the handlers return.
    EXPECT_FALSE(NMain::DropletWindowFlag);
}

// The book entry is found but no window ever comes, so each attempt schedules the next one 5000 ms
// later. tries counts the first request plus each queued call, and the cap of 100 ends the loop if
// retries never stop.
TEST(KestScripting, AnUploadWithoutAWindowIsTriedEveryFiveSecondsTwelveTimesThenGivenUp) {
    Recorder recorder;
    const QVariantMap upload{{"Elements", QStringList{"/tmp/f1"}}, {"bookmark", "B"}, {"Folder", "/up"}};
    recorder.scripting.DropletHandler(&upload);
    int tries = 1;
    while (!recorder.pending.empty() && tries < 100) {
        std::function<void()> call = std::move(recorder.pending.front());
        recorder.pending.pop_front();
        call();
        ++tries;
    }
    EXPECT_EQ(tries, 13); // the first request and twelve more
    EXPECT_EQ(recorder.delays, std::vector<int>(12, 5000));
    ASSERT_EQ(recorder.connections.size(), 13u);
    for (const Recorder::Connection& c : recorder.connections) {
        EXPECT_TRUE(c.droplet);
        EXPECT_EQ(c.address, "book.example");
    }
    EXPECT_TRUE(recorder.logged.contains(QStringLiteral("The upload to B gave up")));
    EXPECT_FALSE(NMain::DropletWindowFlag);
}

// For each case a server record is stored in the segments database under the target file's path.
// Resuming must make exactly one connection with createNew and the droplet flag set. A leading "#"
// or "*" is stripped from the stored name; when the remote folder is empty, the folder comes from
// the name's own path. In every case here the call returns false.
TEST(KestScripting, ASegmentResumeFileReconnectsToItsFolderForItsTargetAndLeavesNoDropletFlag) {
    FoundationInitialize();
    QTemporaryDir folder;
    ClientStores client;
    sqlite3* db = GetSegmentsDB(&client, true);
    ASSERT_NE(db, nullptr);
    struct Case {
        const char* storedName;
        const char* remote;
        const char* item;
        const char* folder;
    } cases[] = {
        {"#big.bin", "/pub", "big.bin", "/pub"},
        {"*big.bin", "/pub", "big.bin", "/pub"},
        {"#/deep/er/big.bin", "", "big.bin", "/deep/er"},
    };
    for (const Case& c : cases) {
        const QString target = folder.filePath(QStringLiteral("target.bin"));
        QFile(target).open(QIODevice::WriteOnly);
        CServerInfo stored;
        stored.name = CString::Adopt(CFStringCreateWithQString(QString::fromUtf8(c.storedName)));
        stored.addr = "127.0.0.1:2121";
        stored.remote = CString::Adopt(CFStringCreateWithQString(QString::fromUtf8(c.remote)));
        ASSERT_EQ(FSMakeFSSpec(folder.path().toUtf8().constData(), "target.bin", &stored.local), noErr);
        const QVariantMap info{{"ServerInfo", stored.CreateDictionary()}, {"SrcFileSize", 1000}};
        ASSERT_TRUE(SaveSegmentsInfo(db, info, target.toUtf8().constData()));

        Recorder recorder;
        // The local folder is the target's own folder, taken from the stored file spec.
        std::vector<std::pair<QString, QString>> folders; // remote folder, local folder
        recorder.scripting.iMakeConnection = [&](const CServerInfo* server, const QString&, bool,
                                                 bool createNew) -> NFileBrowser* {
            EXPECT_TRUE(createNew);
            EXPECT_TRUE(NMain::DropletWindowFlag);
            EXPECT_EQ(Text(server->name), QString::fromUtf8(c.item));
            folders.emplace_back(Text(server->remote), QString::fromStdString(FSSpecPath(server->local)));
            return nullptr;
        };
        EXPECT_FALSE(recorder.scripting.ReadSrvInfoAndDownload(target)) << c.storedName;
        ASSERT_EQ(folders.size(), 1u) << c.storedName;
        EXPECT_EQ(folders[0].first, QString::fromUtf8(c.folder)) << c.storedName;
        EXPECT_EQ(folders[0].second, folder.path()) << c.storedName;
        EXPECT_FALSE(NMain::DropletWindowFlag);
    }
    // A file with no stored row gives false, even on a scripting object with none of the test's
    // hooks.
    EXPECT_FALSE(KestScripting().ReadSrvInfoAndDownload(folder.filePath(QStringLiteral("no row.bin"))));
}

// ---- Internet Location files ----

QByteArray BigEndian(quint32 value, int size) {
    // Writes the low size bytes of value, most significant first; for example BigEndian(258, 2)
    // gives 0x01 0x02. Higher bytes are dropped.
    QByteArray bytes(size, '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        bytes[i] = char(value & 0xFF);
    return bytes;
}

// A resource fork holding one 'url ' resource with that id, as a Mac writes it.
QByteArray ResourceFork(const QByteArray& url, int id) {
    // The data is a 4-byte length followed by the URL. After the four 4-byte header fields (data
    // offset 256, map offset just past the data, and both lengths), 240 zero bytes pad 16 to 256,
    // where the data starts.
    const QByteArray data = BigEndian(url.size(), 4) + url;
    QByteArray map = QByteArray(16, '\0') + BigEndian(0, 4) + BigEndian(0, 2) + BigEndian(0, 2) +
                     BigEndian(28, 2) + BigEndian(50, 2);
    map += BigEndian(0, 2) + QByteArray("url ") + BigEndian(0, 2) + BigEndian(10, 2); // one type, one ref
    // The single reference carries the id given, so a reader that looks for one id sees this URL
    // only when the ids match.
    map += BigEndian(id, 2) + BigEndian(0xFFFF, 2) + BigEndian(0, 4) + BigEndian(0, 4);
    return BigEndian(256, 4) + BigEndian(256 + data.size(), 4) + BigEndian(data.size(), 4) +
           BigEndian(map.size(), 4) + QByteArray(240, '\0') + data + map;
}

QByteArray AppleDouble(const QByteArray& fork) {
    // The header is 4 + 4 + 16 + 2 = 26 bytes, ending in an entry count of two. Each entry takes
    // 12 bytes, so the fork starts at 26 + 24 + 32 = 82, after the 32 bytes of Finder info.
    QByteArray header =
        BigEndian(0x00051607, 4) + BigEndian(0x00020000, 4) + QByteArray(16, '\0') + BigEndian(2, 2);
    const int forkAt = 26 + 2 * 12 + 32;
    header += BigEndian(9, 4) + BigEndian(26 + 24, 4) + BigEndian(32, 4); // Finder info first
    header += BigEndian(2, 4) + BigEndian(forkAt, 4) + BigEndian(fork.size(), 4);
    return header + QByteArray(32, '\0') + fork;
}

class InternetLocationFiles : public ::testing::Test {
protected:
    // Writes the bytes into the fixture's temporary folder and returns the new file's path.
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir folder;
};

TEST_F(InternetLocationFiles, EachFormGivesItsURLAndOtherFilesGiveNone) {
    const QByteArray url = "ftp://u:p@127.0.0.1:2121/pub/a%20b/";
    const QByteArray xml =
        SerializePropertyList(QVariantMap{{"URL", QString::fromUtf8(url)}}, PropertyListFormat::Xml);
    const QByteArray binary =
        SerializePropertyList(QVariantMap{{"URL", QString::fromUtf8(url)}}, PropertyListFormat::Binary);
    // These sidecars are written before the cases. "copied" and "other id" are written empty, so
    // any URL found for them can only come from the "._" file beside them, and only the one with
    // id 256 is accepted.
    Write(QStringLiteral("._copied"), AppleDouble(ResourceFork(url, 256)));
    Write(QStringLiteral("._other id"), AppleDouble(ResourceFork(url, 128)));
    struct Case {
        QString name;
        QByteArray bytes;
        bool found;
    } cases[] = {
        {"link.desktop", "[Desktop Entry]\nType=Link\nName=Pub\nURL=" + url + "\n", true},
        {"app.desktop", "[Desktop Entry]\nType=Application\nURL=" + url + "\n", false},
        {"other group.desktop", "[Desktop Entry]\nType=Link\n[Other]\nURL=" + url + "\n", false},
        {"xml.webloc", xml, true},
        {"binary.inetloc", binary, true},
        {"no url.webloc", SerializePropertyList(QVariantMap{{"url", "x"}}, PropertyListFormat::Xml), false},
        {"copied", QByteArray(), true},
        {"other id", QByteArray(), false},
        {"plain.txt", url, false},
    };
    for (const Case& c : cases) {
        QByteArray read;
        EXPECT_EQ(ReadInternetLocationURL(Write(c.name, c.bytes), &read), c.found) << c.name.toStdString();
        if (c.found)
            EXPECT_EQ(read, url) << c.name.toStdString();
    }
    QByteArray read;
    EXPECT_FALSE(ReadInternetLocationURL(folder.filePath(QStringLiteral("absent.webloc")), &read));
    // A 2000-byte URL comes back cut to its first 999 bytes.
    const QByteArray longURL = "ftp://h/" + QByteArray(2000, 'a');
    ASSERT_TRUE(
        ReadInternetLocationURL(Write("long.desktop", "[Desktop Entry]\nType=Link\nURL=" + longURL), &read));
    EXPECT_EQ(read, longURL.left(999));
}

TEST_F(InternetLocationFiles, AFolderURLOpensAWindowAndAFileURLIsQueued) {
    KestScripting scripting;
    struct Request {
        std::string address, user, password, proxy, account;
        QString path;
        bool folder;
    };
    std::vector<Request> requests;
    // The hook reads the request that NMain now holds, then frees its server info.
    scripting.iConnectURLRequest = [&] {
        NMain* main = NMain::Shared();
        const CServerInfo* server = main->GetServerInfo();
        ASSERT_NE(server, nullptr);
        requests.push_back({Text(server->addr), Text(server->user), Text(server->pass), Text(server->proxy),
                            Text(server->acc), main->GetPath(), main->DownloadURLAsFolder()});
        main->DeleteServerInfo();
    };
    const QString folderLink =
        Write("folder.desktop", "[Desktop Entry]\nType=Link\nURL=ftp://127.0.0.1/pub/a%2520b/\n");
    const QString fileLink =
        Write("file.webloc", SerializePropertyList(QVariantMap{{"URL", "sftp://k:pw@h:2222/pub/f.bin"}},
                                                   PropertyListFormat::Binary));
    // A folder URL (ending in "/") returns false with the folder flag set and anonymous
    // credentials. A file URL returns true with an empty path and the folder flag clear. A plain
    // text file makes no request.
    EXPECT_FALSE(scripting.ReadURLFromResAndConnect(folderLink));
    EXPECT_TRUE(scripting.ReadURLFromResAndConnect(fileLink));
    EXPECT_FALSE(scripting.ReadURLFromResAndConnect(Write("none.txt", "ftp://h/")));
    ASSERT_EQ(requests.size(), 2u);
    // Decoded once: "%2520" stays "%20".
    EXPECT_EQ(requests[0].path, QStringLiteral("/pub/a%20b/"));
    EXPECT_TRUE(requests[0].folder);
    EXPECT_EQ(requests[0].user, "anonymous");
    EXPECT_EQ(requests[0].password, "anonymous@anonymous.com");
    EXPECT_EQ(requests[1].address, "h:2222");
    EXPECT_EQ(requests[1].user, "k");
    // For a file URL the proxy field holds the remote folder and the account field holds the
    // file's name.
    EXPECT_EQ(requests[1].proxy, "/pub");
    EXPECT_EQ(requests[1].account, "f.bin");
    EXPECT_EQ(requests[1].path, QString());
    EXPECT_FALSE(requests[1].folder);
}

} // namespace
