/*
 * Checks the archive listing code against real zip, zipinfo and tar runs. A temporary tree is
 * packed by the tools, the listing command's output is fed to CZipListingParser in pieces, and the
 * resulting CFileInfoList is reduced to a map of display name to attributes and size for
 * comparison. The parser is used in a fixed order: construct it with the kind, folder, list,
 * folder counter and current time; optionally call AddParentEntry for the ".." row; call
 * ParseListingFrom for each read; then call Finish for a last unterminated line. Further tests
 * call the date, line, name and command helpers directly, and drive NZIP through a
 * ScriptedMainThread that receives its port messages.
 */
#include "window/ZipListing.h"

#include "foundation/threads/LocalMessagePort.h"
#include "testenv/support/ScriptedMainThread.h"
#include "window/NZIP.h"

#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "platform/cf/CFString.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Size of the read buffer handed to the parser; each read fills it to at most kCapacity - 1 bytes,
// carried bytes included, so one byte is always left over.
constexpr int kCapacity = 16384;

// Archives made by the real tools from a small tree: a/b/c.txt (6 bytes), a/d.txt (4), ".profile" (2),
// "sp ace/f g.txt" (3) and "é.txt" (2).
class ArchiveTree {
public:
    // root is a "src" subfolder, so archives made in dir lie beside the tree and not inside what
    // the tools pack. The contents fix the expected sizes: "hello\n" is 6 bytes, "abc\n" 4, "x\n"
    // 2, "hi\n" 3 and "zz" 2.
    ArchiveTree() {
        root = dir.path() + "/src";
        Write("a/b/c.txt", "hello\n");
        Write("a/d.txt", "abc\n");
        Write(".profile", "x\n");
        Write("sp ace/f g.txt", "hi\n");
        Write("\xc3\xa9.txt", "zz");
    }

