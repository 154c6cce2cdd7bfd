// Stored groups, servers and folder shortcuts on a real store file.
#include "addressbook/tests/AddressBookTestSupport.h"

#include "addressbook/NPathNode.h"
#include "addressbook/NServerNode.h"
#include "foundation/files/FileManager.h"
#include "foundation/util/NChModTransformer.h"
#include "platform/defaults/PropertyList.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

std::string Text(const XString& s) {
    return s.IsNull() ? std::string("<unset>") : std::string(s.Text());
}

std::string Text(const CString& s) {
    return s.Get() ? CFStringGetQString(s.Get()).toStdString() : std::string("<unset>");
}

} // namespace

TEST_F(AddressBookTest, NewObjectsStartWithTheirDefaults) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    NGroupNode g = NGroupNode::Insert(context.get());
    NServerNode s = NServerNode::Insert(g);
    NPathNode p = NPathNode::Insert(s);
    ASSERT_FALSE(g.isNull() || s.isNull() || p.isNull());
    struct Case {
        NTreeNode node;
        const char* key;
        QVariant expected;
    };
    const std::vector<Case> cases = {
        {g, "isEditable", true},
        {g, "isSpecialGroup", {}},
        {g, "sortIndex", {}},
        {s, "protocol", 0},
        {s, "passive", true},
        {s, "protC", false},
        {s, "proxy", 0},
        {s, "keepAlive", false},
        {s, "convertNN", false},
        {s, "keepAliveVal", 90},
        {s, "chmodVal", 18},
        {s, "osType", 1},
        {s, "encoding", 0x08000100},
        {s, "address", {}},
        {s, "password", {}},
        {s, "proxySet", {}},
        {p, "type", "D"},
        {p, "name", "shortcut"},
        {p, "path", ""},
    };
    for (const Case& c : cases) {
        const QVariant v = c.node.value(c.key);
        EXPECT_EQ(v.isNull(), c.expected.isNull()) << c.node.objectID().entity.toStdString() << "." << c.key;
        EXPECT_EQ(v.toString().toStdString(), c.expected.toString().toStdString())
            << c.node.objectID().entity.toStdString() << "." << c.key;
    }
    for (const NTreeNode& node : {NTreeNode(g), NTreeNode(s), NTreeNode(p)})
        EXPECT_GE(node.date(), before) << node.objectID().entity.toStdString();
    EXPECT_EQ(NChModTransformer().TransformedValue(s.value("chmodVal")).toString(), "755");
    EXPECT_EQ(s.CServerInfo().permval, 18);
    EXPECT_EQ(NServerNode(p.parent()), s);
    EXPECT_EQ(NGroupNode(s.parent()), g);
    EXPECT_TRUE(g.parent().isNull());
}

TEST_F(AddressBookTest, NamesAndTheTwoLineDisplayValue) {
    const QDateTime connected = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    struct Case {
        qint64 sortIndex;
        QString name, address, rfolder;
        QString title, detail;
    };
    const QString date = NNameAddress::FormatDate(connected);
    const std::vector<Case> cases = {
        {40, "Work", "ftp.example.org", "", "Work", "ftp.example.org"},
        {40, "", "ftp.example.org", "", "ftp.example.org", "ftp.example.org"},
        {50, QString(), QString(), QString(), "", ""},
        {30, "Recent one", "r.example.org", "", "Recent one", date},
        {33, "", "q.example.org", "", "q.example.org", date},
        {40, "Work", "ftp.example.org", "/pub/x/", "Work", "ftp.example.org -> x"},
        {40, "Work", "ftp.example.org", "/", "Work", "ftp.example.org -> /"},
        {30, "Recent one", "r.example.org", "docs", "Recent one", date + " -> docs"},
    };
    for (const Case& c : cases) {
        NServerNode s = NServerNode::Insert(group(c.sortIndex));
        s.setName(c.name);
        s.setAddress(c.address);
        s.setValue("rfolder", c.rfolder);
        s.setValue("date", connected);
        const NNameAddress shown = s.nameAddress();
        EXPECT_EQ(shown.title, c.title) << c.sortIndex << " " << c.name.toStdString();
        EXPECT_EQ(shown.detail, c.detail) << c.sortIndex << " " << c.rfolder.toStdString();
        EXPECT_EQ(shown.text(), c.title + "\n" + c.detail);
        EXPECT_EQ(s.name(), c.name.isEmpty() ? c.address : c.name);
    }
    NGroupNode unnamed = group(50);
    EXPECT_EQ(unnamed.name(), "no name");
    unnamed.setValue("name", "");
    EXPECT_EQ(unnamed.name(), "") << "only a missing name reads as \"no name\"";

    // Lists bound to the display value hear of it with every name or address change.
    NServerNode s = NServerNode::Insert(group(40));
    std::vector<QString> keys;
    context->addObserver([&](const CDChanges& c) {
        for (const auto& [id, key] : c.changed)
            if (id == s.objectID())
                keys.push_back(key);
    });
    s.setName("n");
    s.setAddress("a");
    EXPECT_EQ(keys, (std::vector<QString>{"name", "nameAddress", "address", "nameAddress"}));
}

