// The information panel on real files, folders, links and volumes: what it shows, the folder count after its
// poll, the preview, drops, Show Original, the summary of several items of a pane, and the changes it makes
// (modes, the locked flag, owner). Changes that only root may make are skipped for other users.
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/sheets/NQuestion.h"
#include "localtools/LocalCatalog.h"
#include "platform/appkit/NSApplication.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowser.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NGetInfo.h"
#include "window/NImageView.h"
#include "window/NPermService.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Looks a key up in the string table, so expected labels follow the localized strings rather than
// English text written into the tests.
QString Text(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// Creates or truncates the file and fills it with size copies of fill; it is true only when every
// byte was written, and size 0 gives an empty file and true.
bool Write(const QString& path, qint64 size, char fill = 'a') {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(QByteArray(size, fill)) == size;
}

// lstat reads a link's own mode, not its target's; the 07777 mask keeps the permission, setuid,
// setgid and sticky bits and drops the type bits, so 0xFFFF, which no masked mode can reach, marks
// a failed lstat.
UInt16 Mode(const QString& path) {
    struct stat info;
    return lstat(path.toLocal8Bit().constData(), &info) == 0 ? UInt16(info.st_mode & 07777) : 0xFFFF;
}

// Opened read-only and non-blocking so that opening a named pipe cannot hang; the descriptor is
// closed whenever it was opened, and a failed open reads as not immutable.
bool Immutable(const QString& path) {
    const int fd = open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    const bool on = fd >= 0 && IsImmutable(fd);
    if (fd >= 0)
        close(fd);
    return on;
}

// Same open pattern as Immutable; false when the item cannot be opened or SetImmutable fails,
// which the root-only tests take as a file system with no such flag.
bool SetLocked(const QString& path, bool on) {
    const int fd = open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    const bool ok = fd >= 0 && SetImmutable(fd, on);
    if (fd >= 0)
        close(fd);
    return ok;
}

// Finds a panel's tab by the action's object name; nullptr when the panel has no such tab, as an
// archive member's panel has no GIIco.
QAction* ToolItem(NGetInfo* info, const char* identifier) {
    for (QAction* action : info->iToolbar->actions())
        if (action->objectName() == QLatin1String(identifier))
            return action;
    return nullptr;
}

// Names in toolbar order, so comparing with a QStringList checks both which tabs are shown and
// their order.
QStringList ToolItems(NGetInfo* info) {
    QStringList names;
    for (QAction* action : info->iToolbar->actions())
        names << action->objectName();
    return names;
}

// processEvents alone does not run deleteLater deletions, so posted DeferredDelete events are sent
// first; the following processEvents then handles whatever those deletions posted.
void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Each test gets a new QTemporaryDir, which is removed with everything in it when the fixture
// goes.
class GetInfoPanel : public ::testing::Test {
protected:
    // ASSERT in SetUp stops the test when the temporary folder could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override {
        // The loop stops only once OpenPanels is empty, so each pass needs CloseGetInfo plus
        // Settle to take the last panel off that list; a sheet still attached is ended with code 1
        // before its panel closes.
        while (!NGetInfo::OpenPanels().empty()) {
            NGetInfo* panel = NGetInfo::OpenPanels().back();
            if (QDialog* sheet = NSApplication::attachedSheet(panel->Window()))
                NSApplication::endSheet(sheet, 1);
            panel->CloseGetInfo();
            Settle();
        }
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // A panel for the item at path, its window placed at (100, 0).
    NGetInfo* Open(const QString& path) {
        // EXPECT rather than ASSERT because ASSERT cannot return a value from this function;
        // callers check the nullptr themselves with ASSERT_NE.
        std::unique_ptr<FileInfoClass> entry = NGetInfo::EntryForPath(path);
        EXPECT_NE(entry, nullptr);
        if (!entry)
            return nullptr;
        return OpenEntry(*entry);
    }
    NGetInfo* OpenEntry(const FileInfoClass& entry) {
        // InitWithFile writes the window's chosen place back into at: asked for (60, 0), the panel
        // lands at (100, 0), 40 points to the right. The panel is not deleted here; TearDown
        // closes it through OpenPanels.
        auto* info = new NGetInfo;
        QPoint at(60, 0);
        EXPECT_TRUE(info->InitWithFile(&entry, true, &at));
        EXPECT_EQ(at, QPoint(100, 0));
        return info;
    }
    // nullptr while no sheet is attached to the panel's window.
    QDialog* Sheet(NGetInfo* info) const { return NSApplication::attachedSheet(info->Window()); }
    // A panel for the item at path, named by its bytes (which need not be UTF-8).
    NGetInfo* OpenBytes(const QByteArray& path) {
        // The raw bytes go to CPathToFSSpec and lstat without passing through QString, so a name
        // that is not UTF-8 reaches the entry unchanged; size and inode are the item's own, from
        // lstat.
        FSSpec spec;
        struct stat st;
        if (!CPathToFSSpec(path.constData(), nullptr, &spec) || lstat(path.constData(), &st) != 0) {
            ADD_FAILURE() << "no item " << path.constData();
            return nullptr;
        }
        const FileInfoClass entry(&spec, spec.name.c_str(), UInt64(st.st_size), 0, nullptr, "",
                                  UInt64(st.st_ino));
        return OpenEntry(entry);
    }
    // A new file at path (its bytes) holding text.
    static bool MakeBytes(const QByteArray& path, const QByteArray& text = {}) {
        // O_EXCL makes the call fail when the path exists, so each name yields its own new file;
        // an empty text writes 0 bytes and still returns true.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        return written;
    }

    QTemporaryDir dir;
};

// Expected values come from lstat at run time, so the checks hold on any file system; the on-disk
// size is st_blocks * 512, which may differ from the 5000 data bytes.
TEST_F(GetInfoPanel, AFileShowsItsSizesDatesKindOwnerGroupAndNoApplication) {
    const QString path = Path("notes.txt");
    ASSERT_TRUE(Write(path, 5000));
    struct stat st;
    ASSERT_EQ(lstat(path.toLocal8Bit().constData(), &st), 0);
    NGetInfo* info = Open(path);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->iName->text(), "notes.txt");
    EXPECT_EQ(info->Window()->windowTitle(), "notes.txt");
    // The kind is the MIME database's comment for text/plain, so it reads in the desktop's
    // language.
    EXPECT_EQ(info->iKind->text(), QMimeDatabase().mimeTypeForName("text/plain").comment());
    EXPECT_TRUE(info->iSize1->text().startsWith(NGetInfo::ConvertSize(5000) + " ("));
    EXPECT_TRUE(info->iSize2->text().contains(NGetInfo::ConvertSize(5000)));
    EXPECT_TRUE(info->iSize3->text().startsWith(NGetInfo::ConvertSize(UInt64(st.st_blocks) * 512)));
    EXPECT_TRUE(info->iSize3->text().endsWith(Text("OnDisk")));
    EXPECT_EQ(info->iNodeId->text(), QString::number(st.st_ino));
    EXPECT_FALSE(info->iModified->text().isEmpty());
    EXPECT_EQ(info->iPath->text(), path);
    EXPECT_EQ(info->iOwner->currentText(), QString::fromLocal8Bit(getpwuid(st.st_uid)->pw_name));
    EXPECT_EQ(info->iGroup->currentText(), QString::fromLocal8Bit(getgrgid(st.st_gid)->gr_name));
    // Three octal digits of the permission bits, e.g. st_mode 0100644 gives "644".
    EXPECT_EQ(info->iCHMOD->text(), QString::asprintf("%03o", st.st_mode & 0777));
    EXPECT_TRUE(info->iRecurse->isHidden());
    EXPECT_TRUE(info->iShowOrg->isHidden());
    // A plain local file gets all four tabs: general, owner, permissions, preview.
    EXPECT_EQ(ToolItems(info), (QStringList{"GIGen", "GIOwn", "GIPer", "GIIco"}));
    EXPECT_FALSE(info->iSmallIcon->Image().isNull());
}

