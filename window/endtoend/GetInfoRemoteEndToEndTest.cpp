// Get Info on the rows of a pane on a real pure-ftpd, opened from the menu bar of the real window: the sizes
// a panel shows at once and those it has the server count, stopping a count, permission and owner changes
// the server makes or refuses, and a panel whose pane leaves the server.
#include "foundation/sheets/NQuestion.h"
#include "platform/text/TextEncodings.h"
#include "window/NBrowser.h"
#include "window/NGetInfo.h"
#include "window/NPermService.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

QString InfoText(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

QString InfoSize(UInt64 size) {
    return QStringLiteral("%1 (%2)").arg(NGetInfo::ConvertSize(size), NBrowser::ConvertSize(size));
}

QString InfoCounts(int files, int folders) {
    return QStringLiteral("%1 %2 %3 %4 %5.")
        .arg(files)
        .arg(InfoText(files == 1 ? "File" : "FileMany"), InfoText("AndStr"))
        .arg(folders)
        .arg(InfoText(folders == 1 ? "Folder" : "FoldMany"));
}

class GetInfoRemoteEndToEnd : public PaneWindowTest {
protected:
    void TearDown() override {
        for (NGetInfo* panel : std::vector<NGetInfo*>(NGetInfo::OpenPanels())) {
            CloseSheets(panel->Window());
            panel->Window()->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CloseSheets(wc->Window());
    }
    // pub: a.txt (5 bytes), b.txt (7), and docs holding x.txt (10) and inner/y.txt (20); more folders when
    // asked, each holding z.txt (4). The pane reads names in the encoding given.
    void StartServer(testenv::PureFtpdServer& ftpd, std::initializer_list<const char*> more = {},
                     UInt32 encoding = kServerEncodingUtf8) {
        ASSERT_TRUE(ftpd.Start()) << ftpd.Error();
        for (const char* folder : {"pub", "pub/docs", "pub/docs/inner"})
            ASSERT_TRUE(ftpd.MakeFolder(folder));
        for (auto [file, bytes] : {std::pair{"pub/a.txt", 5}, std::pair{"pub/b.txt", 7},
                                   std::pair{"pub/docs/x.txt", 10}, std::pair{"pub/docs/inner/y.txt", 20}})
            ASSERT_TRUE(ftpd.PutFile(file, std::string(bytes, 'k')));
        for (const char* folder : more) {
            ASSERT_TRUE(ftpd.MakeFolder(folder));
            ASSERT_TRUE(ftpd.PutFile(std::string(folder) + "/z.txt", std::string(4, 'k')));
        }
        chmod((ftpd.Root() + "/pub/a.txt").c_str(), 0644);
        CServerInfo record;
        RecordForServer(record, ftpd, "/pub");
        record.unicode = encoding;
        ASSERT_NO_FATAL_FAILURE(Connect(Right(), ftpd, record, "docs"));
    }
    // File > Get Info on the rows, chosen in the right pane as the user chooses them.
    NGetInfo* OpenInfo(const QStringList& names) {
        wc->Window()->activateWindow();
        QApplication::setActiveWindow(wc->Window());
        QTest::mouseClick(Right()->Browser()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          PointOf(Right(), names.front()));
        Select(Right(), names);
        const size_t before = NGetInfo::OpenPanels().size();
        ChooseMenuBarItem("GetInfo:", 0);
        if (!testenv::WaitUntil([&] { return NGetInfo::OpenPanels().size() > before; }, 3s))
            return nullptr;
        return NGetInfo::OpenPanels().back();
    }
    bool Counted(NGetInfo* panel) {
        return testenv::WaitUntil(
            [&] { return !panel->iRemoteCalculating && Idle(Right()) && !panel->iRSize2->text().isEmpty(); },
            20s);
    }
    testenv::PureFtpdServer server;
};

TEST_F(GetInfoRemoteEndToEnd, FilesShowTheirListedSizesAndFoldersAreCountedOnTheServer) {
    ASSERT_NO_FATAL_FAILURE(StartServer(server));

    // A plain file: its listed size, nothing to count.
    NGetInfo* file = OpenInfo({"a.txt"});
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->iName->text(), "a.txt");
    EXPECT_EQ(file->iRKind->text(), InfoText("File"));
    EXPECT_EQ(file->iRSize1->text(), InfoSize(5));
    EXPECT_EQ(file->iRPath->text(), "/pub/a.txt");
    EXPECT_TRUE(file->iCalcBtn->isHidden());
    EXPECT_FALSE(file->iOwnerR->isReadOnly());
    EXPECT_EQ(file->iCHMOD->text(), "644");

    // A folder: counted when asked, its files and folders below it.
    NGetInfo* folder = OpenInfo({"docs"});
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->iRKind->text(), InfoText("Folder"));
    EXPECT_TRUE(folder->iRSize1->text().isEmpty());
    ASSERT_FALSE(folder->iCalcBtn->isHidden());
    QTest::mouseClick(folder->iCalcBtn, Qt::LeftButton);
    EXPECT_EQ(folder->iCalcBtn->text(), InfoText("BtnStop"));
    EXPECT_EQ(folder->iRSize1->text(), InfoText("StatSIZE"));
    ASSERT_TRUE(Counted(folder));
    EXPECT_EQ(folder->iRSize1->text(), InfoSize(30));
    EXPECT_EQ(folder->iRSize2->text(), InfoCounts(2, 1));
    EXPECT_EQ(folder->iCalcBtn->text(), InfoText("BtnCalcSize"));
    EXPECT_TRUE(folder->iCalcProg->isHidden());

    // Plain files together: their sum at once, nothing to count.
    NGetInfo* files = OpenInfo({"a.txt", "b.txt"});
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->iMSize1->text(), InfoSize(12));
    EXPECT_EQ(files->iMSize2->text(), QStringLiteral("2 %1").arg(InfoText("FileMany")));
    EXPECT_TRUE(files->iMCalcBtn->isHidden());

    // A file and a folder: the folder's count adds to the file the selection holds itself.
    NGetInfo* mixed = OpenInfo({"a.txt", "docs"});
    ASSERT_NE(mixed, nullptr);
    ASSERT_FALSE(mixed->iMCalcBtn->isHidden());
    QTest::mouseClick(mixed->iMCalcBtn, Qt::LeftButton);
    ASSERT_TRUE(Counted(mixed));
    EXPECT_EQ(mixed->iMSize1->text(), InfoSize(35));
    EXPECT_EQ(mixed->iMSize2->text(), InfoCounts(3, 2));
}

