#pragma once
// The application's address book on a fresh store file in a folder of its own per test: the support
// folder is pointed there and the class-wide store released between tests.

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NNewAddrBook.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/coredata/CDStore.h"
#include "testenv/support/TestHome.h"

#include <QDir>
#include <QFile>

#include <memory>

#include <gtest/gtest.h>

// Preferences under which the favourites menu lists the local favourites alone: no volumes, no side-bar
// places. They hold for as long as the caller keeps the object.
inline std::unique_ptr<NPrefs> FavouritesMenuPrefs() {
    if (NPrefs::Shared() == nullptr)
        NPrefs::Initialize();
    auto prefs = std::make_unique<NPrefs>();
    prefs->SetKestFavor(true);
    prefs->SetSideBarDisc(false);
    prefs->SetSideBarFavor(false);
    return prefs;
}

class NNewAddrBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dataHome = QString::fromStdString(testenv::TemporaryHome()) + "/books/" + info->test_suite_name() +
                   "." + info->name();
        QDir(dataHome).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dataHome));
        UseDataHome(dataHome);
        shownErrors = NNewAddrBook::PresentError;
        NNewAddrBook::PresentError = [this](const QString& message) { presented << message; };
    }
    void TearDown() override {
        book.reset();
        NNewAddrBook::ReleaseDB();
        NNewAddrBook::PresentError = shownErrors;
    }

    static void UseDataHome(const QString& folder) { qputenv("XDG_DATA_HOME", QFile::encodeName(folder)); }
    QString StorePath() const { return dataHome + "/Kestrow/Bookmarks"; }

    // A new address book on the store as it is on disk, its saves counted.
    void Open() {
        book.reset();
        NNewAddrBook::ReleaseDB();
        book = std::make_unique<NNewAddrBook>();
        saves = 0;
        QObject::connect(book.get(), &NNewAddrBook::didSave, [this] { ++saves; });
        book->PrepareDB();
    }
    CDContext* context() const { return book->ManagedObjectContext(); }
    NGroupNode Group(qint64 sortIndex) const {
        return NGroupNode(book->GetEntryFromTable(ab::kGroupEntity, sortIndex));
    }
    NGroupNode NewGroup(const QString& name) { return book->NewGroupWithName(name); }
    NServerNode Server(const NGroupNode& group, const QString& name, const QString& address,
                       const QString& user) {
        NServerNode server = NServerNode::Insert(group);
        EXPECT_FALSE(server.isNull());
        server.setValue(ab::kKeyName, name);
        server.setAddress(address);
        server.setValue(ab::kKeyUser, user);
        return server;
    }
    // The row of the group in the groups list.
    int GroupRow(qint64 sortIndex) const {
        const auto& rows = book->iGroupController.arrangedObjects();
        for (size_t i = 0; i < rows.size(); ++i)
            if (NABArrayController::RowValue(rows[i], ab::kKeySortIndex).toLongLong() == sortIndex)
                return int(i);
        return -1;
    }
    void SelectGroups(std::initializer_list<qint64> sortIndexes) {
        QList<int> rows;
        for (qint64 s : sortIndexes)
            rows << GroupRow(s);
        book->iGroupController.setSelectionIndexes(rows);
    }

    QString dataHome;
    std::unique_ptr<NNewAddrBook> book;
    int saves = 0;
    QStringList presented;
    std::function<void(const QString&)> shownErrors; // the alert, put back after the test
};
