// The text viewer: what a file shows as (its size, empty, UTF-8 and 8-bit text, RTF), loading its window
// once, and a text view that takes no edit from the keyboard, the clipboard or a drop.
#include "window/NTextViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Each test gets its own temporary folder and a viewer opened in SetUp, so Edit() is there before
// any text is set.
class TextViewerTest : public ::testing::Test {
protected:
    // The file is flushed and closed when `file` leaves scope, before the path is returned; a name
    // used again is overwritten, since QFile's WriteOnly truncates.
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = iDir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QString Shown(const QString& path, bool convert) {
        // The path goes in as encoded bytes; the result is whatever the text view then holds.
        iViewer.SetTextFromFile(QFile::encodeName(path).constData(), convert);
        return iViewer.Edit()->toPlainText();
    }
    void SetUp() override {
        iViewer.Open();
        ASSERT_NE(iViewer.Edit(), nullptr);
    }

    QTemporaryDir iDir;
    NTextViewer iViewer;
};

TEST_F(TextViewerTest, FilesShowAsTheirBytesRead) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool convert;
        QString shown;
    };
    // Without convert each byte is its own character, so the two bytes of one UTF-8 character show
    // as two characters.
    const Case cases[] = {
        {"empty", QByteArray(), true, QString()},
        {"UTF-8 ending in an accent", QByteArray("caf\xc3\xa9"), true, QString::fromUtf8("café")},
        {"UTF-8 ending in an emoji", QByteArray("smile \xf0\x9f\x98\x80"), true,
         QString::fromUtf8("smile 😀")},
        // 8-bit text is this system's: Windows-1252, Latin-1 with printable characters in 0x80-0x9F.
        {"not UTF-8: 8-bit text", QByteArray("caf\xe9 \x80\x96\x9c"), true, QString::fromUtf8("café €–œ")},
        {"without convert: 8-bit text", QByteArray("caf\xc3\xa9"), false, QString::fromUtf8("cafÃ©")},
    };
    for (const Case& c : cases) {
        // "before" is set each time so the empty case proves the view was emptied, not left as it
        // was.
        iViewer.SetText(QStringLiteral("before"));
        EXPECT_EQ(Shown(Write(QStringLiteral("f.txt"), c.bytes), c.convert), c.shown) << c.name;
    }
}

TEST_F(TextViewerTest, ALargeFileShowsItsFirstMebibyteAndAnUnreadableOneChangesNothing) {
    // The cut falls inside a three-byte character: the characters before it are shown converted.
    const auto limit = static_cast<qsizetype>(kTextViewerReadLimit);
    // The character starts at byte limit-1, so its three bytes straddle the cut: read as 8-bit,
    // the first limit bytes give limit characters, while converted the broken character is dropped
    // and limit-1 'a's remain; with a limit of 4 that would be "aaa".
    const QByteArray big = QByteArray(limit - 1, 'a') + "\xe2\x82\xac" + QByteArray(2 * limit, 'b');
    const QString path = Write(QStringLiteral("big.txt"), big);
    const QString eightBit = Shown(path, false);
    EXPECT_EQ(eightBit.size(), limit);
    EXPECT_EQ(Shown(path, true), QString(limit - 1, QLatin1Char('a')));

    // Through a link, the target's size counts.
    const QString link = iDir.filePath(QStringLiteral("link.txt"));
    // symlink returns 0 on success.
    ASSERT_EQ(symlink(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(Shown(link, false).size(), limit);

    iViewer.SetText(QStringLiteral("kept"));
    // A file that cannot be read leaves "kept" in place.
    EXPECT_EQ(Shown(iDir.filePath(QStringLiteral("missing")), true), QStringLiteral("kept"));
}

TEST_F(TextViewerTest, RtfAndRtfdShowTheirText) {
    // The hex escape is expected to come out as the accented letter, and \par as a line break.
    const QString rtf = Write(QStringLiteral("a.rtf"), R"({\rtf1{\fonttbl{\f0 Courier;}}Hello\par caf\'e9})");
    iViewer.SetRTFFile(rtf);
    EXPECT_EQ(iViewer.Edit()->toPlainText(), QString::fromUtf8("Hello\ncafé"));
    // A .rtfd folder is read through the TXT.rtf inside it.
    ASSERT_TRUE(QDir(iDir.path()).mkdir(QStringLiteral("b.rtfd")));
    Write(QStringLiteral("b.rtfd/TXT.rtf"), R"({\rtf1 Inside the package})");
    iViewer.SetRTFFile(iDir.filePath(QStringLiteral("b.rtfd")));
    EXPECT_EQ(iViewer.Edit()->toPlainText(), QStringLiteral("Inside the package"));
    // A missing file changes nothing: the package's text stays.
    iViewer.SetRTFFile(iDir.filePath(QStringLiteral("none.rtf")));
    EXPECT_EQ(iViewer.Edit()->toPlainText(), QStringLiteral("Inside the package"));
}

TEST_F(TextViewerTest, OpeningAShownViewerLoadsNothingAgain) {
    iViewer.SetTitle(QStringLiteral("Listing"));
    iViewer.Show();
    // Waits until the window is really shown before opening again.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(iViewer.Window()));
    QWidget* window = iViewer.Window();
    // Open on a shown viewer is expected to keep the window, its title and the single layout load.
    iViewer.Open();
    EXPECT_EQ(iViewer.LayoutLoads(), 1);
    EXPECT_EQ(iViewer.Window(), window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Listing"));
    EXPECT_TRUE(iViewer.IsOpen());
    EXPECT_EQ(iViewer.Edit()->font().pointSize(), 10);
    // Every character as wide as the next; some monospaced fonts do not say so of themselves.
    const QFontMetrics metrics(iViewer.Edit()->font());
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
    // Closing drops the window: IsOpen turns false and Window() null.
    window->close();
    EXPECT_FALSE(iViewer.IsOpen());
    EXPECT_EQ(iViewer.Window(), nullptr);
    // Closed, it loads again.
    iViewer.Open();
    EXPECT_EQ(iViewer.LayoutLoads(), 2);
}

TEST(TextViewerSelfRelease, AViewerMadeSoGoesWithItsWindow) {
    // InitAsSelfReleased returns the viewer itself, which no one here deletes.
    auto* viewer = (new NTextViewer)->InitAsSelfReleased();
    viewer->Open();
    QPointer<QWidget> window = viewer->Window();
    viewer->Show();
    window->close();
    // Under the address sanitizer a viewer left behind would be reported as a leak.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

TEST(TextViewWrapper, TakesNoTypingPasteCutOrDropButCopies) {
    NSTextViewWrapper view;
    view.setPlainText(QStringLiteral("fixed text"));
    // The refusal is the view's own, not only its read-only flag's.
    view.setReadOnly(false);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Everything is selected first: a key that got through would replace the whole text, and a cut
    // would move it all to the clipboard.
    view.setFocus();
    view.selectAll();
    QTest::keyClick(&view, Qt::Key_A);
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClick(&view, Qt::Key_Return);
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keySequence(&view, QKeySequence::Paste);
    QTest::keySequence(&view, QKeySequence::Cut);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("fixed text"));
    // The clipboard still holds "pasted", so Cut neither removed nor copied text.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("pasted"));

    // Copy is allowed and takes the whole selection.
    QTest::keySequence(&view, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("fixed text"));

    QMimeData data;
    data.setText(QStringLiteral("dropped"));
    const QPoint at = view.viewport()->rect().center();
    // Drag enter and drop go to the viewport, where a text edit takes them; neither is accepted.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(view.toPlainText(), QStringLiteral("fixed text"));
}

} // namespace