    // mkpath creates any missing parent folders first; the ASSERT_TRUE only returns from Write, so
    // a failed open leaves the test running with the file absent.
    void Write(const QString& relative, const QByteArray& bytes) {
        const QString path = root + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Runs a tool in the tree; its standard output.
    QByteArray Run(const QStringList& command, const char* locale = "C.UTF-8") const {
        // LC_ALL fixes how the tool formats dates and escapes names; "C" is passed where octal
        // escapes are wanted. Member names come out relative because the tool runs in root. A run
        // that outlasts 30 seconds is recorded as a failure, yet whatever output arrived is still
        // returned.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", locale);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(root);
        process.start(command.first(), command.mid(1));
        EXPECT_TRUE(process.waitForFinished(30000)) << command.join(' ').toStdString();
        return process.readAllStandardOutput();
    }

    // The archive of the given name (its extension picks the tool) holding the members.
    QString Make(const QString& name,
                 const QStringList& members = {"a", ".profile", "sp ace", "\xc3\xa9.txt"}) {
        // Every kind but kZipZip, kZipOther included, goes to tar: czf for gzip, cjf for bzip2, cf
        // otherwise; zip packs recursively and quietly.
        const QString archive = dir.path() + "/" + name;
        const int kind = ZipType(name);
        if (kind == kZipZip)
            Run(QStringList{"zip", "-qr", "-nw", archive} + members);
        else
            Run(QStringList{"tar",
                            kind == kZipTarGz   ? "czf"
                            : kind == kZipTarBz ? "cjf"
                                                : "cf",
                            archive} +
                members);
        EXPECT_TRUE(QFile::exists(archive)) << name.toStdString();
        return archive;
    }

    QTemporaryDir dir;
    QString root;
};

// What a pane shows of a listing: display name -> (attributes, size).
struct Shown {
    uint32_t attrib;
    uint64_t size;
    // Defaulted equality lets EXPECT_EQ compare whole Rows maps.
    bool operator==(const Shown&) const = default;
};
// Lets gtest print a mismatching row readably in the failure message.
void PrintTo(const Shown& s, std::ostream* os) {
    *os << "{attrib " << s.attrib << ", size " << s.size << "}";
}
using Rows = std::map<std::string, Shown>;

// An unreadable file gives an empty array rather than a failure, so checks on its content fail
// instead.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GetNext advances pos and returns false past the last entry. Rows are keyed by the display name
// cname in UTF-8, so two entries of one name would collapse into the later one.
Rows RowsOf(CFileInfoList& list) {
    Rows rows;
    FileInfoClass* entry = nullptr;
    for (int pos = 0; list.GetNext(&entry, &pos);)
        rows[CFStringGetQString(entry->cname.Get()).toStdString()] = {entry->attrib, entry->size};
    return rows;
}

// The tool's output fed in pieces of chunk bytes, as the listing thread reads its pipe.
void Parse(CZipListingParser& parser, const QByteArray& output, int chunk = kCapacity - 1) {
    // carried counts the bytes of an unfinished line that ParseListingFrom returned; the next
    // piece is copied right after them, so the parser must leave that tail at the buffer's start.
    // If a read ends mid-line with 3 bytes and returns 3, the next 7 bytes go to positions 3 to 9
    // and the parser sees 10.
    std::vector<char> buffer(kCapacity);
    int carried = 0;
    for (qsizetype at = 0; at < output.size();) {
        // n is the smallest of the chunk, the room left and the bytes remaining: with chunk 7,
        // carried 3 and 20 bytes left, n is 7; with the default chunk and nothing carried, it is
        // kCapacity - 1 or whatever remains.
        const int n =
            static_cast<int>(std::min<qsizetype>({chunk, kCapacity - 1 - carried, output.size() - at}));
        std::memcpy(buffer.data() + carried, output.constData() + at, static_cast<size_t>(n));
        at += n;
        carried = parser.ParseListingFrom(buffer.data(), carried + n, kCapacity);
    }
    // Finish receives the carried tail, which is how a last line without a line feed is still
    // listed.
    parser.Finish(buffer.data(), carried);
}

// ZipType reads the kind from the archive's name; AddParentEntry(nullptr) puts in the ".." row
// that every expected map here starts with, and the listing command runs under the given locale.
Rows List(const ArchiveTree& tree, const QString& archive, const char* folder, int chunk = kCapacity - 1,
          const char* locale = "C.UTF-8") {
    const int kind = ZipType(archive);
    CFileInfoList list;
    CFolderCounter counter;
    CZipListingParser parser(kind, folder, &list, &counter, time(nullptr));
    parser.AddParentEntry(nullptr);
    Parse(parser, tree.Run(ZipListingCommand(kind, archive, folder), locale), chunk);
    return RowsOf(list);
}

// A file inside an archive carries kAttribArchiveEntry; a folder inside one adds kAttribFolder.
constexpr uint32_t kIn = kAttribArchiveEntry;
constexpr uint32_t kDir = kAttribFolder | kAttribArchiveEntry;

} // namespace

TEST(ZipListing, RealArchivesOfEveryKindListTheirFoldersWithSummedSizes) {
    ArchiveTree tree;
    // Folder sizes are sums of what lies below: "a" is 6 + 4 = 10. The top ".." has only
    // kAttribFolder, as it leads out of the archive, while ".." inside a folder is an archive
    // folder; ".profile" is hidden for its leading dot.
    const Rows top = {{"..", {kAttribFolder, 0}},
                      {"a", {kDir, 10}},
                      {".profile", {kIn | kAttribHidden, 2}},
                      {"sp ace", {kDir, 3}},
                      {"\xc3\xa9.txt", {kIn, 2}}};
    const Rows a = {{"..", {kDir, 0}}, {"b", {kDir, 6}}, {"d.txt", {kIn, 4}}};
    const Rows b = {{"..", {kDir, 0}}, {"c.txt", {kIn, 6}}};
    // Each kind, from zip to bzip2 tar, must give identical rows for the same tree.
    for (const char* name : {"t.zip", "t.tar", "t.tgz", "t.tar.gz", "t.tbz"}) {
        SCOPED_TRACE(name);
        const QString archive = tree.Make(name);
        EXPECT_EQ(List(tree, archive, nullptr), top);
        EXPECT_EQ(List(tree, archive, "a/"), a);
        EXPECT_EQ(List(tree, archive, "a/b/"), b);
        EXPECT_EQ(List(tree, archive, "sp ace/"), (Rows{{"..", {kDir, 0}}, {"f g.txt", {kIn, 3}}}));
        // Read a few bytes at a time, lines arrive in pieces and are put together again.
        EXPECT_EQ(List(tree, archive, nullptr, 7), top);
    }
}

