// The archive tool runner against the real tools: starts that fail, the password asked for and typed at the
// tool's prompt, the overwrite questions before an extraction and what the extraction leaves in place, and
// cancelling. Questions are answered through the archive's channel as the document answers them.

#include "window/tests/ZipRunnerFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

using namespace zip_test;

// ---- Starting ----

TEST_F(ZipRunner, ArgumentArraysOutsideTwoToEightStartNothing) {
    const QStringList nine = {QStringLiteral("zip"), "1", "2", "3", "4", "5", "6", "7", "8"};
    for (const QStringList& args : {QStringList{QStringLiteral("zip")}, nine}) {
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        EXPECT_FALSE(zip.StartZipProcess(args, nullptr, nullptr, err)) << args.size();
        EXPECT_FALSE(zip.IsRunning());
        ::close(err[0]);
        ::close(err[1]);
    }
    EXPECT_TRUE(Children().empty());
}

TEST_F(ZipRunner, AToolThatCannotStartEndsTheJobWithOneMessage4AndNoChildLeft) {
    const QString archive = MakeZip(QStringLiteral("a.zip"), {{QStringLiteral("a.txt"), "a"}});
    WriteFile(Path(QStringLiteral("a.tar")), QByteArray(10240, '\0'));
    qputenv("PATH", Path(QStringLiteral("empty")).toUtf8()); // neither unzip nor tar is found
    for (const QString& path : {archive, Path(QStringLiteral("a.tar"))}) {
        for (const QString& list : {QString(), MakeList({QStringLiteral("a.txt")})}) {
            main.Clear();
            Open(path);
            ASSERT_TRUE(zip.UnpackFile(list, Path(QStringLiteral("out")), kZipUnpackToFolder));
            ASSERT_TRUE(main.RunUntilFinished());
            main.RunUntil([] { return false; }, 100); // a second message 4 would come now
            EXPECT_EQ(main.CountOf(kMsgFinished), 1) << path.toStdString() << " list " << !list.isEmpty();
            EXPECT_TRUE(Children().empty());
        }
    }
}

TEST_F(ZipRunner, AToolGetsOnlyTheStandardStreams) {
    const QString archive = MakeZip(QStringLiteral("a.zip"), {{QStringLiteral("a.txt"), "a"}});
    // A descriptor of the program's that is not closed on exec, as sockets and store files may be.
    const int open = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open, 0);
    ASSERT_EQ(::dup2(open, 47), 47);
    PutToolFirst(QStringLiteral("unzip"),
                 "#!/bin/sh\nls /proc/$$/fd | tr '\\n' ' ' >\"$0.log\"\nexec /usr/bin/unzip \"$@\"\n");
    Open(archive);
    ASSERT_TRUE(
        zip.UnpackFile(MakeList({QStringLiteral("a.txt")}), Path(QStringLiteral("out")), kZipUnpackToFolder));
    ASSERT_TRUE(main.RunUntilFinished());
    ::close(47);
    ::close(open);
    // The shell itself holds its script open above the three.
    const QStringList fds = QString::fromLatin1(ReadFile(Path(QStringLiteral("bin/unzip.log"))))
                                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const char* standard : {"0", "1", "2"})
        EXPECT_TRUE(fds.contains(QLatin1String(standard))) << standard;
    EXPECT_FALSE(fds.contains(QStringLiteral("47"))) << fds.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out/a.txt"))), "a");
}

TEST_F(ZipRunner, TheArchiveSizeComesFromZipinfosSizeLine) {
    const QString archive =
        MakeZip(QStringLiteral("sized.zip"), {{QStringLiteral("a.txt"), QByteArray(5000, 'a')}});
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_TRUE(zip.StartZipProcess({QStringLiteral("zipinfo"), QStringLiteral("-h"), archive}, out, nullptr,
                                    nullptr));
    zip.CollectErrors(out[0], true);
    ::close(out[0]);
    EXPECT_EQ(zip.ReapChild(), 0);
    EXPECT_EQ(zip.GetArchiveSize(archive), static_cast<uint64_t>(QFileInfo(archive).size()))
        << zip.iBuffer.get();
    std::strcpy(zip.iBuffer.get(), "Archive:  sized.zip\n");
    EXPECT_EQ(zip.GetArchiveSize(archive), 0u);
}

// ---- The password ----