TEST_F(AddressBookTest, ServerRecordCarriesEveryFieldAndLeavesNoStringUnset) {
    const QString local = folder + "/local";
    ASSERT_TRUE(QDir().mkpath(local));
    NServerNode full = NServerNode::Insert(group(40));
    full.setName("Full");
    full.setAddress("files.example.org:2121");
    full.setValue("user", QString::fromUtf8("jürgen"));
    full.SetPass("mmm Summer m");
    full.setValue("rfolder", "/pub");
    full.setValue("lfolder", local);
    full.setValue("http", "https://example.org/");
    full.setValue("getFilePath", "/get");
    full.setValue("protocol", 2);
    full.setValue("passive", false);
    full.setValue("protC", true);
    full.setValue("proxy", 3);
    full.setValue("proxySet", true);
    full.SetProxyVal(QString::fromUtf8("proxy@pü:pw"));
    full.setValue("keepAlive", true);
    full.setValue("keepAliveVal", 45);
    full.setValue("convertNN", true);
    full.setValue("chmod", true);
    full.setValue("chmodVal", 0022);
    full.setValue("osType", 3);
    full.setValue("encoding", 0x0600);
    const CServerInfo r = full.CServerInfo();
    struct Field {
        const char* what;
        std::string got, expected;
    };
    const std::vector<Field> fields = {
        {"name", Text(r.name), "Full"},
        {"shortname", Text(r.shortname), "Full"},
        {"addr", Text(r.addr), "files.example.org:2121"},
        {"user as UTF-8", Text(r.user), "j\xc3\xbcrgen"},
        {"pass", Text(r.pass), "mmm Summer m"},
        {"remote", Text(r.remote), "/pub"},
        {"proxy", Text(r.proxy), "proxy@p\xc3\xbc:pw"},
        {"getfile", Text(r.getfile), "/get"},
        {"HttpUrl", Text(r.HttpUrl), "https://example.org/"},
        {"icon", Text(r.icon), ""},
        {"acc", Text(r.acc), ""},
        {"abObject", Text(CString(static_cast<CFStringRef>(r.GetABObject()))),
         full.uriRepresentation().toStdString()},
    };
    for (const Field& f : fields)
        EXPECT_EQ(f.got, f.expected) << f.what;
    CString localPath;
    ASSERT_TRUE(FSSpecToPath(&r.local, &localPath));
    EXPECT_EQ(Text(localPath), local.toStdString());
    EXPECT_TRUE(r.localset);
    EXPECT_FALSE(r.passive);
    EXPECT_EQ(r.fire, 3);
    EXPECT_EQ(r.unicode, 0x0600u);
    EXPECT_TRUE(r.percent);
    EXPECT_TRUE(r.alive);
    EXPECT_EQ(r.keepsec, 45);
    EXPECT_EQ(r.protocol, 2);
    EXPECT_TRUE(r.setperm);
    EXPECT_EQ(r.permval, 0022);
    EXPECT_TRUE(r.protc);
    EXPECT_EQ(r.OSType, 3);

    // A server with nothing but its defaults: every string field set, a proxy kind without "proxySet"
    // is no proxy.
    NServerNode bare = NServerNode::Insert(group(40));
    bare.setValue("proxy", 3);
    bare.setValue("proxySet", false);
    const CServerInfo b = bare.CServerInfo();
    EXPECT_EQ(b.fire, 0);
    for (const XString* s : {&b.addr, &b.user, &b.pass, &b.proxy, &b.HttpUrl})
        EXPECT_EQ(Text(*s), "");
    for (const CString* s : {&b.remote, &b.getfile, &b.icon})
        EXPECT_EQ(Text(*s), "");
    EXPECT_FALSE(b.localset);
    EXPECT_EQ(Text(b.name), "") << "no name and no address";
}

