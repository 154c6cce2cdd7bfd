// Droplets: their index names and the check of one, the search for the template's markers, and the
// launcher saved for a remote pane's folder, checked by the desktop's own validator, with the droplet index
// entry it is recorded under; a droplet that cannot be written is reported and recorded nowhere.
#include "document/DocumentConstants.h"
#include "document/SheetEndLinks.h"
#include "document/tests/DocumentTestPane.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/cf/CFString.h"
#include "testenv/support/PrivateMounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The byte form of the marker that the template holds, used both to build the search cases and to
// check that a saved launcher no longer holds it.
const QByteArray kMarker(kDropletMarker);

// A name is a four-character checksum field padded on the left with blanks, then the time in
// uppercase hexadecimal of any width, then '#'. For example, 1765736526 is 78 past 1765736448, so
// its digits end "004E"; time 0 gives the single digit "0" after "1194".
TEST(DropletIndexNames, TheChecksumFieldIsFourCharactersWithLeadingBlanksAndTheCheckAcceptsIt) {
    struct Case {
        std::time_t time;
        const char* name;
    };
    // The checksum is CRC-16/XMODEM of the time's hexadecimal digits and "#".
    const Case cases[] = {
        {1765736448, "2397693F0000#"},
        {1765736526, " 8FB693F004E#"},
        {1765736517, "  A2693F0045#"},
        {1765738001, "   F693F0611#"},
        {0, "11940#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NDocument::GetIndexName(c.time), QString::fromLatin1(c.name));
        EXPECT_TRUE(NDocument::CheckIndexName(QString::fromLatin1(c.name)));
    }
    // The name made without a given time must pass the same check.
    EXPECT_TRUE(NDocument::CheckIndexName(NDocument::GetIndexName()));
}

TEST(DropletIndexNames, ANameWhoseChecksumFieldDoesNotFitTheRestIsRefused) {
    const char* const refused[] = {
        " 8FB693F004F#",      // one digit of the time changed
        "8FB 693F004E#",      // the blank after the digits
        "    693F004E#",      // no digits
        " 8FG693F004E#",      // not hexadecimal
        "+8FB693F004E#",      // a sign is no digit
        " 8FB693F004E#this!", // what stays of the marker behind the name is not part of it
    };
    for (const char* name : refused)
        EXPECT_FALSE(NDocument::CheckIndexName(QString::fromLatin1(name))) << name;
    // Lowercase hexadecimal in the checksum field is accepted.
    EXPECT_TRUE(NDocument::CheckIndexName(QStringLiteral(" 8fb693F004E#"))); // as "%4X" reads it
    // A character outside Latin-1 where the '#' belongs is refused.
    EXPECT_FALSE(NDocument::CheckIndexName(QStringLiteral("2397693F0000\u00e9")));
}

// The marker positions the search finds in the bytes, each search starting after the last find.
std::vector<qint64> MarkersFound(const QByteArray& bytes) {
    // The bytes are written to a real file and read back, because the search works on a QFile. A
    // result of {-1} means the file could not be written or opened, which no real search can give.
    QTemporaryDir dir;
    QFile file(dir.filePath("script"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {-1};
    file.close();
    if (!file.open(QIODevice::ReadOnly))
        return {-1};
    std::vector<qint64> found;
    while (NDocument::IsTemplateInFile(file)) {
        // After a find, the file position stands at the start of the marker. The next search
        // therefore begins one byte further on, so it does not find the same marker again.
        found.push_back(file.pos());
        // The loop stops after five finds, so a search that does not move ahead cannot loop
        // forever.
        if (found.size() > 4 || !file.seek(file.pos() + 1))
            break;
    }
    return found;
}

TEST(DropletMarkerSearch, FindsEveryMarkerWhereverTheChunksAndFalseStartsFall) {
    const qint64 chunk = kDropletChunkSize;
    const auto filler = [](qint64 size) { return QByteArray(size, 'd'); };
    struct Case {
        const char* what;
        QByteArray bytes;
        std::vector<qint64> found;
    };
    // The chunk cases place the marker across, at the end of, and at the start of a chunk
    // boundary. The "twice" case expects 3 * chunk plus the marker size, since the first marker
    // fills bytes 0 onward. "don't_rem" is 9 bytes, hence 9.
    const Case cases[] = {
        {"at the start", kMarker + filler(10), {0}},
        {"split across the chunks", filler(chunk - 7) + kMarker + filler(100), {chunk - 7}},
        {"ending the first chunk", filler(chunk - kMarker.size()) + kMarker, {chunk - kMarker.size()}},
        {"starting the second chunk", filler(chunk) + kMarker, {chunk}},
        {"after a false start", "don't_rem" + kMarker, {9}},
        {"after its first letter", filler(3) + kMarker, {3}},
        {"twice, chunks apart", kMarker + filler(3 * chunk) + kMarker, {0, 3 * chunk + kMarker.size()}},
        {"cut short by the end", filler(chunk - 5) + kMarker.left(kMarker.size() - 1), {}},
        {"none", filler(2 * chunk + 3), {}},
        {"empty", QByteArray(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkersFound(c.bytes), c.found) << c.what;
}

TEST(DropletMarkerSearch, TheTemplateHoldsTheMarkerInItsExecLineAndInItsOwnKey) {
    QFile launcher(QStringLiteral(KESTROW_SOURCE_DIR "/resources/droplet/Droplet.desktop"));
    ASSERT_TRUE(launcher.open(QIODevice::ReadOnly));
    const QByteArray text = launcher.readAll();
    const std::vector<qint64> found = MarkersFound(text);
    ASSERT_EQ(found.size(), 2u);
    // lastIndexOf('\n', position) finds the newline that starts the line holding each find. That
    // newline is compared with the start of the Exec line and of the X-Kestrow-Index line, in that
    // order.
    EXPECT_EQ(text.lastIndexOf('\n', found[0]), text.indexOf("\nExec=kestrow-droplet upload --index \""));
    EXPECT_EQ(text.lastIndexOf('\n', found[1]), text.indexOf("\nX-Kestrow-Index=\""));
}

// Output and errors are merged into one text. A run that does not finish within 20 s, or that ends
// abnormally, sets the status to -1 and returns a message instead of the output.
QString RunTool(const QString& program, const QStringList& arguments, int* status) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit) {
        *status = -1;
        return program + QStringLiteral(" did not run: ") + process.errorString();
    }
    *status = process.exitCode();
    return QString::fromLocal8Bit(process.readAll());
}

// The value of the launcher's key, as the file holds it.
QString KeyValue(const QByteArray& entry, const char* key) {
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith(QByteArray(key) + '='))
            return QString::fromUtf8(line.mid(static_cast<qsizetype>(std::strlen(key)) + 1));
    return QStringLiteral("<no %1>").arg(QLatin1String(key));
}

// Each test gets a remote pane at "/in box/drop" whose server record carries kServerObject. SetUp
// first asserts that the sheet links route droplets to the document's droplet maker.
class Droplets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SheetEndLinks::Shared().droplet, &NDocument::DropletMaker());
        t.pane->SetType(kPaneRemote);
        t.pane->iConnectInfo = std::make_unique<CServerInfo>();
        CFStringRef object = CFStringCreateWithQString(kServerObject);
        t.pane->iConnectInfo->SetABObject(object);
        // CFStringCreateWithQString follows the Create rule, so this code owns one reference,
        // which it gives up once the record has been handed the object.
        CFRelease(object);
        t.pane->iRemotePath = QStringLiteral("/in box/drop");
    }
    // Closing the sheets here keeps a sheet left open by one test from being read as the next
    // test's sheet text.
    void TearDown() override { CloseSheets(t.controller->Window()); }

    // This builds the sheet context a save needs, with the pane as its browser and the chosen path
    // as object1, and answers kAnswerGoOn.
    void Save(const QString& path) {
        auto context = std::make_unique<SheetContext>();
        context->browser = t.pane.get();
        context->object1 = std::make_shared<QString>(path);
        t.document.SaveDroplet(kAnswerGoOn, std::move(context));
    }
    static QByteArray IndexFile() {
        QFile index(NAppHelp::DropletIndexPath());
        return index.open(QIODevice::ReadOnly) ? index.readAll() : QByteArray("<none>");
    }

    const QString kServerObject = QStringLiteral("x-kestrow-test:droplet-server");
    DocumentTestPane t;
};

