// The compare window with the system's diff on files the tests write: rows and their colours, diff's report
// as the one row, the carriage-return copy and its removal, names a shell would run, folders, the checks on
// the two sides, the side buttons' panel, and Compare chosen from a main window's menu.
#include "document/DocumentConstants.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/folders/SpecialFolders.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserTab.h"
#include "window/NDiff.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTabs.h"
#include "window/NTextViewer.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>

namespace diff_ui {
namespace {

using namespace std::chrono_literals;

// Returns true only when the file opened and every byte was written; an existing file is truncated
// first.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path) {
    QFile file(path);
    // A missing file reads as a marker string, so a comparison against real content fails visibly
    // instead of matching an empty result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString Localized(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// The carriage-return copies left in the private temporary folder.
QStringList Copies() {
    // Listed before and after a comparison to show that no copy is left behind.
    return QDir(QString::fromStdString(UserTemporaryFolder())).entryList({"compare.*"}, QDir::Files);
}

// Gives the cell's background brush colour: column 0 is the left side, 2 the right side, and 1
// holds the marker image.
QColor Background(const NDiff* diff, int row, int column) {
    const QAbstractItemModel* model = diff->iBrowser->model();
    return model->data(model->index(row, column), Qt::BackgroundRole).value<QBrush>().color();
}

const QColor kWhite(Qt::white);
// Light blue marks the side that holds a line the other side lacks; light red marks both sides of
// a changed line.
const QColor kBlue = QColor::fromRgbF(0.86f, 0.90f, 0.98f, 1.0f);
const QColor kRed = QColor::fromRgbF(1.0f, 0.86f, 0.86f, 1.0f);

// A line of the side-by-side output: the left text padded to the marker's place, the marker, the right text.
QByteArray Line(const QByteArray& left, char marker, const QByteArray& right) {
    // Padding to NDiffItem::kMarkerAt puts the marker where InitWithString looks for it; the right
    // text, after two spaces, follows only when there is one.
    QByteArray line = left.leftJustified(NDiffItem::kMarkerAt, ' ') + marker;
    if (!right.isEmpty())
        line += "  " + right;
    return line + '\n';
}

// The kinds in these cases are 0 for same or no marker, 1 for left only (<), 2 for right only (>)
// and 3 for changed (|). The left text comes back as the first 98 display columns, so a byte that
// takes no column adds a character without taking a place. For example, "héllo" gives 5 characters
// plus 94 spaces, which is 98 columns.
TEST(DiffItem, OneOutputLineGivesItsSidesAndKind) {
    // diff runs in the C locale, where a byte outside printable ASCII takes no column: "é" does not move the
    // marker, and a byte that is not UTF-8 shows as a replacement character.
    const QByteArray accented = QByteArray("h\xc3\xa9llo") + QByteArray(95, ' ') + "|  hallo\n";
    const QByteArray latin1 = QByteArray("caf\xe9") + QByteArray(96, ' ') + "|  cafe\n";
    // A carriage return takes diff's column back to the start, a backspace one column back.
    const QByteArray carriageReturn = QByteArray("ab\rcd") + QByteArray(97, ' ') + "|  xy\n";
    const QByteArray backspace = QByteArray("ab\bcd") + QByteArray(96, ' ') + "|  xy\n";
    struct Case {
        const char* name;
        QByteArray line;
        QString left;
        int type;
        bool hasRight;
        QString right;
    } cases[] = {
        {"97 bytes", QByteArray(96, 'x') + '\n', QString(96, 'x') + '\n', 0, false, {}},
        {"100 bytes", QByteArray(99, 'y') + '\n', QString(98, 'y'), 0, false, {}},
        {"101 bytes with <", QByteArray(99, ' ') + "<\n", QString(98, ' '), 1, false, {}},
        {"changed", Line("old", '|', "new"), QString("old").leftJustified(98, ' '), 3, true, "new\n"},
        {"only right", Line("", '>', "added"), QString(98, ' '), 2, true, "added\n"},
        {"only left", Line("gone", '<', ""), QString("gone").leftJustified(98, ' '), 1, false, {}},
        {"same", Line("same", ' ', "same"), QString("same").leftJustified(98, ' '), 0, true, "same\n"},
        {"accented", accented, QString::fromUtf8("h\xc3\xa9llo") + QString(94, ' '), 3, true, "hallo\n"},
        {"not UTF-8", latin1, QString("caf") + QChar(0xfffd) + QString(95, ' '), 3, true, "cafe\n"},
        {"carriage return", carriageReturn, QString("ab\rcd") + QString(96, ' '), 3, true, "xy\n"},
        {"backspace", backspace, QString("ab\bcd") + QString(95, ' '), 3, true, "xy\n"},
    };
    // A line that ends before the marker keeps its whole text, newline included, and has no right
    // side. A 100-byte line is cut to 98 columns, and a byte at the marker's place that is no
    // marker leaves kind 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The right text keeps its trailing newline; it is empty, and hasRight is false, for
        // left-only and marker-less lines.
        const NDiffItem item = NDiffItem::InitWithString(c.line);
        EXPECT_EQ(item.iLeft, c.left);
        EXPECT_EQ(item.iType, c.type);
        EXPECT_EQ(item.iHasRight, c.hasRight);
        EXPECT_EQ(item.iRight, c.right);
    }
}

// Each test starts with no compare window: TearDown closes the shared one and, once deferred
// deletes have run, expects Shared to be null again.
class DiffWindow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    void TearDown() override {
        if (NDiff* diff = NDiff::Shared())
            diff->Window()->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(NDiff::Shared(), nullptr);
    }
    QString Path(const QString& name) const { return temp.filePath(name); }
    // Opens the window on the two paths, sets the kind and compares, waiting for diff's end.
    NDiff* Compare(const QString& left, const QString& right, int kind = NDiff::kTypeText) {
        NDiff* diff = NDiff::OpenForFileLeft(left, right);
        EXPECT_TRUE(diff->iCompareBtn->isEnabled());
        // The kind is chosen by its item data, not by its position in the combo box.
        diff->iType->setCurrentIndex(diff->iType->findData(kind));
        QTest::mouseClick(diff->iCompareBtn, Qt::LeftButton);
        // The comparison goes on while diff runs, so the test waits up to 10 seconds for
        // IsComparing to turn false.
        EXPECT_TRUE(testenv::WaitUntil([&] { return !diff->IsComparing(); }, 10s));
        return diff;
    }
    static std::vector<int> Kinds(const NDiff* diff) {
        std::vector<int> kinds;
        for (const NDiffItem& row : diff->Rows())
            kinds.push_back(row.iType);
        return kinds;
    }

