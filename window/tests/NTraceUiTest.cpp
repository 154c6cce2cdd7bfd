// The protocol trace: its file of records, the look of each line kind, the views' limit and scrolling, the
// rebuilding of the main window's view from the file, the trace window, and the files of ended runs.
#include "window/NRawTextView.h"
#include "window/NTrace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Empty on a file that does not open, so a missing file reads as nothing.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The format of the character at the start of the first line holding `text`.
QTextCharFormat FormatOf(QPlainTextEdit& view, const QString& text) {
    // QTextCursor::charFormat gives the format of the character before the cursor, hence at + 1
    // for the text's first character; if the text is missing, at is -1 and the check fails.
    const int at = view.toPlainText().indexOf(text);
    EXPECT_GE(at, 0) << text.toStdString();
    QTextCursor cursor(view.document());
    cursor.setPosition(at + 1);
    return cursor.charFormat();
}

// The trace folder is a "cache" folder not yet made, so NTrace must make it itself.
class TraceFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Folder() const { return dir.path() + "/cache"; }
};

TEST_F(TraceFile, RecordsKeepTheirKindsAndALongTextGoesAsSeveralRecords) {
    QByteArray longText;
    // 12500 pairs make exactly 25000 bytes.
    while (longText.size() < 25000)
        longText += "\xC3\xA9"; // two bytes a character: an odd cut would split one
    NTrace trace(Folder());
    // The two-argument form takes the kind as a number.
    for (int kind : {0, 1, 42, 99, 120})
        trace.AppendText(QStringLiteral("kind %1\r\n").arg(kind), kind);
    trace.AppendText(longText.constData(), 3);
    trace.AppendText("", 4);     // nothing: an empty text
    // The one-argument form reads the kind from the first byte, here with no text after it.
    trace.AppendText("\x04");    // nothing: a kind with no text

    // Five kinds plus the long text; the last two calls add nothing, and Lines() gives each text
    // without its CR LF.
    const QStringList lines = trace.Lines();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[4], "kind 120");
    EXPECT_EQ(lines[5].toUtf8(), longText);

    const QByteArray bytes = FileBytes(trace.TracePath());
    // Each record is a two-digit kind, a four-digit byte count and the text: "000008kind 0\r\n" is
    // kind 00 with eight bytes. Kind 120, too wide for two digits, is written as 01.
    EXPECT_TRUE(bytes.startsWith("000008kind 0\r\n010008kind 1\r\n420009kind 42\r\n990009kind 99\r\n"
                                 "010010kind 120\r\n"));
    // The long text: records of the same kind, each cut between two characters.
    qsizetype at = bytes.indexOf("kind 120\r\n") + 10;
    qsizetype total = 0;
    int records = 0;
    while (at < bytes.size()) {
        EXPECT_EQ(bytes.mid(at, 2), "03");
        const int length = bytes.mid(at + 2, 4).toInt();
        EXPECT_LE(length, 9999);
        // An even length means no two-byte character was split; 25000 bytes cut at most at 9999
        // and between characters gives 9998, 9998 and 5004, three records.
        EXPECT_EQ(length % 2, 0);
        total += length;
        at += 6 + length;
        ++records;
    }
    EXPECT_EQ(records, 3);
    EXPECT_EQ(total, longText.size());
}