TEST(ZipListing, MembersWithoutFolderEntriesStillGiveOneFolderPerLevel) {
    ArchiveTree tree;
    // -D: no entries for the folders themselves, only a/b/c.txt.
    const QString archive = tree.dir.path() + "/only.zip";
    tree.Run({"zip", "-qD", archive, "a/b/c.txt"});
    // With no folder entries, the parser makes up "a" and "b" from the member's path, each sized
    // by the 6 bytes below it; a folder given without its slash, "a", lists like "a/".
    EXPECT_EQ(List(tree, archive, nullptr), (Rows{{"..", {kAttribFolder, 0}}, {"a", {kDir, 6}}}));
    EXPECT_EQ(List(tree, archive, "a"), (Rows{{"..", {kDir, 0}}, {"b", {kDir, 6}}}));
    EXPECT_EQ(List(tree, archive, "a/b/"), (Rows{{"..", {kDir, 0}}, {"c.txt", {kIn, 6}}}));
}

TEST(ZipListing, EscapedAndPlainNamesDecodeToTheSameName) {
    ArchiveTree tree;
    const QString archive = tree.Make("t.tar");
    // Under the C locale tar prints the accented letter as "\303\251", under C.UTF-8 as its bytes.
    EXPECT_TRUE(tree.Run({"tar", "-tvf", archive}, "C").contains("\\303\\251.txt"));
    // The listing under C, with escaped names, must equal the listing under C.UTF-8.
    EXPECT_EQ(List(tree, archive, nullptr, kCapacity - 1, "C"), List(tree, archive, nullptr));
    // A folder is named to tar as printed: its own bytes reach the tool.
    tree.Write("d\xc3\xa9/in.txt", "1");
    const QString folders = tree.Make("f.tar", {"d\xc3\xa9"});
    const Rows inside = {{"..", {kDir, 0}}, {"in.txt", {kIn, 1}}};
    // The folder may come escaped or as raw bytes; both must reach the member in.txt.
    EXPECT_EQ(List(tree, folders, "d\\303\\251/", kCapacity - 1, "C"), inside);
    EXPECT_EQ(List(tree, folders, "d\xc3\xa9/"), inside);
    EXPECT_EQ(ConvertName("\\303\\251.txt"), QString::fromUtf8("\xc3\xa9.txt"));
    // Three octal digits make one byte and a fourth digit stays as text, a doubled backslash
    // becomes one, and a backslash before any other letter is kept.
    EXPECT_EQ(DecodeZipName("\\3031\\\\x\\q"), QByteArray("\xc3"
                                                          "1\\x\\q"));
}

TEST(ZipListing, OutputWithoutAFinalLineFeedKeepsItsLastLine) {
    ArchiveTree tree;
    const QString archive = tree.Make("t.tar", {"a/d.txt"});
    QByteArray output = tree.Run({"tar", "-tvf", archive});
    ASSERT_TRUE(output.endsWith("a/d.txt\n"));
    output.chop(1);
    // Without AddParentEntry there is no ".." row, and the top level shows only folder "a", sized
    // by d.txt's 4 bytes. Chunk 5 makes the last line arrive in pieces before Finish.
    for (const int chunk : {kCapacity - 1, 5}) {
        CFileInfoList list;
        CFolderCounter counter;
        CZipListingParser parser(kZipTar, nullptr, &list, &counter, time(nullptr));
        Parse(parser, output, chunk);
        EXPECT_EQ(RowsOf(list), (Rows{{"a", {kDir, 4}}})) << chunk;
    }
}