    QTemporaryDir temp;
};

// L and R differ by a changed line, a line only on the left and a line only on the right. diff's
// rows are same, old|new, gone<, tail and >added, which gives kinds 0, 3, 1, 0, 2.
TEST_F(DiffWindow, MarkersGiveKindsImagesAndColours) {
    ASSERT_TRUE(Write(Path("L"), "same\nold\ngone\ntail\n"));
    ASSERT_TRUE(Write(Path("R"), "same\nnew\ntail\nadded\n"));
    NDiff* diff = Compare(Path("L"), Path("R"));
    EXPECT_EQ(Kinds(diff), (std::vector<int>{0, 3, 1, 0, 2}));
    // Once the rows are in, the title changes to the finished string.
    EXPECT_EQ(diff->Window()->windowTitle(), Localized("CompFin"));
    const QAbstractItemModel* model = diff->iBrowser->model();
    ASSERT_EQ(model->rowCount(), 5);
    // The cells show the text without the padding and newline that the row keeps.
    EXPECT_EQ(model->data(model->index(1, 0)).toString(), "old");
    EXPECT_EQ(model->data(model->index(1, 2)).toString(), "new");
    EXPECT_EQ(model->data(model->index(4, 2)).toString(), "added");
    struct Expect {
        int row;
        QColor left, right;
        bool image;
    } expects[] = {{0, kWhite, kWhite, false},
                   {1, kRed, kRed, true},
                   {2, kBlue, kWhite, true},
                   {4, kWhite, kBlue, true}};
    // Row 3 (tail) is equal like row 0 and is not checked again; only rows with a difference carry
    // a marker image in column 1.
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.row);
        EXPECT_EQ(Background(diff, e.row, 0), e.left);
        EXPECT_EQ(Background(diff, e.row, 2), e.right);
        EXPECT_EQ(model->data(model->index(e.row, 1), Qt::DecorationRole).isValid(), e.image);
    }
    diff->Window()->resize(1020, 300);
    testenv::Shot(diff->Window(), "compare-files.png");
}