TEST_F(GetInfoPanel, OpenedByNamesTheDefaultApplicationOfTheType) {
    // The desktop's associations of a temporary XDG home: one default for text, none for the other type.
    QTemporaryDir xdg;
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // XDG_DATA_HOME and XDG_CONFIG_HOME point at the temporary folders, so the association lookup
    // sees only the entry and the mimeapps.list written below.
    QDir(xdg.path()).mkpath("data/applications");
    QDir(xdg.path()).mkpath("config");
    qputenv("XDG_DATA_HOME", xdg.filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", xdg.filePath("config").toLocal8Bit());
    QFile entry(xdg.filePath("data/applications/org.example.Pad.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(
        "[Desktop Entry]\nType=Application\nName=Example Pad\nExec=/bin/true %f\nMimeType=text/plain;\n");
    entry.close();
    QFile list(xdg.filePath("config/mimeapps.list"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("[Default Applications]\ntext/plain=org.example.Pad.desktop\n");
    list.close();
    ASSERT_TRUE(Write(Path("notes.txt"), 10));
    // A made-up extension filled with byte 1 has no association in the temporary XDG home, so its
    // opener reads as the NotAssigned text.
    ASSERT_TRUE(Write(Path("data.kestrowunknown"), 10, '\1'));
    const struct {
        const char* name;
        QString opener;
    } cases[] = {{"notes.txt", "Example Pad"}, {"data.kestrowunknown", Text("NotAssigned")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NGetInfo* info = Open(Path(c.name));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->iOpenBy->text(), c.opener);
    }
    // isNull tells an unset variable from one set to an empty value, so an unset variable is unset
    // again instead of being left empty.
    savedConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", savedConfig);
    savedData.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", savedData);
}

TEST_F(GetInfoPanel, AFolderShowsItsCountOnceTheCounterIsDone) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("tree/sub"));
    ASSERT_TRUE(Write(Path("tree/a.bin"), 100));
    ASSERT_TRUE(Write(Path("tree/sub/b.bin"), 200));
    NGetInfo* info = Open(Path("tree"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->iKind->text(), Text("Folder"));
    // Until the folder counter finishes, the first size line holds the StatSIZE placeholder.
    EXPECT_EQ(info->iSize1->text(), Text("StatSIZE"));
    EXPECT_FALSE(info->iSetAttrBtn->isEnabled());
    EXPECT_FALSE(info->iRecurse->isHidden());
    // WaitUntil polls for up to 5 seconds while the event loop runs, giving the counter's poll
    // time to replace the placeholder.
    ASSERT_TRUE(testenv::WaitUntil([&] { return info->iSize1->text() != Text("StatSIZE"); }, 5s));
    // 100 + 200 = 300 data bytes in the two files.
    EXPECT_TRUE(info->iSize1->text().startsWith(NGetInfo::ConvertSize(300) + " ("));
    // "2 files and 1 folder.": a.bin and sub/b.bin are the files and sub is the folder; the
    // counted folder itself is not included.
    EXPECT_EQ(info->iSize2->text(),
              QStringLiteral("2 %1 %2 1 %3.").arg(Text("FileMany"), Text("AndStr"), Text("Folder")));
    // On disk: the blocks the two files take, as a file's own panel counts them, not their data size.
    UInt64 blocks = 0;
    for (const char* name : {"tree/a.bin", "tree/sub/b.bin"}) {
        struct stat st;
        ASSERT_EQ(lstat(Path(name).toLocal8Bit().constData(), &st), 0);
        blocks += UInt64(st.st_blocks) * 512;
    }
    // Each file adds st_blocks * 512, a multiple of 512; with 4096-byte blocks the sum is 8192, so
    // it cannot be confused with the 300 data bytes.
    ASSERT_NE(blocks, 300u) << "the files' blocks hold just their data here";
    // Panel's ConvertSize, the browser's ConvertSize in parentheses, then the localized on-disk
    // word.
    EXPECT_EQ(info->iSize3->text(),
              QStringLiteral("%1 (%2) %3")
                  .arg(NGetInfo::ConvertSize(blocks), NBrowser::ConvertSize(blocks), Text("OnDisk")));
}

TEST_F(GetInfoPanel, FreeSpaceOfAVolumeIsNeverShownAsZeroWhileSomeIsUsed) {
    // total 1000 with 1000 free reads 100 and with 500 free reads 50; 500 of 100000 (0.5%) reads 1
    // rather than 0; 0 free of 1000 also reads 1; only a zero total reads 0.
    const struct {
        UInt64 total, free;
        int percent;
    } cases[] = {{1000, 1000, 100}, {1000, 500, 50}, {100000, 500, 1}, {1000, 0, 1}, {0, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(NGetInfo::FreePercent(c.total, c.free), c.percent) << c.total << " " << c.free;
}

TEST_F(GetInfoPanel, ANearlyFullVolumeShowsItsCapacityLevelAndOnePercentFree) {
    // Mounting the 2 MiB tmpfs needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a volume needs root";
    const QString mount = Path("vol");
    ASSERT_TRUE(QDir().mkpath(mount));
    ASSERT_EQ(::mount("kestrowtmp", mount.toLocal8Bit().constData(), "tmpfs", 0, "size=2m"), 0) << errno;
    // The destructor detaches the mount on every exit from the test, including failed ASSERTs;
    // MNT_DETACH lets it go even while something still holds a file there.
    struct Unmount {
        QString path;
        ~Unmount() { umount2(path.toLocal8Bit().constData(), MNT_DETACH); }
    } unmount{mount};
    // Filled up to the last block.
    {
        QFile fill(mount + "/fill.bin");
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Writes 4096-byte blocks until a write falls short or flush fails; flushing each block
        // makes a full volume show up on that block instead of staying hidden in the buffer.
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    // The mount point's entry carries both the volume and folder attributes, which puts the volume
    // view in the general tab.
    FileInfoClass entry = *NGetInfo::EntryForPath(mount);
    ASSERT_EQ(entry.attrib, UInt32(kAttribVolume | kAttribFolder));
    NGetInfo* info = OpenEntry(entry);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->iViewsTab[NGetInfo::kTabGeneral], info->iVolGeneralView);
    // Almost no space left, yet the free text reads 1 percent, the floor FreePercent keeps while
    // the total is not zero.
    EXPECT_EQ(info->iFreeSpace->text(), "1" + Text("FreeSpace1"));
    // 2 * 1024 * 1024 = 2097152 bytes, the size=2m given to the mount.
    EXPECT_TRUE(info->iCapacity->text().startsWith(NGetInfo::ConvertSize(2 * 1024 * 1024) + " ("));
    EXPECT_GT(info->iVolProgress->value(), 900);
    // For a volume, iSize1 is the same widget as iVSize1, so code that updates iSize1 updates the
    // volume's size line.
    EXPECT_EQ(info->iSize1, info->iVSize1);
    EXPECT_EQ(info->iVPath->text(), mount);
    ASSERT_TRUE(testenv::WaitUntil([&] { return info->iVSize1->text() != Text("StatVSIZE"); }, 5s));
    // A volume is one local item: all four tabs, its preview the names at its top.
    EXPECT_EQ(ToolItems(info), (QStringList{"GIGen", "GIOwn", "GIPer", "GIIco"}));
    ToolItem(info, "GIIco")->trigger();
    EXPECT_EQ(info->iView->currentWidget(), info->iTextView);
    // The preview lists the names at the volume's top, one per line: here just the fill file.
    EXPECT_EQ(info->iEdit->toPlainText(), "fill.bin\n");
}

TEST_F(GetInfoPanel, ALinkToAFolderShowsItsOwnSizesAtOnceAndShowOriginalOpensItsTarget) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("target"));
    ASSERT_TRUE(QFile::link(Path("target"), Path("link")));
    NGetInfo* info = Open(Path("link"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->iKind->text(), Text("FolderLnk"));
    // A link's sizes are its own and are shown at once; no counter timer is started for it.
    EXPECT_NE(info->iSize1->text(), Text("StatSIZE"));
    EXPECT_FALSE(info->iSize1->text().isEmpty());
    EXPECT_EQ(info->iLocalCalcTimer, nullptr) << "a link is not counted";
    EXPECT_EQ(info->iPathStat->text(), Text("Original"));
    // The path line shows the target's canonical path under the Original label.
    EXPECT_EQ(info->iPath->text(), QFileInfo(Path("target")).canonicalFilePath());
    ASSERT_FALSE(info->iShowOrg->isHidden());
    // Show Original opens a second panel for the target, placed 40 points right of the link's
    // panel, the same step as the cascade.
    info->iShowOrg->click();
    ASSERT_EQ(NGetInfo::OpenPanels().size(), 2u);
    NGetInfo* original = NGetInfo::OpenPanels().back();
    EXPECT_EQ(original->iName->text(), "target");
    EXPECT_EQ(original->iKind->text(), Text("Folder"));
    EXPECT_EQ(original->Window()->pos(), info->Window()->pos() + QPoint(40, 0));
}

// Panels opened from one point low on the screen cascade 40 points to the right, each whole on the screen:
// lifted off the bottom edge, and back at the left edge once the next would leave at the right.
TEST_F(GetInfoPanel, PanelsCascadeInsideTheScreen) {
    ASSERT_TRUE(Write(Path("a.txt"), 1));
    std::unique_ptr<FileInfoClass> entry = NGetInfo::EntryForPath(Path("a.txt"));
    ASSERT_NE(entry, nullptr);
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // Starting 100 points above the bottom edge means a taller panel has to be lifted to stay
    // whole on the screen.
    QPoint at(free.left() + 20, free.bottom() - 100);
    int wrapped = 0;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const int x = at.x();
        auto* info = new NGetInfo;
        // at carries over from panel to panel because InitWithFile writes back the place it chose,
        // so each panel starts from the previous one.
        ASSERT_TRUE(info->InitWithFile(entry.get(), true, &at));
        const QRect frame = info->Window()->frameGeometry();
        EXPECT_TRUE(free.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " outside "
            << free.width() << "x" << free.height();
        EXPECT_EQ(at, info->Window()->pos());
        // A panel is either back at the left edge or exactly 40 points right of the previous one.
        if (at.x() == free.left())
            ++wrapped;
        else
            EXPECT_EQ(at.x(), x + 40);
    }
    EXPECT_GE(wrapped, 1);
}

TEST_F(GetInfoPanel, ADropOfOneFileReplacesTheItemAndTwoAreRefused) {
    ASSERT_TRUE(Write(Path("first.txt"), 10));
    ASSERT_TRUE(Write(Path("second.txt"), 20));
    ASSERT_TRUE(Write(Path("third.txt"), 30));
    NGetInfo* info = Open(Path("first.txt"));
    ASSERT_NE(info, nullptr);
    // Sends a drag enter and then a drop, with no keyboard modifiers, straight to the panel
    // window; it counts as accepted only when both events were accepted.
    auto drop = [&](const QStringList& names) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& name : names)
            urls << QUrl::fromLocalFile(Path(name.toUtf8().constData()));
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(info->Window(), &enter);
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(info->Window(), &dropped);
        return enter.isAccepted() && dropped.isAccepted();
    };
    // Two files are refused, and so is a file that does not exist; the panel keeps showing
    // first.txt.
    EXPECT_FALSE(drop({"second.txt", "third.txt"}));
    EXPECT_FALSE(drop({"missing.txt"}));
    EXPECT_EQ(info->iName->text(), "first.txt");
    // One existing file replaces the shown item inside the same panel: the count of open panels
    // stays 1.
    EXPECT_TRUE(drop({"second.txt"}));
    EXPECT_EQ(info->iName->text(), "second.txt");
    EXPECT_TRUE(info->iSize1->text().startsWith(NGetInfo::ConvertSize(20) + " ("));
    EXPECT_EQ(info->iPath->text(), Path("second.txt"));
    EXPECT_EQ(NGetInfo::OpenPanels().size(), 1u);
}

TEST_F(GetInfoPanel, TheTextPreviewHoldsTheFirstHundredThousandBytes) {
    // 300000 ASCII bytes; each is one character, so 100000 characters in the preview means 100000
    // bytes read.
    ASSERT_TRUE(Write(Path("big.txt"), 300000, 'q'));
    NGetInfo* info = Open(Path("big.txt"));
    ASSERT_NE(info, nullptr);
    QAction* preview = ToolItem(info, "GIIco");
    ASSERT_NE(preview, nullptr);
    preview->trigger();
    EXPECT_EQ(info->iView->currentWidget(), info->iTextView);
    EXPECT_EQ(info->iEdit->toPlainText().size(), 100000);
}

// The preview reads what a file holds, never what a pipe may one day send: the panel of a named pipe shows
// its preview at once. (Should the panel wait for a writer, the writer the test opens after a while lets it
// go.)
TEST_F(GetInfoPanel, ThePreviewOfANamedPipeDoesNotWaitForAWriter) {
    const QString pipe = Path("pipe");
    // mkfifo makes a named pipe that nobody writes to.
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0644), 0);
    NGetInfo* info = Open(pipe);
    ASSERT_NE(info, nullptr);
    QAction* preview = ToolItem(info, "GIIco");
    ASSERT_NE(preview, nullptr);
    std::atomic<bool> done{false};
    std::atomic<bool> waited{false};
    // Sleeps up to 3 seconds in 100 ms steps and stops early once the preview has returned; then
    // waited is true only if the pipe still had a reader while done was still false.
    std::thread writer([&] {
        for (int tenth = 0; tenth < 30 && !done; ++tenth)
            std::this_thread::sleep_for(100ms);
        // Opened without blocking only while a reader has the pipe open.
        const int fd = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            waited = !done;
            ::close(fd);
        }
    });
    // trigger runs the preview on this thread, so done is set only once the preview has returned.
    preview->trigger();
    done = true;
    // Joined before the check so waited holds its final value.
    writer.join();
    EXPECT_FALSE(waited) << "the panel waited on the pipe for a writer";
    EXPECT_EQ(info->iView->currentWidget(), info->iTextView);
}

