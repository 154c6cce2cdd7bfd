// The preview drawer filled from a local pane of a real window: pictures, a PDF, a sound and a movie the
// test makes, a folder sized in the background, a volume's gauge, a fetched copy, and the drawer's buttons.
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowser.h"
#include "window/NBrowserTab.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NGetInfo.h"
#include "window/NImageLoader.h"
#include "window/NPVImageView.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QAbstractButton>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

QString LabelText(WndController* wc, int index) {
    auto* label = qobject_cast<QLabel*>(wc->PVControl(index));
    return label != nullptr ? label->text() : QStringLiteral("<none>");
}

// A duration reads as the time text alone ("2 sec"), its unit not said twice.
QString Duration(uint32_t seconds) {
    // Duration(2) gives "2 sec"; the movie check appends the frame size to it, as in "3 sec
    // (64x48)".
    return QStringLiteral("%1 sec").arg(seconds);
}

// Each pixel gets a colour derived from its x and y so the picture does not compress to almost
// nothing; qRgb keeps only the low 8 bits of each channel, so the values wrap. Quality -1 is Qt's
// default, and for PNG a higher quality means less compression, which is how the 900 x 600 picture
// at 100 exceeds 1,000,000 bytes.
bool WritePicture(const QString& path, int w, int h, int quality = -1) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 7, y * 13, (x * y) & 0xFF));
    return image.save(path, "PNG", quality);
}

// 16-bit mono PCM at 8000 Hz.
bool WriteWav(const QString& path, int seconds) {
    // Each sample is 2 bytes (mono, 16-bit), so the data size is rate * 2 * seconds: 32000 bytes
    // for two seconds.
    const quint32 rate = 8000;
    const quint32 dataSize = rate * 2 * static_cast<quint32>(seconds);
    QByteArray wav;
    // Each helper converts its by-value argument to little-endian in place and appends its raw
    // bytes, as the RIFF format stores every integer little-endian.
    const auto le32 = [&](quint32 v) {
        wav.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 4);
    };
    const auto le16 = [&](quint16 v) {
        wav.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 2);
    };
    wav.append("RIFF");
    // The RIFF size counts everything after this field: the 36 bytes of header that follow plus
    // the data, so 32036 for two seconds.
    le32(36 + dataSize);
    wav.append("WAVEfmt ");
    // A 16-byte fmt chunk follows: format 1 (PCM), 1 channel, the sample rate, a byte rate of rate
    // * 2 = 16000, a block align of 2 and 16 bits per sample.
    le32(16);
    le16(1);
    le16(1);
    le32(rate);
    le32(rate * 2);
    le16(2);
    le16(16);
    wav.append("data");
    le32(dataSize);
    // The samples start silent; only the high byte of each little-endian sample is set,
    // alternating every 20 samples between a positive and a negative value. This gives a square
    // wave with a 40-sample period, 8000 / 40 = 200 Hz, so the player sees real audio with a
    // two-second length.
    QByteArray samples(static_cast<qsizetype>(dataSize), '\0');
    for (qsizetype i = 0; i + 1 < samples.size(); i += 2)
        samples[i + 1] = static_cast<char>((i / 2) % 40 < 20 ? 0x20 : 0xE0);
    wav.append(samples);
    QFile file(path);
    // Fails when the file cannot be opened or fewer bytes than the whole buffer were written.
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