// Wide characters take two columns each in a UTF-8 locale; the row after them must still come out
// as equal.
TEST_F(DiffWindow, AccentsAndWideCharactersKeepTheirRowsKind) {
    const QByteArray same = "\xe4\xb8\xad\xe6\x96\x87 line\n"; // wide characters in a UTF-8 terminal
    ASSERT_TRUE(Write(Path("L"), "h\xc3\xa9llo w\xc3\xb6rld\n" + same));
    ASSERT_TRUE(Write(Path("R"), "hello world\n" + same));
    // The UTF-8 locale holds only while Compare runs and waits for diff, and it is removed right
    // after.
    qputenv("LC_ALL", "C.UTF-8");
    NDiff* diff = Compare(Path("L"), Path("R"));
    qunsetenv("LC_ALL");
    EXPECT_EQ(Kinds(diff), (std::vector<int>{3, 0}));
    const QAbstractItemModel* model = diff->iBrowser->model();
    ASSERT_EQ(model->rowCount(), 2);
    // The accented left line differs from the plain right one, so row 0 is a change that shows
    // both texts as written.
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), QString::fromUtf8("h\xc3\xa9llo w\xc3\xb6rld"));
    EXPECT_EQ(model->data(model->index(0, 2)).toString(), "hello world");
    // The cell's text is compared trimmed, so the expected value drops the file's newline.
    EXPECT_EQ(model->data(model->index(1, 2)).toString(), QString::fromUtf8(same).trimmed());
}

// The carriage-return copy is written and diff's output read as they come: the event loop keeps turning
// while a long comparison fills the table.
TEST_F(DiffWindow, ALongComparisonLeavesTheWindowResponsive) {
    // The files have 100,000 lines. Each left line ends in a bare carriage return, so the left
    // side is read through its copy. Every tenth right line is changed, which gives one row per
    // line whether the line is equal or changed.
    constexpr int kLines = 100000;
    QByteArray left, right;
    for (int i = 0; i < kLines; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + " of the file that is compared\n";
        left += line.chopped(1) + '\r'; // read through its copy
        right += i % 10 == 0 ? "changed " + line : line;
    }
    ASSERT_TRUE(Write(Path("big-l"), left));
    ASSERT_TRUE(Write(Path("big-r"), right));
    NDiff* diff = NDiff::OpenForFileLeft(Path("big-l"), Path("big-r"));
    QElapsedTimer clock;
    qint64 last = 0, widest = 0;
    int ticks = 0;
    QTimer tick;
    // A 10 ms timer records the widest gap between its ticks; an event loop that blocks shows up
    // as one long gap.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        widest = std::max(widest, now - last);
        last = now;
        ++ticks;
    });
    clock.start();
    tick.start(10);
    diff->CompareFiles();
    ASSERT_TRUE(testenv::WaitUntil([&] { return !diff->IsComparing(); }, 120s));
    const qint64 took = clock.elapsed();
    // The time after the last tick counts too, in case the loop stood still right up to the end.
    widest = std::max(widest, took - last);
    EXPECT_EQ(diff->Rows().size(), static_cast<size_t>(kLines));
    std::cout << "[ measured ] " << kLines << " lines compared in " << took << " ms, " << ticks
              << " timer ticks, widest gap " << widest << " ms\n";
    // The limit is half the total: a comparison done in one block would leave a single gap of
    // almost all of it.
    EXPECT_LT(widest, took / 2) << "the loop stood still for most of the comparison";
}