TEST_F(Droplets, ASavedDropletIsAValidLauncherNamedAsChosenWithItsIndexRecorded) {
    QTemporaryDir dir;
    struct Case {
        QString chosen, file;
        const char* name; // as the launcher writes it
    };
    // A name without the suffix gets ".desktop" added, while a typed suffix is kept. In the Name
    // key, a backslash is written doubled.
    const Case cases[] = {
        {"To server", "To server.desktop", "To server"},
        {"Typed.desktop", "Typed.desktop", "Typed"},
        {"back\\slash", "back\\slash.desktop", "back\\\\slash"},
    };
    // This creates an empty launcher first, so the first case must replace an existing file.
    ASSERT_TRUE(QFile(dir.filePath("To server.desktop")).open(QIODevice::WriteOnly)); // replaced
    // Saved within one second, each for its own folder: every droplet must keep an index entry of its own.
    QMap<QString, QString> folders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        t.pane->iRemotePath = QStringLiteral("/in box/") + c.file;
        Save(dir.filePath(c.chosen));
        // An empty sheet text means no error was shown for this save.
        EXPECT_EQ(SheetText(t.controller->Window()), QString());
        const QString path = dir.filePath(c.file);
        int status = 0;
        const QString validation = RunTool(QStringLiteral("desktop-file-validate"), {path}, &status);
        EXPECT_EQ(status, 0) << validation.toStdString();
        EXPECT_EQ(validation, QString());
        EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ExeOwner);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray entry = file.readAll();
        EXPECT_EQ(entry.indexOf(kMarker), -1) << entry.toStdString();
        EXPECT_EQ(KeyValue(entry, "Name"), QLatin1String(c.name));
        // The capture takes the index key up to and including its '#'. The quoted argument may go
        // on after it, but the line must end with " %F".
        const QRegularExpressionMatch exec =
            QRegularExpression(QStringLiteral("^kestrow-droplet upload --index \"([^\"#]*#)[^\"]*\" %F$"))
                .match(KeyValue(entry, "Exec"));
        ASSERT_TRUE(exec.hasMatch()) << entry.toStdString();
        const QString key = exec.captured(1);
        EXPECT_TRUE(NDocument::CheckIndexName(key)) << key.toStdString();
        EXPECT_TRUE(KeyValue(entry, "X-Kestrow-Index").startsWith('"' + key)) << entry.toStdString();
        QString object, folder;
        ASSERT_TRUE(NAppHelp::LoadDropletEntry(key, &object, &folder)) << key.toStdString();
        EXPECT_EQ(object, kServerObject);
        EXPECT_EQ(folder, t.pane->iRemotePath);
        folders.insert(key, folder);
    }
    // Three saves within one second must give three distinct keys.
    ASSERT_EQ(folders.size(), std::size(cases));
    // Every entry is read again after all the saves, so that a later save cannot have overwritten
    // an earlier folder.
    for (auto entry = folders.cbegin(); entry != folders.cend(); ++entry) {
        QString folder;
        EXPECT_TRUE(NAppHelp::LoadDropletEntry(entry.key(), nullptr, &folder));
        EXPECT_EQ(folder, entry.value()) << entry.key().toStdString();
    }
}