TEST(ZipListing, ALineLongerThanTheBufferIsDroppedAndTheRestRead) {
    ArchiveTree tree;
    const QString archive = tree.Make("t.tar", {"a/d.txt"});
    // The first line is three times the buffer, so it can never fit; parsing must skip it and
    // still list d.txt, read here in pieces of 1000 bytes.
    const QByteArray output = "-rw-r--r-- u/g 1 2020-01-01 00:00 " + QByteArray(3 * kCapacity, 'x') + "\n" +
                              tree.Run({"tar", "-tvf", archive});
    CFileInfoList list;
    CFolderCounter counter;
    CZipListingParser parser(kZipTar, "a/", &list, &counter, time(nullptr));
    Parse(parser, output, 1000);
    EXPECT_EQ(RowsOf(list), (Rows{{"d.txt", {kIn, 4}}}));
}

TEST(ZipListing, DatesOfRealArchivesAndOfEveryPrintedForm) {
    // The archives are made and listed in one zone; the dates read back are the files' local times.
    ArchiveTree tree;
    struct Stamp {
        const char* file;
        const char* touch;
        int date[6];
    };
    // touch sets each file's modification time to local times from 1980 to 2079, which both zip
    // and tar must give back unchanged.
    const Stamp stamps[] = {
        {"old.txt", "1991-08-11 13:48", {1991, 8, 11, 13, 48, 0}},
        {"first.txt", "1980-01-01 00:00", {1980, 1, 1, 0, 0, 0}},
        {"now.txt", "2026-03-04 05:06", {2026, 3, 4, 5, 6, 0}},
        {"late.txt", "2079-12-31 23:58", {2079, 12, 31, 23, 58, 0}},
    };
    QStringList names;
    for (const Stamp& s : stamps) {
        tree.Write(s.file, "1");
        tree.Run({"touch", "-d", s.touch, s.file});
        names << s.file;
    }
    for (const char* name : {"d.zip", "d.tar"}) {
        SCOPED_TRACE(name);
        const QString archive = tree.Make(name, names);
        CFileInfoList list;
        CFolderCounter counter;
        CZipListingParser parser(ZipType(name), nullptr, &list, &counter, time(nullptr));
        // An empty folder lists the whole top level.
        Parse(parser, tree.Run(ZipListingCommand(ZipType(name), archive, {})));
        for (const Stamp& s : stamps) {
            // FindByName gives null for a missing file, which is reported and skipped so the other
            // stamps are still checked.
            const FileInfoClass* entry = list.FindByName(s.file);
            if (entry == nullptr) {
                ADD_FAILURE() << s.file << " not listed";
                continue;
            }
            // Both sides go through UTCDateTimeToCFDate, so the listed time is compared with the
            // expected local fields converted the same way.
            EXPECT_EQ(UTCDateTimeToCFDate(entry->time), UTCDateTimeToCFDate(DateFieldsToUTCDateTime(s.date)))
                << s.file;
        }
    }

    // The printed forms one by one, read at a fixed moment: 15 June 2026, 12:00 local time.
    struct tm noon {};
    // tm_year counts from 1900 and tm_mon from zero, so 126 and 5 mean June 2026; tm_isdst -1 lets
    // mktime decide daylight saving.
    noon.tm_year = 126;
    noon.tm_mon = 5;
    noon.tm_mday = 15;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const int64_t now = mktime(&noon);
    struct Case {
        int kind;
        const char* text; // from the column after the size
        bool parses;
        int date[6];
    };
    // zipinfo's two-digit years run from 80 as 1980 to 79 as 2079. tar's "month day time" form has
    // no year: it takes the year of now unless that date would be after now, so "Jun 15 12:30",
    // half an hour past noon, falls in 2025, as does "Dec 1". A year without a time gives
    // midnight. An unknown month, a missing time, month 13 or a lone month fail.
    const Case cases[] = {
        {kZipZip, "tx defN 91-Aug-11 13:48 x", true, {1991, 8, 11, 13, 48, 0}},
        {kZipZip, "bx stor 80-Jan-01 00:00 x", true, {1980, 1, 1, 0, 0, 0}},
        {kZipZip, "tx stor 26-Dec-14 23:34 x", true, {2026, 12, 14, 23, 34, 0}},
        {kZipZip, "tx stor 79-Dec-31 23:58 x", true, {2079, 12, 31, 23, 58, 0}},
        {kZipZip, "tx stor 26-Foo-14 23:34 x", false, {}},
        {kZipZip, "tx stor 26-Dec-14 x", false, {}},
        {kZipTar, "2026-12-14 23:34 x", true, {2026, 12, 14, 23, 34, 0}},
        {kZipTar, "1999-01-02 03:04:05 x", true, {1999, 1, 2, 3, 4, 5}},
        {kZipTar, "Aug 11 1991 x", true, {1991, 8, 11, 0, 0, 0}},
        {kZipTar, "Jun 14 09:30 x", true, {2026, 6, 14, 9, 30, 0}},  // earlier this year
        {kZipTar, "Jun 15 12:30 x", true, {2025, 6, 15, 12, 30, 0}}, // would lie ahead: last year
        {kZipTar, "Dec 1 08:00 x", true, {2025, 12, 1, 8, 0, 0}},
        {kZipTar, "2026-13-01 00:00 x", false, {}},
        {kZipTar, "Aug x", false, {}},
    };
    for (const Case& c : cases) {
        std::string line = c.text;
        char* cursor = line.data();
        int date[6] = {};
        // On success, ReadDate advances the cursor past the date and the blanks after it, leaving
        // it on the name "x".
        EXPECT_EQ(ReadDate(c.kind, &cursor, now, date), c.parses) << c.text;
        if (!c.parses)
            continue;
        EXPECT_EQ(std::vector<int>(date, date + 6), std::vector<int>(c.date, c.date + 6)) << c.text;
        EXPECT_STREQ(cursor, "x") << c.text;
    }
}