// a and b are equal, a and c differ in their second line, and bin holds a NUL byte, which makes
// diff report the files as binary.
TEST_F(DiffWindow, DiffsReportBecomesTheOneRow) {
    ASSERT_TRUE(Write(Path("a.txt"), "one\ntwo\n"));
    ASSERT_TRUE(Write(Path("b.txt"), "one\ntwo\n"));
    ASSERT_TRUE(Write(Path("c.txt"), "one\nthree\n"));
    struct Case {
        const char* right;
        int kind;
        const char* message; // none: diff's rows stay
    } cases[] = {
        {"b.txt", NDiff::kTypeText, "Files are identical."},
        {"b.txt", NDiff::kTypePlain, "Files are identical."},
        {"b.txt", NDiff::kTypeBrief, "Files are identical."},
        {"c.txt", NDiff::kTypeBrief, "Files differ."},
        {"c.txt", NDiff::kTypeText, nullptr},
        {"bin", NDiff::kTypePlain, "Binary files differ."}, // one report line, longer than a row
    };
    ASSERT_TRUE(Write(Path("bin"), QByteArray("one\0", 4) + QByteArray(200, 'b')));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.right) + " kind " + std::to_string(c.kind));
        NDiff* diff = Compare(Path("a.txt"), Path(c.right), c.kind);
        // Only a text comparison of differing files keeps diff's rows: one same row, then the
        // two|three change.
        if (c.message == nullptr) {
            EXPECT_EQ(Kinds(diff), (std::vector<int>{0, 3}));
            continue;
        }
        // In every other case, diff's one report line becomes the only row, of kind 0, with the
        // message as its left text.
        ASSERT_EQ(diff->Rows().size(), 1u);
        EXPECT_EQ(diff->Rows().front().iLeft, c.message);
        EXPECT_EQ(diff->Rows().front().iType, 0);
    }
}

// mac.txt ends its lines with bare carriage returns, so the text kind compares it through a copy
// in the private temporary folder. The copy exists as soon as CompareFiles returns and is gone
// once diff has finished.
TEST_F(DiffWindow, CarriageReturnsAreComparedThroughACopyThatGoes) {
    const QByteArray mac = "one\rtwo\r";
    ASSERT_TRUE(Write(Path("mac.txt"), mac));
    ASSERT_TRUE(Write(Path("unix.txt"), "one\ntwo\n"));
    const QStringList before = Copies();
    NDiff* diff = NDiff::OpenForFileLeft(Path("mac.txt"), Path("unix.txt"));
    diff->CompareFiles();
    ASSERT_EQ(diff->Copies().size(), 1u);
    const QString copy = QString::fromStdString(diff->Copies().front());
    EXPECT_TRUE(copy.startsWith(QString::fromStdString(UserTemporaryFolder()) + '/'));
    EXPECT_TRUE(QFile::exists(copy));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !diff->IsComparing(); }, 10s));
    ASSERT_EQ(diff->Rows().size(), 1u);
    EXPECT_EQ(diff->Rows().front().iLeft, "Files are identical.");
    // The original file stays exactly as written.
    EXPECT_EQ(Read(Path("mac.txt")), mac);
    EXPECT_FALSE(QFile::exists(copy));
    // The folder lists the same compare.* files as before, so nothing else was left behind.
    EXPECT_EQ(Copies(), before);

    // A CR LF pair is one line end, not two.
    ASSERT_TRUE(Write(Path("dos.txt"), "one\r\ntwo\r\n"));
    // If CR and LF each counted as a line end, the left side would hold blank lines the right side
    // lacks.
    diff = Compare(Path("dos.txt"), Path("unix.txt"));
    ASSERT_EQ(diff->Rows().size(), 1u);
    EXPECT_EQ(diff->Rows().front().iLeft, "Files are identical.");

    // The other kinds read the file as it is; a line feed elsewhere than in the first bytes changes nothing.
    diff->iType->setCurrentIndex(diff->iType->findData(NDiff::kTypeBrief));
    // Brief needs no copy, so Copies is empty as soon as CompareFiles returns, and the raw CR LF
    // bytes make diff report a difference.
    diff->CompareFiles();
    EXPECT_TRUE(diff->Copies().empty());
    ASSERT_TRUE(testenv::WaitUntil([&] { return !diff->IsComparing(); }, 10s));
    EXPECT_EQ(diff->Rows().front().iLeft, "Files differ.");
    // Plainly compared, each line differs by its carriage return, which diff's columns start again after.
    diff = Compare(Path("dos.txt"), Path("unix.txt"), NDiff::kTypePlain);
    EXPECT_EQ(Kinds(diff), (std::vector<int>{3, 3}));
    ASSERT_EQ(diff->Rows().size(), 2u);
    EXPECT_EQ(diff->iBrowser->model()->index(0, 0).data().toString(), "one");
    EXPECT_EQ(diff->iBrowser->model()->index(0, 2).data().toString(), "one");
    // Only the first kCarriageReturnProbe bytes are searched for a carriage return. With that many
    // 'a's before it, the file is handed to diff unchanged and no copy is made.
    ASSERT_TRUE(Write(Path("late.txt"), QByteArray(NDiff::kCarriageReturnProbe, 'a') + "\r"));
    // CheckTheFile returns the path diff is to read, which is the file's own path when no copy is
    // needed.
    EXPECT_EQ(diff->CheckTheFile(QFile::encodeName(Path("late.txt"))), QFile::encodeName(Path("late.txt")));
    EXPECT_TRUE(diff->Copies().empty());

    // A named pipe is not read by the program (nothing may ever write to it) and a device is not copied.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("pipe")).constData(), 0600), 0);
    // Both the pipe and the device come back as their own names and leave no copy.
    for (const QString& odd : {Path("pipe"), QStringLiteral("/dev/zero")})
        EXPECT_EQ(diff->CheckTheFile(QFile::encodeName(odd)), QFile::encodeName(odd));
    EXPECT_TRUE(diff->Copies().empty());
}