// A 2 GB file: the preview reads its first 100,000 bytes and no more, at once.
TEST_F(GetInfoPanel, ThePreviewOfATwoGigabyteFileReadsOnlyItsHead) {
    const QString path = Path("huge.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(200000, 'h')), 200000);
        // qint64(2) << 30 = 2147483648 bytes; only the first 200000 were written.
        ASSERT_TRUE(file.resize(qint64(2) << 30)); // the rest a hole: nothing on the disk
    }
    NGetInfo* info = Open(path);
    ASSERT_NE(info, nullptr);
    QElapsedTimer timer;
    timer.start();
    ToolItem(info, "GIIco")->trigger();
    // Reading the whole 2 GiB would take far longer than the 5000 ms allowed.
    EXPECT_LT(timer.elapsed(), 5000);
    // Exactly 100000 'h': the head of the 200000 written bytes, so the hole past them is never
    // read.
    EXPECT_EQ(info->iEdit->toPlainText(), QString(100000, QLatin1Char('h')));
}

// Panels of a folder opened and closed at once, while their counters still run and their polls are due.
TEST_F(GetInfoPanel, ManyPanelsClosedWhileTheirCountsRunLeaveNothingBehind) {
    // 40 folders with 20 empty folders each: 840 folders below many, enough to keep the counter
    // busy when the panel closes.
    for (int folder = 0; folder < 40; ++folder)
        for (int file = 0; file < 20; ++file)
            ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("many/%1/%2").arg(folder).arg(file)));
    // 30 rounds; every third (10 of them) also opens the preview, and only even rounds settle at
    // once, so odd rounds leave their deletions pending while the next panel opens.
    for (int round = 0; round < 30; ++round) {
        NGetInfo* info = Open(Path("many"));
        ASSERT_NE(info, nullptr);
        if (round % 3 == 0)
            ToolItem(info, "GIIco")->trigger();
        info->CloseGetInfo();
        if (round % 2 == 0)
            Settle();
    }
    Settle();
    EXPECT_TRUE(NGetInfo::OpenPanels().empty());
    // A poll due after the close finds no panel.
    QTest::qWait(700);
}

