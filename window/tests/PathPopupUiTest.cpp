// The path controls of a pane in both forms: a lone pop-up (the folder shown first) and a path bar with the
// pop-up it keeps in step (the topmost folder first): remote paths split by their style, local folders with
// their parents, archive entries, and what the document reads back from them.
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/ITPathbar.h"
#include "window/WndController.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

namespace {

QStringList Titles(const QComboBox& combo) {
    QStringList titles;
    for (int i = 0; i < combo.count(); ++i)
        titles << combo.itemText(i);
    return titles;
}

QStringList Folders(const QComboBox& combo) {
    QStringList folders;
    for (int i = 0; i < combo.count(); ++i)
        folders << WndController::ComboItemFolder(&combo, i);
    return folders;
}

QStringList CellTitles(const ITPathbar& bar) {
    QStringList titles;
    for (const auto& cell : bar.pathComponentCells())
        titles << cell->title();
    return titles;
}

QStringList Reversed(QStringList list) {
    std::reverse(list.begin(), list.end());
    return list;
}

// Both forms side by side: a lone pop-up, and a bar with its own pop-up.
struct Controls {
    Controls() {
        bar.setPCombo(&mirror);
        bar.resize(600, 22);
        bar.show();
    }
    QComboBox popup;
    QComboBox mirror;
    ITPathbar bar;
    WndController wc;
};

TEST(PathPopup, RemotePathsAreSplitByTheirServersPathStyle) {
    const struct {
        const char* path;
        int serverType;
        QStringList titles, folders; // from the folder shown outwards
    } cases[] = {
        {"/usr/local", 1, {"local", "usr", "/"}, {"/usr/local", "/usr", "/"}},
        {"C:\\a\\b", 2, {"b", "a", "C:\\"}, {"C:\\a\\b", "C:\\a", "C:\\"}},
        {"\\a\\b", 2, {"b", "a", "/"}, {"\\a\\b", "\\a", "/"}},
        {"DISK:[a.b]", 3, {"b", "a"}, {"DISK:[a.b]", "DISK:[a]"}},
        {"/home/x", 3, {"x", "home", "/"}, {"/home/x", "/home", "/"}}, // a VMS server showing a UNIX path
        {"DISK:FILE", 3, {}, {}},
        {"a\\b", 0, {"b", "a"}, {"a\\b", "a"}},
        {"/srv/www/", 0, {"www", "srv", "/"}, {"/srv/www", "/srv", "/"}},
        {"home", 0, {"home"}, {"home"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Controls k;
        k.wc.SetRemoteComboPath(&k.popup, c.path, c.serverType);
        k.wc.SetRemoteComboPath(&k.bar, c.path, c.serverType);
        EXPECT_EQ(Titles(k.popup), c.titles);
        EXPECT_EQ(Folders(k.popup), c.folders);
        EXPECT_EQ(k.popup.currentIndex(), c.titles.isEmpty() ? -1 : 0);
        EXPECT_EQ(CellTitles(k.bar), Reversed(c.titles));
        EXPECT_EQ(Titles(k.mirror), c.titles);
        EXPECT_EQ(Folders(k.mirror), c.folders);
    }
}

TEST(PathPopup, UpAndChosenFoldersAndRemovalsReadBothForms) {
    Controls k;
    for (QWidget* control : {static_cast<QWidget*>(&k.popup), static_cast<QWidget*>(&k.bar)})
        k.wc.SetRemoteComboPath(control, "/usr/local", 1);
    for (QWidget* control : {static_cast<QWidget*>(&k.popup), static_cast<QWidget*>(&k.bar)}) {
        QString title;
        EXPECT_EQ(k.wc.GetUpFolderFromCombo(control, &title), "/usr");
        EXPECT_EQ(title, "local");
        int idx = -1;
        EXPECT_EQ(k.wc.GetSelectedFolderFromCombo(control, &title, &idx), "/usr/local");
        EXPECT_EQ(idx, 0);
        EXPECT_TRUE(title.isNull());
    }
    // The pop-up's choice: its index, and the title of the folder towards the one shown.
    k.popup.setCurrentIndex(2);
    QString title;
    int idx = -1;
    EXPECT_EQ(k.wc.GetSelectedFolderFromCombo(&k.popup, &title, &idx), "/");
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(title, "usr");
    // The bar's clicked segment, once; then the one chosen in its pop-up.
    const auto& cells = k.bar.pathComponentCells();
    int x = 0;
    while (k.bar.CellAt(QPoint(x, 10)) != 1)
        ++x;
    QTest::mouseClick(&k.bar, Qt::LeftButton, Qt::NoModifier, QPoint(x + 3, 10));
    EXPECT_EQ(k.wc.GetSelectedFolderFromCombo(&k.mirror, &title, &idx), "/usr");
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(title, cells[1]->title());
    k.mirror.setCurrentIndex(2);
    EXPECT_EQ(k.wc.GetSelectedFolderFromCombo(&k.bar, &title, &idx), "/");
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(title, "usr");

    // Removing more folders than the bar holds changes nothing; removing fewer keeps the pop-up in step.
    k.wc.RemoveLastFoldersFromCombo(&k.bar, 4);
    EXPECT_EQ(CellTitles(k.bar), (QStringList{"/", "usr", "local"}));
    k.wc.RemoveLastFoldersFromCombo(&k.mirror, 2);
    EXPECT_EQ(CellTitles(k.bar), QStringList{"/"});
    EXPECT_EQ(Titles(k.mirror), QStringList{"/"});
    EXPECT_TRUE(k.wc.GetUpFolderFromCombo(&k.bar, &title).isNull());
    EXPECT_TRUE(title.isNull());
    k.wc.RemoveLastFolderFromCombo(&k.popup);
    EXPECT_EQ(Titles(k.popup), (QStringList{"usr", "/"}));
    EXPECT_EQ(k.popup.currentIndex(), 0);
    k.wc.RemoveLastFoldersFromCombo(&k.popup, 5);
    EXPECT_EQ(k.popup.count(), 0);
}

TEST(PathPopup, ALocalFolderListsItsParentsUpToTheComputer) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString deep = tmp.filePath("a/b");
    ASSERT_TRUE(QDir().mkpath(deep));
    Controls k;
    k.wc.SetLocalComboSpec(&k.popup, deep);
    k.wc.SetLocalComboSpec(&k.bar, deep);
    const QString disks = LoadLocalized("MsgDisksView");
    for (const QComboBox* combo : {&k.popup, &k.mirror}) {
        const QStringList titles = Titles(*combo);
        ASSERT_GE(titles.size(), 4);
        EXPECT_EQ(titles.mid(0, 2), (QStringList{"b", "a"}));
        EXPECT_EQ(titles.last(), disks);
        EXPECT_EQ(Folders(*combo).mid(0, 3), (QStringList{deep, tmp.filePath("a"), tmp.path()}));
        EXPECT_EQ(Folders(*combo).last(), ""); // the computer
        EXPECT_EQ(combo->currentIndex(), 0);
        EXPECT_FALSE(combo->itemIcon(0).isNull());
    }
    // The computer is the bar's root: only its image in the bar, its name in the pop-up.
    const auto& root = *k.bar.pathComponentCells().front();
    EXPECT_FALSE(root.RootImage().isNull());
    EXPECT_EQ(root.title(), disks);
    EXPECT_EQ(root.title1, disks);
    EXPECT_LT(root.Width(), k.bar.pathComponentCells().back()->Width() + 40);
    EXPECT_EQ(CellTitles(k.bar), Reversed(Titles(k.popup)));

    QString title;
    EXPECT_EQ(k.wc.GetUpFolderFromCombo(&k.bar, &title), tmp.filePath("a"));
    EXPECT_EQ(title, "b");

    k.wc.SetLocalComboSpec(&k.popup, QString());
    EXPECT_EQ(Titles(k.popup), QStringList{disks});
    k.wc.SetLocalComboSpec(&k.bar, tmp.filePath("gone"));
    EXPECT_EQ(CellTitles(k.bar), QStringList{disks});
}

TEST(PathPopup, ArchiveEntriesKeepARepeatedTitleAndGiveTheArchivePath) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("x")));
    const QString zip = tmp.filePath("x/a.zip");
    QFile file(zip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Controls k;
    for (QWidget* control : {static_cast<QWidget*>(&k.popup), static_cast<QWidget*>(&k.bar)}) {
        SCOPED_TRACE(control == &k.bar ? "bar" : "pop-up");
        k.wc.FillZipFolderInCombo(control, zip, "a/a/", nullptr);
        QComboBox& combo = control == &k.bar ? k.mirror : k.popup;
        EXPECT_EQ(Titles(combo).mid(0, 4), (QStringList{"a", "a", "a.zip", "x"}));
        EXPECT_EQ(Folders(combo)[3], tmp.filePath("x"));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(combo.itemData(i, Qt::ForegroundRole).value<QColor>(), QColor::fromRgbF(0, 0, 1)) << i;
        EXPECT_FALSE(combo.itemData(3, Qt::ForegroundRole).isValid());
        EXPECT_EQ(WndController::GetZipPathFromCombo(control, "a.zip"), tmp.filePath("x") + "/a.zip/a/a/");
        k.wc.RemoveLastFolderFromCombo(control);
        EXPECT_EQ(WndController::GetZipPathFromCombo(control, "a.zip"), tmp.filePath("x") + "/a.zip/a/");
        k.wc.RemoveLastFolderFromCombo(control);
        EXPECT_EQ(WndController::GetZipPathFromCombo(control, "a.zip"), ""); // the archive's root
    }
    // An archive's folder added again under a title the pop-up already lists gets its own item.
    const int before = k.popup.count();
    EXPECT_TRUE(WndController::AddZipFolderToCombo(&k.popup, "a.zip", "a.zip/", nullptr));
    EXPECT_EQ(k.popup.count(), before + 1);
    EXPECT_EQ(Titles(k.popup).mid(0, 2), (QStringList{"a.zip", "a.zip"}));
    EXPECT_EQ(Titles(k.popup).indexOf("_*_::unique&"), -1);
}

} // namespace