// The names hold quotes, $( ), backticks and a backslash. If any of them were run by a shell,
// touch would create x in the current folder. The current folder is set to the test folder, and
// both it and the old one are checked.
TEST_F(DiffWindow, NamesAShellWouldRunAreOnlyNames) {
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(temp.path()));
    const QString left = Path("l \"q\" $(touch x) `touch x` \\ s.txt");
    const QString right = Path("r $(touch x).txt");
    // The left file ends in a carriage return: the text kind compares its copy and finds the files
    // equal, while Brief reads it raw and finds them different.
    ASSERT_TRUE(Write(left, "same\r"));
    ASSERT_TRUE(Write(right, "same\n"));
    for (int kind : {NDiff::kTypeText, NDiff::kTypeBrief}) {
        NDiff* diff = Compare(left, right, kind);
        ASSERT_EQ(diff->Rows().size(), 1u) << kind;
        EXPECT_EQ(diff->Rows().front().iLeft,
                  kind == NDiff::kTypeText ? "Files are identical." : "Files differ.");
    }
    // The folder comparison is also run on the same two names.
    NDiff::Shared()->CompareFolders();
    ASSERT_TRUE(testenv::WaitUntil([&] { return !NDiff::Shared()->IsComparing(); }, 10s));
    EXPECT_FALSE(QFile::exists(Path("x")));
    EXPECT_FALSE(QFile::exists(saved + "/x"));
    QDir::setCurrent(saved);
}