TEST_F(GetInfoPanel, AnArchiveMembersPanelShowsItsModeReadOnly) {
    // An entry built from values alone, not from an item on disk: name, size 42, owner, group and
    // a mode string.
    FileInfoClass member("inside.txt", 42, 0x800, static_cast<const UTCDateTime*>(nullptr), "ann", "staff",
                         "-rwxr-x---");
    auto* info = new NGetInfo;
    QPoint at(0, 0);
    // InitWithFileInfo gives no preview tab; "-rwxr-x---" reads rwx = 7, r-x = 5, --- = 0, shown
    // as "750".
    ASSERT_TRUE(info->InitWithFileInfo(&member, &at));
    EXPECT_EQ(ToolItems(info), (QStringList{"GIGen", "GIOwn", "GIPer"}));
    EXPECT_EQ(info->iCHMOD->text(), "750");
    // The mode field and check box matrix are disabled and the Set button hidden, so the member's
    // mode can be read but not changed.
    EXPECT_FALSE(info->iCHMOD->isEnabled());
    EXPECT_FALSE(info->iMatrix->isEnabled());
    EXPECT_TRUE(info->iAttrBtn->isHidden());
    EXPECT_EQ(info->iOwnerR->text(), "ann");
}

TEST_F(GetInfoPanel, OneItemsModeIsSetAndReadBackWithTheNote) {
    ASSERT_TRUE(Write(Path("mode.txt"), 1));
    // Starts from 0644, so setting 600 shows up as a change.
    ASSERT_TRUE(QFile(Path("mode.txt"))
                    .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
    NGetInfo* info = Open(Path("mode.txt"));
    ASSERT_NE(info, nullptr);
    ToolItem(info, "GIPer")->trigger();
    // selectAll first so the typed digits replace the old mode instead of being added to it.
    info->iCHMOD->selectAll();
    QTest::keyClicks(info->iCHMOD, QStringLiteral("600"));
    info->iAttrBtn->click();
    // The mode is on disk as soon as click returns, so a single item's change does not wait for
    // the event loop.
    EXPECT_EQ(Mode(Path("mode.txt")), 0600);
    EXPECT_EQ(info->iSetOk->text(), Text("SetOk"));
    EXPECT_EQ(Sheet(info), nullptr);
}

TEST_F(GetInfoPanel, ARecursiveChangeListsTheItemThatRefusedIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the immutable flag needs root";
    ASSERT_TRUE(QDir(dir.path()).mkpath("tree/sub"));
    ASSERT_TRUE(Write(Path("tree/a.txt"), 1));
    ASSERT_TRUE(Write(Path("tree/sub/b.txt"), 1));
    ASSERT_TRUE(Write(Path("tree/fixed.txt"), 1));
    // tree/fixed.txt is made immutable, so the recursive change is refused on it.
    if (!SetLocked(Path("tree/fixed.txt"), true))
        GTEST_SKIP() << "this file system has no immutable flag";
    // The destructor clears the flag on every exit; an immutable file could not be deleted when
    // the temporary folder is removed.
    struct Unlock {
        QString path;
        ~Unlock() { SetLocked(path, false); }
    } unlock{Path("tree/fixed.txt")};
    NGetInfo* info = Open(Path("tree"));
    ASSERT_NE(info, nullptr);
    info->iRecurse->setChecked(true);
    info->iCHMOD->selectAll();
    QTest::keyClicks(info->iCHMOD, QStringLiteral("700"));
    info->iAttrBtn->click();
    // The recursive change ends with a sheet when an item refused it; WaitUntil lets it finish
    // while the event loop runs.
    ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet(info) != nullptr; }, 5s));
    auto* text = Sheet(info)->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    // The sheet lists each refused path on its own line; here there is only the locked file.
    EXPECT_EQ(text->toPlainText().toStdString(), (Path("tree/fixed.txt") + "\n").toStdString());
    QStringList labels;
    for (QLabel* label : Sheet(info)->findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(Text("PermErr5"))) << labels.join('|').toStdString();
    // Every other item, the top folder included, got 0700 despite the refusal.
    EXPECT_EQ(Mode(Path("tree/a.txt")), 0700);
    EXPECT_EQ(Mode(Path("tree/sub/b.txt")), 0700);
    EXPECT_EQ(Mode(Path("tree")), 0700);
    // Set is enabled again once the change has ended.
    EXPECT_TRUE(info->iAttrBtn->isEnabled());
}