TEST_F(AddressBookTest, GroupKindsDecideDeletionRemovalAndWhereChildrenComeFrom) {
    struct Case {
        qint64 sortIndex;
        bool special;
        bool canDelete, childrenRemovable;
    };
    const std::vector<Case> cases = {
        {10, true, false, false}, {20, true, false, false}, {30, false, false, true},
        {34, true, false, true},  {40, false, false, true}, {50, false, true, true},
    };
    auto entry = std::make_shared<NServerNode1>();
    entry->setName("bonjour host");
    entries = {entry};
    for (const Case& c : cases) {
        NGroupNode g = group(c.sortIndex, c.special);
        EXPECT_EQ(g.canDelete(), c.canDelete) << c.sortIndex;
        EXPECT_EQ(g.childrenRemovable(), c.childrenRemovable) << c.sortIndex;
        NServerNode stored = NServerNode::Insert(g);
        askedFor.clear();
        const std::vector<NTreeChild> rows = g.children();
        ASSERT_EQ(rows.size(), 1u) << c.sortIndex;
        if (c.special) {
            EXPECT_EQ(askedFor, std::vector<CDObjectID>{g.objectID()});
            EXPECT_EQ(std::get<std::shared_ptr<NServerNode1>>(rows[0]), entry);
        } else {
            EXPECT_TRUE(askedFor.empty());
            EXPECT_EQ(std::get<CDObjectID>(rows[0]), stored.objectID());
        }
    }
}

TEST_F(AddressBookTest, CopiesAreNewObjectsWithTheirOwnShortcuts) {
    NGroupNode from = group(40), to = group(50);
    NServerNode s = NServerNode::Insert(from);
    s.setAddress("copy.example.org");
    s.SetPass("secret");
    NPathNode p1 = NPathNode::Insert(s), p2 = NPathNode::Insert(s);
    p1.setValue("path", "/one");
    p2.setValue("path", "/two");

    NServerNode copy = s.InsertCopyWithParent(to);
    ASSERT_FALSE(copy.isNull());
    EXPECT_NE(copy, s);
    EXPECT_EQ(NGroupNode(copy.parent()), to);
    EXPECT_EQ(copy.value("name").toString(), "copy.example.org") << "named by its address";
    EXPECT_EQ(copy.Password(), "secret");
    EXPECT_EQ(copy.date(), s.date());
    const std::vector<CDObjectID> copied = copy.storedChildren();
    ASSERT_EQ(copied.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(copied[i], p1.objectID());
        EXPECT_NE(copied[i], p2.objectID());
        EXPECT_EQ(NPathNode(context.get(), copied[i]).path(), i == 0 ? "/one" : "/two");
    }
    EXPECT_EQ(s.storedChildren(), (std::vector<CDObjectID>{p1.objectID(), p2.objectID()}));
    EXPECT_TRUE(s.value("name").toString().isEmpty()) << "the original keeps its empty name";

    // An entry becomes a stored server the same way.
    NServerNode1 entry;
    entry.setAddress("bonjour.local");
    entry.setValue("protocol", 1);
    entry.SetPass("pw");
    NServerNode fromEntry = entry.InsertCopyWithParent(to);
    ASSERT_FALSE(fromEntry.isNull());
    EXPECT_EQ(fromEntry.value("name").toString(), "bonjour.local");
    EXPECT_EQ(fromEntry.value("protocol").toLongLong(), 1);
    EXPECT_EQ(fromEntry.value("passive").toBool(), true) << "fields the entry lacks keep the defaults";
    EXPECT_EQ(fromEntry.Password(), "pw");
    EXPECT_EQ(to.storedChildren().size(), 2u);
}