// Several folders are counted by their names on the server, also in an encoding other than UTF-8.
TEST_F(GetInfoRemoteEndToEnd, SeveralFoldersAreCountedByTheirNamesInTheServersEncoding) {
    ASSERT_NO_FATAL_FAILURE(StartServer(server, {"pub/caf\xe9"}, kTextEncodingISOLatin1));
    NGetInfo* panel = OpenInfo({"docs", QStringLiteral(u"caf\u00e9")});
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel->iMCalcBtn, Qt::LeftButton);
    ASSERT_TRUE(Counted(panel)) << server.Log();
    EXPECT_EQ(panel->iMSize1->text(), InfoSize(34));
    EXPECT_EQ(panel->iMSize2->text(), InfoCounts(3, 3));
}

// A folder the server cannot count is an error on the panel, not left out of a total that looks complete.
TEST_F(GetInfoRemoteEndToEnd, AFolderTheServerCannotCountShowsTheError) {
    ASSERT_NO_FATAL_FAILURE(StartServer(server, {"pub/gone"}));
    NGetInfo* one = OpenInfo({"gone"});
    ASSERT_NE(one, nullptr);
    NGetInfo* several = OpenInfo({"docs", "gone"});
    ASSERT_NE(several, nullptr);
    // Taken away on the server after the pane listed it.
    ASSERT_TRUE(QDir(QString::fromStdString(server.Root() + "/pub/gone")).removeRecursively());
    for (auto [panel, button] : {std::pair{one, one->iCalcBtn}, std::pair{several, several->iMCalcBtn}}) {
        SCOPED_TRACE(panel == one ? "one row" : "several rows");
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(panel->iRemoteCalculating);
        ASSERT_TRUE(testenv::WaitUntil([&] { return !panel->iRemoteCalculating && Idle(Right()); }, 20s))
            << server.Log();
        EXPECT_EQ(panel->iRSize1->text(), InfoText("CalcErr"));
        EXPECT_EQ(button->text(), InfoText("BtnCalcSize"));
        EXPECT_TRUE(button->isEnabled());
    }
}