TEST(ZipListing, LinesOfOtherTarsAndOwners) {
    struct Case {
        const char* line;
        const char* name;
        uint32_t attrib;
        uint64_t size;
        const char* user;
        const char* group;
    };
    // The cases cover lines in the slash form "user/group" and in the ls form, with a link count
    // and separate user and group. A symbolic link keeps its name before " -> " and gets
    // kAttribAlias, a hard link keeps its name before " link to ", and a folder loses its trailing
    // slash.
    const Case cases[] = {
        {"-rw-r--r-- alice/staff 12 2026-01-02 03:04 note one.txt", "note one.txt", kIn, 12, "alice",
         "staff"},
        {"-rw-r--r--  1 bob wheel 7 Jan  2 2020 x.txt", "x.txt", kIn, 7, "bob", "wheel"},
        {"lrwxrwxrwx root/root 0 2026-01-02 03:04 link -> target", "link", kIn | kAttribAlias, 0, "root",
         "root"},
        {"hrw-r--r-- root/root 0 2026-01-02 03:04 twin link to x.txt", "twin", kIn, 0, "root", "root"},
        {"drwxr-xr-x root/root 0 2026-01-02 03:04 .cache/", ".cache", kDir | kAttribHidden, 0, "root",
         "root"},
    };
    for (const Case& c : cases) {
        CFileInfoList list;
        CFolderCounter counter;
        CZipListingParser parser(kZipTar, nullptr, &list, &counter, time(nullptr));
        std::string line = c.line;
        // DecodeLine returns true when it adds an entry, which is then the list's first.
        ASSERT_TRUE(parser.DecodeLine(line.data())) << c.line;
        FileInfoClass* entry = nullptr;
        int pos = 0;
        ASSERT_TRUE(list.GetNext(&entry, &pos));
        EXPECT_STREQ(entry->name.Text(), c.name) << c.line;
        EXPECT_EQ(entry->attrib, c.attrib) << c.line;
        EXPECT_EQ(entry->size, c.size) << c.line;
        EXPECT_STREQ(entry->user.Text(), c.user) << c.line;
        EXPECT_STREQ(entry->group.Text(), c.group) << c.line;
    }
    // Headers and summaries of the tools are no members.
    for (const char* line : {"Archive:  t.zip", "Zip file size: 1166 bytes, number of entries: 8",
                             "8 files, 14 bytes uncompressed, 14 bytes compressed:  0.0%", ""}) {
        CFileInfoList list;
        CFolderCounter counter;
        CZipListingParser parser(kZipZip, nullptr, &list, &counter, time(nullptr));
        std::string text = line;
        // Header, summary and empty lines add nothing and set kParseNotUnderstood.
        EXPECT_FALSE(parser.DecodeLine(text.data())) << line;
        EXPECT_EQ(parser.LastError(), kParseNotUnderstood) << line;
        EXPECT_EQ(list.GetCount(), 0) << line;
    }
}