// An entry without a name is named by its address, which quick connect keeps as typed, password and all. The
// name goes where addresses never do (tab titles in the saved tabs, window titles, download rows): it is the
// address without its password. The address itself stays whole for the connection.
TEST_F(AddressBookTest, AnAddressThatNamesAnEntryLeavesItsPasswordOut) {
    const QString typed = "ftp://bob:s3cret@typed.example.org/pub";
    NServerNode s = NServerNode::Insert(group(40));
    s.setName("");
    s.setAddress(typed);
    EXPECT_EQ(s.name().toStdString(), "ftp://bob@typed.example.org/pub");
    EXPECT_EQ(s.value("address").toString(), typed) << "the address stays whole";
    EXPECT_EQ(Text(s.CServerInfo().name), "ftp://bob@typed.example.org/pub");
    NServerNode copy = s.InsertCopyWithParent(group(50));
    ASSERT_FALSE(copy.isNull());
    EXPECT_EQ(copy.value("name").toString().toStdString(), "ftp://bob@typed.example.org/pub");

    NServerNode1 entry;
    entry.setAddress(typed);
    NServerNode fromEntry = entry.InsertCopyWithParent(group(50));
    ASSERT_FALSE(fromEntry.isNull());
    EXPECT_EQ(fromEntry.value("name").toString().toStdString(), "ftp://bob@typed.example.org/pub");
}

TEST_F(AddressBookTest, AServerArchivesAsItsObjectAndADeletedOneUnarchivesToNothing) {
    NServerNode s = NServerNode::Insert(group(40));
    s.setName("archived");
    QVariant decoded;
    ASSERT_TRUE(ParsePropertyList(SerializePropertyList(s.archive(), PropertyListFormat::Binary), &decoded));
    EXPECT_EQ(decoded.toMap().keys(), QStringList{"URIRepresentation"});
    std::optional<NServerNode> back = NServerNode::FromArchive(decoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    EXPECT_EQ(back->name(), "archived");

    const QVariantMap otherStore{
        {"URIRepresentation", "x-kestrow-coredata://00000000-0000-0000-0000-000000000000/Server/p1"}};
    const QVariantMap aGroup{{"URIRepresentation", NGroupNode(s.parent()).uriRepresentation()}};
    for (const QVariant& bad : {QVariant(otherStore), QVariant(aGroup), QVariant("text"), QVariant()})
        EXPECT_FALSE(NServerNode::FromArchive(bad));

    ASSERT_TRUE(context->deleteObject(s.objectID()));
    EXPECT_FALSE(NServerNode::FromArchive(decoded)) << "the object is gone";
    EXPECT_FALSE(s.exists());
    EXPECT_FALSE(s.value("name").isValid());
    EXPECT_TRUE(s.name().isNull());
    EXPECT_TRUE(s.parent().isNull());
    EXPECT_TRUE(s.children().empty());
    NTreeNode::SetGlobalDelegate(nullptr);
    EXPECT_FALSE(NServerNode::FromArchive(s.archive())) << "no controller, no context";
}

TEST_F(AddressBookTest, ValuesPersistAndADeletedGroupTakesItsServersAndPaths) {
    const QByteArray scrambled = [] {
        NServerNode1 e;
        e.SetPass("pass\xc3\xa9");
        return e.value("password").toByteArray();
    }();
    CDObjectID kept, gone;
    {
        NGroupNode g = group(50);
        g.setValue("name", "Keep");
        NServerNode s = NServerNode::Insert(g);
        s.setName("kept");
        s.SetPass(QString::fromUtf8("pass\xc3\xa9"));
        s.setValue("passive", false);
        NPathNode::Insert(s).setValue("path", "/kept");
        kept = s.objectID();

        NGroupNode doomed = group(50);
        for (int i = 0; i < 2; ++i) {
            NServerNode d = NServerNode::Insert(doomed);
            NPathNode::Insert(d);
            NPathNode::Insert(d);
        }
        gone = doomed.objectID();
        QString error;
        ASSERT_TRUE(context->save(&error)) << error.toStdString();
    }
    reopen();
    NServerNode s(context.get(), kept);
    EXPECT_EQ(s.name(), "kept");
    EXPECT_EQ(s.Password(), QString::fromUtf8("pass\xc3\xa9"));
    EXPECT_EQ(s.value("password").toByteArray(), scrambled) << "stored as the scrambled bytes";
    EXPECT_EQ(s.value("passive"), QVariant(false));
    EXPECT_EQ(s.value("encoding").toLongLong(), 0x08000100);
    EXPECT_EQ(NGroupNode(s.parent()).name(), "Keep");
    ASSERT_EQ(s.storedChildren().size(), 1u);
    EXPECT_EQ(NPathNode(context.get(), s.storedChildren()[0]).path(), "/kept");

    ASSERT_TRUE(context->deleteObject(gone));
    ASSERT_TRUE(context->save(nullptr));
    context.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    struct Count {
        const char* sql;
        int expected;
    };
    for (const Count& c : {Count{"SELECT COUNT(*) FROM \"Group\"", 1},
                           Count{"SELECT COUNT(*) FROM Server", 1}, Count{"SELECT COUNT(*) FROM Path", 1},
                           Count{"SELECT COUNT(*) FROM Server WHERE parent IS NULL OR parent NOT IN "
                                 "(SELECT Z_PK FROM \"Group\")",
                                 0}}) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, c.sql, -1, &stmt, nullptr), SQLITE_OK) << c.sql;
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), c.expected) << c.sql;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