// A panel of several rows stays open while its pane goes into a folder holding the same names: a permission
// change and a count still reach the rows the panel shows, not the items of the folder the pane shows now.
TEST_F(GetInfoRemoteEndToEnd, SeveralRowsAreChangedAndCountedWhereTheyAreAfterThePaneMoves) {
    ASSERT_NO_FATAL_FAILURE(StartServer(server, {"pub/docs/docs"}));
    for (const char* file : {"pub/docs/a.txt", "pub/docs/b.txt"}) {
        ASSERT_TRUE(server.PutFile(file, "moved"));
        chmod((server.Root() + "/" + file).c_str(), 0644);
    }
    chmod((server.Root() + "/pub/b.txt").c_str(), 0644);
    NGetInfo* files = OpenInfo({"a.txt", "b.txt"});
    ASSERT_NE(files, nullptr);
    NGetInfo* mixed = OpenInfo({"a.txt", "docs"});
    ASSERT_NE(mixed, nullptr);
    const XString into("/pub/docs");
    ASSERT_TRUE(document.BeginAsyncCommand(kCmdChangeDir, &into, Right()));
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Idle(Right()) && Right()->iRemotePath == "/pub/docs"; }, 15s));

    files->tact(NGetInfo::kTabPermissions);
    files->iCHMOD->setText("600");
    files->iPerm->controlTextDidChange();
    QTest::mouseClick(files->iAttrBtn, Qt::LeftButton);
    ASSERT_TRUE(files->iAttrSetting);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !files->iAttrSetting && Idle(Right()); }, 20s))
        << server.Log();
    const auto mode = [&](const char* file) {
        struct stat st {};
        stat((server.Root() + "/" + file).c_str(), &st);
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode("pub/a.txt"), 0600u);
    EXPECT_EQ(mode("pub/b.txt"), 0600u);
    EXPECT_EQ(mode("pub/docs/a.txt"), 0644u);
    EXPECT_EQ(mode("pub/docs/b.txt"), 0644u);

    // a.txt as listed and /pub/docs counted, not /pub/docs/docs.
    QTest::mouseClick(mixed->iMCalcBtn, Qt::LeftButton);
    ASSERT_TRUE(Counted(mixed)) << server.Log();
    EXPECT_EQ(mixed->iMSize1->text(), InfoSize(5 + 10 + 20 + 5 + 5 + 4));
    EXPECT_EQ(mixed->iMSize2->text(), InfoCounts(6, 3));
    EXPECT_EQ(Right()->iRemotePath, "/pub/docs");
}

TEST_F(GetInfoRemoteEndToEnd, CalculatePressedAgainStopsThePanesCount) {
    ASSERT_NO_FATAL_FAILURE(StartServer(server));
    NGetInfo* folder = OpenInfo({"docs"});
    ASSERT_NE(folder, nullptr);
    QTest::mouseClick(folder->iCalcBtn, Qt::LeftButton);
    ASSERT_EQ(Right()->iAsyncCommand, kCmdFolderSize);
    QTest::mouseClick(folder->iCalcBtn, Qt::LeftButton);
    EXPECT_FALSE(folder->iRemoteCalculating);
    EXPECT_EQ(folder->iCalcBtn->text(), InfoText("BtnCalcSize"));
    EXPECT_TRUE(folder->iCalcProg->isHidden());
    EXPECT_TRUE(folder->iRSize1->text().isEmpty());
    EXPECT_TRUE(Right()->iTrace->Lines().join("\n").contains(InfoText("UserStop")));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Right()); }, 20s));
    EXPECT_EQ(Right()->Type(), kPaneRemote);
    // The pane takes the next count.
    QTest::mouseClick(folder->iCalcBtn, Qt::LeftButton);
    ASSERT_TRUE(Counted(folder));
    EXPECT_EQ(folder->iRSize2->text(), InfoCounts(2, 1));
}

TEST_F(GetInfoRemoteEndToEnd, APermissionChangeIsAppliedOrRefusedWithTheServersReply) {
    struct Case {
        bool chmodAllowed;
        mode_t after;
    };
    for (const Case& c : {Case{true, 0600}, Case{false, 0644}}) {
        SCOPED_TRACE(c.chmodAllowed);
        testenv::PureFtpdServer ftpd;
        ftpd.SetNoChmod(!c.chmodAllowed);
        ASSERT_NO_FATAL_FAILURE(StartServer(ftpd));
        NGetInfo* panel = OpenInfo({"a.txt"});
        ASSERT_NE(panel, nullptr);
        panel->tact(NGetInfo::kTabPermissions);
        panel->iCHMOD->setText("600");
        panel->iPerm->controlTextDidChange();
        QTest::mouseClick(panel->iAttrBtn, Qt::LeftButton);
        EXPECT_EQ(panel->iAttrBtn->text(), InfoText("BtnStop"));
        EXPECT_FALSE(panel->iSetBtn1->isEnabled());
        if (c.chmodAllowed) {
            ASSERT_TRUE(testenv::WaitUntil([&] { return panel->iSetOk->text() == InfoText("SetOk"); }, 20s));
        } else {
            ASSERT_TRUE(testenv::WaitUntil(
                [&] { return NSApplication::attachedSheet(panel->Window()) != nullptr; }, 20s));
            // The server's reply, which names the file, in the sheet; the boxes and the octal text as they
            // were at opening.
            const QString sheet = SheetText(panel->Window());
            EXPECT_TRUE(sheet.startsWith(InfoText("PermErr").section(QStringLiteral("%@"), 0, 0)))
                << sheet.toStdString();
            EXPECT_TRUE(sheet.contains("a.txt")) << sheet.toStdString();
            EXPECT_EQ(panel->iCHMOD->text(), "644");
            // Told once, in the panel: a sheet over the main window would raise it over the panel's.
            EXPECT_EQ(NSApplication::attachedSheet(wc->Window()), nullptr);
        }
        struct stat st {};
        stat((ftpd.Root() + "/pub/a.txt").c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, c.after);
        EXPECT_EQ(panel->iAttrBtn->text(), InfoText("BtnAttrSet"));
        EXPECT_TRUE(panel->iSetBtn1->isEnabled());
        TearDown();
        document.Stop(true, Right(), true);
    }
}