TEST(ZipListing, KindsAndCommandsFromNames) {
    // Only the listed endings count: ".tar.bz2" and ".gz" are kZipOther, as is "zip" with no
    // extension.
    const std::pair<const char*, int> kinds[] = {
        {"a.tar", kZipTar},   {"a.tgz", kZipTarGz}, {"a.tar.gz", kZipTarGz}, {"a.gz", kZipOther},
        {"a.zip", kZipZip},   {"a.tbz", kZipTarBz}, {"a.tar.bz", kZipTarBz}, {"a.tar.bz2", kZipOther},
        {"a.txt", kZipOther}, {"zip", kZipOther},
    };
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(ZipType(name), kind) << name;
    EXPECT_EQ(ZipExtensionsArray(), (QStringList{"tar", "zip", "tgz", "gz", "tbz", "bz"}));

    // zip archives list with zipinfo -s. tar gets the compression as an option, then the archive,
    // then "--", so a folder starting with "-" is not read as an option. A folder without its
    // slash, "d", gets one, and no folder adds nothing after the archive.
    EXPECT_EQ(ZipListingCommand(kZipZip, "/x/a.zip", {}), (QStringList{"zipinfo", "-s", "/x/a.zip"}));
    EXPECT_EQ(ZipListingCommand(kZipTarBz, "/x/a.tbz", "d"),
              (QStringList{"tar", "--bzip2", "-tvf", "/x/a.tbz", "--", "d/"}));
    EXPECT_EQ(ZipListingCommand(kZipTarGz, "/x/a.tgz", "d/"),
              (QStringList{"tar", "-tzvf", "/x/a.tgz", "--", "d/"}));
    // Month names match in any case, but only as three letters. OnlyDigits holds for the empty
    // string but not for a null pointer.
    EXPECT_EQ(MonthStringToNumber("aUg"), 8);
    EXPECT_EQ(MonthStringToNumber("August"), 0);
    EXPECT_TRUE(OnlyDigits(""));
    EXPECT_FALSE(OnlyDigits(nullptr));
    EXPECT_FALSE(OnlyDigits("1a"));
}

TEST(ZipListing, AFolderWithPatternCharactersListsOnlyItsOwnMembers) {
    // zipinfo takes the folder as a pattern: unquoted, "x[1]*?/" would match "x1ab/" and miss itself.
    ArchiveTree tree;
    // The neighbours x1ab and x[1]*?ab must stay out of the folder's rows, and b\s puts a
    // backslash inside a folder name.
    tree.Write("x[1]*?/in.txt", "123");
    tree.Write("x1ab/out.txt", "1");
    tree.Write("x[1]*?ab/out.txt", "1");
    tree.Write("b\\s/in.txt", "12");
    const QString archive = tree.Make("p.zip", {"x[1]*?", "x1ab", "x[1]*?ab", "b\\s"});
    EXPECT_EQ(List(tree, archive, "x[1]*?/"), (Rows{{"..", {kDir, 0}}, {"in.txt", {kIn, 3}}}));
    EXPECT_EQ(List(tree, archive, "b\\s/"), (Rows{{"..", {kDir, 0}}, {"in.txt", {kIn, 2}}}));
}

namespace {

// The archive object against the real tools, its messages received as the document receives them.
class ZipArchiveListing : public ::testing::Test {
protected:
    void SetUp() override {
        // Attach links the scripted main thread to the archive's port, so its messages are counted
        // there; iRawListing places the tool's saved raw output inside the temporary folder.
        main.Attach(*zip.Comm());
        zip.iRawListing = tree.dir.filePath("raw-listing").toStdString();
    }