// The tree holds an equal file, a differing file in sub and a file only in A. The folder output is
// diff's own text, shown in iText, with the table and the kind choice hidden.
TEST_F(DiffWindow, FoldersShowDiffsText) {
    QDir dir(temp.path());
    for (const char* folder : {"A", "B", "A/sub", "B/sub"})
        ASSERT_TRUE(dir.mkpath(folder));
    ASSERT_TRUE(Write(Path("A/same"), "x"));
    ASSERT_TRUE(Write(Path("B/same"), "x"));
    ASSERT_TRUE(Write(Path("A/sub/f"), "1"));
    ASSERT_TRUE(Write(Path("B/sub/f"), "2"));
    ASSERT_TRUE(Write(Path("A/only"), "a"));
    NDiff* diff = NDiff::OpenForFileLeft(Path("A"), Path("B"));
    EXPECT_EQ(diff->Window()->windowTitle(), Localized("FolderComp"));
    EXPECT_TRUE(diff->iBrowser->isHidden());
    EXPECT_TRUE(diff->iType->isHidden());
    EXPECT_FALSE(diff->iText->isHidden());
    QTest::mouseClick(diff->iCompareBtn, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !diff->IsComparing(); }, 10s));
    EXPECT_EQ(diff->iText->toPlainText(),
              QString("Only in %1: only\nFiles %1/sub/f and %2/sub/f differ\n").arg(Path("A"), Path("B")));
    // No rows are made for a folder comparison.
    EXPECT_TRUE(diff->Rows().empty());
    // A side diff cannot read is said, not shown as an empty result.
    ASSERT_TRUE(Write(Path("gone"), "x"));
    // gone exists when the window opens, which lets Compare be enabled, and it is removed before
    // Compare is pressed.
    diff = NDiff::OpenForFileLeft(Path("gone"), Path("A/same"));
    ASSERT_TRUE(QFile::remove(Path("gone")));
    QTest::mouseClick(diff->iCompareBtn, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !diff->IsComparing(); }, 10s));
    ASSERT_EQ(diff->Rows().size(), 1u);
    // The row that carries diff's complaint names the missing path.
    EXPECT_TRUE(diff->Rows().front().iLeft.contains(Path("gone")))
        << diff->Rows().front().iLeft.toStdString();

    // Other sides do not show the last result as theirs.
    NDiff::OpenForFileLeft(Path("A/sub"), Path("B/sub"));
    // Opening on other sides empties the text the last folder comparison left.
    EXPECT_TRUE(diff->iText->toPlainText().isEmpty());
}

// Compare is enabled only for two existing files or two folders. The title says which kind it is,
// or asks for items with SelItm.
TEST_F(DiffWindow, CompareWaitsForTwoFilesOrTwoFolders) {
    QDir(temp.path()).mkpath("folder");
    ASSERT_TRUE(Write(Path("file"), "x"));
    struct Case {
        QString left, right;
        bool enabled;
        const char* title;
    } cases[] = {
        {Path("file"), Path("folder"), false, "SelItm"}, {Path("file"), QString(), false, "SelItm"},
        {QString(), Path("file"), false, "SelItm"},      {Path("file"), Path("missing"), false, "SelItm"},
        {Path("file"), Path("file"), true, "FileComp"},  {Path("folder"), Path("folder"), true, "FolderComp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.left + " | " + c.right).toStdString());
        NDiff* diff = NDiff::OpenForFileLeft(c.left, c.right);
        EXPECT_EQ(diff->iCompareBtn->isEnabled(), c.enabled);
        EXPECT_EQ(diff->Window()->windowTitle(), Localized(c.title));
        EXPECT_EQ(diff->iLeftName->text(), c.left);
        // The left button shows the asking image diff_brws exactly when the left side is empty.
        EXPECT_EQ(NamedImages::ButtonImageName(diff->iLeftImage) == "diff_brws", c.left.isEmpty());
        // The image asking for an item is drawn as large as an item's icon, not larger (a missing item has
        // no icon).
        for (const QToolButton* side : {diff->iLeftImage, diff->iRightImage}) {
            // Only sides with an icon are measured, and they must come out at 16x16, an item
            // icon's size.
            if (!side->icon().isNull()) {
                EXPECT_EQ(side->icon().actualSize(side->iconSize()), QSize(16, 16));
            }
        }
    }
}

// The window opens over the active window, inside that screen's available area, and covers the
// active window's centre.
TEST_F(DiffWindow, OpensOverTheActiveWindowInsideItsScreen) {
    QWidget main;
    main.setGeometry(420, 330, 300, 200);
    main.show();
    main.activateWindow();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == &main; }, 3s));
    NDiff* diff = NDiff::OpenForFileLeft(QString(), QString());
    const QRect screen = main.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(diff->Window()->frameGeometry()));
    EXPECT_TRUE(diff->Window()->geometry().contains(main.geometry().center()));

    // A window that fits is centred over the main window; one still open stays where it is.
    diff->Window()->hide();
    // Hidden and resized to 240x160, the window fits and reopens centred on the main window; moved
    // while still shown, it stays at (10,40) when opened again.
    diff->Window()->resize(240, 160);
    main.activateWindow();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == &main; }, 3s));
    diff = NDiff::OpenForFileLeft(QString(), QString());
    EXPECT_EQ(diff->Window()->geometry().center(), main.geometry().center());
    diff->Window()->move(10, 40);
    main.activateWindow();
    NDiff::OpenForFileLeft(QString(), QString());
    EXPECT_EQ(diff->Window()->pos(), QPoint(10, 40));
}

