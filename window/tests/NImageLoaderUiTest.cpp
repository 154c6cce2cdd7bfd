// The preview's background loader on generated pictures and folders: what shows, what an abort leaves, and
// that a job outlives its loader without touching it and closes every descriptor it opened.
#include "testenv/support/WaitUntil.h"
#include "window/NBrowser.h"
#include "window/NImageLoader.h"
#include "window/NPVImageView.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

int OpenDescriptors() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Uncompressed, so that a large picture is quick to write and long to read and decode.
bool WritePng(const QString& path, int width, int height, QRgb seed) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random();
    }
    return image.save(path, "PNG", 100);
}

class ImageLoader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        baseline = OpenDescriptors();
        loader = std::make_unique<NImageLoader>(&view, &dim, &size);
    }
    // Every job's thread has ended once the descriptors it held are closed again.
    bool AllJobsEnded() {
        return testenv::WaitUntil([&] { return !loader || !loader->IsRunning(); }, 30s) &&
               testenv::WaitUntil([&] { return OpenDescriptors() == baseline; }, 30s);
    }
    QTemporaryDir dir;
    NPVImageView view;
    QLabel dim;
    QLabel size;
    std::unique_ptr<NImageLoader> loader;
    int baseline = 0;
};

TEST_F(ImageLoader, APictureShowsWithItsDimensions) {
    const QString path = dir.filePath("large.png");
    ASSERT_TRUE(WritePng(path, 1600, 1200, 1));
    ASSERT_GT(QFileInfo(path).size(), 1000000);
    loader->LoadImageFromFile(path);
    ASSERT_TRUE(AllJobsEnded());
    EXPECT_EQ(dim.text(), "1600 x 1200");
    EXPECT_EQ(view.Image().size(), QSize(1600, 1200));
}

TEST_F(ImageLoader, ASecondPictureAbortsTheFirstAndOnlyTheSecondShows) {
    const QString first = dir.filePath("first.png");
    const QString second = dir.filePath("second.png");
    ASSERT_TRUE(WritePng(first, 3000, 3000, 2));
    ASSERT_TRUE(WritePng(second, 40, 30, 3));
    loader->LoadImageFromFile(first);
    loader->LoadImageFromFile(second);
    // Both threads have handed in their results once both ended.
    ASSERT_TRUE(AllJobsEnded());
    EXPECT_EQ(dim.text(), "40 x 30");
    EXPECT_EQ(view.Image().size(), QSize(40, 30));
}

TEST_F(ImageLoader, AnEmptyOrUnreadableFileLeavesImageAndTextAsTheyWere) {
    const QString empty = dir.filePath("empty.png");
    QFile(empty).open(QIODevice::WriteOnly);
    const QString notPicture = dir.filePath("text.png");
    {
        QFile file(notPicture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no picture here");
    }
    QImage shown(5, 7, QImage::Format_RGB32);
    shown.fill(Qt::red);
    view.SetImage(shown);
    dim.setText("5 x 7");
    for (const QString& path : {empty, notPicture, dir.filePath("missing.png")}) {
        loader->LoadImageFromFile(path);
        ASSERT_TRUE(AllJobsEnded()) << path.toStdString();
        EXPECT_EQ(dim.text(), "5 x 7") << path.toStdString();
        EXPECT_EQ(view.Image(), shown) << path.toStdString();
    }
}

TEST_F(ImageLoader, APictureReachedThroughALinkIsReadWhole) {
    const QString target = dir.filePath("target.png");
    ASSERT_TRUE(WritePng(target, 300, 200, 4));
    const QString link = dir.filePath("link.png");
    ASSERT_EQ(symlink(target.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    loader->LoadImageFromFile(link);
    ASSERT_TRUE(AllJobsEnded());
    EXPECT_EQ(dim.text(), "300 x 200");
}

TEST_F(ImageLoader, AFolderShowsItsSizeAndAnAbortedCountShowsNone) {
    const QString small = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(small));
    for (int i = 0; i < 3; ++i) {
        QFile file(small + QStringLiteral("/f%1").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
    }
    loader->CalculateFolderSize(small);
    ASSERT_TRUE(AllJobsEnded());
    EXPECT_EQ(size.text(), NBrowser::ConvertSize(3000));

    const QString large = dir.filePath("large");
    for (int d = 0; d < 40; ++d) {
        const QString sub = large + QStringLiteral("/d%1").arg(d);
        ASSERT_TRUE(QDir().mkpath(sub));
        for (int i = 0; i < 100; ++i)
            QFile(sub + QStringLiteral("/f%1").arg(i)).open(QIODevice::WriteOnly);
    }
    size.setText("before");
    loader->CalculateFolderSize(large);
    loader->Abort();
    ASSERT_TRUE(AllJobsEnded());
    EXPECT_EQ(size.text(), "before");
}

TEST_F(ImageLoader, DestroyingTheLoaderDuringAJobEndsTheThreadAndClosesItsDescriptors) {
    const QString path = dir.filePath("large.png");
    ASSERT_TRUE(WritePng(path, 3000, 3000, 5));
    dim.setText("untouched");
    loader->LoadImageFromFile(path);
    EXPECT_GT(OpenDescriptors(), baseline);
    loader.reset();
    ASSERT_TRUE(AllJobsEnded());
    EXPECT_EQ(dim.text(), "untouched");
    EXPECT_TRUE(view.Image().isNull());
}

// The main thread handles a new selection before the result of the job it aborts: that result comes for an
// item no longer shown and must not land in its fields.
TEST_F(ImageLoader, AnAbortedJobsLateResultDoesNotShowForTheNextItem) {
    const QString first = dir.filePath("first");
    const QString second = dir.filePath("second");
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    size.setText("counting");
    dim.setText("loading");
    loader->CalculateFolderSize(first);
    loader->CalculateFolderSize(second);
    // The first job's results, as its thread hands them over when it read no quit before its end.
    loader->SetSize(-1, 1, QStringLiteral("size of first"));
    EXPECT_NE(size.text(), "size of first");
    QImage stale(7, 5, QImage::Format_RGB32);
    stale.fill(Qt::red);
    loader->SetImage(-1, 1, stale);
    EXPECT_TRUE(view.Image().isNull());
    EXPECT_EQ(dim.text(), "loading");
    ASSERT_TRUE(AllJobsEnded());
    EXPECT_EQ(size.text(), NBrowser::ConvertSize(0));
}

// A program with many open files gets descriptor numbers past what select() can watch; the loader must
// still read its picture and still hear its quit there.
TEST_F(ImageLoader, DescriptorsPastTheSelectLimitStillLoadAndStop) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < FD_SETSIZE + 64)
        GTEST_SKIP() << "the descriptor limit stays below select's";
    const QString path = dir.filePath("small.png");
    ASSERT_TRUE(WritePng(path, 30, 20, 3));
    std::vector<int> fillers;
    for (int fd = 0; fd >= 0 && fd < FD_SETSIZE;) {
        fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            fillers.push_back(fd);
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_GE(ends[0], FD_SETSIZE);
    ASSERT_EQ(write(ends[1], "q", 1), 1);
    EXPECT_TRUE(QuitRequested(ends[0]));
    close(ends[0]);
    close(ends[1]);

    loader->LoadImageFromFile(path);
    const bool ended = testenv::WaitUntil([&] { return !loader->IsRunning(); }, 30s);
    for (int fd : fillers)
        close(fd);
    ASSERT_TRUE(ended);
    EXPECT_EQ(dim.text(), "30 x 20");
    EXPECT_EQ(view.Image().size(), QSize(30, 20));
    ASSERT_TRUE(AllJobsEnded());
}

} // namespace
