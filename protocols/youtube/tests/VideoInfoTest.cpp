// Reading the video-information page, and where the downloader's requests go.
#include "platform/defaults/UserDefaults.h"
#include "protocols/youtube/NGetVideoYT.h"
#include "protocols/youtube/YouTubeConstants.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Links = QList<NGetVideoYT::VideoLink>;

// Each piece of the stream list gives one link per known tag it holds, in the order the pieces
// appear. Tags 18, 5, 43 and 35 give 480p, 360p, 720p and 1080p. Without the list's end
// ("&keywords=" in these pages) or any address, no link is given.
TEST(VideoInfo, StreamListGivesAddressesInTagOrderPerPiece) {
    struct Case {
        const char* name;
        const char* page;
        Links links;
    };
    const Case cases[] = {
        {"tags 18 and 5 only",
         "status=ok&url_encoded_fmt_stream_map=url=http%3A%2F%2Fh%2Fv18%3Ftag%3D18&quality=medium,"
         "url=http%3A%2F%2Fh%2Fv5%3Ftag%3D5&quality=small&keywords=a&video_id=x&token=T",
         {{"http://h/v18?tag=18", "480p"}, {"http://h/v5?tag=5", "360p"}}},
        {"every tag, no quality",
         "m=url=http://h/a?tag=43,url=http://h/b?tag=35&keywords=k",
         {{"http://h/a?tag=43", "720p"}, {"http://h/b?tag=35", "1080p"}}},
        // Listed once per matching tag, both times with the last match's resolution.
        {"a piece matching two tags",
         "m=url=http://h/c?tag=35&x=tag=5&quality=hd&keywords=k",
         {{"http://h/c?tag=35&x=tag=5", "360p"}, {"http://h/c?tag=35&x=tag=5", "360p"}}},
        {"a piece without a known tag", "m=url=http://h/d?tag=99&quality=q&keywords=k", {}},
        {"no stream list end", "m=url=http://h/v?tag=18&quality=q&video_id=x", {}},
        {"no address at all", "status=ok&keywords=k&video_id=x&token=T", {}},
        // The text before the first address, met again, ends the list.
        {"the leading text repeated",
         "m=url=http://h/e?tag=18&quality=q&keywords=k&m=url=http://h/f?tag=5&keywords=k",
         {{"http://h/e?tag=18", "480p"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is empty in every case.
        EXPECT_EQ(NGetVideoYT::GetLinksFromHeader(QString::fromUtf8(c.page), QString()), c.links);
    }
}

// A token is found only after "&video_id=" followed by the given id and then a "token=" field. An
// empty token value still counts as found, and a missing token field does not.
TEST(VideoInfo, TokenNeedsThisVideosIdAndTheTokenField) {
    struct Case {
        const char* page;
        bool found;
        const char* token;
    };
    const Case cases[] = {
        {"status=ok&video_id=abc&token=T1&x=y", true, "T1"},
        {"status=ok&video_id=abc&token=T2", true, "T2"},
        {"status=ok&video_id=abc&token=&x", true, ""},
        {"status=ok&video_id=abd&token=T1", false, ""},
        {"status=ok&video_id=abc&x=url=http://h/v?tag=18", false, ""},
        {"video_id=abc&token=T1", false, ""}, // the id must follow an "&"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // A fresh object per case keeps one case's token out of the next.
        NGetVideoYT v;
        EXPECT_EQ(v.GetVideoToken(QStringLiteral("abc"), QString::fromUtf8(c.page)), c.found);
        EXPECT_EQ(v.VideoToken(), QString::fromUtf8(c.token));
    }
}

// Defaults name the service's web host with no developer key. FromDefaults overrides each endpoint
// from its key, and an empty value keeps the default.
TEST(VideoInfo, EndpointsDefaultToTheServiceAndFollowUserDefaults) {
    const YouTubeEndpoints d = YouTubeEndpoints::Defaults();
    EXPECT_EQ(d.webHost, "www.youtube.com");
    EXPECT_TRUE(d.developerKey.isEmpty());
    EXPECT_EQ(d.VideoUrl("abc"), "http://www.youtube.com/embed/abc");

    QTemporaryDir dir;
    // The defaults are kept in a plist in a temporary folder, so the test does not read or write
    // the user's own settings.
    UserDefaults defaults(dir.filePath("d.plist"));
    defaults.SetObject(youtube::kWebHostKey, QStringLiteral("127.0.0.1:8080"));
    defaults.SetObject(youtube::kDeveloperKeyKey, QStringLiteral("K"));
    defaults.SetObject(youtube::kDataServiceKey, QString()); // empty: the default stays
    const YouTubeEndpoints e = YouTubeEndpoints::FromDefaults(defaults);
    EXPECT_EQ(e.WebUrl("/get_video?x"), "http://127.0.0.1:8080/get_video?x");
    EXPECT_EQ(e.developerKey, "K");
    EXPECT_EQ(e.dataService, d.dataService);
    EXPECT_EQ(e.uploadService, d.uploadService);
}

// CheckDownloadFileExist sets TargetPath to the folder plus name plus ".mp4" and reports whether
// that file exists. RemoveDownloadFile deletes that same file.
TEST(VideoInfo, TargetIsNameDotMp4InTheFolder) {
    QTemporaryDir dir;
    NGetVideoYT v;
    EXPECT_FALSE(v.CheckDownloadFileExist(dir.path(), "clip"));
    EXPECT_EQ(v.TargetPath(), dir.filePath("clip.mp4"));
    QFile f(dir.filePath("clip.mp4"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(v.CheckDownloadFileExist(dir.path(), "clip"));
    EXPECT_TRUE(v.RemoveDownloadFile());
    EXPECT_FALSE(QFile::exists(dir.filePath("clip.mp4")));
    // The slash becomes "_", so "../up" names a file inside the folder, not one above it.
    v.CheckDownloadFileExist(dir.path(), "../up");
    EXPECT_EQ(v.TargetPath(), dir.filePath(".._up.mp4"));
}

// Each '/' and NUL becomes '_', while dots and a leading dash stay. The result is always a single
// file directly in the folder.
TEST(VideoInfo, AnyNameStaysOneMp4FileInTheFolder) {
    QTemporaryDir dir;
    const std::pair<QString, const char*> names[] = {
        {"a/b", "a_b.mp4"},
        {"..", "...mp4"},
        {"-rf", "-rf.mp4"},
        {QString::fromUtf8("x\0/../y", 7), "x__.._y.mp4"},
    };
    for (const auto& [name, file] : names) {
        NGetVideoYT v;
        v.CheckDownloadFileExist(dir.path(), name);
        EXPECT_EQ(v.TargetPath(), dir.filePath(file)) << file;
    }
}

} // namespace