// Files first and second are in the test folder; each side button opens a file panel to choose
// items with.
TEST_F(DiffWindow, SideButtonsPanelPutsTheChosenItems) {
    ASSERT_TRUE(Write(Path("first"), "1"));
    ASSERT_TRUE(Write(Path("second"), "2"));
    NDiff* diff = NDiff::OpenForFileLeft(QString(), QString());
    // Chooses the names in the panel the button opens; false: cancels it.
    auto choose = [&](QToolButton* button, const QString& typed, bool ok) {
        QTest::mouseClick(button, Qt::LeftButton);
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                // The panel is looked up as a child of the compare window and must be visible, not
                // merely created.
                return (panel = diff->Window()->findChild<QFileDialog*>()) != nullptr && panel->isVisible();
            },
            5s));
        // The panel is window-modal, so it blocks only the compare window.
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        panel->setDirectory(temp.path());
        // fileNameEdit is the name field of Qt's own file dialog; typing quoted names there picks
        // several files.
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(typed);
        if (ok)
            static_cast<QDialog*>(panel)->accept();
        else
            panel->reject();
        // Deleting the closed panel now keeps the next call's findChild from finding it instead of
        // the new one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // The two side buttons are told apart by their tags.
    EXPECT_EQ(ObjectTag(diff->iLeftImage), NDiff::kLeftSideTag);
    EXPECT_EQ(ObjectTag(diff->iRightImage), NDiff::kRightSideTag);

    // When two names are chosen through a side's button, the first fills that side and the second
    // fills the other side.
    choose(diff->iRightImage, "\"first\" \"second\"", true);
    EXPECT_EQ(diff->iRightName->text(), Path("first"));
    EXPECT_EQ(diff->iLeftName->text(), Path("second"));
    EXPECT_TRUE(diff->iCompareBtn->isEnabled());
    EXPECT_EQ(diff->Window()->windowTitle(), Localized("FileComp"));

    choose(diff->iLeftImage, "\"second\" \"first\"", true);
    EXPECT_EQ(diff->iLeftName->text(), Path("second"));
    EXPECT_EQ(diff->iRightName->text(), Path("first"));

    // A folder is chosen, not entered; a file and a folder cannot be compared.
    QDir(temp.path()).mkpath("dir");
    // A folder typed in the panel is taken as the chosen item. With a file on the right, Compare
    // is disabled and the title asks for items.
    choose(diff->iLeftImage, "dir", true);
    EXPECT_EQ(diff->iLeftName->text(), Path("dir"));
    EXPECT_FALSE(diff->iCompareBtn->isEnabled());
    EXPECT_EQ(diff->Window()->windowTitle(), Localized("SelItm"));

    // Cancelling leaves the side as it was.
    choose(diff->iLeftImage, "first", false);
    EXPECT_EQ(diff->iLeftName->text(), Path("dir"));
}

