// The video-service client driven as a pane drives it, through the command entry and its worker thread,
// against the local stand-in of the service: listing pages, the mapping of the service's failures, downloads
// with their questions, uploads with the details question, deletes, renames and disconnecting.
#include "foundation/FoundationConstants.h"
#include "platform/files/FileRefs.h"
#include "protocols/youtube/CYouTube.h"
#include "protocols/youtube/NYouTube.h"
#include "protocols/youtube/YouTubeConstants.h"
#include "testenv/support/HistoryRecorder.h"
#include "testenv/support/ScriptedMainThread.h"
#include "testenv/support/WaitUntil.h"
#include "testenv/support/YouTubeServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(); // the sanitizer's runtime
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using testenv::YouTubeServer;

namespace {

// Makes a new entry for a local file or folder from an FSSpec of its parent folder and its name;
// attrib marks it, for example as kAttribFolder. Each caller passes the new entry straight to a
// list's Add.
FileInfoClass* LocalEntry(const QString& path, UInt32 attrib = 0) {
    const QFileInfo info(path);
    FSSpec spec;
    FSMakeFSSpec(info.absolutePath().toUtf8().constData(), info.fileName().toUtf8().constData(), &spec);
    return new FileInfoClass(&spec, info.fileName().toUtf8().constData(), 0, attrib,
                             static_cast<const UTCDateTime*>(nullptr), "", 0);
}

// What the process holds now: the live heap where the sanitizer counts it (its quarantine of freed blocks
// would hide the answer in the resident size), else the resident size.
size_t LiveBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // ru_maxrss is reported in kilobytes on Linux; times 1024 gives bytes.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
#endif
}

std::string Payload(QList<YouTubeUploadRecord>* records) {
    // Copies the bytes of the pointer itself, not of the list, so TakeUploadAnswer reads the same
    // pointer back. The client takes the list over, so no test deletes it.
    return std::string(reinterpret_cast<const char*>(&records), sizeof records);
}

// Ends the program when a step has not come back in time: a deadlock would otherwise hang the whole run.
class HangGuard {
public:
    // Starts a watcher thread that waits up to ms for the destructor's signal, and aborts the
    // whole process with the step's name if it never comes.
    HangGuard(const char* step, int ms)
        : watcher([this, step, ms] {
              std::unique_lock<std::mutex> lock(mutex);
              // The predicate form returns false only when the time ran out with over still false,
              // so a spurious wake-up or a notify that came before the wait cannot mislead it.
              if (!ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return over; })) {
                  std::fprintf(stderr, "%s did not come back within %d ms\n", step, ms);
                  std::abort();
              }
          }) {}
    ~HangGuard() {
        {
            // over is set under the mutex, so the watcher cannot check it and then miss the
            // notify.
            std::lock_guard<std::mutex> lock(mutex);
            over = true;
        }
        ended.notify_all();
        watcher.join();
    }

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool over = false;
    // Must stay last: members are built in declaration order, so the mutex, condition and flag
    // exist before the watcher thread starts using them.
    std::thread watcher;
};

class YouTubeClient : public ::testing::Test {
protected:
    void SetUp() override {
        // Local time two hours ahead of UTC, so that the upload dates are converted.
        setenv("TZ", "<+02>-2", 1);
        // tzset makes the C library reread TZ now, so later local-time conversions use the
        // two-hour offset.
        tzset();
    }
    void TearDown() override {
        // The client closes first, while the server is still up; Reset reuses this to end each
        // table case.
        client.reset();
        server->Stop();
    }
    // A fresh server and client for the next case of a table.
    void Reset() {
        TearDown();
        server = std::make_unique<YouTubeServer>();
        main.Clear();
        askedPaths.clear();
    }

    // A client on the account, its questions answered by the script.
    void Open(YouTubeServer::Account account, const std::string& dataService = {}) {
        // The account is served before Start. The client then points all four addresses at this
        // server, the data service optionally at a path of the test's own, such as "/odd".
        server->ServeAccount(std::move(account));
        ASSERT_TRUE(server->Start());
        client = std::make_unique<CYouTube>();
        YouTubeEndpoints e = YouTubeEndpoints::Defaults();
        e.webHost = QString::fromStdString(server->Host());
        e.dataService =
            QString::fromStdString(dataService.empty() ? server->DataService() : server->Url(dataService));
        e.uploadService = QString::fromStdString(server->UploadService());
        e.loginAddress = QString::fromStdString(server->LoginAddress());
        client->Service()->SetEndpoints(e);
        main.Attach(*client);
        // For the upload-details question (kFtpAborArr), the datum points at the QStringList of
        // paths asked about, which is recorded in askedPaths; the reader answers with the client's
        // state.
        main.SetQuestionReader([this](CPortComm*, uintptr_t datum) {
            if (client->state == kFtpAborArr && datum != 0)
                askedPaths.push_back(*reinterpret_cast<const QStringList*>(datum));
            return client->state;
        });
        main.Script(kFtpSetSize, kAnswerGoOn);
    }
    int Run(int kind, const void* param) {
        // Counting finished messages before starting keeps an earlier command's finish from ending
        // the wait.
        const int before = main.CountOf(kMsgFinished);
        if (!client->BeginAsyncCommand(kind, param))
            return -1;
        // Both must hold: a new finished message within 30 s, and the client back at kCmdIdle with
        // no worker running.
        const bool ended =
            main.RunUntil([&] { return main.CountOf(kMsgFinished) > before; }, 30000) &&
            testenv::WaitUntil([&] { return client->GetCommand() == kCmdIdle && !client->IsRunning(); });
        main.ProcessPending();
        // -1 means the command did not start and -2 that it did not end in time; otherwise the
        // result is the client's state.
        return ended ? client->state : -2;
    }
    // One operation called on a worker thread as the command would, with the command's list; its result.
    bool Call(const CFileInfoList& list, const std::function<bool()>& op) {
        client->items = std::make_unique<CFileInfoList>(list);
        std::atomic<bool> over{false};
        bool result = false;
        // The operation runs on its own thread while this thread serves the main-thread loop.
        // Operations that hand work to the main thread and wait for it would block forever if the
        // main thread sat in join.
        std::thread worker([&] {
            result = op();
            over = true;
        });
        main.RunUntil([&] { return over.load(); }, 30000);
        worker.join();
        main.ProcessPending();
        return result;
    }
    int Login(const std::string& user, const std::string& pass) {
        XString host(server->Host().c_str());
        SCommandStrings connect{&host, nullptr, nullptr};
        // Login first connects to the server's host; a failed connect gives -1 without trying to
        // log in.
        if (Run(kCmdConnect, &connect) != kFtpNoErr)
            return -1;
        XString u(user.c_str()), p(pass.c_str());
        SCommandStrings login{&u, &p, nullptr};
        return Run(kCmdLogin, &login);
    }
    int List(const char* mode = "I") {
        XString m(mode);
        return Run(kCmdListFolder, &m);
    }
    // Walks the listing and keeps only video entries, leaving out any row of another kind.
    std::vector<const FileInfoClass*> Listed() {
        std::vector<const FileInfoClass*> out;
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (client->listing.GetNext(&e, &pos))
            if (e->attrib == kAttribVideo)
                out.push_back(e);
        return out;
    }
    // A command list of listing entries by title, the download's local folder first when given.
    std::unique_ptr<CFileInfoList> Pick(std::vector<std::string> titles, const QString& folder = {}) {
        auto list = std::make_unique<CFileInfoList>();
        if (!folder.isEmpty())
            list->Add(LocalEntry(folder, kAttribFolder));
        // Titles keep their given order, so Pick({"Video 2", "Video 1"}) lists Video 2 first. Each
        // match is copied, so the command list owns entries apart from the listing.
        for (const std::string& t : titles)
            for (const FileInfoClass* e : Listed())
                if (t == e->name.Text())
                    list->Add(new FileInfoClass(*e));
        return list;
    }