TEST_F(GetInfoRemoteEndToEnd, SeveralRowsTakeTheClickedBoxAndKeepTheirOwnBitsOfTheMixedOnes) {
    ASSERT_NO_FATAL_FAILURE(StartServer(server));
    const auto mode = [&](const char* name) {
        struct stat st {};
        stat((server.Root() + "/pub/" + name).c_str(), &st);
        return st.st_mode & 0777;
    };
    ASSERT_EQ(mode("a.txt"), 0644u);
    ASSERT_EQ(mode("docs"), 0755u);
    NGetInfo* panel = OpenInfo({"a.txt", "docs"});
    ASSERT_NE(panel, nullptr);
    panel->tact(NGetInfo::kTabPermissions);
    // The execute boxes are mixed. The owner's is clicked on; the group's and the others' write boxes stay
    // off.
    const PermCells& boxes = panel->iMatrix->iMatrix;
    ASSERT_EQ(boxes[2]->checkState(), Qt::PartiallyChecked);
    QTest::mouseClick(boxes[2], Qt::LeftButton);
    ASSERT_EQ(boxes[2]->checkState(), Qt::Checked);
    QTest::mouseClick(panel->iAttrBtn, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil([&] { return panel->iSetOk->text() == InfoText("SetOk"); }, 20s))
        << SheetText(panel->Window()).toStdString();
    EXPECT_EQ(mode("a.txt"), 0744u);
    EXPECT_EQ(mode("docs"), 0755u);
}

TEST_F(GetInfoRemoteEndToEnd, AFailedOwnerChangeShowsTheSheetAndTheNamesAsListed) {
    ASSERT_NO_FATAL_FAILURE(StartServer(server));
    NGetInfo* panel = OpenInfo({"a.txt"});
    ASSERT_NE(panel, nullptr);
    const QString owner = panel->iOwnerR->text();
    const QString group = panel->iGroupR->text();
    panel->tact(NGetInfo::kTabOwnership);
    panel->iOwnerR->setText("root");
    panel->iGroupR->setText("wheel");
    QTest::mouseClick(panel->iSetBtn1, Qt::LeftButton);
    EXPECT_EQ(panel->iSetBtn1->text(), InfoText("BtnStop"));
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return NSApplication::attachedSheet(panel->Window()) != nullptr; }, 20s));
    EXPECT_TRUE(SheetText(panel->Window()).contains(InfoText("OGErr")));
    EXPECT_EQ(NSApplication::attachedSheet(wc->Window()), nullptr);
    EXPECT_EQ(panel->iOwnerR->text(), owner);
    EXPECT_EQ(panel->iGroupR->text(), group);
    EXPECT_EQ(panel->iSetBtn1->text(), InfoText("BtnAttrSet"));
}

TEST_F(GetInfoRemoteEndToEnd, APanelWhosePaneLeavesTheServerStaysAsAReadOnlyView) {
    ASSERT_NO_FATAL_FAILURE(StartServer(server));
    NGetInfo* panel = OpenInfo({"docs"});
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->iCalcBtn->isEnabled());
    ASSERT_TRUE(document.Stop(true, Right(), true));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Right()->Type() != kPaneRemote; }, 10s));
    ASSERT_EQ(NGetInfo::OpenPanels().back(), panel);
    EXPECT_TRUE(panel->Window()->isVisible());
    EXPECT_EQ(panel->iRPath->text(), "/pub/docs");
    for (QPushButton* button : {panel->iCalcBtn, panel->iAttrBtn, panel->iSetBtn1})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    EXPECT_TRUE(panel->iOwnerR->isReadOnly());
    // Nothing reaches the pane any more.
    QTest::mouseClick(panel->iCalcBtn, Qt::LeftButton);
    EXPECT_FALSE(panel->iRemoteCalculating);
}

} // namespace