// Where the launcher or the droplet index cannot be written, the error names the launcher, and neither a
// launcher nor an index entry stays behind.
TEST_F(Droplets, ADropletThatCannotBeWrittenIsReportedAndRecordedNowhere) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (!testenv::InPrivateMountNamespace())
        return;
    QTemporaryDir dir;
    const QString folder = dir.filePath("ro");
    const QString kept = folder + "/Kept.desktop";
    // The callback writes Kept.desktop with "old" into the folder that the mount makes read-only.
    // The replacing case must leave that content as it was.
    ASSERT_TRUE(testenv::MountReadOnlyTmpfs(folder.toStdString(), [&] {
        QFile old(kept);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    }));
    struct Case {
        const char* what;
        QString chosen;
        QString reason;
    };
    const Case cases[] = {
        {"new in a read-only folder", folder + "/New", QString::fromLocal8Bit(strerror(EROFS))},
        {"replacing in a read-only folder", folder + "/Kept", QString::fromLocal8Bit(strerror(EROFS))},
    };
    // A snapshot of the index, taken before any failing save, against which each case checks that
    // nothing was recorded.
    const QByteArray index = IndexFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Save(c.chosen);
        // The error names the launcher with its suffix, and gives the system text for EROFS as the
        // reason.
        EXPECT_EQ(SheetText(t.controller->Window()),
                  t.Text(kDropletErrKey).arg(c.chosen + kDropletSuffix, c.reason));
        // Closing this case's sheet before the next one keeps each case reading only its own
        // error.
        CloseSheets(t.controller->Window());
        EXPECT_EQ(IndexFile(), index);
    }
    EXPECT_FALSE(QFileInfo::exists(folder + "/New.desktop"));
    QFile old(kept);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");

    // The launcher was written, but the index it would be found in cannot be.
    const QString support = NAppHelp::MainAppSuppFolder();
    ASSERT_FALSE(support.isEmpty());
    // The launcher's folder stays writable, but the support folder is mounted read-only over
    // itself, so only the index write fails.
    ASSERT_TRUE(testenv::MountReadOnlyTmpfs(support.toStdString(), [] {}));
    Save(dir.filePath("Unlisted"));
    EXPECT_EQ(SheetText(t.controller->Window()),
              t.Text(kDropletErrKey).arg(dir.filePath("Unlisted.desktop"), t.Text("MsgDropletIndexErr")));
    // The launcher that was written is removed again, because its index entry could not be
    // recorded.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Unlisted.desktop")));
}

} // namespace