TEST_F(ZipRunner, APasswordIsAskedOnceAndTypedAtTheToolsPromptNeverOnItsCommandLine) {
    const QString archive =
        MakeZip(QStringLiteral("locked.zip"), {{QStringLiteral("d/a.txt"), "secret text"}},
                {QStringLiteral("-P"), QStringLiteral("pw-4711")});
    // Every start of unzip leaves its command line behind.
    PutToolFirst(QStringLiteral("unzip"), "#!/bin/sh\ncat /proc/$$/cmdline | tr '\\0' ' ' >>\"$0.log\"; echo "
                                          ">>\"$0.log\"\nexec /usr/bin/unzip \"$@\"\n");
    struct Case {
        const char* name;
        bool whole;
    };
    for (const Case& c : {Case{"members", false}, Case{"whole archive", true}}) {
        SCOPED_TRACE(c.name);
        main.Clear();
        said.clear();
        main.Script(kZipQuestionPassword, kAnswerGoOn, std::string("pw-4711", 8));
        Open(archive);
        const QString out = Path(QStringLiteral("out-") + QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(out));
        ASSERT_TRUE(zip.UnpackFile(c.whole ? QString() : MakeList({QStringLiteral("d/a.txt")}), out,
                                   kZipUnpackToFolder));
        ASSERT_TRUE(main.RunUntilFinished());
        ASSERT_EQ(main.CountOf(kMsgQuestion), 1);
        EXPECT_NE(said[0].find("unable to get password"), std::string::npos) << said[0];
        const QString extracted =
            c.whole ? zip.iTmpDest + QStringLiteral("/d/a.txt") : out + QStringLiteral("/a.txt");
        EXPECT_EQ(ReadFile(extracted), "secret text");
        EXPECT_TRUE(zip.iPassword.empty());
    }
    const QByteArray log = ReadFile(Path(QStringLiteral("bin/unzip.log")));
    EXPECT_EQ(log.count('\n'), 4) << log.constData(); // each way: the run that failed and the one that worked
    EXPECT_FALSE(log.contains("pw-4711")) << log.constData();
    // As an argument of its own: a random folder name of the test may hold "-P".
    EXPECT_FALSE(log.contains(" -P")) << log.constData();
}

TEST_F(ZipRunner, AWrongPasswordAsksAgainAndCancellingEndsTheLoop) {
    // The archive's one-byte password check lets about one wrong password in 256 through (to a bad CRC):
    // made again until the wrong one is refused as such.
    QString archive;
    for (int tries = 0; tries < 8; ++tries) {
        QFile::remove(Path(QStringLiteral("locked.zip")));
        archive = MakeZip(QStringLiteral("locked.zip"), {{QStringLiteral("a.txt"), "secret text"}},
                          {QStringLiteral("-P"), QStringLiteral("right")});
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(QStringLiteral("unzip"),
                    {QStringLiteral("-t"), QStringLiteral("-P"), QStringLiteral("wrong"), archive});
        ASSERT_TRUE(check.waitForFinished(10000));
        if (check.readAll().contains("incorrect password"))
            break;
    }
    main.Script(kZipQuestionPassword, {{kAnswerGoOn, std::string("wrong", 6)}, {kAnswerStop, {}}});
    Open(archive);
    const QString out = Path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(zip.UnpackFile(MakeList({QStringLiteral("a.txt")}), out, kZipUnpackToFolder));
    ASSERT_TRUE(main.RunUntilFinished());
    main.RunUntil([] { return false; }, 100);
    EXPECT_EQ(main.CountOf(kMsgQuestion), 2);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1].find("incorrect password"), std::string::npos) << said[1];
    EXPECT_EQ(main.CountOf(kMsgFinished), 1);
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/a.txt")));
    EXPECT_TRUE(Children().empty());
}

// ---- Existing targets ----