// Fixture for the drawer tests: a real main window from OpenMainWindow, a temporary folder under
// the home directory, and the browser pane of the left tab that hands its selection to the drawer.
class Preview : public OpenMainWindow {
protected:
    void SetUp() override {
        // The folder is checked first, so a failed temporary folder stops the test before any
        // window opens.
        ASSERT_TRUE(home.isValid());
        OpenMainWindow::SetUp();
        wc->iPVDrawer->show();
        pane = wc->iLTab->SelectedTab()->FBrowser();
    }
    void ShowFolder() {
        // The listing arrives asynchronously, so the wait is on the row named by last, a file each
        // test writes and names before calling this. Without that wait the later lookups of rows
        // would find nothing.
        document.RefreshBrowserAndCombo(pane, home.path());
        ASSERT_TRUE(testenv::WaitUntil([&] { return pane->GetRowNamed(last) != nullptr; }, 5s));
    }
    // The row selected in the pane the user works in, which hands it to the open drawer.
    void Fill(const QString& name) {
        // A fill only happens while this flag is set: the closed-drawer test shows that nothing is
        // filled otherwise.
        document.iPVDrawerIsOpen = true;
        ASSERT_TRUE(testenv::WaitUntil([&] { return pane->GetRowNamed(name) != nullptr; }, 5s));
        // Focus goes to the browser and the old selection is cleared, so that after the next line
        // only this row is selected in the pane the user works in.
        pane->Browser()->setFocus();
        pane->iBrowserTab->Outline()->clearSelection();
        pane->SelectRowIndex(pane->GetRowIndexNamed(name), false);
        // The fill is complete when the controller's iPVPath equals the file's full path; on a
        // timeout the name is printed with the failure.
        ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iPVPath == Path(name); }, 5s)) << name.toStdString();
    }
    QString Path(const QString& name) const { return home.filePath(name); }
    // Created from the XXXXXX template under the home directory and removed, with its contents,
    // when the fixture is destroyed.
    QTemporaryDir home{QDir::homePath() + QStringLiteral("/preview-XXXXXX")};
    NFileBrowser* pane = nullptr;
    // Name of the row ShowFolder waits for; left empty until a test sets it.
    QString last;
};