    // The video "v1" served with its information page, its stream answered by the document.
    void ServeVideo(YouTubeServer::Document stream, const std::string& at = "/get_video") {
        // The information page is served for the exact query the downloader sends, ending in
        // fmt=18; its answer carries a token but no stream map.
        server->Serve("/get_video_info?video_id=v1&el=&pd=default&eurl=&gl=US&hl=en&fmt=18",
                      {200, "status=ok&video_id=v1&token=T1"});
        server->Serve(at, std::move(stream));
    }
    // A stream sent in small pieces with pauses, so that a test can act while it comes.
    static YouTubeServer::Document SlowStream(size_t bytes, size_t piece, int pauseMs) {
        YouTubeServer::Document slow{200, std::string(bytes, 'v')};
        // Example: 4 MiB in 64 KiB pieces with 30 ms pauses is 64 pieces, at least about 1.9 s of
        // sending.
        slow.chunkBytes = piece;
        slow.chunkPauseMs = pauseMs;
        return slow;
    }
    // A command list uploading the local file, headed as the pane heads it.
    static std::unique_ptr<CFileInfoList> UploadList(const QString& path) {
        auto list = std::make_unique<CFileInfoList>();
        // The head entry has an empty name, as the pane's lists do; the file to upload comes
        // second.
        list->Add(new FileInfoClass("", 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        list->Add(LocalEntry(path));
        return list;
    }
    // Starts the command, stops it once bytes moved and checks that it ended as stopped.
    void StopOnceUnderway(int kind, const void* param) {
        const int finished = main.CountOf(kMsgFinished);
        ASSERT_TRUE(client->BeginAsyncCommand(kind, param));
        // Stopping only once fileDoneBytes is above zero makes the stop land mid-transfer, not
        // before the command has begun moving data.
        ASSERT_TRUE(main.RunUntil([&] { return client->fileDoneBytes.load() > 0; }, 20000));
        client->RequestStop();
        ASSERT_TRUE(main.RunUntil([&] { return main.CountOf(kMsgFinished) > finished; }, 10000));
        EXPECT_EQ(client->state, kFtpUserErr);
        EXPECT_NE(std::string(client->reply.GetText()).find("Abort by User "), std::string::npos);
    }

    // Each fixture starts with its own server; Reset replaces it for the next table case.
    std::unique_ptr<YouTubeServer> server = std::make_unique<YouTubeServer>();
    testenv::ScriptedMainThread main;
    testenv::HistoryRecorder history;
    std::unique_ptr<CYouTube> client;
    std::vector<QStringList> askedPaths;
};

// With a page size of 40, a full page leaves the index at 41 and the folder as "Uploads", so
// another list follows. That next, empty list ends the folder and resets the index to 1. A short
// page ends the folder at once.
TEST_F(YouTubeClient, PagesOfFortyListUntilAShortPageEndsTheFolder) {
    struct Case {
        const char* what;
        int videos;
        bool firstResult;
        int indexAfterFirst;
        size_t listedFirst;
    } const cases[] = {
        {"exactly a page", 40, true, 41, 40},
        {"one short of a page", 39, false, 1, 39},
        {"no uploads", 0, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(YouTubeServer::AccountWith(c.videos));
        ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
        const int state = List();
        EXPECT_EQ(state, kFtpNoErr);
        EXPECT_EQ(Listed().size(), c.listedFirst);
        EXPECT_EQ(client->Service()->Index(), c.indexAfterFirst);
        EXPECT_EQ(std::string(client->currentDir.Text()), c.firstResult ? "Uploads" : "");
        if (c.firstResult) {
            client->listing.DeleteAll();
            EXPECT_EQ(List(), kFtpNoErr);
            EXPECT_TRUE(Listed().empty());
            EXPECT_EQ(client->Service()->Index(), 1);
            EXPECT_EQ(std::string(client->currentDir.Text()), "");
        }
        // The login request goes out once per case, though the case may list twice.
        EXPECT_EQ(server->RequestsFor("/accounts/ClientLogin").size(), 1u);
        Reset();
    }
}

// A pane refreshing its folder after a transfer asks for the folder's rows again and puts the answer in place
// of them: the answer carries every page, and the folder stays known.
TEST_F(YouTubeClient, AFolderListedAgainCarriesEveryPage) {
    // 85 videos are two full pages and five more; 80 are two full pages and an empty one; 39 are a
    // single short page. Each time, one answer holds them all.
    for (const int videos : {85, 80, 39}) {
        SCOPED_TRACE(videos);
        Open(YouTubeServer::AccountWith(videos));
        ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
        XString again("*#sta2#poz#*"); // the pane's mark of a folder listed again
        EXPECT_EQ(Run(kCmdListSubFolder, &again), kFtpNoErr);
        const std::vector<const FileInfoClass*> listed = Listed();
        ASSERT_EQ(listed.size(), static_cast<size_t>(videos));
        EXPECT_EQ(std::string(listed.back()->name.Text()), "Video " + std::to_string(videos));
        // After the whole folder the index is back at 1, yet the folder stays named and valid.
        EXPECT_EQ(client->Service()->Index(), 1);
        EXPECT_EQ(std::string(client->currentDir.Text()), "Uploads");
        EXPECT_TRUE(client->currentDirValid);
        Reset();
    }
}

TEST_F(YouTubeClient, EntriesShowDurationDateThumbnailAndTheEmbedAddress) {
    YouTubeServer::Account a = YouTubeServer::AccountWith(4);
    a.videos[0].seconds = 3725;
    a.videos[0].uploaded = "2026-05-01T12:05:09.000Z"; // 14:05:09 local
    a.videos[1].state = "restricted";
    a.videos[2].state = "processing";
    a.videos[3].thumbnailMissing = true;
    Open(a);
    // The blanks around the name and password do not reach the service: the list succeeds and the
    // owner shows as "ytuser".
    ASSERT_EQ(Login(" ytuser ", "ytpass\t"), kFtpNoErr);
    EXPECT_EQ(List(), kFtpNoErr);
    const auto listed = Listed();
    ASSERT_EQ(listed.size(), 4u);
    const FileInfoClass* first = listed[0];
    EXPECT_STREQ(first->name.Text(), "Video 1");
    EXPECT_EQ(first->size, 125u);
    EXPECT_STREQ(first->group.Text(), "v1");
    EXPECT_EQ(std::string(first->perm.Text()), "http://" + server->Host() + "/embed/v1");
    EXPECT_STREQ(first->user.Text(), "ytuser");
    const int shown[6] = {2026, 5, 1, 15, 5, 9};
    // The expected time is built through the same constructor from the shown fields, and compared
    // byte for byte with the entry's time.
    const FileInfoClass expected("x", 0, 0, shown, "", "", "");
    EXPECT_EQ(std::memcmp(&first->time, &expected.time, sizeof(UTCDateTime)), 0); // hour 15 for 14:05 local
    // Per entry: the expected picture and the number of thumbnail requests. The restricted video's
    // thumbnail is fetched. The processing one is never asked for. The missing one is asked for
    // once and left empty.
    struct Thumb {
        int index;
        std::string image;
        size_t requests;
    } const thumbs[] = {{0, YouTubeServer::Thumbnail("v1"), 1},
                        {1, YouTubeServer::Thumbnail("v2"), 1},
                        {2, "", 0},
                        {3, "", 1}};
    for (const Thumb& t : thumbs) {
        SCOPED_TRACE(t.index);
        const YouTubeVideoObject* video = YouTubeVideoObject::Of(listed[t.index]);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->picture.toStdString(), t.image);
        EXPECT_EQ(server->RequestsFor("/thumb/v" + std::to_string(t.index + 1) + ".jpg").size(), t.requests);
    }
}

// Each row picks a password, a data-service path, whether the server stops after login, and the
// state and reply the list must end with.
TEST_F(YouTubeClient, RefusalsAndMissingServersMapToTheirStates) {
    struct Case {
        const char* what;
        std::string password, dataService;
        bool stopServer;
        int state;
        std::string reply;
    } const cases[] = {
        {"wrong password", "nope", "", false, kFtpLogin5Err, ""},
        {"server gone", "ytpass", "", true, kFtpConnErr, ""},
        {"no such feed", "ytpass", "/elsewhere", false, kFtpConnErr, ""},
        {"service failure", "ytpass", "/broken", false, kFtpReplyErr, "Backend failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Served again for each case, since Reset replaces the server.
        server->Serve("/broken/users/default/uploads",
                      {500, "<errors xmlns='http://schemas.google.com/g/2005'><error><internalReason>Backend "
                            "failure</internalReason></error></errors>"});
        Open(YouTubeServer::AccountWith(3), c.dataService);
        // A wrong password still logs in with kFtpNoErr; the refusal appears only at the first
        // list, as kFtpLogin5Err.
        ASSERT_EQ(Login("ytuser", c.password), kFtpNoErr);
        if (c.stopServer)
            server->Stop();
        EXPECT_EQ(List(), c.state);
        EXPECT_TRUE(Listed().empty());
        // Whatever the failure, nothing is listed and the page index is back at 1.
        EXPECT_EQ(client->Service()->Index(), 1);
        if (c.state == kFtpConnErr) {
            CString text;
            client->GetErrorText(&text);
            EXPECT_EQ(CFStringGetQString(text.Get()).toStdString(),
                      "Could not connect to " + server->Host() + ".");
        }
        if (!c.reply.empty())
            EXPECT_EQ(std::string(client->reply.GetText()), c.reply);
        Reset();
    }
}

TEST_F(YouTubeClient, AnExistingVideoIsKeptOrReplacedAsAnswered) {
    Open(YouTubeServer::AccountWith(2));
    const std::string info = "/get_video_info?video_id=v1&el=&pd=default&eurl=&gl=US&hl=en&fmt=18";
    // The stream map points at "/stream/v1", and "/get_video" answers with the same bytes, so the
    // downloaded file is the same whichever address the downloader uses.
    server->Serve(info, {200, "status=ok&url_encoded_fmt_stream_map=url=" + server->Url("/stream/v1?tag=18") +
                                  "&quality=medium&video_id=v1&token=T1&title=Video"});
    server->Serve("/stream/v1", {200, "the new video"});
    server->Serve("/get_video", {200, "the new video"});
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    List();
    QTemporaryDir dir;
    QFile old(dir.filePath("Video 1.mp4"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Answering stop to the file-exists question keeps the old file, and no information page is
    // requested, so the question comes before that request.
    main.Script(kFtpFileExistErr, kAnswerStop);
    auto kept = Pick({"Video 1"}, dir.path());
    Run(kCmdDownload, kept.get());
    EXPECT_TRUE(server->RequestsFor("/get_video_info").empty());
    QFile check(dir.filePath("Video 1.mp4"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "old");
    check.close();

    main.Script(kFtpFileExistErr, kAnswerGoOn);
    auto replaced = Pick({"Video 1"}, dir.path());
    EXPECT_EQ(Run(kCmdDownload, replaced.get()), kFtpNoErr);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "the new video");
    const auto events = history.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().command, kHistoryDownload);
    // The history records the local file name, which is the title plus ".mp4".
    EXPECT_EQ(events.back().file, "Video 1.mp4");
}

TEST_F(YouTubeClient, AStoppedDownloadLeavesNoFileAndAFullDiskIsAsked) {
    Open(YouTubeServer::AccountWith(1));
    ServeVideo(SlowStream(4 * 1024 * 1024, 64 * 1024, 30));
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    List();
    QTemporaryDir dir;
    auto stopped = Pick({"Video 1"}, dir.path());
    StopOnceUnderway(kCmdDownload, stopped.get());
    // QDir::Hidden also counts hidden partial files; the stopped download must leave none.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    const QString small = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(small));
    // A 256 KiB tmpfs cannot hold the 1 MiB video served next. Mounting it needs root; without
    // root the rest of the test is skipped.
    if (mount("tmpfs", small.toLocal8Bit().constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    server->Serve("/get_video", {200, std::string(1024 * 1024, 'v')});
    main.Script(kFtpDiskFullErr, kAnswerSkip);
    auto full = Pick({"Video 1"}, small);
    Run(kCmdDownload, full.get());
    // MNT_DETACH detaches the mount even while something still uses it.
    umount2(small.toLocal8Bit().constData(), MNT_DETACH);
    bool askedFull = false;
    for (const auto* m : main.MessagesWithId(kMsgQuestion))
        askedFull = askedFull || m->question == kFtpDiskFullErr;
    EXPECT_TRUE(askedFull);
}

TEST_F(YouTubeClient, AFolderOfVideosAsksForItsDetailsOnceAndSendsTheFilesWhole) {
    Open(YouTubeServer::AccountWith(1));
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    // The category list arrives some time after the login, so the test waits until it is offered.
    ASSERT_TRUE(testenv::WaitUntil([] { return !youtube::OfferedCategories().isEmpty(); }));
    EXPECT_EQ(youtube::OfferedCategories().size(), 2);
    EXPECT_EQ(youtube::OfferedCategories().at(1).title, QStringLiteral("Music")); // no label: its term

    QTemporaryDir dir;
    QDir(dir.path()).mkdir("clips");
    std::string bytes(300 * 1024 + 7, '\0');
    // The byte pattern varies along the file, so a block that is lost, repeated or shifted changes
    // what the server received and fails the final comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    const QString one = dir.filePath("clips/one.mov"), two = dir.filePath("clips/two.mp4");
    for (const QString& p : {one, two}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    auto* records =
        new QList<YouTubeUploadRecord>{{one, "Cats & dogs", "A <long> day", "cats,dogs", "Film", true},
                                       {two, "Two", "Second", "two", "Music", false}};
    // The details answer carries the records; the folder's two files must be asked about in one
    // question.
    main.Script(kFtpAborArr, kAnswerGoOn, Payload(records));
    auto list = std::make_unique<CFileInfoList>();
    list->Add(new FileInfoClass("", 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    list->Add(LocalEntry(dir.filePath("clips"), kAttribFolder));
    EXPECT_EQ(Run(kCmdUpload, list.get()), kFtpNoErr);
    ASSERT_EQ(askedPaths.size(), 1u);
    QStringList asked = askedPaths[0];
    asked.sort();
    EXPECT_EQ(asked, (QStringList{one, two}));
    // The pending uploads are emptied once the command ends.
    EXPECT_TRUE(client->PendingUploads().isEmpty());

    const auto uploads = server->Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].slug, "one.mov");
    EXPECT_EQ(uploads[0].contentType, "video/quicktime");
    // The content type follows the extension: .mov is sent as video/quicktime, .mp4 as video/mp4.
    EXPECT_EQ(uploads[1].contentType, "video/mp4");
    // The title, description and keywords go into the entry XML escaped: & as &amp;, and < and >
    // as &lt; and &gt;.
    EXPECT_NE(uploads[0].entry.find("<media:title type=\"plain\">Cats &amp; dogs</media:title>"),
              std::string::npos);
    EXPECT_NE(uploads[0].entry.find("A &lt;long&gt; day"), std::string::npos);
    EXPECT_NE(uploads[0].entry.find(">Film</media:category>"), std::string::npos);
    EXPECT_NE(uploads[0].entry.find("<media:keywords>cats,dogs</media:keywords>"), std::string::npos);
    // Only the record marked private carries <yt:private/>.
    EXPECT_NE(uploads[0].entry.find("<yt:private/>"), std::string::npos);
    EXPECT_EQ(uploads[1].entry.find("<yt:private/>"), std::string::npos);
    for (const auto& u : uploads)
        EXPECT_TRUE(u.video == bytes);
    EXPECT_EQ(history.Events().back().command, kHistoryUpload);

    // Cancelling the sheet sends nothing and forgets the files; in the transfer list the row that sent
    // nothing ends as stopped, not as done. A go-on without the details (a row's own go-on control) is no
    // upload either.
    struct Case {
        bool queued;
        int answer;
        int state;
    } const cases[] = {{false, kAnswerStop, kFtpNoErr},
                       {true, kAnswerStop, kFtpUserErr},
                       {false, kAnswerGoOn, kFtpNoErr},
                       {true, kAnswerGoOn, kFtpUserErr}};
    for (const auto& [queued, answer, state] : cases) {
        SCOPED_TRACE(testing::Message() << queued << " " << answer);
        client->queueMode = queued;
        main.Script(kFtpAborArr, answer);
        auto again = std::make_unique<CFileInfoList>();
        again->Add(new FileInfoClass("", 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        again->Add(LocalEntry(one));
        EXPECT_EQ(Run(kCmdUpload, again.get()), state);
        // The count stays at the two earlier uploads; neither answer sent anything.
        EXPECT_EQ(server->Uploads().size(), 2u);
        EXPECT_TRUE(client->PendingUploads().isEmpty());
    }
    client->queueMode = false;

    // A file that is gone is asked about.
    main.Script(kFtpFileReadErr, kAnswerStop);
    auto gone = std::make_unique<CFileInfoList>();
    gone->Add(new FileInfoClass("", 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    gone->Add(LocalEntry(dir.filePath("gone.mp4")));
    Run(kCmdUpload, gone.get());
    EXPECT_EQ(main.CountOf(kMsgQuestion) > 0, true);
    bool askedGone = false;
    for (const auto* m : main.MessagesWithId(kMsgQuestion))
        askedGone = askedGone || m->question == kFtpFileReadErr;
    EXPECT_TRUE(askedGone);
    EXPECT_EQ(server->Uploads().size(), 2u);
}

TEST_F(YouTubeClient, ALargeVideoIsSentFromDiskWithoutBeingHeldInMemory) {
    YouTubeServer::Account a = YouTubeServer::AccountWith(0);
    a.keepUploadBodies = false; // the stand-in only counts and hashes what arrives
    Open(a);
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    QTemporaryDir dir;
    const QString path = dir.filePath("big.mp4");
    constexpr qint64 kSize = 300ll * 1024 * 1024;
    uint64_t hash = 1469598103934665603ull;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        std::string block(1 << 20, '\0');
        for (qint64 at = 0; at < kSize; at += static_cast<qint64>(block.size())) {
            for (size_t i = 0; i < block.size(); i += 4096)
                block[i] = static_cast<char>(at / 4096 + i);
            hash = YouTubeServer::Hash(block.data(), block.size(), hash);
            ASSERT_EQ(f.write(block.data(), static_cast<qint64>(block.size())),
                      static_cast<qint64>(block.size()));
        }
    }
    auto* records = new QList<YouTubeUploadRecord>{{path, "Big", "Large", "big", "Film", false}};
    main.Script(kFtpAborArr, kAnswerGoOn, Payload(records));
    auto list = UploadList(path);
    // Sampled before starting; the predicate below samples again on every check of the loop and
    // keeps the peak.
    const size_t before = LiveBytes();
    size_t peak = before;
    const int finished = main.CountOf(kMsgFinished);
    ASSERT_TRUE(client->BeginAsyncCommand(kCmdUpload, list.get()));
    EXPECT_TRUE(main.RunUntil(
        [&] {
            peak = std::max(peak, LiveBytes());
            return main.CountOf(kMsgFinished) > finished;
        },
        120000));
    // size_t{64} << 20 is 64 MiB, far below the 300 MiB file, so the file cannot have been held
    // whole in memory.
    EXPECT_LT(peak - before, size_t{64} << 20) << "bytes held at the peak of the upload";
    const auto uploads = server->Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The server counts and hashes what arrived; both must match the written file.
    EXPECT_EQ(uploads[0].videoBytes, static_cast<uint64_t>(kSize));
    EXPECT_EQ(uploads[0].videoHash, hash);
}

TEST_F(YouTubeClient, DeletesGoOnPastARefusalAndRenamesReportTheirOutcome) {
    YouTubeServer::Account a = YouTubeServer::AccountWith(3);
    a.videos[1].refuseDelete = true;
    a.videos[2].refuseUpdate = true;
    Open(a);
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    List();
    main.Script(kFtpReplyErr, kAnswerGoOn);

    // Video 2 refuses its delete and comes first; the go-on answer lets Video 1 be deleted after
    // it.
    auto doomed = Pick({"Video 2", "Video 1"});
    EXPECT_FALSE(Call(*doomed, [&] { return client->DeleteItems(); }));
    EXPECT_EQ(client->state, kFtpReplyErr);
    EXPECT_EQ(std::string(client->reply.GetText()), "This video cannot be deleted.");
    const auto left = server->CurrentAccount().videos;
    // v2 and v3 remain: the refusal kept v2, and Video 1 went.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, "v2");
    // An empty list deletes nothing and reports false.
    EXPECT_FALSE(Call(CFileInfoList(), [&] { return client->DeleteItems(); }));

    const auto rename = [&](const char* from, const char* to) {
        CFileInfoList list(client->listing);
        list.AddHead(new FileInfoClass(to, 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        // Calling AddHead twice puts the old title first and the new one second, ahead of the
        // listing's entries.
        list.AddHead(new FileInfoClass(from, 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        return Call(list, [&] { return client->Rename(); });
    };
    EXPECT_TRUE(rename("Video 2", "Renamed"));
    EXPECT_EQ(server->CurrentAccount().videos[0].title, "Renamed");
    EXPECT_EQ(history.Events().back().file, "Video 2 --> Renamed");
    // A title may hold a slash: it is a title, not a path.
    client->listing.DeleteAll();
    // Listed again so the renamed title is known before the next rename.
    List();
    EXPECT_TRUE(rename("Renamed", "AC/DC"));
    client->listing.DeleteAll();
    List();
    EXPECT_TRUE(rename("AC/DC", "AC/DC live"));
    EXPECT_EQ(server->CurrentAccount().videos[0].title, "AC/DC live");
    // Video 3 refuses its update: the rename reports false, the state is kFtpReplyErr, and the
    // title is unchanged.
    EXPECT_FALSE(rename("Video 3", "Nope"));
    EXPECT_EQ(client->state, kFtpReplyErr);
    EXPECT_EQ(server->CurrentAccount().videos[1].title, "Video 3");
    CFileInfoList one;
    one.Add(new FileInfoClass("Video 2", 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    // A list with only the old title has no new one, and the rename reports false.
    EXPECT_FALSE(Call(one, [&] { return client->Rename(); }));
}

TEST_F(YouTubeClient, DisconnectingTracesOnlyAConnectedSession) {
    Open(YouTubeServer::AccountWith(1));
    // Every trace level is on, so a Disconnected line would show if one were sent.
    client->SetTraceLevel(kTraceLevelAll);
    const auto traced = [&] {
        int n = 0;
        for (const auto* m : main.MessagesWithId(kMsgTrace))
            n += m->Text().find("Disconnected\r") != std::string::npos;
        return n;
    };
    // Before any connection, disconnecting traces nothing.
    client->Disconnect();
    main.ProcessPending();
    EXPECT_EQ(traced(), 0);
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    client->Disconnect();
    // After login, exactly one Disconnected line must appear within 3 s.
    EXPECT_TRUE(main.RunUntil([&] { return traced() == 1; }, 3000));
}

TEST_F(YouTubeClient, ClosingTheClientWhileItsWorkerWaitsForTheServiceEndsPromptly) {
    // The worker's cancel of a running request is a call on the main thread; the main thread closing the
    // client must serve it while it waits for the worker, or each waits for the other.
    struct Case {
        const char* what;
        bool download, disconnectFirst;
    } const cases[] = {{"a listing whose feed never answers", false, false},
                       {"a download in progress", true, false},
                       {"a disconnect during a listing", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YouTubeServer::Document never{200, "<feed/>"};
        // The header waits 600 s, so the feed request stays unanswered for the whole case.
        never.headerDelayMs = 600000;
        server->Serve("/silent/users/default/uploads", never);
        // 8 MiB in 16 KiB pieces with 50 ms pauses is 512 pieces, at least 25.6 s, so the download
        // is still running when the client closes.
        ServeVideo(SlowStream(8 * 1024 * 1024, 16 * 1024, 50));
        Open(YouTubeServer::AccountWith(1), c.download ? "" : "/silent");
        ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
        QTemporaryDir dir;
        XString mode("I");
        std::unique_ptr<CFileInfoList> picked;
        // The download case closes only once bytes have arrived; the listing cases close once the
        // feed request has reached the server.
        if (c.download) {
            List();
            picked = Pick({"Video 1"}, dir.path());
            ASSERT_TRUE(client->BeginAsyncCommand(kCmdDownload, picked.get()));
            ASSERT_TRUE(main.RunUntil([&] { return client->fileDoneBytes.load() > 0; }, 10000));
        } else {
            ASSERT_TRUE(client->BeginAsyncCommand(kCmdListFolder, &mode));
            ASSERT_TRUE(main.RunUntil(
                [&] { return !server->RequestsFor("/silent/users/default/uploads").empty(); }, 10000));
        }
        if (c.disconnectFirst) {
            HangGuard guard("disconnecting", 20000);
            QElapsedTimer waited;
            waited.start();
            client->Disconnect();
            EXPECT_LT(waited.elapsed(), 3000) << "the disconnect waited out its limit";
            EXPECT_TRUE(testenv::WaitUntil([&] { return !client->IsRunning(); }));
        }
        {
            // The guard aborts the run if destroying the client takes 20 s, instead of letting it
            // hang.
            HangGuard guard("closing the client", 20000);
            client.reset();
        }
        // A closed download leaves no partial file behind; the listing cases never write one.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        Reset();
    }
}

TEST_F(YouTubeClient, ADownloadCutShortLeavesNoFileThatPassesForTheVideo) {
    struct Case {
        const char* what;
        bool redirected;
    } const cases[] = {{"cut mid-file", false}, {"cut after a redirect", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YouTubeServer::Document cut{200, std::string(512 * 1024, 'v')};
        // 512 KiB is announced, but the answer stops after 100 KiB.
        cut.stopAfter = 100 * 1024;
        ServeVideo(cut, c.redirected ? "/moved" : "/get_video");
        if (c.redirected)
            server->Serve("/get_video", {302, "", -1, 0, 0, 0, "/moved"});
        Open(YouTubeServer::AccountWith(1));
        main.Script(kFtpReplyErr, kAnswerGoOn);
        ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
        List();
        QTemporaryDir dir;
        auto picked = Pick({"Video 1"}, dir.path());
        Run(kCmdDownload, picked.get());
        // The stream is asked for exactly once; the cut is not retried.
        EXPECT_EQ(server->RequestsFor(c.redirected ? "/moved" : "/get_video").size(), 1u);
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        const auto events = history.Events();
        ASSERT_FALSE(events.empty());
        // The download's history entry carries a non-zero status.
        EXPECT_NE(events.back().status, 0);
        Reset();
    }
}

TEST_F(YouTubeClient, OddEntriesStillListAndADocumentThatIsNoFeedIsAnError) {
    YouTubeServer::Account a = YouTubeServer::AccountWith(3);
    a.videos[0].seconds = -5;
    a.videos[0].uploaded = "yesterday";
    // A title of over 5000 bytes, with "../", a slash and non-ASCII bytes.
    a.videos[1].title = "../" + std::string(5000, 'x') + "/\xc3\xa9";
    a.videos[2] = a.videos[1]; // the same entry twice: listed once
    Open(a);
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    EXPECT_EQ(List(), kFtpNoErr);
    const auto listed = Listed();
    // Three entries list as two; the duplicate appears once.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->size, 0u) << "a negative duration shows as none";
    // The name is cut to at most 2047 bytes.
    EXPECT_LE(std::strlen(listed[1]->name.Text()), 2047u);
    Reset();

    struct Case {
        const char* what;
        std::string body;
    } const cases[] = {
        {"a web page", "<html><body><p>Sign in first</p></body></html>"},
        {"a feed without its namespace", "<feed><entry><title>Video 1</title></entry></feed>"},
        {"no XML at all", "Auth=nothing here"},
        {"a feed past any page's size (never ending)", "<feed xmlns='http://www.w3.org/2005/Atom'>" +
                                                           std::string(NYouTube::kFeedMaxBytes * 2, ' ') +
                                                           "</feed>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YouTubeServer::Document feed{200, c.body};
        feed.chunkBytes = 256 * 1024; // a size that shows only as the body comes
        server->Serve("/odd/users/default/uploads", feed);
        Open(YouTubeServer::AccountWith(1), "/odd");
        ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
        // Each body comes in a 200 answer, yet none is a feed the client accepts: the list fails
        // with kFtpReplyErr and the folder is forgotten.
        EXPECT_EQ(List(), kFtpReplyErr);
        EXPECT_TRUE(Listed().empty());
        EXPECT_EQ(std::string(client->currentDir.Text()), "");
        Reset();
    }
}

TEST_F(YouTubeClient, AThumbnailTooLargeOrTooSlowGetsTheStandInAndTheListingStands) {
    // One thumbnail is four times the image limit, and another's header waits 600 s. Both entries
    // must list with an empty picture, while the third keeps its own.
    YouTubeServer::Document huge{200, std::string(NYouTube::kImageMaxBytes * 4, 'j')};
    YouTubeServer::Document silent{200, "JPEG"};
    silent.headerDelayMs = 600000;
    server->Serve("/thumb/v1.jpg", huge);
    server->Serve("/thumb/v2.jpg", silent);
    Open(YouTubeServer::AccountWith(3));
    // A 3 s image timeout makes the silent thumbnail fail within the test's time.
    client->Service()->SetImageTimeoutMs(3000);
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    EXPECT_EQ(List(), kFtpNoErr);
    const auto listed = Listed();
    ASSERT_EQ(listed.size(), 3u);
    const std::string images[] = {"", "", YouTubeServer::Thumbnail("v3")};
    for (size_t i = 0; i < listed.size(); ++i) {
        const YouTubeVideoObject* video = YouTubeVideoObject::Of(listed[i]);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->picture.toStdString(), images[i]) << listed[i]->name.Text();
    }
}

TEST_F(YouTubeClient, UploadsOfEmptyVanishedOrOddlyNamedFilesAndTokenlessLoginsEndAsTheyShould) {
    Open(YouTubeServer::AccountWith(0));
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    QTemporaryDir dir;
    enum After { kStays, kRemoved, kReplaced, kBecomesAPipe };
    struct Case {
        const char* what;
        After after; // what happens to the file once its details were given
        int state;
        size_t uploads;
    } const cases[] = {{"an empty file", kStays, kFtpNoErr, 1},
                       {"a file gone after the sheet", kRemoved, kFtpFileReadErr, 1},
                       {"a file become a pipe after the sheet", kBecomesAPipe, kFtpFileReadErr, 1},
                       {"a name\r\nX-Injected: yes", kStays, kFtpNoErr, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QString::fromUtf8(c.what) + ".mp4");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        auto* records = new QList<YouTubeUploadRecord>{{path, "T", "D", "k", "Film", false}};
        main.Script(kFtpAborArr, kAnswerGoOn, Payload(records));
        // The hook runs when the details question is posted, so the file changes after the sheet
        // has been asked for.
        if (c.after != kStays)
            main.OnMessage([&](const testenv::ScriptedMainThread::Message& m) {
                if (m.id != kMsgQuestion || m.question != kFtpAborArr)
                    return;
                QFile::remove(path);
                if (c.after == kBecomesAPipe)
                    mkfifo(path.toLocal8Bit().constData(), 0644);
            });
        auto list = UploadList(path);
        // Opening a pipe for reading waits for a writer; the guard aborts the run if the upload
        // hangs there.
        HangGuard guard("the upload", 20000);
        const int state = Run(kCmdUpload, list.get());
        // Cleared at once: the hook holds references to this iteration's path and case, which end
        // with the iteration.
        main.OnMessage({});
        EXPECT_EQ(state, c.state);
        // The count covers every case so far: the two failing cases add nothing to the empty
        // file's one upload, and the odd name makes it two.
        EXPECT_EQ(server->Uploads().size(), c.uploads);
    }
    ASSERT_EQ(server->Uploads().size(), 2u);
    EXPECT_EQ(server->Uploads()[0].videoBytes, 0u);
    // A file name is the request's slug, never a header line of its own.
    EXPECT_EQ(server->Uploads()[1].slug, "a%20name%0D%0AX-Injected%3A%20yes.mp4");
    for (const auto& r : server->Requests())
        EXPECT_EQ(r.headers.count("x-injected"), 0u);
    Reset();

    // A login answer that carries no token is a refusal, not a session.
    server->Serve("/tokenless", {200, "SID=s\nLSID=l\n"});
    Open(YouTubeServer::AccountWith(1));
    YouTubeEndpoints e = client->Service()->Endpoints();
    e.loginAddress = QString::fromStdString(server->Url("/tokenless"));
    client->Service()->SetEndpoints(e);
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    EXPECT_EQ(List(), kFtpLogin5Err);
    EXPECT_TRUE(server->RequestsFor("/feeds/api/users/default/uploads").empty());
    Reset();

    // What is put at the file's path while the login is under way changes nothing of what is sent: the
    // video goes whole as it was opened, never an entry with an empty video, another file's bytes, or a
    // wait for a pipe's writer.
    for (const After during : {kRemoved, kReplaced, kBecomesAPipe}) {
        SCOPED_TRACE(during);
        // The login answer is held for 1.5 s, a window in which the changer thread alters the
        // file.
        YouTubeServer::Document slowLogin{200, "SID=s\nLSID=l\nAuth=TOKEN-1\n"};
        slowLogin.headerDelayMs = 1500;
        server->Serve("/slowlogin", slowLogin);
        Open(YouTubeServer::AccountWith(0));
        e = client->Service()->Endpoints();
        e.loginAddress = QString::fromStdString(server->Url("/slowlogin"));
        client->Service()->SetEndpoints(e);
        // Login succeeds without the login request. That request goes out with the upload, which
        // is why the changer waits until the server has seen it.
        ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
        const QString path = dir.filePath(QStringLiteral("changed during the login %1.mp4").arg(during));
        const QString other = path + QStringLiteral(".new");
        for (const auto& [at, bytes] : {std::pair{path, "video"}, std::pair{other, "another file"}}) {
            QFile f(at);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        main.Script(kFtpAborArr, kAnswerGoOn,
                    Payload(new QList<YouTubeUploadRecord>{{path, "T", "D", "k", "Film", false}}));
        std::thread changer([&] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Polls every 2 ms for up to 20 s.
            while (server->RequestsFor("/slowlogin").empty() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (during == kReplaced) {
                // std::rename replaces the file at path with the other one in a single step.
                std::rename(other.toLocal8Bit().constData(), path.toLocal8Bit().constData());
                return;
            }
            QFile::remove(path);
            if (during == kBecomesAPipe)
                mkfifo(path.toLocal8Bit().constData(), 0644);
        });
        auto list = UploadList(path);
        {
            HangGuard guard("the upload", 20000);
            EXPECT_EQ(Run(kCmdUpload, list.get()), kFtpNoErr) << client->reply.GetText();
        }
        changer.join();
        // Confirms that the login request was made, so the change fell inside the login's delay.
        EXPECT_FALSE(server->RequestsFor("/slowlogin").empty());
        const auto uploads = server->Uploads();
        ASSERT_EQ(uploads.size(), 1u);
        // Whatever the change, the server receives the five bytes "video" that were at the path
        // before.
        EXPECT_EQ(uploads[0].video, "video");
        Reset();
    }
}

TEST_F(YouTubeClient, AFileThatGrowsDuringItsUploadIsSentAsItWasWhenTheUploadBegan) {
    Open(YouTubeServer::AccountWith(0));
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    QTemporaryDir dir;
    const QString path = dir.filePath("recording.mp4");
    const std::string start(16 * 1024 * 1024, 's');
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(start.data(), static_cast<qint64>(start.size()));
    }
    std::atomic<bool> growing{true};
    // Appends 64 KiB about every millisecond until the upload has ended.
    std::thread writer([&] {
        QFile f(path);
        if (!f.open(QIODevice::Append))
            return;
        const std::string more(64 * 1024, 'g');
        while (growing) {
            f.write(more.data(), static_cast<qint64>(more.size()));
            f.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto* records = new QList<YouTubeUploadRecord>{{path, "Live", "Still recording", "", "Film", false}};
    main.Script(kFtpAborArr, kAnswerGoOn, Payload(records));
    auto list = UploadList(path);
    const int state = Run(kCmdUpload, list.get());
    growing = false;
    writer.join();
    EXPECT_EQ(state, kFtpNoErr);
    const auto uploads = server->Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Reads as many bytes as were uploaded. The body must equal the file's first bytes and hold at
    // least the 16 MiB that were there at the start.
    const QByteArray now = f.read(static_cast<qint64>(uploads[0].video.size()));
    EXPECT_GE(uploads[0].video.size(), start.size());
    EXPECT_TRUE(uploads[0].video == now.toStdString()) << "the body is the file's first bytes";
}

TEST_F(YouTubeClient, APipeDroppedForUploadIsRefusedWithoutWaitingForAWriter) {
    Open(YouTubeServer::AccountWith(0));
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    QTemporaryDir dir;
    const QString pipe = dir.filePath("pipe.mp4");
    // A FIFO sits at the path; opening it for reading would wait for a writer.
    ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0644), 0);
    // The unreadable-file question is answered with stop, and so would the details question be if
    // it came.
    main.Script(kFtpFileReadErr, kAnswerStop);
    main.Script(kFtpAborArr, kAnswerStop);
    auto list = UploadList(pipe);
    {
        HangGuard guard("uploading a pipe", 20000);
        Run(kCmdUpload, list.get());
    }
    bool askedUnreadable = false;
    for (const auto* m : main.MessagesWithId(kMsgQuestion))
        askedUnreadable = askedUnreadable || m->question == kFtpFileReadErr;
    EXPECT_TRUE(askedUnreadable);
    // No details question was asked, so the pipe was refused before the sheet.
    EXPECT_TRUE(askedPaths.empty());
    EXPECT_TRUE(server->Uploads().empty());
}

TEST_F(YouTubeClient, AStopDuringAnUploadEndsItAsStoppedAndTheServerKeepsNothing) {
    YouTubeServer::Account a = YouTubeServer::AccountWith(0);
    // The server's upload pause slows the transfer, so the stop lands midway.
    a.uploadPauseMs = 5;
    Open(a);
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    QTemporaryDir dir;
    const QString path = dir.filePath("long.mp4");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // resize sets the length without writing data, making a 64 MiB file at once.
        ASSERT_TRUE(f.resize(64ll * 1024 * 1024));
    }
    auto* records = new QList<YouTubeUploadRecord>{{path, "Long", "", "", "Film", false}};
    main.Script(kFtpAborArr, kAnswerGoOn, Payload(records));
    auto list = UploadList(path);
    StopOnceUnderway(kCmdUpload, list.get());
    EXPECT_TRUE(server->Uploads().empty());
    ASSERT_FALSE(history.Events().empty());
    EXPECT_EQ(history.Events().back().command, kHistoryUpload);
    // The stopped upload is still recorded, with a non-zero status.
    EXPECT_NE(history.Events().back().status, 0);
}

TEST_F(YouTubeClient, AServerThatIgnoresThePageAskedForEndsThePagingAfterOnePage) {
    // The feed declares the Atom, media and yt namespaces, since a feed without its namespace is
    // refused.
    std::string feed =
        "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:media='http://search.yahoo.com/mrss/' "
        "xmlns:yt='http://gdata.youtube.com/schemas/2007'>";
    for (int i = 1; i <= CYouTube::kFilesPerPage; ++i)
        feed += "<entry><title>Clip " + std::to_string(i) + "</title><media:group><yt:videoid>p" +
                std::to_string(i) + "</yt:videoid></media:group></entry>";
    // The same full page answers every page asked for.
    server->Serve("/same/users/default/uploads", {200, feed + "</feed>"});
    Open(YouTubeServer::AccountWith(0), "/same");
    ASSERT_EQ(Login("ytuser", "ytpass"), kFtpNoErr);
    // As the pane does: list again while the client still knows its folder.
    int pages = 0;
    do {
        EXPECT_EQ(List(), kFtpNoErr);
        ++pages;
    } while (std::string(client->currentDir.Text()) == "Uploads" && pages < 5);
    EXPECT_EQ(pages, 2);
    // The repeated page adds nothing: the listing holds one page's entries, and the index is back
    // at 1.
    EXPECT_EQ(Listed().size(), static_cast<size_t>(CYouTube::kFilesPerPage));
    EXPECT_EQ(client->Service()->Index(), 1);
}

} // namespace