TEST_F(ZipRunner,
       ExistingTargetsAnswered1_8_1KeepTheSkippedOneAndReplaceTheOthersOnlyWhenTheirMemberArrived) {
    UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
    const QString archive =
        MakeZip(QStringLiteral("three.zip"), {{QStringLiteral("x/one.txt"), "new one"},
                                              {QStringLiteral("y/two.txt"), "new two"},
                                              {QStringLiteral("three.txt"), "new three"}});
    const QString out = Path(QStringLiteral("out"));
    for (const char* name : {"one.txt", "two.txt", "three.txt", "gone.txt"})
        WriteFile(out + QLatin1Char('/') + QLatin1String(name), QByteArray("old ") + name);
    Open(archive);
    main.Script(kZipQuestionFileExists,
                {{kAnswerGoOn, {}}, {kAnswerSkip, {}}, {kAnswerGoOn, {}}, {kAnswerGoOn, {}}});
    // "z/gone.txt" is not in the archive: its target is accepted but nothing arrives for it.
    const QString list = MakeList({QStringLiteral("x/one.txt"), QStringLiteral("y/two.txt"),
                                   QStringLiteral("three.txt"), QStringLiteral("z/gone.txt")});
    ASSERT_TRUE(zip.UnpackFile(list, out, kZipUnpackToFolder));
    ASSERT_TRUE(main.RunUntilFinished());
    EXPECT_EQ(main.CountOf(kMsgQuestion), 4);
    EXPECT_EQ(ReadFile(out + QStringLiteral("/one.txt")), "new one");
    EXPECT_EQ(ReadFile(out + QStringLiteral("/two.txt")), "old two.txt");
    EXPECT_EQ(ReadFile(out + QStringLiteral("/three.txt")), "new three");
    EXPECT_EQ(ReadFile(out + QStringLiteral("/gone.txt")), "old gone.txt");
    EXPECT_FALSE(QFileInfo::exists(zip.iTmpDest)) << "the work folder goes";
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 4);
}

TEST_F(ZipRunner, StoppingAtTheQuestionLeavesTheDestinationAsItWas) {
    UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
    const QString archive = MakeZip(QStringLiteral("two.zip"),
                                    {{QStringLiteral("a.txt"), "new a"}, {QStringLiteral("b.txt"), "new b"}});
    const QString out = Path(QStringLiteral("out"));
    WriteFile(out + QStringLiteral("/b.txt"), "old b");
    Open(archive);
    main.Script(kZipQuestionFileExists, kAnswerStop);
    ASSERT_TRUE(zip.UnpackFile(MakeList({QStringLiteral("a.txt"), QStringLiteral("b.txt")}), out,
                               kZipUnpackToFolder));
    ASSERT_TRUE(main.RunUntilFinished());
    main.RunUntil([] { return false; }, 100);
    EXPECT_EQ(main.CountOf(kMsgFinished), 1);
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("b.txt")});
    EXPECT_EQ(ReadFile(out + QStringLiteral("/b.txt")), "old b");
}

TEST_F(ZipRunner, MembersLandFlatAndASecondOfOneNameStaysInTheKeptWorkFolder) {
    const QString out = Path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const std::vector<std::pair<QString, QByteArray>> files = {{QStringLiteral("a/x.txt"), "x"},
                                                               {QStringLiteral("b/y.txt"), "y"},
                                                               {QStringLiteral("c/x.txt"), "second x"}};
    // ZIP members and a gzip-compressed tar archive fed to tar through its input.
    const QString zipped = MakeZip(QStringLiteral("flat.zip"), files);
    ASSERT_EQ(RunTool(Path(QStringLiteral("src-flat.zip")), QStringLiteral("tar"),
                      {QStringLiteral("-czf"), Path(QStringLiteral("flat.tar.gz")), QStringLiteral("a"),
                       QStringLiteral("b"), QStringLiteral("c")}),
              0);
    for (const QString& archive : {zipped, Path(QStringLiteral("flat.tar.gz"))}) {
        SCOPED_TRACE(archive.toStdString());
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        main.Clear();
        Open(archive);
        ASSERT_TRUE(zip.UnpackFile(
            MakeList({QStringLiteral("a/x.txt"), QStringLiteral("b/y.txt"), QStringLiteral("c/x.txt")}), out,
            kZipUnpackToFolder));
        ASSERT_TRUE(main.RunUntilFinished());
        EXPECT_EQ(ReadFile(out + QStringLiteral("/x.txt")), "x");
        EXPECT_EQ(ReadFile(out + QStringLiteral("/y.txt")), "y");
        EXPECT_EQ(ReadFile(zip.iTmpDest + QStringLiteral("/c/x.txt")), "second x");
        EXPECT_EQ(zip.iLeftInWork, QStringList{QStringLiteral("c/x.txt")});
        bool named = false;
        for (const auto* message : main.MessagesWithId(kMsgStatusText))
            named = named || message->Text().find(zip.iTmpDest.toStdString()) != std::string::npos;
        EXPECT_TRUE(named) << "the status names the kept folder";
    }
}