TEST_F(Preview, PicturesAndAPdfShowAtOnceWithTheirDimensionsAndLargePicturesInTheBackground) {
    ASSERT_TRUE(WritePicture(Path("small.png"), 120, 80));
    // At quality 100 this picture is over 1 MB, which the next line checks, so it is handled as a
    // large picture loaded in the background.
    ASSERT_TRUE(WritePicture(Path("large.png"), 900, 600, 100));
    ASSERT_GT(QFileInfo(Path("large.png")).size(), 1000000);
    {
        // The writer and painter live in their own block: leaving it ends the painting and writes
        // the PDF file before the folder is listed.
        QPdfWriter pdf(Path("page.pdf"));
        // A 200 x 100 point page with no margins, so the drawer reports "200 x 100"; the text sits
        // at the bottom edge, which keeps the corner at (0, 0) white.
        pdf.setPageSize(QPageSize(QSizeF(200, 100), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&pdf);
        painter.drawText(QPointF(100, 100), "Kestrow");
    }
    last = "small.png";
    ShowFolder();

    Fill("small.png");
    // Page 1 is the picture page, used for PNG pictures and PDF pages alike.
    EXPECT_EQ(wc->iCurrentPVview, 1);
    EXPECT_EQ(LabelText(wc, 1), "small.png");
    EXPECT_EQ(LabelText(wc, 6), "120 x 80");
    EXPECT_EQ(wc->PVImage()->Image().size(), QSize(120, 80));
    EXPECT_EQ(wc->PVImageSize(), QSize(120, 80));
    EXPECT_EQ(wc->iPVPath, Path("small.png"));
    // The file was created with the default mode, so this text holds under the common umask of
    // 022.
    EXPECT_EQ(LabelText(wc, 5), "-rw-r--r--");
    EXPECT_TRUE(LabelText(wc, 4).contains('/'));

    Fill("page.pdf");
    EXPECT_EQ(wc->iCurrentPVview, 1);
    EXPECT_EQ(LabelText(wc, 6), "200 x 100");
    EXPECT_EQ(wc->PVImage()->Image().size(), QSize(200, 100));
    // The page is white where nothing is drawn on it.
    EXPECT_EQ(wc->PVImage()->Image().pixel(0, 0), qRgb(255, 255, 255));
    testenv::Shot(wc->iPVDrawer, "drawer-pdf.png");

    // Shown at once without dimensions: looked at before the loader's result can arrive.
    document.FillPreviewLocalInfo(pane->GetRowNamed("large.png"), pane);
    EXPECT_EQ(wc->iCurrentPVview, 1);
    EXPECT_EQ(LabelText(wc, 6), "");
    // The large picture is handed to iImageLoaderPV, which is already running right after the
    // call.
    EXPECT_TRUE(document.iImageLoaderPV->IsRunning());
    // The background load gets up to 20 seconds before its dimensions must appear.
    ASSERT_TRUE(testenv::WaitUntil([&] { return LabelText(wc, 6) == "900 x 600"; }, 20s));
    EXPECT_EQ(wc->PVImage()->Image().size(), QSize(900, 600));
}

TEST_F(Preview, ASoundShowsItsDurationAndAMovieItsDurationAndFrame) {
    ASSERT_TRUE(WriteWav(Path("tone.wav"), 2));
    // findExecutable returns an empty string when ffmpeg is not on the PATH; the movie is then not
    // made, and only the sound part runs before the skip.
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (!ffmpeg.isEmpty()) {
        QProcess make;
        // The lavfi test source generates 3 seconds of 64 x 48 frames at 10 per second; "-v error"
        // limits stderr to errors, which are printed when the exit code is not 0.
        make.start(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "3",
                            "-pix_fmt", "yuv420p", Path("clip.mp4")});
        // The wait is up to 60000 ms, that is one minute.
        ASSERT_TRUE(make.waitForFinished(60000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    }
    last = "tone.wav";
    ShowFolder();

    Fill("tone.wav");
    // Page 3 is the sound page; the player's source is the local file's URL.
    EXPECT_EQ(wc->iCurrentPVview, 3);
    EXPECT_EQ(wc->PVSoundPlayer()->source(), QUrl::fromLocalFile(Path("tone.wav")));
    // The duration is known only once the player has read the file, so the label is waited for
    // before its text is checked.
    ASSERT_TRUE(testenv::WaitUntil([&] { return !LabelText(wc, 6).isEmpty(); }, 10s));
    EXPECT_EQ(LabelText(wc, 6), Duration(2));
    // The sound's icon is as large as any other kind's.
    const QList<QLabel*> labels = wc->PVStack()->currentWidget()->findChildren<QLabel*>();
    const auto icon =
        std::find_if(labels.begin(), labels.end(), [](QLabel* l) { return !l->pixmap().isNull(); });
    ASSERT_NE(icon, labels.end());
    EXPECT_EQ((*icon)->pixmap().width(), 128);
    testenv::Shot(wc->iPVDrawer, "drawer-sound.png");

    // GTEST_SKIP here only skips what follows; the sound checks above have already been counted.
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed: no movie to preview";
    Fill("clip.mp4");
    // Page 2 is the movie page.
    EXPECT_EQ(wc->iCurrentPVview, 2);
    EXPECT_EQ(wc->PVMoviePlayer()->source(), QUrl::fromLocalFile(Path("clip.mp4")));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !LabelText(wc, 6).isEmpty(); }, 10s));
    // The duration text gains the frame size in parentheses, and iPVSize holds the same 64 x 48.
    EXPECT_EQ(LabelText(wc, 6), Duration(3) + " (64x48)");
    EXPECT_EQ(wc->iPVSize, QSize(64, 48));
    // Leaving the movie stops it.
    Fill("tone.wav");
    EXPECT_TRUE(wc->PVMoviePlayer()->source().isEmpty());
}