// The recursive change stays in the tree: a link to a folder outside it, a link to the tree's own top (a
// loop) and a link to a file outside are passed over, and what they point to keeps its mode.
TEST_F(GetInfoPanel, ARecursiveChangeFollowsNoLinkOutOfTheTree) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("walk/sub"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("outside"));
    ASSERT_TRUE(Write(Path("walk/sub/in.txt"), 1));
    ASSERT_TRUE(Write(Path("outside/out.txt"), 1));
    // outside and out.txt get 0755 and 0644, so any change to 0700 would be seen.
    ASSERT_EQ(chmod(Path("outside").toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(chmod(Path("outside/out.txt").toLocal8Bit().constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(Path("outside"), Path("walk/sub/away")));
    // A link back to walk itself: following it would go round the tree without end.
    ASSERT_TRUE(QFile::link(Path("walk"), Path("walk/sub/loop")));
    ASSERT_TRUE(QFile::link(Path("outside/out.txt"), Path("walk/file-away")));
    NGetInfo* info = Open(Path("walk"));
    ASSERT_NE(info, nullptr);
    info->iRecurse->setChecked(true);
    info->iCHMOD->selectAll();
    QTest::keyClicks(info->iCHMOD, QStringLiteral("700"));
    info->iAttrBtn->click();
    // Set being enabled again marks the end of the walk; up to 10 seconds are allowed.
    ASSERT_TRUE(testenv::WaitUntil([&] { return info->iAttrBtn->isEnabled(); }, 10s));
    // No sheet: the links passed over are not reported as refused items.
    EXPECT_EQ(Sheet(info), nullptr);
    EXPECT_EQ(Mode(Path("walk/sub/in.txt")), 0700);
    EXPECT_EQ(Mode(Path("walk/sub")), 0700);
    EXPECT_EQ(Mode(Path("outside")), 0755);
    EXPECT_EQ(Mode(Path("outside/out.txt")), 0644);
}

TEST_F(GetInfoPanel, LockAndUnlockSetAndClearTheImmutableFlag) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the immutable flag needs root";
    ASSERT_TRUE(Write(Path("lock.txt"), 1));
    // Clearing the flag serves as a probe: false means this file system has no immutable flag.
    if (!SetLocked(Path("lock.txt"), false))
        GTEST_SKIP() << "this file system has no immutable flag";
    NGetInfo* info = Open(Path("lock.txt"));
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->iLocked->isChecked());
    // Each click sets or clears the flag on disk at once, and the check box follows what was set.
    info->iLocked->click();
    EXPECT_TRUE(Immutable(Path("lock.txt")));
    EXPECT_TRUE(info->iLocked->isChecked());
    info->iLocked->click();
    EXPECT_FALSE(Immutable(Path("lock.txt")));
    EXPECT_FALSE(info->iLocked->isChecked());
}