// ---- Cancelling ----

TEST_F(ZipRunner, CancelKillsTheToolAndReapsIt) {
    const QString archive = MakeZip(QStringLiteral("a.zip"), {{QStringLiteral("a.txt"), "a"}});
    PutToolFirst(QStringLiteral("unzip"), "#!/bin/sh\nexec sleep 60\n");
    Open(archive);
    ASSERT_TRUE(
        zip.UnpackFile(MakeList({QStringLiteral("a.txt")}), Path(QStringLiteral("out")), kZipUnpackToFolder));
    ASSERT_TRUE(main.RunUntil([this] { return zip.IsRunning(); }));
    const pid_t tool = zip.iProces.load();
    zip.Cancel();
    ASSERT_TRUE(main.RunUntilFinished());
    EXPECT_EQ(main.CountOf(kMsgFinished), 1);
    EXPECT_EQ(::kill(tool, 0), -1) << "the tool is gone and reaped";
    EXPECT_TRUE(Children().empty());
}

} // namespace

namespace {

// Members whose names a tool could read as something else: a leading "-" (tar reads the lines of its
// name list as options) and a backslash before digits (zipinfo prints it as it is, not as an escape).
TEST_F(ZipRunner, MembersNamedLikeOptionsOrEscapesAreExtracted) {
    const QString out = Path(QStringLiteral("out"));
    const QString dash = QStringLiteral("-x.txt"), escape = QStringLiteral("oct\\303.txt");
    // zip would read "-x.txt" as an option; it stores "./-x.txt" as "-x.txt".
    const QString zipped =
        MakeZip(QStringLiteral("odd.zip"), {{QStringLiteral("./") + dash, "dash"}, {escape, "escape"}});
    const QString source = Path(QStringLiteral("src-odd.zip"));
    ASSERT_EQ(RunTool(source, QStringLiteral("tar"),
                      {QStringLiteral("-cf"), Path(QStringLiteral("odd.tar")), QStringLiteral("--no-unquote"),
                       QStringLiteral("--"), dash, escape}),
              0);
    // The lines of the extraction list are the names as the pane holds them: as the listing printed them.
    const std::vector<std::pair<QString, QStringList>> runs = {
        {zipped, {dash, escape}},
        {Path(QStringLiteral("odd.tar")), {dash, QStringLiteral("oct\\\\303.txt")}}};
    for (const auto& [archive, lines] : runs) {
        SCOPED_TRACE(archive.toStdString());
        QDir(out).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out));
        main.Clear();
        Open(archive);
        ASSERT_TRUE(zip.UnpackFile(MakeList(lines), out, kZipUnpackToFolder));
        ASSERT_TRUE(main.RunUntilFinished());
        EXPECT_EQ(ReadFile(out + QLatin1Char('/') + dash), "dash");
        EXPECT_EQ(ReadFile(out + QLatin1Char('/') + escape), "escape");
    }
}

// Cancel stops the job, not only the member being taken out: no tool starts after it.
TEST_F(ZipRunner, CancelDuringAnExtractionOfSeveralMembersStartsNoFurtherTool) {
    const QString archive = MakeZip(
        QStringLiteral("three.zip"),
        {{QStringLiteral("a.txt"), "a"}, {QStringLiteral("b.txt"), "b"}, {QStringLiteral("c.txt"), "c"}});
    const QString starts = Path(QStringLiteral("starts"));
    PutToolFirst(QStringLiteral("unzip"), "#!/bin/sh\necho x >> '" + starts.toUtf8() + "'\nexec sleep 3\n");
    Open(archive);
    ASSERT_TRUE(
        zip.UnpackFile(MakeList({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}),
                       Path(QStringLiteral("out")), kZipUnpackToFolder));
    // Cancelled once the first tool has really begun (a kill before its first line would leave no mark).
    ASSERT_TRUE(main.RunUntil([&] { return zip.IsRunning() && QFileInfo::exists(starts); }));
    zip.Cancel();
    EXPECT_TRUE(main.RunUntilFinished(2000)) << "the job ends at once";
    main.RunUntilFinished();
    EXPECT_EQ(ReadFile(starts), "x\n") << "tools started";
    EXPECT_TRUE(Children().empty());
}