// Compare in a main window's File menu, with two files selected in a local pane, fills the window.
class DiffFromMainWindow : public OpenMainWindow {
protected:
    // Closes the compare window the menu opened and runs the deferred deletes.
    void TearDown() override {
        if (NDiff* diff = NDiff::Shared())
            diff->Window()->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QTemporaryDir temp;
};

TEST_F(DiffFromMainWindow, CompareOfTheMenuOpensTheSelectedFiles) {
    ASSERT_TRUE(Write(temp.filePath("new.txt"), "keep\nchanged here\nadded\n"));
    ASSERT_TRUE(Write(temp.filePath("old.txt"), "keep\nchanged there\n"));
    ASSERT_TRUE(QDir(temp.path()).mkpath("sub"));
    // The left tab opens on the test folder; its rows appear only once the listing has been read,
    // hence the wait.
    ASSERT_NE(wc->iLTab->AddTab(QStringLiteral("f"), true, temp.path()), nullptr);
    NFileBrowser* pane = wc->iLTab->SelectedTab()->FBrowser();
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane->GetRowNamed("old.txt") != nullptr; }, 5s));
    pane->UnselectAll();
    pane->SelectRows({pane->GetRowNamed("new.txt"), pane->GetRowNamed("old.txt")});
    wc->MakeActiveSideOf(pane);

    QMenu* owner = nullptr;
    QAction* compare = nullptr;
    // The Compare item is found by the action property the menu items carry, not by its localised
    // text.
    for (QMenu* menu : wc->Window()->menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        for (QAction* item : menu->actions())
            if (item->property(kMenuActionProperty).toString() == QLatin1String("CompareFiles:")) {
                owner = menu;
                compare = item;
            }
    ASSERT_NE(compare, nullptr);
    // The menu is shown so that the item has a geometry to click.
    owner->popup(wc->Window()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(testenv::WaitUntil([&] { return owner->isVisible(); }, 3s));
    ASSERT_TRUE(compare->isEnabled());
    QTest::mouseClick(owner, Qt::LeftButton, Qt::NoModifier, owner->actionGeometry(compare).center());

    NDiff* diff = NDiff::Shared();
    ASSERT_NE(diff, nullptr);
    EXPECT_TRUE(diff->Window()->isVisible());
    EXPECT_EQ(diff->iLeftName->text(), temp.filePath("new.txt"));
    EXPECT_EQ(diff->iRightName->text(), temp.filePath("old.txt"));
    EXPECT_EQ(diff->Window()->windowTitle(), Localized("FileComp"));
    // Return in a field presses the default button, Compare.
    QTest::keyClick(diff->iLeftName, Qt::Key_Return);
    ASSERT_TRUE(testenv::WaitUntil([&] { return diff->Window()->windowTitle() == Localized("CompFin"); }, 10s));
    std::vector<int> kinds;
    for (const NDiffItem& row : diff->Rows())
        kinds.push_back(row.iType);
    // new.txt holds keep, changed here and added; old.txt holds keep and changed there. The rows
    // are same, changed and left only.
    EXPECT_EQ(kinds, (std::vector<int>{0, 3, 1}));
    testenv::Shot(diff->Window(), "compare-from-menu.png");

    // Another kind chosen: the rows of the last one go until Compare is pressed.
    diff->iType->setCurrentIndex(diff->iType->findData(NDiff::kTypeBrief));
    EXPECT_TRUE(diff->Rows().empty());
    EXPECT_EQ(diff->Window()->windowTitle(), Localized("FileComp"));

    // A file beside a folder opens the window on both, asking for two of a kind.
    pane->UnselectAll();
    pane->SelectRows({pane->GetRowNamed("new.txt"), pane->GetRowNamed("sub")});
    owner->popup(wc->Window()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(testenv::WaitUntil([&] { return owner->isVisible(); }, 3s));
    QTest::mouseClick(owner, Qt::LeftButton, Qt::NoModifier, owner->actionGeometry(compare).center());
    // The order of the two sides is not checked, only that both went in.
    QStringList sides{diff->iLeftName->text(), diff->iRightName->text()};
    sides.sort();
    EXPECT_EQ(sides, (QStringList{temp.filePath("new.txt"), temp.filePath("sub")}));
    // A file and a folder cannot be compared, so Compare stays disabled.
    EXPECT_FALSE(diff->iCompareBtn->isEnabled());
    EXPECT_EQ(diff->Window()->windowTitle(), Localized("SelItm"));
}

} // namespace
} // namespace diff_ui