TEST_F(AddressBookTest, HostileArchivesAndHandlesOfDeletedObjectsGiveNothing) {
    NServerNode s = NServerNode::Insert(group(40));
    NPathNode::Insert(s);
    const QString uri = s.uriRepresentation();
    const QString prefix = uri.left(uri.lastIndexOf('/') + 1);
    const QString storeId = store->identifier();
    for (const QVariant& bad : std::initializer_list<QVariant>{
             QVariantMap{{"URIRepresentation", s.objectID().pk}},
             QVariantMap{{"URIRepresentation", QVariantList{uri}}},
             QVariantMap{{"URIRepresentation", QByteArray(uri.toUtf8())}},
             QVariantMap{{"uriRepresentation", uri}}, QVariantMap{{"URIRepresentation", uri + "/"}},
             QVariantMap{{"URIRepresentation", uri + QChar(0)}},
             QVariantMap{{"URIRepresentation", uri + "0000000000000000000000000"}},
             QVariantMap{{"URIRepresentation", prefix + "p0"}},
             QVariantMap{{"URIRepresentation", prefix + "p-1"}},
             QVariantMap{{"URIRepresentation", prefix + "p+1"}},
             QVariantMap{{"URIRepresentation", prefix + "p9223372036854775807"}},
             QVariantMap{{"URIRepresentation", "x-kestrow-coredata://" + storeId + "/Path/p1"}},
             QVariantMap{{"URIRepresentation", "x-kestrow-coredata://" + storeId + "/TreeNode/p1"}},
             QVariantMap{{"URIRepresentation", "x-kestrow-coredata://" + storeId.toLower() + "/Server/p1"}},
             QVariantList{uri}, QVariant(uri)}) {
        EXPECT_FALSE(NServerNode::FromArchive(bad)) << bad.toMap().value("URIRepresentation").typeName();
    }

    // A handle kept past its object's deletion changes nothing and makes nothing.
    qint64 servers = 0, paths = 0;
    ASSERT_TRUE(context->deleteObject(s.objectID()));
    EXPECT_FALSE(s.setName("again"));
    EXPECT_FALSE(s.SetPass("pw"));
    EXPECT_TRUE(s.InsertCopyWithParent(group(50)).isNull());
    EXPECT_TRUE(NPathNode::Insert(s).isNull());
    ASSERT_TRUE(context->count("Server", {}, &servers));
    ASSERT_TRUE(context->count("Path", {}, &paths));
    EXPECT_EQ(servers + paths, 0) << "no object without its parent";
}

