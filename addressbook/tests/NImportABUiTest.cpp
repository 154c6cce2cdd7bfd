// Importing groups of another store file, built here with the object store, through the import sheet.
#include "addressbook/NImportAB.h"
#include "addressbook/tests/NNewAddrBookTestSupport.h"
#include "platform/appkit/NSApplication.h"
#include "testenv/support/WaitUntil.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QWidget>

#include <sqlite3.h>

namespace {

// Tests the import sheet that copies groups and servers from another store file into the address
// book. SetUp writes a source store through the object store, opens the book and shows its first
// view. Show then puts an NImportAB sheet over that view. Each test chooses rows in the sheet's
// two lists, ends the sheet with one of its return codes, and waits until the QPointer turns null,
// since the sheet removes itself. GroupsNamed reads back what landed in the book's context, and
// Checksum compares file contents before and after to show the chosen file was only read.
QByteArray Checksum(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

class ImportAB : public NNewAddrBookTest {
protected:
    void SetUp() override {
        NNewAddrBookTest::SetUp();
        source = dataHome + "/Other Bookmarks";
        // MakeSource's own ASSERTs return only from MakeSource, so this stops SetUp too when the
        // source could not be made.
        ASSERT_NO_FATAL_FAILURE(MakeSource());
        Open();
        // The view is laid out and shown because the sheet attaches to it, and the tests find the
        // sheet again through attachedSheet on this view.
        book->PrepareLayout();
        book->iView1->resize(700, 400);
        book->iView1->show();
    }
    void TearDown() override {
        // Book or its view may be unset when SetUp stopped early.
        if (book && book->iView1)
            book->iView1->hide();
        NNewAddrBookTest::TearDown();
    }
    // "Team" (a fixed group there) with Alpha, Beta and Gamma, "Lab" with Delta, and the separator row.
    void MakeSource() {
        QString error;
        // Opened with the book's own model, so the source has the same entities the import
        // expects.
        auto store = CDStore::Open(source, NNewAddrBook::ManagedObjectModel(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        // A second context on that file, apart from the book's context, so nothing here touches
        // the book.
        CDContext other(*store);
        // The sort index holds the group's kind: fixed group, user group or separator.
        const auto group = [&](const QString& name, qint64 kind) {
            NGroupNode made = NGroupNode::Insert(&other);
            made.setValue(ab::kKeyName, name);
            made.setValue(ab::kKeySortIndex, kind);
            return made;
        };
        const auto server = [&](const NGroupNode& parent, const QString& name) {
            NServerNode made = NServerNode::Insert(parent);
            made.setValue(ab::kKeyName, name);
            // For example "Alpha" gets the address "alpha.example".
            made.setAddress(name.toLower() + ".example");
            // A fixed old date, so the test can see that copies get a fresh one.
            made.setValue(ab::kKeyDate, QDateTime(QDate(2001, 2, 3), QTime(4, 5), Qt::UTC));
        };
        const NGroupNode team = group("Team", ab::kGroupMyServers);
        for (const char* name : {"Alpha", "Beta", "Gamma"})
            server(team, name);
        server(group("Lab", ab::kGroupUser), "Delta");
        group("-zorv-sep-", ab::kGroupSeparator);
        // Written to disk here, before the tests take their first checksum.
        ASSERT_TRUE(other.save(&error)) << error.toStdString();
    }
    // The sheet on the chosen file; it ends itself once its import is done.
    QPointer<NImportAB> Show(const QString& path) {
        // Parented to the book; the QPointer goes null once the sheet deletes itself.
        QPointer<NImportAB> import = new NImportAB(book.get());
        import->ShowWindow(path, book->iView1);
        return import;
    }
    static QStringList Items(const QListWidget* list) {
        QStringList items;
        for (int row = 0; row < list->count(); ++row)
            items << list->item(row)->text();
        return items;
    }
    // Selects rows whose text is listed and deselects every other row, so a second call replaces
    // the selection.
    static void Choose(QListWidget* list, const QStringList& texts) {
        for (int row = 0; row < list->count(); ++row)
            list->item(row)->setSelected(texts.contains(list->item(row)->text()));
    }
    // The groups of the address book with that name, each with its servers' names.
    std::vector<std::pair<NGroupNode, QStringList>> GroupsNamed(const QString& name) const {
        std::vector<CDObjectID> ids;
        // Every group in the book's context whose name matches, fixed or not.
        context()->fetch(ab::kGroupEntity, {{ab::kKeyName, name}}, &ids);
        std::vector<std::pair<NGroupNode, QStringList>> groups;
        for (const CDObjectID& id : ids) {
            const NGroupNode group(context(), id);
            QStringList servers;
            for (const NTreeChild& child : group.children())
                if (const auto* server = std::get_if<CDObjectID>(&child))
                    servers << NTreeNode(context(), *server).value(ab::kKeyName).toString();
            // Sorted so comparisons do not depend on the order of children; children that are no
            // object IDs are skipped.
            servers.sort();
            groups.emplace_back(group, servers);
        }
        return groups;
    }

    QString source;
};

TEST_F(ImportAB, ChosenGroupsAndServersBecomeNewGroupsOfCopies) {
    // Taken before any sheet has opened the file.
    const QByteArray before = Checksum(source);
    QPointer<NImportAB> import = Show(source);
    ASSERT_NE(import->iWindow, nullptr);
    EXPECT_EQ(NSApplication::attachedSheet(book->iView1), import->iWindow.data());
    EXPECT_EQ(import->iLabel->text(), "Import from: Other Bookmarks");
    // Listed sorted, without the separator row.
    EXPECT_EQ(Items(import->iGroups), QStringList({"Lab", "Team"}));
    Choose(import->iGroups, {"Team"});
    // The servers list follows the chosen group.
    EXPECT_EQ(Items(import->iServers), QStringList({"Alpha", "Beta", "Gamma"}));
    Choose(import->iServers, {"Alpha", "Gamma"});
    // When the variable names a folder, a picture of the sheet is saved there.
    if (const QString shots = qEnvironmentVariable("KESTROW_SHOTS"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        import->iWindow->grab().save(QDir(shots).filePath("addressbook-import-sheet.png"));
    }
    // The copies must carry a date no earlier than this, not the 2001 date of the source.
    const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-1);
    // Imports only the chosen servers of the chosen groups.
    NSApplication::endSheet(import->iWindow, NImportAB::kImportSelection);
    ASSERT_TRUE(testenv::WaitUntil([&] { return import.isNull(); }));

    auto team = GroupsNamed("Team");
    // "My Servers" of this book is no "Team"; the one made is an ordinary group.
    ASSERT_EQ(team.size(), 1u);
    EXPECT_EQ(team[0].first.value(ab::kKeySortIndex).toLongLong(), ab::kGroupUser);
    EXPECT_EQ(team[0].second, QStringList({"Alpha", "Gamma"}));
    for (const NTreeChild& child : team[0].first.children())
        EXPECT_GE(NTreeNode(context(), std::get<CDObjectID>(child)).value(ab::kKeyDate).toDateTime(), started);

    // Everything, a second time for Team: two groups of that name.
    import = Show(source);
    NSApplication::endSheet(import->iWindow, NImportAB::kImportAll);
    ASSERT_TRUE(testenv::WaitUntil([&] { return import.isNull(); }));
    team = GroupsNamed("Team");
    ASSERT_EQ(team.size(), 2u);
    const auto lab = GroupsNamed("Lab");
    ASSERT_EQ(lab.size(), 1u);
    EXPECT_EQ(lab[0].second, QStringList{"Delta"});
    // Every group made by import is an ordinary user group, even one copied from a fixed group.
    for (const auto& [group, servers] : {team[0], team[1], lab[0]})
        EXPECT_EQ(group.value(ab::kKeySortIndex).toLongLong(), ab::kGroupUser);

    // Cancel brings nothing; the chosen file was only read.
    import = Show(source);
    Choose(import->iGroups, {"Lab"});
    NSApplication::endSheet(import->iWindow, NImportAB::kCancel);
    ASSERT_TRUE(testenv::WaitUntil([&] { return import.isNull(); }));
    // Still the one Lab from the full import.
    EXPECT_EQ(GroupsNamed("Lab").size(), 1u);
    EXPECT_EQ(Checksum(source), before);
    // The copies go with the address book's next save.
    ASSERT_FALSE(book->QuickSave().has_value());
    // Reloads the book from disk, so only saved copies are counted.
    Open();
    EXPECT_EQ(GroupsNamed("Team").size(), 2u);
}

TEST_F(ImportAB, AFileThatIsNoStoreOfThisProgramShowsTheErrorAndStaysAsItWas) {
    const QString text = dataHome + "/notes.txt";
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("these are no bookmarks\n");
    notes.close();
    const QString foreign = dataHome + "/foreign.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.toUtf8().constData(), &db), SQLITE_OK);
    // A valid SQLite file whose table does not belong to this program's store.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE ZSERVER (Z_PK INTEGER PRIMARY KEY, ZNAME TEXT);"
                               "INSERT INTO ZSERVER VALUES (1, 'elsewhere');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // SQLite takes an empty file for an empty database; a store cut short is a damaged one.
    const QString empty = dataHome + "/empty";
    // Creates a file of zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    QFile whole(source);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QString cut = dataHome + "/cut";
    QFile part(cut);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    // Keeps the first half; a file of 8192 bytes leaves 4096.
    part.write(whole.readAll().chopped(whole.size() / 2));
    part.close();

    const int groups = book->iGroupController.rowCount();
    for (const QString& path : {text, foreign, empty, cut}) {
        const QByteArray before = Checksum(path);
        // Each bad file must present exactly one error.
        presented.clear();
        QPointer<NImportAB> import = Show(path);
        EXPECT_EQ(presented.size(), 1) << path.toStdString();
        EXPECT_TRUE(Items(import->iGroups).isEmpty());
        EXPECT_TRUE(Items(import->iServers).isEmpty());
        // Even "import all" brings nothing from a file that failed to load.
        NSApplication::endSheet(import->iWindow, NImportAB::kImportAll);
        ASSERT_TRUE(testenv::WaitUntil([&] { return import.isNull(); }));
        EXPECT_EQ(Checksum(path), before) << path.toStdString();
        // No file with "corrupt" in its name, and none named after the file with a suffix added,
        // such as a "-journal" or "-wal" beside "cut".
        EXPECT_EQ(QDir(dataHome).entryList({"*corrupt*", QFileInfo(path).fileName() + "?*"}, QDir::Files),
                  QStringList())
            << "a file set aside or left beside";
    }
    // The row in the foreign table must not turn into a group.
    EXPECT_TRUE(GroupsNamed("elsewhere").empty());
    EXPECT_EQ(book->iGroupController.rowCount(), groups);
}

TEST_F(ImportAB, TheProgramsOwnStoreImportsWhatItHasSavedAndStillSaves) {
    const NGroupNode mine = NewGroup("Mine");
    NServerNode own = NServerNode::Insert(mine);
    own.setValue(ab::kKeyName, QString("Own"));
    // Mine and Own are on disk from here on.
    ASSERT_FALSE(book->QuickSave().has_value());
    // An edit not saved yet, as the book holds it while the user works.
    NewGroup("Pending");
    // The book's own store file, opened once more by the sheet, directly and then through a link.
    const QString live = context()->store().path();
    const QString link = dataHome + "/link to bookmarks";
    ASSERT_TRUE(QFile::link(live, link));
    for (const QString& path : {live, link}) {
        presented.clear();
        QPointer<NImportAB> import = Show(path);
        // Its own file, by either path, loads without an error.
        EXPECT_TRUE(presented.isEmpty()) << path.toStdString();
        EXPECT_TRUE(Items(import->iGroups).contains("Mine")) << path.toStdString();
        // Only what is saved on disk is offered; the unsaved Pending group is not.
        EXPECT_FALSE(Items(import->iGroups).contains("Pending")) << path.toStdString();
        Choose(import->iGroups, {"Mine"});
        NSApplication::endSheet(import->iWindow, NImportAB::kImportSelection);
        ASSERT_TRUE(testenv::WaitUntil([&] { return import.isNull(); }));
    }
    ASSERT_FALSE(book->QuickSave().has_value());
    Open();
    const auto groups = GroupsNamed("Mine");
    // The original plus one copy for each of the two paths.
    ASSERT_EQ(groups.size(), 3u);
    for (const auto& [group, servers] : groups)
        EXPECT_EQ(servers, QStringList{"Own"});
    // Pending is saved by the QuickSave above, and only once.
    EXPECT_EQ(GroupsNamed("Pending").size(), 1u);
}

TEST_F(ImportAB, TheOptionsMenuAsksForOneFileFromTheHomeFolderThenShowsItsSheet) {
    // Opens the file panel first; the sheet comes only after a file is chosen.
    book->OptionsMenuSelected(NImportAB::kImportAll);
    auto* panel = book->iView1->window()->findChild<QFileDialog*>("ABImportPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    // Canonical paths, so a home folder reached through a link still matches.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir::home().canonicalPath());
    panel->selectFile(source);
    // Stands in for the user pressing the panel's open button.
    QMetaObject::invokeMethod(panel, "accept");
    QDialog* sheet = nullptr;
    // The sheet may appear only after the panel has closed, so the test waits for it.
    ASSERT_TRUE(testenv::WaitUntil([&] { return (sheet = NSApplication::attachedSheet(book->iView1)) != nullptr; }));
    EXPECT_EQ(sheet->objectName(), "ImportAB");
    NSApplication::endSheet(sheet, NImportAB::kCancel);
    // Cancel still ends the sheet and removes the NImportAB from the book.
    EXPECT_TRUE(testenv::WaitUntil([&] { return book->findChildren<NImportAB*>().isEmpty(); }));
}

} // namespace
