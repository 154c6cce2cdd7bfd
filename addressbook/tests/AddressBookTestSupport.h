/*
 * Gives each test its own store folder under the temporary home, named after the test and emptied
 * first. The fixture is the nodes' global delegate from SetUp to TearDown. reopen() lets saved
 * data be read back from the same file, and ChildrenForGroup records each group it is asked for.
 */
#pragma once
// An address-book store on a real SQLite file in the test's temporary home, with the controller stand-in
// the node classes reach through their class-wide delegate.

#include "addressbook/AddressBookModel.h"
#include "addressbook/NGroupNode.h"
#include "addressbook/NServerNode1.h"
#include "platform/coredata/CDStore.h"
#include "testenv/support/TestHome.h"

#include <QDir>

#include <gtest/gtest.h>

class AddressBookTest : public ::testing::Test, public NAddressBookDelegate {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = QString::fromStdString(testenv::TemporaryHome()) + "/addressbook/" + info->name();
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        path = folder + "/Bookmarks";
        reopen();
        // Set after reopen(), so ManagedObjectContext() already has a context to return when a
        // node asks.
        NTreeNode::SetGlobalDelegate(this);
    }
    void TearDown() override { NTreeNode::SetGlobalDelegate(nullptr); }

    void reopen() {
        // The context is destroyed before the store because it was built on *store.
        context.reset();
        store.reset();
        QString error;
        store = CDStore::Open(path, AddressBookModel(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        context = std::make_unique<CDContext>(*store);
    }

    NGroupNode group(qint64 sortIndex, bool special = false) {
        NGroupNode g = NGroupNode::Insert(context.get());
        EXPECT_FALSE(g.isNull());
        g.setValue("sortIndex", sortIndex);
        g.setValue("isSpecialGroup", special);
        return g;
    }

    CDContext* ManagedObjectContext() override { return context.get(); }
    std::vector<std::shared_ptr<NServerNode1>> ChildrenForGroup(const NGroupNode& g) override {
        askedFor.push_back(g.objectID());
        return entries;
    }

    QString folder;
    QString path;
    std::unique_ptr<CDStore> store;
    std::unique_ptr<CDContext> context;
    std::vector<std::shared_ptr<NServerNode1>> entries; // what ChildrenForGroup answers
    std::vector<CDObjectID> askedFor;
};