TEST_F(AddressBookTest, TextsWithAnyCharacterAndPasswordsWithOddBytesComeBackWhole) {
    const QString odd = QString::fromUtf8("n\xc3\xa4me \xf0\x9f\x98\x80 \xe6\x97\xa5") + QChar(0) + "after";
    NServerNode s = NServerNode::Insert(group(50));
    const QStringList textKeys = {"name", "address", "user", "rfolder", "lfolder", "http", "getFilePath"};
    for (const QString& key : textKeys)
        ASSERT_TRUE(s.setValue(key, odd + key)) << key.toStdString();
    const QStringList passwords = {QString("m"),
                                   QString("mmmm"),
                                   QString::fromLatin1("\x7f\x01\x02"),
                                   QString::fromUtf8("\xc3\xbf\xef\xbf\xbf\xf0\x9f\x98\x80"),
                                   QString("a") + QChar(0) + "b",
                                   QString(200, QChar(u'm'))};
    for (const QString& pw : passwords) {
        ASSERT_TRUE(s.SetPass(pw));
        ASSERT_TRUE(s.SetProxyVal(pw));
        EXPECT_EQ(s.Password(), pw) << pw.size();
        EXPECT_EQ(s.ProxyVal(), pw) << pw.size();
    }
    ASSERT_TRUE(context->save(nullptr));
    const CDObjectID id = s.objectID();
    reopen();
    NServerNode back(context.get(), id);
    for (const QString& key : textKeys)
        EXPECT_EQ(back.value(key).toString(), odd + key) << key.toStdString();
    EXPECT_EQ(back.Password(), passwords.last());
    // The record's byte strings end at a 0, as every text a protocol sends does.
    EXPECT_STREQ(back.CServerInfo().user.Text(), "n\xc3\xa4me \xf0\x9f\x98\x80 \xe6\x97\xa5");
}

TEST_F(AddressBookTest, AnObserverDeletingANewNodeLeavesNoHalfMadeCopy) {
    NGroupNode g = group(50);
    NServerNode s = NServerNode::Insert(g);
    NPathNode::Insert(s);
    NPathNode::Insert(s);
    // Every new shortcut is deleted the moment it is told of.
    context->addObserver([&](const CDChanges& c) {
        for (const CDObjectID& id : c.inserted)
            if (id.entity == "Path")
                context->deleteObject(id);
    });
    NServerNode copy = s.InsertCopyWithParent(g);
    ASSERT_FALSE(copy.isNull());
    EXPECT_TRUE(copy.storedChildren().empty());
    qint64 orphans = -1;
    ASSERT_TRUE(context->count("Path", {{"parent", {}, CDCompare::IsNull}}, &orphans));
    EXPECT_EQ(orphans, 0);
}

TEST_F(AddressBookTest, ServersAddedWhileAnotherThreadDeletesTheirGroupsAreNeverLeftWithoutOne) {
    std::atomic<bool> done{false};
    std::mutex lock;
    std::vector<CDObjectID> groups;
    std::thread deleter([&] {
        while (!done) {
            CDObjectID doomed;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (groups.size() < 2)
                    continue;
                doomed = groups.front();
                groups.erase(groups.begin());
            }
            context->deleteObject(doomed);
        }
    });
    for (int i = 0; i < 300; ++i) {
        NGroupNode g = NGroupNode::Insert(context.get());
        {
            std::lock_guard<std::mutex> guard(lock);
            groups.push_back(g.objectID());
        }
        for (int j = 0; j < 3; ++j) {
            CDObjectID oldest; // the one the other thread deletes next
            {
                std::lock_guard<std::mutex> guard(lock);
                oldest = groups.front();
            }
            NPathNode::Insert(NServerNode::Insert(NGroupNode(context.get(), oldest)));
        }
    }
    done = true;
    deleter.join();
    qint64 orphans = -1;
    ASSERT_TRUE(context->count("Server", {{"parent", {}, CDCompare::IsNull}}, &orphans));
    EXPECT_EQ(orphans, 0);
    ASSERT_TRUE(context->count("Path", {{"parent", {}, CDCompare::IsNull}}, &orphans));
    EXPECT_EQ(orphans, 0);
}