// The changes run through pkexec: app/tests/WithPolkit.sh gives them a polkitd that knows the tool's action.
TEST_F(GetInfoPanel, AnOwnerChangeRunsTheToolAndAnUnknownNameIsRefused) {
    if (geteuid() != 0 || std::getenv("KESTROW_TEST_POLKIT") == nullptr)
        GTEST_SKIP() << "giving an item away needs root and a polkitd with the tool's action (WithPolkit.sh)";
    // Each look-up answers in one static record: the ids are kept before the next.
    const passwd* user = getpwnam("nobody");
    if (user == nullptr)
        GTEST_SKIP() << "no user nobody here";
    const uid_t firstOwner = user->pw_uid;
    user = getpwnam("daemon");
    const group* bin = getgrnam("bin");
    if (user == nullptr || bin == nullptr)
        GTEST_SKIP() << "no user daemon or group bin here";
    const uid_t newOwner = user->pw_uid;
    const gid_t newGroup = bin->gr_gid;
    const QString path = Path("owned.txt");
    ASSERT_TRUE(Write(path, 1));
    ASSERT_EQ(chown(path.toLocal8Bit().constData(), firstOwner, gid_t(-1)), 0);
    struct stat st;
    NGetInfo* info = Open(path);
    ASSERT_NE(info, nullptr);
    const QString owner = info->iOwner->currentText();
    ASSERT_EQ(owner.toStdString(), "nobody");
    // Adds the name when the pop-up lacks it, selects it and emits activated by hand, since a
    // programmatic setCurrentIndex does not emit activated.
    auto choose = [](QComboBox* popUp, const QString& name) {
        if (popUp->findText(name) < 0)
            popUp->addItem(name);
        popUp->setCurrentIndex(popUp->findText(name));
        emit popUp->activated(popUp->currentIndex());
    };

    // A name the database does not know: nothing runs, the pop-up returns to the owner read back.
    choose(info->iOwner, QStringLiteral("no-such-user-kestrow"));
    EXPECT_TRUE(testenv::WaitUntil([&] { return info->iOwner->currentText() == owner; }, 3s));
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, firstOwner) << "never given to root by mistake";

    // The stat right after choose already shows daemon as owner; the owner-and-group fields are
    // checked afterwards with a wait.
    choose(info->iOwner, QStringLiteral("daemon"));
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, newOwner);
    EXPECT_TRUE(testenv::WaitUntil([&] { return info->iOwnerGroup[0] == "daemon"; }, 3s));
    choose(info->iGroup, QStringLiteral("bin"));
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_gid, newGroup);
    EXPECT_TRUE(testenv::WaitUntil([&] { return info->iGroup->currentText() == "bin"; }, 3s));
}

// A stand-in pkexec first on PATH while it lives, running the given shell lines; its folder holds their files.
class StubPkexec {
public:
    // Writes the given lines after a shell line into an executable pkexec in a temporary folder
    // and puts that folder first on PATH.
    explicit StubPkexec(const QByteArray& lines) {
        QFile stub(iBin.filePath("pkexec"));
        EXPECT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\n" + lines);
        stub.close();
        EXPECT_EQ(chmod(QFile::encodeName(stub.fileName()).constData(), 0755), 0);
        qputenv("PATH", QFile::encodeName(iBin.path()) + ":" + iPath);
    }
    // Restores the PATH saved when the object was built; the folder and its pkexec are removed
    // after this body runs.
    ~StubPkexec() { qputenv("PATH", iPath); }
    QString FilePath(const char* name) const { return iBin.filePath(QString::fromLatin1(name)); }

private:
    QTemporaryDir iBin;
    // Read while the object is built, before the constructor body changes PATH.
    const QByteArray iPath = qgetenv("PATH");
};

// Emits activated as a user's choice would; a name not in the list gives index -1, which leaves
// the pop-up with no current item.
void ChooseOwner(NGetInfo* info, const QString& name) {
    info->iOwner->setCurrentIndex(info->iOwner->findText(name));
    emit info->iOwner->activated(info->iOwner->currentIndex());
}

// The panel is closed while pkexec waits for the administrator's password: the user's input waits, but not
// the program's other work, and its pane closes its panels when it goes (a script closing its window, say).
// The panel goes only once pkexec has ended, and nothing touches it after.
TEST_F(GetInfoPanel, ClosingThePanelWhilePkexecWaitsLeavesNothingBehind) {
    QTemporaryDir flags;
    ASSERT_TRUE(flags.isValid());
    const QString go = flags.filePath("go");
    // The script polls for the go file every 0.05 seconds, 200 times at most (10 seconds): it
    // exits 0 once the file appears and 1 when time runs out.
    const StubPkexec pkexec("for i in $(seq 200); do [ -e '" + QFile::encodeName(go) +
                            "' ] && exit 0; sleep 0.05; done\nexit 1\n");
    ASSERT_TRUE(Write(Path("owned.txt"), 1));
    const QPointer<NGetInfo> info = Open(Path("owned.txt"));
    ASSERT_FALSE(info.isNull());
    // Runs from the event loop while the change is in progress: it closes the panel first and only
    // then creates go, so the close happens while the tool still runs.
    QTimer::singleShot(0, [info, go] {
        if (info)
            info->CloseGetInfo();
        QFile(go).open(QIODevice::WriteOnly);
    });
    // Any owner other than the current one, so a change is always asked for.
    ChooseOwner(info, info->iOwner->currentText() == "daemon" ? "bin" : "daemon");
    // QPointer becomes null when the panel is deleted; right after the change returns it must
    // still be there.
    EXPECT_FALSE(info.isNull()) << "deleted under its own change";
    EXPECT_TRUE(testenv::WaitUntil([&] { return info.isNull(); }, 3s)) << "the closed panel stays";
}

// An item shown through a linked folder: the tool, which passes through no link, is given the folder's real
// path, so a link put in the folder's place while the password is asked cannot take the change elsewhere.
TEST_F(GetInfoPanel, AnOwnerChangeGivesTheToolTheRealFolder) {
    // The script writes each argument it gets on its own line to a file named arguments in its own
    // folder.
    const StubPkexec pkexec("printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n");
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    ASSERT_TRUE(Write(Path("real/owned.txt"), 1));
    ASSERT_TRUE(QFile::link(Path("real"), Path("linked")));
    NGetInfo* info = Open(Path("linked/owned.txt"));
    ASSERT_NE(info, nullptr);
    // The item is opened through the linked folder.
    ChooseOwner(info, info->iOwner->currentText() == "daemon" ? "bin" : "daemon");
    QFile noted(pkexec.FilePath("arguments"));
    ASSERT_TRUE(noted.open(QIODevice::ReadOnly));
    // The file ends with a newline, so splitting leaves an empty last element.
    const QList<QByteArray> arguments = noted.readAll().split('\n');
    ASSERT_GE(arguments.size(), 3);
    // The third argument is the path of the item under the real folder's canonical path, not under
    // the link.
    EXPECT_EQ(arguments.at(2), QFile::encodeName(QFileInfo(Path("real")).canonicalFilePath()) + "/owned.txt");
}