// A member whose path climbs out of the work folder names a file of the user's there: nothing outside the
// destination moves, and the member is taken from where the tool put it.
TEST_F(ZipRunner, AMemberClimbingOutOfTheWorkFolderMovesNothingFromOutside) {
    const QString archive =
        MakeZip(QStringLiteral("climb.zip"), {{QStringLiteral("abcdefgh/victim.txt"), "inside"}});
    // The same length as the name zip would not store: the archive's own lines stay valid.
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.count("abcdefgh/"), 2); // the local header and the central directory
    bytes.replace("abcdefgh/", "../../../");
    file.seek(0);
    file.write(bytes);
    file.close();
    WriteFile(Path(QStringLiteral("victim.txt")), "mine");
    const QString out = Path(QStringLiteral("a/out"));
    ASSERT_TRUE(QDir().mkpath(out));
    Open(archive);
    ASSERT_TRUE(zip.UnpackFile(MakeList({QStringLiteral("../../../victim.txt")}), out, kZipUnpackToFolder));
    ASSERT_TRUE(main.RunUntilFinished());
    EXPECT_EQ(ReadFile(Path(QStringLiteral("victim.txt"))), "mine") << "a file outside the destination";
    EXPECT_EQ(ReadFile(out + QStringLiteral("/victim.txt")), "inside");
}

// A member the tool could not take out whole (here its data does not match its checksum, as after a cut or a
// full disk) has not arrived: the file it would replace stays as it was.
TEST_F(ZipRunner, ADamagedMemberDoesNotReplaceItsTarget) {
    const QString archive = MakeZip(QStringLiteral("bad.zip"), {{QStringLiteral("a.txt"), "new content"}},
                                    {QStringLiteral("-0")});
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.count("new content"), 1);
    bytes.replace("new content", "NEW CONTENT");
    file.seek(0);
    file.write(bytes);
    file.close();
    const QString out = Path(QStringLiteral("out"));
    WriteFile(out + QStringLiteral("/a.txt"), "old");
    Open(archive);
    ASSERT_TRUE(zip.UnpackFile(MakeList({QStringLiteral("a.txt")}), out, kZipUnpackToFolder));
    ASSERT_TRUE(main.RunUntilFinished());
    EXPECT_EQ(ReadFile(out + QStringLiteral("/a.txt")), "old");
    EXPECT_EQ(zip.iLeftInWork, QStringList{QStringLiteral("a.txt")}) << "what arrived stays to be looked at";
}

// Adding files whose names start like options: each is added under its name.
TEST_F(ZipRunner, FilesNamedLikeOptionsAreAddedToAnArchive) {
    const QString zipped = MakeZip(QStringLiteral("add.zip"), {{QStringLiteral("a.txt"), "a"}});
    ASSERT_EQ(RunTool(Path(QStringLiteral("src-add.zip")), QStringLiteral("tar"),
                      {QStringLiteral("-cf"), Path(QStringLiteral("add.tar")), QStringLiteral("a.txt")}),
              0);
    for (const QString& archive : {zipped, Path(QStringLiteral("add.tar"))}) {
        SCOPED_TRACE(archive.toStdString());
        // The folder the files are added from goes with the job.
        const QString folder = archive + QStringLiteral("-from");
        WriteFile(folder + QStringLiteral("/-x.txt"), "dash");
        Open(archive);
        main.Clear();
        ASSERT_TRUE(zip.AppendFile(MakeList({QStringLiteral("-x.txt")}), folder));
        ASSERT_TRUE(main.RunUntilFinished());
        ASSERT_NE(zip.Listing(), nullptr);
        CFileInfoList listed(*zip.Listing());
        EXPECT_NE(listed.FindByName("-x.txt"), nullptr);
        EXPECT_NE(listed.FindByName("a.txt"), nullptr);
    }
}

// The pane goes while its archive's tool runs: the object ends at once, and leaves no tool behind.
TEST_F(ZipRunner, AnObjectDestroyedWhileItsToolRunsEndsAtOnceAndLeavesNoChild) {
    const QString archive = MakeZip(QStringLiteral("slow.zip"), {{QStringLiteral("a.txt"), "a"}});
    PutToolFirst(QStringLiteral("zipinfo"), "#!/bin/sh\nexec sleep 30\n");
    auto other = std::make_unique<NZIP>();
    other->SetFile(archive, nullptr);
    other->GetListingForFolder(nullptr, QString());
    ASSERT_TRUE(main.RunUntil([&] { return other->IsRunning(); }));
    const auto start = std::chrono::steady_clock::now();
    other.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(Children().empty());
}

} // namespace