TEST_F(TraceFile, IsPrivateAndGoesWithItsTrace) {
    QString path;
    {
        NTrace trace(Folder());
        path = trace.TracePath();
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("trace."));
        struct stat info {};
        // The folder is private to its owner (0700), and so is the file once written (0600).
        ASSERT_EQ(stat(QFile::encodeName(Folder()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        trace.AppendText("\x04USER anonymous\r\n");
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Destroying the trace deletes its file.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(TraceFile, FilesOfEndedRunsGoAndFilesOfLiveOnesStay) {
    ASSERT_TRUE(QDir().mkpath(Folder()));
    const QString dead = Folder() + "/trace.ended1";
    const QString held = Folder() + "/trace.alive1";
    const QString other = Folder() + "/notes.txt";
    // All three hold one whole record, so only their names and locks tell them apart.
    for (const QString& path : {dead, held, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("010004note");
    }
    // Another process holds its trace file the way a live trace does.
    int ready[2];
    // The pipe makes the parent wait until the child holds its lock.
    ASSERT_EQ(pipe(ready), 0);
    const QByteArray heldPath = QFile::encodeName(held);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the held file, takes an exclusive flock, reports '1' or '0', then waits
        // for its signal; _exit leaves without running exit handlers or gtest teardown in the
        // child.
        const int fd = open(heldPath.constData(), O_RDONLY);
        const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');

    // Building a trace cleans the folder: the unlocked trace file goes, the locked one and the
    // other name stay.
    NTrace trace(Folder());
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo::exists(trace.TracePath()));
    {
        // A second trace of this run keeps the first one's file.
        NTrace second(Folder());
        // This run's file outlives the clean-up a second trace does on construction.
        EXPECT_TRUE(QFileInfo::exists(trace.TracePath()));
    }
    // The child is killed and reaped, and both pipe ends closed.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// A finished queue row's trace lets go of its file's descriptors; another run's clean-up still leaves that
// file alone while this run lives, and the row's next line reaches it. A dead run's traces and owner still go.
TEST_F(TraceFile, ATraceThatLetGoOfItsFileKeepsItWhileItsRunLives) {
    NTrace trace(Folder());
    trace.AppendText(QStringLiteral("first\r\n"), kTraceLineNote);
    // CloseFile lets go of the descriptors, so no lock is left on this trace's file.
    trace.CloseFile();
    // A trace file and an owner file of a run named gone99 that has no live process.
    const QString deadTrace = Folder() + "/trace.gone99.abcdef", deadOwner = Folder() + "/trace-owner.gone99";
    for (const QString& path : {deadTrace, deadOwner}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The test expects this run's released file to stay and both dead files to go.
    tracefile::RemoveAbandoned(Folder()); // as another run's first trace does
    EXPECT_TRUE(QFileInfo::exists(trace.TracePath()));
    EXPECT_FALSE(QFileInfo::exists(deadTrace));
    EXPECT_FALSE(QFileInfo::exists(deadOwner));
    // The next line reopens the file and lands after the first.
    trace.AppendText(QStringLiteral("again\r\n"), kTraceLineNote);
    EXPECT_EQ(trace.Lines(), (QStringList{QStringLiteral("first"), QStringLiteral("again")}));
}

TEST_F(TraceFile, ARemovedFileIsNotMadeAgain) {
    NTrace trace(Folder());
    const QString path = trace.TracePath();
    ASSERT_FALSE(path.isEmpty());
    // The file is removed from outside the trace.
    ASSERT_TRUE(QFile::remove(path));
    trace.AppendText("\x04PASS (hidden)\r\n");
    // Neither appending nor reading may make the file again.
    trace.Lines();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(TraceFile, OnlyPlainFilesNamedTraceAreCleanedUp) {
    // A folder, a symlink and a file inside the folder all carry trace names; the clean-up on
    // construction is expected to leave all three, and the link's target outside the folder.
    ASSERT_TRUE(QDir().mkpath(Folder() + "/trace.folder"));
    const QString outside = dir.path() + "/kept.txt";
    const QString inside = Folder() + "/trace.folder/trace.inner";
    for (const QString& path : {outside, inside}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("010004note");
    }
    const QString link = Folder() + "/trace.link";
    ASSERT_TRUE(QFile::link(outside, link));
    NTrace trace(Folder());
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(inside));
}

TEST_F(TraceFile, ReadingStopsAtADamagedRecordAndKeepsTheWholeOnesBefore) {
    struct Case {
        const char* name;
        QByteArray tail;
    };
    // "Cut text" claims ten bytes and has three; "cut header" stops inside the six header bytes; a
    // letter in a header ends reading though a whole record follows; 9999 runs past the file's
    // end.
    const Case cases[] = {
        {"cut text", "030010abc"},
        {"cut header", "0300"},
        {"letters in the header", "0x0004abcd030004more"},
        {"length past the end", "039999x"},
    };
    ASSERT_TRUE(QDir().mkpath(Folder()));
    for (const Case& c : cases) {
        const QString path = Folder() + "/damaged";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Two whole records, then the damaged tail.
        file.write("040006SYST\r\n030006215 L8" + c.tail);
        file.close();
        // ReadAll and ReadTail with the view limit must agree, giving the two whole records only.
        for (const auto& records : {tracefile::ReadAll(path), tracefile::ReadTail(path, kTraceViewLimit)}) {
            ASSERT_EQ(records.size(), 2u) << c.name;
            EXPECT_EQ(records[0].text, "SYST\r\n") << c.name;
            EXPECT_EQ(records[1].text, "215 L8") << c.name;
        }
    }
}

TEST(TraceRecord, ALongTextIsCutBetweenCharactersIntoRecordsOfAtMost9999Bytes) {
    struct Case {
        const char* name;
        QByteArray text;
        std::vector<int> records;
    };
    // Records are cut at 9999 bytes, earlier when that would split a character: 9998 'a's then a
    // three-byte character cut at 9998. With no character start to cut before, as in a run of
    // continuation bytes or of bytes never in UTF-8, the cut falls at 9999: 12000 bytes make 9999
    // and 2001.
    const Case cases[] = {
        {"exactly one record", QByteArray(9999, 'a'), {9999}},
        {"one byte more", QByteArray(10000, 'a'), {9999, 1}},
        {"three-byte character across the cut", QByteArray(9998, 'a') + "\xE2\x82\xAC", {9998, 3}},
        {"four-byte character across the cut", QByteArray(9997, 'a') + "\xF0\x9F\x98\x80", {9997, 4}},
        {"no character starts anywhere", QByteArray(12000, '\x80'), {9999, 2001}},
        {"bytes that are never UTF-8", QByteArray(10000, '\xFF'), {9999, 1}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = dir.path() + "/records";
        std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
        ASSERT_NE(file, nullptr);
        // WriteRecord gets an open file, a kind and the text, and returns true on success.
        ASSERT_TRUE(tracefile::WriteRecord(file, 7, c.text)) << c.name;
        std::fclose(file);
        const std::vector<TraceRecord> records = tracefile::ReadAll(path);
        std::vector<int> lengths;
        QByteArray joined;
        for (const TraceRecord& record : records) {
            EXPECT_EQ(record.kind, 7) << c.name;
            lengths.push_back(static_cast<int>(record.text.size()));
            joined += record.text;
        }
        EXPECT_EQ(lengths, c.records) << c.name;
        // The records joined give back the text byte for byte.
        EXPECT_EQ(joined, c.text) << c.name;
    }
}

TEST(TraceFileWithoutFolder, ShowsLinesWithoutKeepingThem) {
    // With no folder the trace keeps no file: lines reach the view but not Lines().
    NTrace trace{QString()};
    QPlainTextEdit view;
    trace.SetTextField(&view);
    trace.AppendText("\x03" "220 ready\r\n");
    EXPECT_TRUE(view.toPlainText().contains("220 ready"));
    EXPECT_TRUE(trace.TracePath().isEmpty());
    EXPECT_TRUE(trace.Lines().isEmpty());
}

class TraceView : public ::testing::Test {
protected:
    void SetUp() override {
        // A sized, shown view so its scroll bar has a range.
        view.resize(400, 200);
        view.show();
    }
    QTemporaryDir dir;
    NTrace trace{dir.path()};
    QPlainTextEdit view;
};

TEST_F(TraceView, EachKindHasItsLookAndAnUnknownKindKeepsThePreviousOne) {
    trace.SetTextField(&view);
    const QColor green = QColor::fromRgbF(0.0f, 0.39f, 0.0f, 1.0f);
    struct Case {
        int kind;
        const char* text;
        QColor colour;
        bool bold, italic, fixed;
    };
    // Kind 2 has no look of its own and is expected to keep the red of the error line before it.
    const Case cases[] = {
        {1, "note line", Qt::black, false, false, true},
        {3, "reply line", Qt::blue, false, false, true},
        {4, "command line", Qt::black, true, false, true},
        {5, "connection line", green, true, false, false},
        {6, "progress line", green, false, true, false},
        {7, "error line", Qt::red, false, false, true},
        {2, "unknown after error", Qt::red, false, false, true},
        {8, "stop line", green, false, true, false},
        {99, "grey line", Qt::darkGray, false, false, true},
    };
    for (const Case& c : cases)
        trace.AppendText(QStringLiteral("%1\r\n").arg(c.text), c.kind);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QTextCharFormat format = FormatOf(view, c.text);
        EXPECT_EQ(format.foreground().color(), c.colour);
        EXPECT_EQ(format.font().bold(), c.bold);
        EXPECT_EQ(format.font().italic(), c.italic);
        EXPECT_EQ(format.font().pointSize(), 12);
        // By the glyphs' widths: fontconfig calls some monospaced fonts (Noto Sans Mono) not fixed-pitch.
        const QFontMetrics metrics(format.font());
        EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")) ==
                      metrics.horizontalAdvance(QStringLiteral("MMMM")),
                  c.fixed);
    }
    // Lines keep their own line breaks, and a kind-2 line rebuilt from the file is red too.
    trace.SetTextField(nullptr);
    // Attaching again rebuilds the view from the file; the kind-2 line is still red, so the
    // rebuild carries looks over the same way, and each record is one block with no extra break
    // from its CR LF.
    trace.SetTextField(&view);
    EXPECT_EQ(FormatOf(view, "unknown after error").foreground().color(), QColor(Qt::red));
    EXPECT_EQ(view.document()->findBlockByNumber(1).text(), "reply line");
}

TEST_F(TraceView, StaysUnderItsLimitWhileTheFileKeepsEverything) {
    trace.SetTextField(&view);
    const QByteArray line = "\x04" + QByteArray(77, 'x') + "\r\n"; // 80 bytes with the kind
    constexpr int kLines = 10000; // 0.8 MB, sixteen times what the view holds
    for (int i = 0; i < kLines; ++i) {
        trace.AppendText(line.constData());
        // After any append the view may be at most one line over its limit.
        ASSERT_LE(view.document()->characterCount(), kTraceViewLimit + 80);
    }
    // Trimming takes off about kTraceViewCut, so the view never falls far below its limit.
    EXPECT_GE(view.document()->characterCount(), kTraceViewLimit - kTraceViewCut);
    const QStringList lines = trace.Lines();
    EXPECT_EQ(lines.size(), kLines);
    // Each record is a six-byte header and 79 bytes of text, the kind byte not being part of it:
    // 10000 records give 850000 bytes.
    EXPECT_EQ(QFileInfo(trace.TracePath()).size(), kLines * (6 + 79));
}

TEST_F(TraceView, FollowsTheEndOnlyWhenItWasThere) {
    trace.SetTextField(&view);
    auto add = [&](int count) {
        for (int i = 0; i < count; ++i)
            trace.AppendText(QStringLiteral("line %1\r\n").arg(i), 3);
    };
    QScrollBar* bar = view.verticalScrollBar();
    add(100);
    // After 100 lines the view scrolls and sits at the end.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Scrolled away from the end, new lines leave the position alone; back at the end, it follows
    // again.
    bar->setValue(10);
    add(20);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_LT(bar->value(), bar->maximum());
    bar->setValue(bar->maximum());
    add(20);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(TraceView, TheActivePaneSwitchShowsEachPanesLinesFromItsFile) {
    // Two traces share one view as two panes do; only the attached one writes into it.
    NTrace other(dir.path());
    trace.SetTextField(&view);
    EXPECT_TRUE(view.toPlainText().isEmpty()); // nothing in the file yet, and no banner
    trace.AppendText("\x04USER left\r\n");
    trace.AppendText("\x03" "331 left needs a password\r\n");
    // The other pane becomes the active one, then this one again.
    trace.SetTextField(nullptr);
    other.SetTextField(&view);
    other.AppendText("\x04USER right\r\n");
    trace.AppendText("\x03" "230 left logged in\r\n"); // arrives while not shown
    // The line for the detached trace went to its file only.
    EXPECT_EQ(view.toPlainText(), "USER right\n");
    other.SetTextField(nullptr);
    trace.SetTextField(&view);
    // Reattached, the view is rebuilt from that trace's file, the line that arrived meanwhile
    // included.
    EXPECT_EQ(view.toPlainText(), "USER left\n331 left needs a password\n230 left logged in\n");
    EXPECT_FALSE(view.toPlainText().contains(NTrace::Banner()));
}

TEST_F(TraceView, ARebuildShowsOnlyTheTailThatFits) {
    // 20000 lines of 25 characters and CR LF, far more than the view holds.
    for (int i = 0; i < 20000; ++i)
        trace.AppendText(QStringLiteral("%1 line of the session\r\n").arg(i, 5, 10, QLatin1Char('0')), 3);
    trace.SetTextField(&view);
    const QString text = view.toPlainText();
    EXPECT_LE(text.size(), kTraceViewLimit);
    EXPECT_GT(text.size(), kTraceViewLimit - kTraceViewCut); // the file's bytes of CR LF lines
    EXPECT_TRUE(text.endsWith("19999 line of the session\n"));
    // The view starts on a whole line: if it holds 150 lines, the first is numbered 19850.
    EXPECT_TRUE(text.startsWith(QStringLiteral("%1 line").arg(20000 - text.count('\n'), 5, 10, QLatin1Char('0'))));
}

TEST_F(TraceView, ClearingEmptiesTheViewsButNotTheFile) {
    trace.SetTextField(&view);
    trace.AppendText("\x04PWD\r\n");
    // Clearing leaves just the banner in the view and the file as it was.
    trace.ClearTrace();
    EXPECT_EQ(view.toPlainText(), NTrace::Banner() + "\n");
    trace.AppendText("\x03" "257 \"/\"\r\n");
    trace.SetTextField(nullptr);
    // The rebuild comes from the file, so the cleared PWD is back and the banner is not.
    trace.SetTextField(&view);
    EXPECT_EQ(view.toPlainText(), "PWD\n257 \"/\"\n");
}

TEST_F(TraceView, TheWindowShowsTheSessionSoFarAndIsForgottenWhenClosed) {
    trace.SetTextField(&view);
    trace.AppendText("\x04SYST\r\n");
    trace.SetTitle("Test server");
    EXPECT_FALSE(trace.IsOpen());
    // Open and Show make the trace window, which starts with the banner and the session so far.
    trace.Open();
    trace.Show();
    ASSERT_TRUE(trace.IsOpen());
    EXPECT_EQ(trace.Window()->windowTitle(), "Test server");
    EXPECT_EQ(trace.Edit()->toPlainText(), NTrace::Banner() + "\nSYST\n");
    EXPECT_EQ(view.toPlainText(), "SYST\n"); // the main window's view is left alone
    // Later lines reach both the window and the main view.
    trace.AppendText("\x03" "215 UNIX Type: L8\r\n");
    EXPECT_TRUE(trace.Edit()->toPlainText().endsWith("SYST\n215 UNIX Type: L8\n"));
    EXPECT_TRUE(view.toPlainText().endsWith("SYST\n215 UNIX Type: L8\n"));

    // Closing forgets the window: Window() and Edit() turn null, and lines keep reaching the main
    // view.
    trace.Window()->close();
    EXPECT_FALSE(trace.IsOpen());
    EXPECT_EQ(trace.Window(), nullptr);
    EXPECT_EQ(trace.Edit(), nullptr);
    trace.AppendText("\x04QUIT\r\n");
    EXPECT_TRUE(view.toPlainText().endsWith("QUIT\n"));

    // Detach opens the window again, its text matching the main view.
    trace.Detach();
    ASSERT_TRUE(trace.IsOpen());
    EXPECT_EQ(trace.Edit()->toPlainText(), view.toPlainText());
}

TEST_F(TraceView, ConsoleOutputGoesToTheBoundConsoleOnly) {
    NRawTextView console;
    trace.SetTextField(&view);
    // Kind 98 output goes only to a bound console; before one is bound it is dropped.
    trace.AppendText("\x62" "drwxr-xr-x 2 ftp ftp 4096 pub\r\n"); // 98: nowhere without a console
    trace.SetRawCmdField(&console);
    trace.AppendText("\x62" "-rw-r--r-- 1 ftp ftp 12 readme\r\n");
    // It reaches neither the main view nor the file.
    EXPECT_EQ(console.toPlainText(), "-rw-r--r-- 1 ftp ftp 12 readme\n");
    EXPECT_TRUE(view.toPlainText().isEmpty());
    EXPECT_TRUE(trace.Lines().isEmpty());
}

} // namespace