// The pop-up goes back to the item's real name after a refused or failed change, and a sheet says so; the
// tool's success shows none.
TEST_F(GetInfoPanel, AFailedOwnerOrGroupChangeIsReportedAndASuccessIsNot) {
    struct Case {
        bool owner;
        const char* toolEnd;
        const char* sheetKey;
    };
    int n = 0;
    // Exit 1 for owner and for group, exit 126 for owner, and exit 0 for each; a sheet is expected
    // for the nonzero codes and none for 0.
    for (const Case& c : {Case{true, "exit 1\n", "OwnerErr1"}, Case{false, "exit 1\n", "GroupErr1"},
                          Case{true, "exit 126\n", "OwnerErr1"}, Case{true, "exit 0\n", nullptr},
                          Case{false, "exit 0\n", nullptr}}) {
        SCOPED_TRACE(std::string(c.owner ? "owner, " : "group, ") + c.toolEnd);
        // A new tool and a new file each round, so a round never sees an earlier round's change;
        // PATH is restored at the end of each round.
        const StubPkexec pkexec(c.toolEnd);
        const QByteArray name = "owned" + QByteArray::number(++n) + ".txt";
        ASSERT_TRUE(Write(Path(name.constData()), 1));
        NGetInfo* info = Open(Path(name.constData()));
        ASSERT_NE(info, nullptr);
        QComboBox* popUp = c.owner ? info->iOwner : info->iGroup;
        // Index 1 when the current item is 0, else index 0: always a name other than the current
        // one.
        const QString other = popUp->itemText(popUp->currentIndex() == 0 ? 1 : 0);
        popUp->setCurrentIndex(popUp->findText(other));
        emit popUp->activated(popUp->currentIndex());
        if (c.sheetKey == nullptr) {
            EXPECT_EQ(Sheet(info), nullptr);
        } else {
            ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet(info) != nullptr; }, 5s));
            QStringList labels;
            for (QLabel* label : Sheet(info)->findChildren<QLabel*>())
                labels << label->text();
            EXPECT_TRUE(labels.contains(Text(c.sheetKey))) << labels.join('|').toStdString();
            // Ends the sheet so the next round starts with none attached.
            NSApplication::endSheet(Sheet(info), 1);
        }
    }
}

// A name that is no UTF-8 (a Latin-1 "é"): the panel reads that item's owner, and the owner change reaches
// that item, never the one whose name is the text the panel shows for it.
TEST_F(GetInfoPanel, AnOwnerChangeReachesAnItemWhoseNameIsNoUtf8) {
    if (geteuid() != 0 || std::getenv("KESTROW_TEST_POLKIT") == nullptr)
        GTEST_SKIP() << "giving an item away needs root and a polkitd with the tool's action (WithPolkit.sh)";
    const passwd* user = getpwnam("daemon");
    if (user == nullptr)
        GTEST_SKIP() << "no user daemon here";
    const uid_t newOwner = user->pw_uid;
    // Both paths are built from bytes, so the two files stay distinct on disk whatever text the
    // panel shows for them.
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray odd = folder + "/caf\xe9.txt";
    const QByteArray shown = folder + "/caf\xef\xbf\xbd.txt"; // the replacement character in UTF-8
    for (const QByteArray& path : {odd, shown})
        ASSERT_TRUE(MakeBytes(path)) << path.constData();
    NGetInfo* info = OpenBytes(odd);
    ASSERT_NE(info, nullptr);
    // The test runs as root, so the new file is owned by root.
    EXPECT_EQ(info->iOwner->currentText().toStdString(), "root");
    info->iOwner->setCurrentIndex(info->iOwner->findText(QStringLiteral("daemon")));
    emit info->iOwner->activated(info->iOwner->currentIndex());
    struct stat st;
    ASSERT_EQ(lstat(odd.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, newOwner) << "the item of the panel";
    ASSERT_EQ(lstat(shown.constData(), &st), 0);
    // The file whose name the panel displays is left to root.
    EXPECT_EQ(st.st_uid, 0u) << "another item";
}

// The preview of an item whose name is no UTF-8 shows that item's text, never that of the item whose name is
// the text the panel shows for it.
TEST_F(GetInfoPanel, ThePreviewOfAnItemWhoseNameIsNoUtf8ShowsItsOwnText) {
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray odd = folder + "/caf\xe9.txt";
    const QByteArray shown = folder + "/caf\xef\xbf\xbd.txt";
    // Each file holds a different text, so the preview shows which of the two was read.
    for (const auto& [path, text] :
         {std::pair{odd, QByteArray("its own text")}, std::pair{shown, QByteArray("another item's text")}})
        ASSERT_TRUE(MakeBytes(path, text)) << path.constData();
    NGetInfo* info = OpenBytes(odd);
    ASSERT_NE(info, nullptr);
    ToolItem(info, "GIIco")->trigger();
    EXPECT_EQ(info->iEdit->toPlainText().toStdString(), "its own text");
}

// A picture's preview is the picture, also under a name that is no UTF-8.
TEST_F(GetInfoPanel, APicturesPreviewIsThePicture) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(Path("pic.png"), "PNG"));
    // The picture is renamed to a name without the .png suffix that holds a byte which is not
    // UTF-8.
    const QByteArray odd = QFile::encodeName(dir.path()) + "/pic\xe9";
    ASSERT_EQ(::rename(QFile::encodeName(Path("pic.png")).constData(), odd.constData()), 0);
    NGetInfo* info = OpenBytes(odd);
    ASSERT_NE(info, nullptr);
    ToolItem(info, "GIIco")->trigger();
    EXPECT_EQ(info->iView->currentWidget(), info->iImageView);
    // The image view shows the 40 x 30 picture at its own size.
    EXPECT_EQ(info->iImage->pixmap().size(), QSize(40, 30));
}