    // Lists and waits for the job's end; false when it did not end.
    bool ListAndWait(const char* folder, const QString& select) {
        // Clear drops earlier message counts, so CountOf sees this job alone; RunUntilFinished
        // returns false when the finished message never comes.
        main.Clear();
        zip.GetListingForFolder(folder, select);
        if (!main.RunUntilFinished())
            return false;
        main.RunUntil([] { return false; }, 50); // a second message 4 would come now
        return true;
    }

    ArchiveTree tree;
    NZIP zip;
    testenv::ScriptedMainThread main{kPortPrefixArchive};
};

} // namespace

TEST_F(ZipArchiveListing, FoldersListThroughTheChannelWithTheirNamesAndTheRawOutputKept) {
    const QString archive = tree.Make("t.zip");
    FSSpec spec;
    spec.parent = tree.dir.path().toStdString();
    spec.name = "t.zip";
    // SetFile reads the kind from the name; the spec given here is what the top level's ".." row
    // is checked to name below.
    zip.SetFile(archive, &spec);
    ASSERT_EQ(zip.Type(), kZipZip);

    ASSERT_TRUE(ListAndWait(nullptr, "sp ace"));
    EXPECT_EQ(main.CountOf(kMsgFinished), 1);
    EXPECT_EQ(zip.LastAction(), kZipActionList);
    EXPECT_EQ(zip.NameToSelect(), "sp ace");
    // At the top, CFolder is the archive's name and Folder is empty; inside, CFolder is the last
    // folder's name and Folder the full path with its slash.
    EXPECT_EQ(zip.CFolder(), "t.zip");
    EXPECT_TRUE(zip.Folder().isEmpty());
    CFileInfoList top(*zip.Listing());
    EXPECT_EQ(RowsOf(top)["a"], (Shown{kDir, 10}));
    // Up from the top level leaves the archive for the folder that holds it.
    FileInfoClass* parent = nullptr;
    int pos = 0;
    ASSERT_TRUE(top.GetNext(&parent, &pos));
    EXPECT_EQ(parent->name, "..");
    ASSERT_NE(parent->spec, nullptr);
    EXPECT_EQ(parent->spec->name, "t.zip");

    // The raw listing file must hold the tool's output and be readable by the owner only, mode
    // 0600.
    const QByteArray raw = ReadAll(QString::fromStdString(zip.iRawListing));
    EXPECT_TRUE(raw.contains("a/b/c.txt\n")) << raw.constData();
    struct stat mode {};
    ASSERT_EQ(::stat(zip.iRawListing.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);

    // The history's marker asks for a listing of its own kind and selects nothing.
    ASSERT_TRUE(ListAndWait("a/b", kZipLocationMarker));
    EXPECT_EQ(main.CountOf(kMsgFinished), 1);
    EXPECT_EQ(zip.LastAction(), kZipActionListSelected);
    EXPECT_TRUE(zip.NameToSelect().isEmpty());
    EXPECT_EQ(zip.CFolder(), "b");
    EXPECT_EQ(zip.Folder(), "a/b/");
    CFileInfoList inner(*zip.Listing());
    EXPECT_EQ(RowsOf(inner), (Rows{{"..", {kDir, 0}}, {"c.txt", {kIn, 6}}}));

    // A listing after a change lists the same folder again.
    ASSERT_TRUE(QFile::remove(tree.root + "/a/b/c.txt"));
    tree.Write("a/b/new.txt", "1234567");
    tree.Run({"zip", "-q", "-d", archive, "a/b/c.txt"});
    tree.Run({"zip", "-q", archive, "a/b/new.txt"});
    main.Clear();
    zip.GetListing();
    ASSERT_TRUE(main.RunUntilFinished());
    EXPECT_EQ(zip.LastAction(), kZipActionRelist);
    EXPECT_EQ(zip.Folder(), "a/b/");
    CFileInfoList again(*zip.Listing());
    EXPECT_EQ(RowsOf(again), (Rows{{"..", {kDir, 0}}, {"new.txt", {kIn, 7}}}));
}

TEST_F(ZipArchiveListing, AToolThatCannotStartLeavesAnEmptyListingAndOneMessage4) {
    const QString archive = tree.Make("t.tar");
    zip.SetFile(archive, nullptr);
    ASSERT_TRUE(ListAndWait(nullptr, {}));
    // The first listing must have worked, with more than the ".." row, so the emptied listing
    // later is due to the missing tool.
    ASSERT_GT(zip.Listing()->GetCount(), 1);

    const QByteArray path = qgetenv("PATH");
    // PATH is pointed at a folder that is never created, so the tool cannot be found. It is
    // restored before any assertion, since an ASSERT would end the test with PATH still broken.
    qputenv("PATH", tree.dir.filePath("no-tools").toUtf8());
    const bool ended = ListAndWait("a/", {});
    qputenv("PATH", path);
    ASSERT_TRUE(ended);
    EXPECT_EQ(main.CountOf(kMsgFinished), 1);
    // The listing left is empty, without even a ".." row, and the job is no longer running.
    EXPECT_EQ(zip.Listing()->GetCount(), 0);
    EXPECT_FALSE(zip.IsRunning());
}

// Names the tools print in their own ways: blanks at either end, a backslash before digits (which zipinfo
// prints as it is and tar doubles), a line feed (tar escapes it) and a folder that starts like an option.
TEST(ZipListing, AwkwardMemberNamesListAsTheyAreAndTheirFoldersOpen) {
    ArchiveTree tree;
    // Each name gets the same two bytes of content and must be listed once under its exact bytes.
    const std::vector<QByteArray> files = {" lead.txt", "trail.txt ", "oct\\303.txt", "back\\slash.txt",
                                           "new\nline.txt"};
    for (const QByteArray& name : files)
        tree.Write(QFile::decodeName(name), "12");
    tree.Write("-x/in.txt", "1");
    // zip gets "./-x" so the folder is not read as an option; tar gets the plain "-x" after "--"
    // instead.
    QStringList members{"./-x"};
    for (const QByteArray& name : files)
        members << QFile::decodeName(name);
    const QString zipped = tree.dir.path() + "/awk.zip";
    tree.Run(QStringList{"zip", "-qr", "-nw", zipped} + members);
    const QString tarred = tree.dir.path() + "/awk.tar";
    members[0] = "-x";
    tree.Run(QStringList{"tar", "cf", tarred, "--no-unquote", "--"} + members);
    for (const QString& archive : {zipped, tarred}) {
        SCOPED_TRACE(archive.toStdString());
        const Rows top = List(tree, archive, nullptr);
        for (const QByteArray& name : files) {
            // zipinfo shows a line feed as "^J": a name it cannot print is not asked of it.
            if (name.contains('\n') && archive == zipped)
                continue;
            EXPECT_EQ(top.count(name.toStdString()), 1u) << "not listed: " << name.toStdString();
        }
        EXPECT_EQ(top.count("-x"), 1u);
        // "-x/" must open in both archives, even though it starts like an option.
        EXPECT_EQ(List(tree, archive, "-x/"), (Rows{{"..", {kDir, 0}}, {"in.txt", {kIn, 1}}}));
    }
}

// A listing the tool could not finish (the archive cut short, or gone since it was opened) is no listing:
// the pane is not to show what came, or nothing, as the archive's whole content.
TEST_F(ZipArchiveListing, AToolThatFailsLeavesAnEmptyListing) {
    // The gzipped tar is cut to half its bytes, so the tool stops partway; gone.zip is removed
    // after SetFile, so the archive is missing when the listing runs.
    const QString whole = tree.Make("t.tgz");
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString cut = tree.dir.filePath("cut.tgz");
    QFile target(cut);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(bytes.left(bytes.size() / 2));
    target.close();
    const QString gone = tree.Make("gone.zip");
    for (const QString& archive : {cut, gone}) {
        SCOPED_TRACE(archive.toStdString());
        zip.SetFile(archive, nullptr);
        if (archive == gone)
            ASSERT_TRUE(QFile::remove(gone));
        ASSERT_TRUE(ListAndWait(nullptr, {}));
        EXPECT_EQ(main.CountOf(kMsgFinished), 1);
        // Neither partial rows nor a ".." row may remain.
        EXPECT_EQ(zip.Listing()->GetCount(), 0);
    }
}
