// Making archives, adding to them, taking members out and deleting them, with the real tools on archives the
// test builds: every kind made from a list, names the tools would read as patterns or options handled as
// names, a password never on a command line, and failed tool runs collected for one report at the end with
// the archive and the user's files left as they were.

#include "platform/strings/StringTable.h"
#include "window/tests/ZipRunnerFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace zip_test;

// The names a tool could take for something else: wildcards, a bracket, an option, a letter beyond ASCII.
const QStringList kOddNames = {QStringLiteral("*.txt"), QStringLiteral("[1].txt"), QStringLiteral("-rf"),
                               QStringLiteral("é.txt")};

class ZipEdit : public ZipRunner {
protected:
    // The members an archive holds, as its own tool lists them, sorted.
    static QStringList Members(const QString& archive) {
        QProcess process;
        if (archive.endsWith(QLatin1String(".zip")))
            process.start(QStringLiteral("zipinfo"), {QStringLiteral("-1"), archive});
        else
            process.start(QStringLiteral("tar"),
                          {QStringLiteral("--quoting-style=literal"), QStringLiteral("-tf"), archive});
        process.waitForFinished(30000);
        QStringList names =
            QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        names.sort();
        return names;
    }
    static QStringList Sorted(QStringList names) {
        names.sort();
        return names;
    }
    // A folder holding each name as a file whose text is its name, beside a.txt and b.txt.
    QString MakeSource(const QString& name, const QStringList& names) {
        const QString folder = Path(name);
        for (const QString& each : names + QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")})
            WriteFile(folder + QLatin1Char('/') + each, each.toUtf8());
        return folder;
    }
    // An archive of the files (named relative to folder) made by the archive's own tool.
    QString Pack(const QString& folder, const QString& name, const QStringList& files) {
        const QString archive = Path(name);
        if (name.endsWith(QLatin1String(".zip")))
            EXPECT_EQ(RunTool(folder, QStringLiteral("zip"),
                              QStringList{QStringLiteral("-qr"), archive, QStringLiteral("--")} + files),
                      0);
        else
            EXPECT_EQ(RunTool(folder, QStringLiteral("tar"),
                              QStringList{name.endsWith(QLatin1String(".tgz")) ? QStringLiteral("-czf")
                                                                               : QStringLiteral("-cf"),
                                          archive, QStringLiteral("--")} +
                                  files),
                      0);
        return archive;
    }
    // The names of a listing of the archive's top level as the listing printed them (the lines the pane
    // writes into a member list).
    QStringList ListedNames(const QString& archive) {
        OpenKind(archive);
        main.Clear();
        zip.GetListingForFolder(nullptr, QString());
        EXPECT_TRUE(main.RunUntilFinished());
        QStringList names;
        CFileInfoList listed(*zip.Listing());
        FileInfoClass* entry = nullptr;
        for (int at = 0; listed.GetNext(&entry, &at);)
            if (entry != nullptr && std::strcmp(entry->name.Text(), "..") != 0)
                names << QString::fromUtf8(entry->name.Text());
        return names;
    }
    void OpenKind(const QString& archive) {
        Open(archive);
        if (archive.endsWith(QLatin1String(".tgz")))
            zip.iType = kZipTarGz;
    }
    QString Joined(const QList<NZIP::Failure>& failures) {
        QString text;
        for (const NZIP::Failure& failure : failures)
            text += failure.name + QStringLiteral(": ") + failure.message + QLatin1Char('\n');
        return text;
    }
};

// ---- Creating ----

TEST_F(ZipEdit, ArchivesOfEveryKindAreMadeFromAListAndReplaceOneOfTheirNameOnlyWhenMade) {
    const QString source = MakeSource(QStringLiteral("src"), kOddNames);
    WriteFile(source + QStringLiteral("/docs/d.txt"), "d");
    // Every start of zip leaves what ps shows of it behind.
    PutToolFirst(QStringLiteral("zip"),
                 "#!/bin/sh\nps -o args= -p $$ >>\"$0.log\"\nexec /usr/bin/zip \"$@\"\n");
    struct Case {
        const char* name;
        int type;
        QStringList params;
    };
    const std::vector<Case> cases = {
        {"new.tar", kZipTar, {}},          {"new.tgz", kZipTarGz, {}},
        {"new.tbz", kZipTarBz, {}},        {"new.zip", kZipZip, {}},
        {"level.zip", kZipZip, {"9"}},     {"locked.zip", kZipZip, {"9", "pw-0815"}},
        {"odd-level.zip", kZipZip, {"e"}}, // a level zip does not know adds no option
    };
    const QString out = Path(QStringLiteral("out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = out + QLatin1Char('/') + QLatin1String(c.name);
        WriteFile(archive, "an older file of that name");
        Open(Path(QStringLiteral("shown.zip")));
        main.Clear();
        ASSERT_TRUE(zip.Create(MakeList(kOddNames + QStringList{QStringLiteral("docs")}), source, c.type,
                               archive, c.params));
        EXPECT_TRUE(zip.Archive().isEmpty()) << "the new archive is not the object's";
        ASSERT_TRUE(main.RunUntilFinished(30000));
        EXPECT_EQ(zip.LastAction(), kZipActionCreate);
        EXPECT_EQ(Joined(zip.TakeFailures()), QString());
        EXPECT_EQ(Members(archive),
                  Sorted(kOddNames + QStringList{QStringLiteral("docs/"), QStringLiteral("docs/d.txt")}));
        EXPECT_EQ(QDir(out).entryList({QStringLiteral(".pack.*")}, QDir::AllEntries | QDir::Hidden),
                  QStringList())
            << "nothing of the making is left";
    }
    const QByteArray log = ReadFile(Path(QStringLiteral("bin/zip.log")));
    EXPECT_TRUE(log.contains("zip -qr9 -e ")) << log.constData();
    EXPECT_TRUE(log.contains("zip -qr ")) << log.constData();
    EXPECT_FALSE(log.contains("pw-0815")) << log.constData();

    // The password went into the archive: unzip tests it with the password typed at its prompt, and
    // without one it cannot.
    const QString locked = out + QStringLiteral("/locked.zip");
    for (const std::string& password : {std::string("pw-0815"), std::string()}) {
        zip.iPassword = password;
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        ASSERT_TRUE(zip.StartZipProcess({QStringLiteral("unzip"), QStringLiteral("-t"), locked}, nullptr,
                                        nullptr, err));
        ::close(err[1]);
        zip.CollectErrors(err[0], true);
        ::close(err[0]);
        if (password.empty())
            EXPECT_NE(zip.ReapChild(), 0);
        else
            EXPECT_EQ(zip.ReapChild(), 0) << zip.iBuffer.get();
    }
}

// ---- Adding ----

// Names the tools could read as options or patterns are added as what they are, each only itself.
TEST_F(ZipEdit, NamesAreAddedLiterallyToAZipAndAPlainTar) {
    const QStringList names = kOddNames + QStringList{QStringLiteral("-x.txt")};
    for (const QString& name : {QStringLiteral("add.zip"), QStringLiteral("add.tar")}) {
        SCOPED_TRACE(name.toStdString());
        const QString archive = Pack(MakeSource(name + QStringLiteral("-src"), {}), name,
                                     {QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        // The folder the files are added from, beside a.txt and b.txt that "*.txt" would match.
        const QString folder = MakeSource(name + QStringLiteral("-from"), names);
        Open(archive);
        main.Clear();
        ASSERT_TRUE(zip.AppendFile(MakeList(names), folder));
        ASSERT_TRUE(main.RunUntilFinished(30000));
        EXPECT_EQ(Joined(zip.TakeFailures()), QString());
        EXPECT_EQ(Members(archive),
                  Sorted(names + QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        EXPECT_EQ(zip.Listing()->GetCount(), names.size() + 3) << "listed again, with \"..\"";
        EXPECT_FALSE(QFileInfo::exists(folder)) << "the folder of the addition goes with it";
    }
}

// ---- Taking out and deleting ----

TEST_F(ZipEdit, MembersAreTakenOutAndDeletedLiterallyEachOnlyItself) {
    const QString source =
        MakeSource(QStringLiteral("src"), kOddNames + QStringList{QStringLiteral("1.txt")});
    WriteFile(source + QStringLiteral("/docs/d.txt"), "d");
    WriteFile(source + QStringLiteral("/docs/sub/s.txt"), "s");
    const QStringList files = kOddNames + QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                                                      QStringLiteral("1.txt"), QStringLiteral("docs")};
    for (const QString& name : {QStringLiteral("edit.zip"), QStringLiteral("edit.tar")}) {
        SCOPED_TRACE(name.toStdString());
        const QString archive = Pack(source, name, files);
        ASSERT_EQ(::chmod(QFile::encodeName(archive).constData(), 0640), 0);
        // The lines of the lists are the names as the listing printed them.
        QStringList odd, folder;
        for (const QString& listed : ListedNames(archive)) {
            const QString decoded = NZIP::ConvertName(listed.toUtf8().constData());
            if (kOddNames.contains(zip.Type() == kZipZip ? listed : decoded))
                odd << listed;
            else if (listed == QLatin1String("docs"))
                folder << listed + QLatin1Char('/');
        }
        ASSERT_EQ(odd.size(), kOddNames.size());

        const QString out = Path(name + QStringLiteral("-out"));
        ASSERT_TRUE(QDir().mkpath(out));
        main.Clear();
        ASSERT_TRUE(zip.UnpackFile(MakeList(odd), out, kZipUnpackToFolder));
        ASSERT_TRUE(main.RunUntilFinished(30000));
        EXPECT_EQ(Joined(zip.TakeFailures()), QString());
        EXPECT_EQ(Sorted(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)),
                  Sorted(kOddNames));
        for (const QString& each : kOddNames)
            EXPECT_EQ(ReadFile(out + QLatin1Char('/') + each), each.toUtf8());

        main.Clear();
        const QString list = MakeList(odd + folder);
        ASSERT_TRUE(zip.DeleteFile(list));
        ASSERT_TRUE(main.RunUntilFinished(30000));
        EXPECT_EQ(Joined(zip.TakeFailures()), QString());
        EXPECT_EQ(Members(archive),
                  (QStringList{QStringLiteral("1.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        EXPECT_EQ(zip.Listing()->GetCount(), 4) << "listed again, with \"..\"";
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &after), 0);
        EXPECT_EQ(after.st_mode & 0777, 0640u) << "the archive keeps its mode";
        EXPECT_EQ(QDir(Path(QString())).entryList({QStringLiteral("tar.*")}, QDir::Files), QStringList());
    }
}

// A whole archive lands in a new folder named after it in the destination, with the bytes that arrived
// reported on the way (measured while the tool runs: this unzip stays a while after its work).
TEST_F(ZipEdit, AWholeArchiveGoesIntoANewFolderNamedAfterItWithByteProgress) {
    const QByteArray big(200000, 'x');
    const QString archive = MakeZip(QStringLiteral("whole.zip"),
                                    {{QStringLiteral("a.txt"), big}, {QStringLiteral("d/b.txt"), "b"}});
    PutToolFirst(QStringLiteral("unzip"),
                 "#!/bin/sh\n/usr/bin/unzip \"$@\"\nstatus=$?\nsleep 2\nexit $status\n");
    const QString out = Path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    Open(archive);
    ASSERT_TRUE(zip.UnpackFile(QString(), out, kZipUnpackToFolder));
    ASSERT_TRUE(main.RunUntilFinished(30000));
    const QStringList made = QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made[0].startsWith(QLatin1String("whole.zip_"))) << made[0].toStdString();
    EXPECT_GT(made[0].size(), QStringLiteral("whole.zip_").size()) << "a unique suffix";
    EXPECT_EQ(ReadFile(out + QLatin1Char('/') + made[0] + QStringLiteral("/a.txt")), big);
    EXPECT_EQ(ReadFile(out + QLatin1Char('/') + made[0] + QStringLiteral("/d/b.txt")), "b");
    EXPECT_GE(main.CountOf(kMsgFileProgress) + main.CountOf(kMsgFileProgressSpeed), 1);
    EXPECT_EQ(zip.Comm()->doneBytes, big.size() + 1) << "the bytes that arrived";
    EXPECT_TRUE(zip.TakeFailures().isEmpty());
}

// ---- Failures ----

// A run that fails is reported with the tool's words when the job ends, the job goes on past it, and what
// was there stays as it was.
TEST_F(ZipEdit, FailedRunsAreReportedAtTheEndAndLeaveTheArchiveAsItWas) {
    const QString source = MakeSource(QStringLiteral("src"), {});
    WriteFile(Path(QStringLiteral("new.txt")), "new");
    struct Case {
        const char* what;
        QString archive;                    // the archive the job works on
        std::function<bool(QString)> start; // given a fresh list file's path
        QStringList lines;
        QString failed;          // the name the failure is reported for
        const char* said;        // part of what the tool said
        bool archiveKept = true; // the archive is byte for byte what it was
        QString added;           // a member that is in the archive afterwards
    };
    // A fresh folder of the files to add each time: an addition takes its folder away.
    const auto from = [&](const QString& name) {
        const QString folder = Path(name + QStringLiteral("-from"));
        WriteFile(folder + QStringLiteral("/new.txt"), "new");
        return folder;
    };
    const QString tgz = Pack(source, QStringLiteral("x.tgz"), {QStringLiteral("a.txt")});
    const QString tar = Pack(source, QStringLiteral("x.tar"), {QStringLiteral("a.txt")});
    const QString zipped = Pack(source, QStringLiteral("x.zip"), {QStringLiteral("a.txt")});
    const QString made = Path(QStringLiteral("made.tar"));
    WriteFile(made, "an older file of that name");
    const std::vector<Case> cases = {
        {"adding to a compressed tar",
         tgz,
         [&](const QString& list) { return zip.AppendFile(list, from(QStringLiteral("tgz"))); },
         {QStringLiteral("new.txt")},
         QStringLiteral("x.tgz"),
         "Cannot update compressed archives"},
        {"deleting from a compressed tar",
         tgz,
         [&](const QString& list) { return zip.DeleteFile(list); },
         {QStringLiteral("a.txt")},
         QStringLiteral("x.tgz"),
         "Cannot update compressed archives"},
        {"deleting a member a tar lacks",
         tar,
         [&](const QString& list) { return zip.DeleteFile(list); },
         {QStringLiteral("a.txt"), QStringLiteral("gone.txt")},
         QStringLiteral("x.tar"),
         "gone.txt: Not found in archive"},
        {"making a tar of a file that is gone",
         made,
         [&](const QString& list) { return zip.Create(list, source, kZipTar, made, {}); },
         {QStringLiteral("a.txt"), QStringLiteral("gone.txt")},
         QStringLiteral("made.tar"),
         "gone.txt"},
        {"adding a file that is gone to a zip",
         zipped,
         [&](const QString& list) { return zip.AppendFile(list, from(QStringLiteral("zip"))); },
         {QStringLiteral("gone.txt"), QStringLiteral("new.txt")},
         QStringLiteral("gone.txt"),
         "Nothing to do",
         false,
         QStringLiteral("new.txt")},
        {"deleting a member a zip lacks",
         zipped,
         [&](const QString& list) { return zip.DeleteFile(list); },
         {QStringLiteral("gone.txt"), QStringLiteral("new.txt")},
         QStringLiteral("gone.txt"),
         "name not matched",
         false},
        {"taking out a member a zip lacks",
         zipped,
         [&](const QString& list) {
             return zip.UnpackFile(list, Path(QStringLiteral("out")), kZipUnpackToFolder);
         },
         {QStringLiteral("gone.txt"), QStringLiteral("a.txt")},
         QStringLiteral("gone.txt"),
         "filename not matched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = ReadFile(c.archive);
        if (c.archive != made)
            OpenKind(c.archive);
        const QString list = MakeList(c.lines);
        const QByteArray listBefore = ReadFile(list);
        main.Clear();
        ASSERT_TRUE(c.start(list));
        ASSERT_TRUE(main.RunUntilFinished(30000));
        const QList<NZIP::Failure> failures = zip.TakeFailures();
        ASSERT_EQ(failures.size(), 1) << Joined(failures).toStdString();
        EXPECT_EQ(failures[0].name, c.failed);
        EXPECT_TRUE(failures[0].message.contains(QLatin1String(c.said))) << failures[0].message.toStdString();
        EXPECT_TRUE(zip.TakeFailures().isEmpty()) << "taken once";
        if (c.archiveKept)
            EXPECT_EQ(ReadFile(c.archive), before);
        if (!c.added.isEmpty())
            EXPECT_TRUE(Members(c.archive).contains(c.added)) << "the job went on past the failure";
        if (QString(c.what).startsWith(QLatin1String("deleting")) && c.archiveKept)
            EXPECT_EQ(ReadFile(list), listBefore) << "the list stays";
    }
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out/a.txt"))), "a.txt");
    EXPECT_FALSE(Members(zipped).contains(QStringLiteral("new.txt"))) << "deleted past the failure";
    EXPECT_EQ(QDir(Path(QString()))
                  .entryList({QStringLiteral("tar.*"), QStringLiteral(".tar.*"), QStringLiteral(".pack.*")},
                             QDir::AllEntries | QDir::Hidden),
              QStringList());
}

// Each member that fails for want of a password asks for it: the password is not kept for the next.
TEST_F(ZipEdit, APasswordIsAskedOncePerMemberThatNeedsIt) {
    const QString archive = MakeZip(QStringLiteral("locked.zip"),
                                    {{QStringLiteral("a.txt"), "first"}, {QStringLiteral("b.txt"), "second"}},
                                    {QStringLiteral("-P"), QStringLiteral("pw-4711")});
    main.Script(kZipQuestionPassword, kAnswerGoOn, std::string("pw-4711", 8));
    Open(archive);
    const QString out = Path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(zip.UnpackFile(MakeList({QStringLiteral("a.txt"), QStringLiteral("b.txt")}), out,
                               kZipUnpackToFolder));
    ASSERT_TRUE(main.RunUntilFinished(30000));
    EXPECT_EQ(main.CountOf(kMsgQuestion), 2);
    EXPECT_EQ(ReadFile(out + QStringLiteral("/a.txt")), "first");
    EXPECT_EQ(ReadFile(out + QStringLiteral("/b.txt")), "second");
    EXPECT_TRUE(zip.TakeFailures().isEmpty());
}

// A password that does not fit brings the question back, and the question says the last one was wrong.
TEST_F(ZipEdit, AWrongPasswordIsSaidSoWhenThePasswordIsAskedAgain) {
    const QString archive = MakeZip(QStringLiteral("wrong.zip"), {{QStringLiteral("a.txt"), "first"}},
                                    {QStringLiteral("-P"), QStringLiteral("pw-4711")});
    QStringList asked;
    main.SetQuestionReader([&](CPortComm*, uintptr_t datum) {
        asked << QString::fromUtf8(reinterpret_cast<const char*>(datum));
        return zip.LastError();
    });
    main.Script(kZipQuestionPassword,
                {{kAnswerGoOn, std::string("not-it", 7)}, {kAnswerGoOn, std::string("pw-4711", 8)}});
    Open(archive);
    const QString out = Path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(zip.UnpackFile(MakeList({QStringLiteral("a.txt")}), out, kZipUnpackToFolder));
    ASSERT_TRUE(main.RunUntilFinished(30000));
    EXPECT_EQ(asked.join(QStringLiteral(" | ")).toStdString(),
              (LoadLocalized(QStringLiteral("PassReqArch")) + QStringLiteral(" | ") +
               LoadLocalized(QStringLiteral("PassBadArch")))
                  .toStdString());
    EXPECT_EQ(ReadFile(out + QStringLiteral("/a.txt")), "first");
    EXPECT_TRUE(zip.TakeFailures().isEmpty());
}

// ---- Names and places the tools could take for something else ----

// unzip reads an argument after the archive that starts with "-" as an option, not a member: "-x" would
// take out every member, "-d" would make a folder of that name wherever the tool happens to run.
TEST_F(ZipEdit, MembersNamedLikeUnzipOptionsAreTakenOutAlone) {
    const QStringList dashed = {QStringLiteral("-x"), QStringLiteral("-d")};
    const QString archive = Pack(MakeSource(QStringLiteral("dash-src"), dashed), QStringLiteral("dash.zip"),
                                 dashed + QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    // The program's own folder, for the time of the test one of the test's.
    const QString own = QDir::currentPath();
    const QString cwd = Path(QStringLiteral("cwd"));
    ASSERT_TRUE(QDir().mkpath(cwd));
    ASSERT_TRUE(QDir::setCurrent(cwd));
    struct Back {
        QString path;
        ~Back() { QDir::setCurrent(path); }
    } back{own};
    for (const QString& member : dashed) {
        SCOPED_TRACE(member.toStdString());
        Open(archive);
        const QString out = Path(QStringLiteral("out") + member);
        ASSERT_TRUE(QDir().mkpath(out));
        main.Clear();
        ASSERT_TRUE(zip.UnpackFile(MakeList({member}), out, kZipUnpackToFolder));
        ASSERT_TRUE(main.RunUntilFinished(30000));
        EXPECT_EQ(Joined(zip.TakeFailures()), QString());
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{member});
        EXPECT_EQ(ReadFile(out + QLatin1Char('/') + member), member.toUtf8());
    }
    EXPECT_EQ(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << "nothing is made in the program's own folder";
}

// A new archive saved inside a folder it packs: the folder it is made in is no member of it.
TEST_F(ZipEdit, AnArchiveSavedInsideAFolderItPacksHoldsNothingOfItsMaking) {
    const QString source = MakeSource(QStringLiteral("inside"), {});
    WriteFile(source + QStringLiteral("/docs/d.txt"), "d");
    for (const auto& [name, type] : {std::pair{QStringLiteral("docs.tar"), int(kZipTar)},
                                     std::pair{QStringLiteral("docs.tgz"), int(kZipTarGz)},
                                     std::pair{QStringLiteral("docs.tbz"), int(kZipTarBz)},
                                     std::pair{QStringLiteral("docs.zip"), int(kZipZip)}}) {
        SCOPED_TRACE(name.toStdString());
        const QString archive = source + QStringLiteral("/docs/") + name;
        main.Clear();
        ASSERT_TRUE(zip.Create(MakeList({QStringLiteral("docs")}), source, type, archive, {}));
        ASSERT_TRUE(main.RunUntilFinished(30000));
        EXPECT_EQ(Joined(zip.TakeFailures()), QString());
        const QStringList members = Members(archive);
        for (const QString& member : members)
            EXPECT_FALSE(member.contains(QLatin1String(".pack."))) << member.toStdString();
        EXPECT_TRUE(members.contains(QStringLiteral("docs/d.txt")));
        QFile::remove(archive);
    }
}

// A wrong password answered first, then the right one: the member arrives whole, for one member and for the
// whole archive.
TEST_F(ZipEdit, AWrongPasswordIsAskedAgainAndTheRightOneTakesTheMemberOut) {
    const QString archive = MakeZip(QStringLiteral("pw.zip"), {{QStringLiteral("a.txt"), "secret text"}},
                                    {QStringLiteral("-P"), QStringLiteral("right-1")});
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole archive" : "one member");
        main.Script(kZipQuestionPassword,
                    std::vector<testenv::ScriptedMainThread::Answer>{
                        {kAnswerGoOn, std::string("wrong-2", 8)}, {kAnswerGoOn, std::string("right-1", 8)}});
        Open(archive);
        const QString out = Path(whole ? QStringLiteral("pw-whole") : QStringLiteral("pw-member"));
        ASSERT_TRUE(QDir().mkpath(out));
        main.Clear();
        ASSERT_TRUE(
            zip.UnpackFile(whole ? QString() : MakeList({QStringLiteral("a.txt")}), out, kZipUnpackToFolder));
        ASSERT_TRUE(main.RunUntilFinished(30000));
        EXPECT_EQ(Joined(zip.TakeFailures()), QString());
        QString found = out + QStringLiteral("/a.txt");
        if (whole) {
            const QStringList made = QDir(out).entryList({QStringLiteral("pw.zip_*")}, QDir::Dirs);
            ASSERT_EQ(made.size(), 1);
            found = out + QLatin1Char('/') + made[0] + QStringLiteral("/a.txt");
        }
        EXPECT_EQ(ReadFile(found), "secret text");
    }
}

// Every member deleted: the archive stays an archive, listed with nothing in it and no failure.
TEST_F(ZipEdit, DeletingEveryMemberOfAnArchiveLeavesItListedEmpty) {
    for (const QString& name : {QStringLiteral("all.zip"), QStringLiteral("all.tar")}) {
        SCOPED_TRACE(name.toStdString());
        const QString archive =
            Pack(MakeSource(name + QStringLiteral("-src"), {}), name, {QStringLiteral("a.txt")});
        Open(archive);
        main.Clear();
        ASSERT_TRUE(zip.DeleteFile(MakeList({QStringLiteral("a.txt")})));
        ASSERT_TRUE(main.RunUntilFinished(30000));
        EXPECT_EQ(Joined(zip.TakeFailures()), QString());
        EXPECT_TRUE(QFileInfo::exists(archive));
        EXPECT_FALSE(Members(archive).contains(QStringLiteral("a.txt")));
        EXPECT_EQ(zip.Listing()->GetCount(), 1) << "only \"..\"";
    }
}

// A tar deletion whose new archive does not fit on the volume: the archive and the list stay as they were,
// the failure is reported and nothing of the attempt is left.
TEST_F(ZipEdit, ATarDeletionOnAFullVolumeLeavesTheArchiveAsItWas) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a volume needs root";
    const QString volume = Path(QStringLiteral("vol"));
    ASSERT_TRUE(QDir().mkpath(volume));
    ASSERT_EQ(::mount("kestrowtmp", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=256k"), 0)
        << errno;
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{volume};
    const QString source = MakeSource(QStringLiteral("full-src"), {});
    WriteFile(source + QStringLiteral("/big.bin"), QByteArray(150 * 1024, 'b'));
    const QString archive = volume + QStringLiteral("/full.tar");
    ASSERT_EQ(RunTool(source, QStringLiteral("tar"),
                      {QStringLiteral("-cf"), archive, QStringLiteral("a.txt"), QStringLiteral("big.bin")}),
              0);
    const QByteArray before = ReadFile(archive);
    Open(archive);
    const QString list = MakeList({QStringLiteral("a.txt")});
    main.Clear();
    ASSERT_TRUE(zip.DeleteFile(list));
    ASSERT_TRUE(main.RunUntilFinished(30000));
    const QList<NZIP::Failure> failures = zip.TakeFailures();
    ASSERT_EQ(failures.size(), 1) << Joined(failures).toStdString();
    EXPECT_EQ(failures[0].name, QStringLiteral("full.tar"));
    EXPECT_FALSE(failures[0].message.isEmpty());
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_TRUE(QFileInfo::exists(list)) << "the list stays";
    EXPECT_EQ(QDir(volume).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("full.tar")});
}

// A name that is no UTF-8 (a Latin-1 "é") added to a ZIP goes to zip as its own bytes, as it does to tar: the
// file beside it whose name spells the replacement character in UTF-8 is not what is packed.
TEST_F(ZipEdit, ANameThatIsNoUtf8IsPackedAsItsOwnBytes) {
    const QString source = Path(QStringLiteral("latin1"));
    ASSERT_TRUE(QDir().mkpath(source));
    const QByteArray odd("caf\xe9.txt");
    const QByteArray spelled("caf\xef\xbf\xbd.txt");
    for (const QByteArray& name : {odd, spelled}) {
        const QByteArray path = QFile::encodeName(source) + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, name.constData(), size_t(name.size())), name.size());
        ::close(fd);
    }
    const QString list = Path(QStringLiteral("latin1-list"));
    WriteFile(list, odd + '\n');
    for (const auto& [name, type] : {std::pair{QStringLiteral("latin1.tar"), int(kZipTar)},
                                     std::pair{QStringLiteral("latin1.zip"), int(kZipZip)}}) {
        SCOPED_TRACE(name.toStdString());
        const QString archive = Path(name);
        main.Clear();
        ASSERT_TRUE(zip.Create(list, source, type, archive, {}));
        ASSERT_TRUE(main.RunUntilFinished(30000));
        EXPECT_EQ(Joined(zip.TakeFailures()), QString());
        QProcess listing;
        if (type == kZipZip)
            listing.start(QStringLiteral("zipinfo"), {QStringLiteral("-1"), archive});
        else
            listing.start(QStringLiteral("tar"),
                          {QStringLiteral("--quoting-style=literal"), QStringLiteral("-tf"), archive});
        ASSERT_TRUE(listing.waitForFinished(30000));
        EXPECT_EQ(listing.readAllStandardOutput(), odd + '\n');
    }
}

// One job at a time: a second one asked for while the first has not started its tool yet is refused, and
// the first ends as it would alone.
TEST_F(ZipEdit, ASecondJobIsRefusedWhileTheFirstRuns) {
    const QString archive =
        MakeZip(QStringLiteral("busy.zip"), {{QStringLiteral("a.txt"), "a"}, {QStringLiteral("b.txt"), "b"}});
    Open(archive);
    const QString out = Path(QStringLiteral("busy-out"));
    ASSERT_TRUE(QDir().mkpath(out));
    main.Clear();
    ASSERT_TRUE(zip.UnpackFile(MakeList({QStringLiteral("a.txt"), QStringLiteral("b.txt")}), out,
                               kZipUnpackToFolder));
    EXPECT_FALSE(zip.DeleteFile(MakeList({QStringLiteral("a.txt")})));
    ASSERT_TRUE(main.RunUntilFinished(30000));
    main.ProcessPending();
    EXPECT_EQ(ReadFile(out + QStringLiteral("/a.txt")), "a");
    EXPECT_EQ(Members(archive), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
}

// A member path longer than a line buffer of the job (deep folders of long names): it is one name. Read in
// pieces, its folder part would take the whole folder and its last part a same-named member at the top.
TEST_F(ZipEdit, ALongMemberPathIsDeletedAsOneName) {
    QStringList parts(4, QString(200, QLatin1Char('d')));
    parts << QString(218, QLatin1Char('e'));
    const QString deep = parts.join(QLatin1Char('/')); // 1022 bytes
    const QString member = deep + QStringLiteral("/important.txt");
    const QString archive =
        MakeZip(QStringLiteral("long.zip"), {{member, "deep"},
                                             {deep + QStringLiteral("/other.txt"), "other"},
                                             {QStringLiteral("important.txt"), "top"}});
    Open(archive);
    main.Clear();
    ASSERT_TRUE(zip.DeleteFile(MakeList({member})));
    ASSERT_TRUE(main.RunUntilFinished(30000));
    EXPECT_EQ(Members(archive).join(QLatin1Char('\n')).toStdString(),
              (deep + QStringLiteral("/other.txt\nimportant.txt")).toStdString());
}

// A new archive of which one name could not be packed does not take the place of an older archive of its
// name, for a ZIP as for a tar: the failure is reported and the older one stays as it was.
TEST_F(ZipEdit, ANewArchiveWithAFailedNameLeavesTheOlderOneOfItsName) {
    const QString source = MakeSource(QStringLiteral("part-src"), {});
    for (const auto& [name, type] : {std::pair{QStringLiteral("part.tar"), int(kZipTar)},
                                     std::pair{QStringLiteral("part.zip"), int(kZipZip)}}) {
        SCOPED_TRACE(name.toStdString());
        const QString archive = Path(name);
        WriteFile(archive, "an older file of that name");
        main.Clear();
        ASSERT_TRUE(zip.Create(MakeList({QStringLiteral("a.txt"), QStringLiteral("gone.txt")}), source, type,
                               archive, {}));
        ASSERT_TRUE(main.RunUntilFinished(30000));
        const QList<NZIP::Failure> failures = zip.TakeFailures();
        EXPECT_EQ(failures.size(), 1) << Joined(failures).toStdString();
        EXPECT_EQ(ReadFile(archive), "an older file of that name");
    }
}

// Links inside what is packed are packed as links, for a ZIP as for a tar: a link to the folder above would
// otherwise be followed without end, a link to a folder outside would pack that folder's files.
TEST_F(ZipEdit, LinksArePackedAsLinksNeverFollowed) {
    const QString source = MakeSource(QStringLiteral("links-src"), {});
    WriteFile(source + QStringLiteral("/docs/a.txt"), "a");
    WriteFile(Path(QStringLiteral("elsewhere/secret.txt")), "secret");
    ASSERT_TRUE(QFile::link(QStringLiteral(".."), source + QStringLiteral("/docs/up")));
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("elsewhere")), source + QStringLiteral("/docs/away")));
    for (const auto& [name, type] : {std::pair{QStringLiteral("links.tar"), int(kZipTar)},
                                     std::pair{QStringLiteral("links.zip"), int(kZipZip)}}) {
        SCOPED_TRACE(name.toStdString());
        const QString archive = Path(name);
        main.Clear();
        ASSERT_TRUE(zip.Create(MakeList({QStringLiteral("docs")}), source, type, archive, {}));
        const bool ended = main.RunUntilFinished(20000);
        if (!ended) {
            zip.Cancel();
            ASSERT_TRUE(main.RunUntilFinished(30000));
        }
        EXPECT_TRUE(ended) << "the job did not end";
        EXPECT_EQ(Joined(zip.TakeFailures()), QString());
        EXPECT_EQ(Members(archive).join(QLatin1Char(' ')).toStdString(),
                  "docs/ docs/a.txt docs/away docs/up");
    }
}

} // namespace