TEST(GetInfoKinds, TheSummaryPutsTheLargerCountFirstAndMakesKindsPlural) {
    // Larger counts come first, one kind per line; a count above 1 makes the kind plural: document
    // gives documents, address gives addresses; a count of 1 stays singular, and an empty map
    // gives an empty text.
    const struct {
        std::map<QString, int> kinds;
        QString text;
    } cases[] = {
        {{{"Folder", 1}, {"plain text document", 2}}, "2 plain text documents\n1 Folder"},
        {{{"address", 3}}, "3 addresses"},
        {{{"image", 1}}, "1 image"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NGetInfo::KindSummary(c.kinds), c.text);
}

// Several items selected in a pane of the real window, and Get Info reached by its key.
class GetInfoWindow : public OpenMainWindow {
protected:
    // The items and their modes are made before the main window opens; the left pane is then
    // pointed at home and the test waits until a.txt has a row.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir(home.path()).mkpath("folder"));
        ASSERT_TRUE(Write(home.filePath("a.txt"), 10));
        ASSERT_TRUE(Write(home.filePath("b.txt"), 20));
        ASSERT_TRUE(Write(home.filePath("blob"), 64, '\0'));
        chmod(home.filePath("a.txt").toLocal8Bit().constData(), 0644);
        chmod(home.filePath("b.txt").toLocal8Bit().constData(), 0755);
        chmod(home.filePath("folder").toLocal8Bit().constData(), 0755);
        OpenMainWindow::SetUp();
        // The pane of the selected tab on the left side: every test selects and opens Get Info in
        // this one.
        pane = wc->iLTab->SelectedTab()->FBrowser();
        document.RefreshBrowserAndCombo(pane, home.path());
        ASSERT_TRUE(testenv::WaitUntil([&] { return pane->GetRowNamed("a.txt") != nullptr; }, 5s));
    }
    void TearDown() override {
        while (!NGetInfo::OpenPanels().empty()) {
            NGetInfo::OpenPanels().back()->CloseGetInfo();
            Settle();
        }
    }
    // Clears the selection, then selects each named row, so only the listed names end up selected.
    void Select(const QStringList& names) {
        pane->iBrowserTab->Outline()->clearSelection();
        for (const QString& name : names)
            pane->SelectRowIndex(pane->GetRowIndexNamed(name), true);
    }
    // A temporary folder inside the real home, named from the getinfo-XXXXXX pattern.
    QTemporaryDir home{QDir::homePath() + QStringLiteral("/getinfo-XXXXXX")};
    NFileBrowser* pane = nullptr;
};

TEST_F(GetInfoWindow, ThreeItemsShowTheirKindsAndMixedBoxesAndSetKeepsEachMode) {
    Select({"a.txt", "b.txt", "folder"});
    // Three selected items give one panel that sums them up, with only the general and permissions
    // tabs.
    document.GetInfoForPane(pane);
    ASSERT_EQ(NGetInfo::OpenPanels().size(), 1u);
    NGetInfo* info = NGetInfo::OpenPanels().front();
    EXPECT_EQ(ToolItems(info), (QStringList{"GIGen", "GIPer"}));
    EXPECT_EQ(info->iName->text(), Text("Items").arg(3));
    const QMimeDatabase mime;
    EXPECT_EQ(info->iMultiKind->toPlainText(), QStringLiteral("2 %1s\n1 %2")
                                                   .arg(mime.mimeTypeForName("text/plain").comment(),
                                                        mime.mimeTypeForName("inode/directory").comment()));
    // 644 is a.txt's mode; the others differ only in the execute bits.
    EXPECT_EQ(info->iCHMOD->text(), "644");
    const auto boxes = info->iMatrix->findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 9);
    int mixed = 0;
    for (QCheckBox* box : boxes)
        mixed += box->checkState() == Qt::PartiallyChecked ? 1 : 0;
    // a.txt is 0644, b.txt and folder 0755: only the three execute bits differ, so three boxes are
    // mixed.
    EXPECT_EQ(mixed, 3);
    EXPECT_FALSE(info->iRecurse->isHidden());
    ASSERT_TRUE(testenv::WaitUntil([&] { return info->iMSize1->text() != Text("StatSIZE"); }, 5s));
    // 10 + 20 bytes from the two files; the empty folder adds nothing.
    EXPECT_TRUE(info->iMSize1->text().startsWith(NGetInfo::ConvertSize(30) + " ("));

    // Set with mixed boxes left as they are keeps each item's own execute bits: a.txt stays 0644,
    // the others 0755.
    info->iAttrBtn->click();
    EXPECT_EQ(Mode(home.filePath("a.txt")), 0644);
    EXPECT_EQ(Mode(home.filePath("b.txt")), 0755);
    EXPECT_EQ(Mode(home.filePath("folder")), 0755);
    EXPECT_EQ(info->iSetOk->text(), Text("SetOk"));
}

// Every kind reads in the desktop's words: a folder by its name for folders, like the documents beside it,
// and a file whose type it cannot name as a file, in the summary and on the file's own panel alike.
TEST_F(GetInfoWindow, FoldersAndFilesOfNoKnownTypeAreNamedLikeTheOthers) {
    const QMimeDatabase mime;
    // blob holds 64 zero bytes, a type the desktop cannot name, so it is counted under the File
    // text.
    Select({"a.txt", "b.txt", "folder", "blob"});
    document.GetInfoForPane(pane);
    ASSERT_EQ(NGetInfo::OpenPanels().size(), 1u);
    EXPECT_EQ(NGetInfo::OpenPanels().front()->iMultiKind->toPlainText(),
              QStringLiteral("2 %1s\n1 %2\n1 %3")
                  .arg(mime.mimeTypeForName("text/plain").comment(),
                       mime.mimeTypeForName("inode/directory").comment(), Text("File")));
    // blob alone opens a second panel, whose kind is the same File text.
    Select({"blob"});
    document.GetInfoForPane(pane);
    ASSERT_EQ(NGetInfo::OpenPanels().size(), 2u);
    EXPECT_EQ(NGetInfo::OpenPanels().back()->iKind->text(), Text("File"));
}

TEST_F(GetInfoWindow, ControlIOrTheContextMenuOnASelectedRowOpensItsPanel) {
    Select({"b.txt"});
    pane->Browser()->setFocus();
    QTest::keyClick(pane->Browser(), Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(testenv::WaitUntil([] { return !NGetInfo::OpenPanels().empty(); }, 3s));
    NGetInfo* info = NGetInfo::OpenPanels().front();
    EXPECT_EQ(info->iName->text(), "b.txt");
    EXPECT_EQ(info->iCHMOD->text(), "755");
    EXPECT_TRUE(info->Window()->isVisible());

    Select({"a.txt"});
    // Emitting the signal opens the row's context menu, which becomes the active popup widget.
    emit pane->iBrowserTab->Outline()->customContextMenuRequested(QPoint(5, 5));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // The menu is hidden and its Get Info item triggered directly, so no popup stays open during
    // the checks.
    menu->hide();
    QAction* item = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == Text("ActionGetInfo"))
            item = action;
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    // A second panel opens, for a.txt, beside the one already open.
    ASSERT_EQ(NGetInfo::OpenPanels().size(), 2u);
    EXPECT_EQ(NGetInfo::OpenPanels().back()->iName->text(), "a.txt");
}

} // namespace