TEST_F(Preview, AFolderShowsItsIconAndThenItsSizeAndOtherFilesTheirKind) {
    // mkpath makes both levels at once. The two 1500-byte files, one of them a level deeper, make
    // 3000 bytes, so the expected size text ConvertSize(3000) holds only when the count is
    // recursive.
    ASSERT_TRUE(QDir().mkpath(Path("folder/inner")));
    for (const char* name : {"folder/a", "folder/inner/b"}) {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1500, 'x'));
    }
    {
        QFile file(Path("notes.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }
    last = "notes.txt";
    ShowFolder();

    Fill("folder");
    // Page 5 serves folders and files that have no page of their own, such as the text file below.
    EXPECT_EQ(wc->iCurrentPVview, 5);
    EXPECT_FALSE(wc->PVImage()->Image().isNull());
    EXPECT_EQ(wc->PVImage()->Image().width(), 128);
    // The folder's size arrives from the background count, so it is waited for.
    ASSERT_TRUE(testenv::WaitUntil([&] { return LabelText(wc, 2) == NBrowser::ConvertSize(3000); }, 10s));
    // Looked at before the count's result can arrive: the size says it is being counted.
    document.FillPreviewLocalInfo(pane->GetRowNamed("folder"), pane);
    EXPECT_EQ(LabelText(wc, 2), LoadLocalized("CalcIndicator"));
    testenv::Shot(wc->iPVDrawer, "drawer-folder-counting.png");
    ASSERT_TRUE(testenv::WaitUntil([&] { return LabelText(wc, 2) == NBrowser::ConvertSize(3000); }, 10s));
    // A count stopped leaves no word of a count going on.
    document.FillPreviewLocalInfo(pane->GetRowNamed("folder"), pane);
    // The stop comes straight after a fill; the wait's result is not asserted, since the loader
    // may already have finished, and in either case the indicator must be gone.
    document.StopPVInProgress(pane);
    testenv::WaitUntil([&] { return !document.iImageLoaderPV->IsRunning(); }, 5s);
    EXPECT_NE(LabelText(wc, 2), LoadLocalized("CalcIndicator"));

    Fill("notes.txt");
    EXPECT_EQ(wc->iCurrentPVview, 5);
    // The expected text comes from the same MIME database the system provides, rather than from a
    // fixed string that would differ by locale.
    EXPECT_EQ(LabelText(wc, 6), QMimeDatabase().mimeTypeForName("text/plain").comment());
    EXPECT_EQ(LabelText(wc, 1), "notes.txt");
    EXPECT_FALSE(LabelText(wc, 3).isEmpty());
}

TEST_F(Preview, AVolumeShowsItsUsageGaugeAndItsPath) {
    // The entry for "/" must carry kAttribVolume for the volume page to be chosen.
    std::unique_ptr<FileInfoClass> entry = NGetInfo::EntryForPath(QStringLiteral("/"));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->attrib & kAttribVolume);
    // The row is built by hand, not taken from a listing, and given the root's entry and the name
    // "/".
    NFileBrowserRow row(pane);
    row.SetItemID(entry.get());
    row.iName = "/";
    document.iPVDrawerIsOpen = true;
    document.FillPreviewLocalInfo(&row, pane);
    // Page 4 is the volume page.
    EXPECT_EQ(wc->iCurrentPVview, 4);
    // A disk, not a folder.
    EXPECT_EQ(LabelText(wc, 6), LoadLocalized("Volume"));
    EXPECT_EQ(wc->PVImage()->Image().width(), 128);
    // The picture must differ from PVWorkspaceIcon("/"), the icon a workspace folder would show.
    EXPECT_NE(wc->PVImage()->Image(), WndController::PVWorkspaceIcon("/"));
    testenv::Shot(wc->iPVDrawer, "drawer-volume.png");
    struct statvfs vfs {};
    ASSERT_EQ(statvfs("/", &vfs), 0);
    // The used fraction is 1 - free blocks / total blocks, and the gauge counts in thousandths:
    // 0.42 used reads 420. The tolerance of 20 (2%) allows for disk use changing between the two
    // reads.
    const double used = 1.0 - double(vfs.f_bfree) / double(vfs.f_blocks);
    EXPECT_NEAR(wc->iPVvolusage->value(), used * 1000, 20);
    EXPECT_EQ(LabelText(wc, 5), "/");
}

TEST_F(Preview, NothingIsFilledWhileTheDrawerIsClosedAndStoppingAbortsTheLoader) {
    ASSERT_TRUE(WritePicture(Path("small.png"), 10, 10));
    last = "small.png";
    ShowFolder();
    // With the drawer closed, the fill returns without choosing a page, so iCurrentPVview stays at
    // -1 because nothing has been filled since set-up.
    document.iPVDrawerIsOpen = false;
    document.FillPreviewLocalInfo(pane->GetRowNamed("small.png"), pane);
    EXPECT_EQ(wc->iCurrentPVview, -1);

    ASSERT_TRUE(QDir().mkpath(Path("big")));
    // A folder's fill starts its background size count, which gives the stop something to abort.
    Fill("big");
    // The fetch view is shown by hand so that the stop can be seen hiding it.
    wc->PVFetchView()->show();
    document.StopPVInProgress(pane);
    // The stop takes effect before it returns: the loader, the fetch view and iCurrentPVBrowser
    // are checked at once, without waiting.
    EXPECT_FALSE(document.iImageLoaderPV->IsRunning());
    EXPECT_TRUE(wc->PVFetchView()->isHidden());
    EXPECT_EQ(wc->iCurrentPVBrowser, nullptr);
}

TEST_F(Preview, AFetchedCopyShowsLikeALocalFileKeepingTheTexts) {
    ASSERT_TRUE(WritePicture(Path("copy.png"), 30, 20));
    // Page 5 and the texts of a remote item are set first, as they would stand before a copy of
    // that item is fetched.
    wc->SetPreView(5);
    wc->SetPreviewImage({}, "remote.png", "PNG image", "1 KB", "today", "ftp/ftp", "-rw-r--r--", QString());
    // The fetched copy moves the drawer to picture page 1. The name and owner texts of the remote
    // item are kept, while the dimensions and iPVPath come from the local copy.
    document.FillPreviewRemotePath(Path("copy.png"));
    EXPECT_EQ(wc->iCurrentPVview, 1);
    EXPECT_EQ(LabelText(wc, 1), "remote.png");
    EXPECT_EQ(LabelText(wc, 4), "ftp/ftp");
    EXPECT_EQ(LabelText(wc, 6), "30 x 20");
    EXPECT_EQ(wc->iPVPath, Path("copy.png"));
    // A folder or a missing copy changes nothing.
    document.FillPreviewRemotePath(home.path());
    document.FillPreviewRemotePath(Path("missing.png"));
    EXPECT_EQ(LabelText(wc, 6), "30 x 20");
}

TEST_F(Preview, TheRevealButtonHandsThePathToTheFileManager) {
    ASSERT_TRUE(WritePicture(Path("small.png"), 10, 10));
    last = "small.png";
    ShowFolder();
    std::vector<std::string> shown;
    // iRevealItem is replaced by a lambda that only records each path, so no file manager is
    // started.
    document.iRevealItem = [&](const std::string& path) { shown.push_back(path); };
    Fill("small.png");
    // The button exists once the drawer has been filled.
    ASSERT_NE(wc->iPVFinderBtn, nullptr);
    wc->iPVFinderBtn->click();
    EXPECT_EQ(shown, std::vector<std::string>{Path("small.png").toStdString()});
}

// A pipe named as a picture or a PDF: opening it for reading waits for a writer that never comes. The
// watcher plays that writer whenever a reader waits, so a fill that opens the pipe ends, and says so.
TEST_F(Preview, APipeNamedAsAPictureOrAPdfIsNeverOpenedByTheFill) {
    // Both pipes are FIFOs with mode 0600, named like a picture and a PDF.
    for (const char* name : {"pipe.png", "pipe.pdf"})
        ASSERT_EQ(mkfifo(QFile::encodeName(Path(name)).constData(), 0600), 0) << name;
    std::atomic<bool> done{false};
    std::atomic<int> readersSeen{0};
    // The watcher tries each pipe in turn every 20 ms until done is set.
    std::thread writer([&] {
        while (!done)
            for (const char* name : {"pipe.png", "pipe.pdf"}) {
                // Without a reader waiting the open fails at once (ENXIO).
                const int fd = open(QFile::encodeName(Path(name)).constData(), O_WRONLY | O_NONBLOCK);
                // A successful open means some reader had the pipe open, so it is counted.
                if (fd >= 0) {
                    ++readersSeen;
                    close(fd);
                }
                std::this_thread::sleep_for(20ms);
            }
    });
    last = "pipe.png";
    ShowFolder();
    for (const char* name : {"pipe.png", "pipe.pdf"}) {
        Fill(name);
        // Each fill still completes (Fill waits for iPVPath), but it must not end on the picture
        // page.
        EXPECT_NE(wc->iCurrentPVview, 1) << name; // not the picture page
    }
    // The thread is stopped and joined before the count is read, so no open can be counted after
    // the check.
    done = true;
    writer.join();
    EXPECT_EQ(readersSeen, 0);
}

} // namespace
