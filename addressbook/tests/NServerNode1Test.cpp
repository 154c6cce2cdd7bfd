// The plain list entries: archives, identity, removal and their server records.
#include "addressbook/NServerNode1.h"

#include "platform/defaults/PropertyList.h"

#include <gtest/gtest.h>

TEST(NServerNode1Test, ABinaryPropertyListArchiveKeepsEveryKeyAndNoLinks) {
    NServerNode1 entry;
    const QVariantMap values = {
        {"address", "host.local"},
        {"name", "Host"},
        {"user", "me"},
        {"rfolder", "/r"},
        {"lfolder", "/l"},
        {"protocol", 20},
        {"passive", true},
        {"proxy", 4242},
        {"proxySet", false},
        {"keepAlive", true},
        {"keepAliveVal", 60},
        {"convertNN", false},
        {"chmod", true},
        {"chmodVal", 18},
        {"osType", 2},
        {"http", "http://host/"},
        {"encoding", 0x0600},
        {"getFilePath", "/g"},
        {"protC", true},
        {"date", QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)},
    };
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        entry.setValue(it.key(), it.value());
    entry.SetPass("pw with m");
    entry.SetProxyVal("proxy@u:p");
    auto peer = std::make_shared<NServerNode1>();
    entry.setChildren({peer});
    peer->setParent(&entry);
    entry.setParent(peer.get());

    const QVariantMap archived = entry.archive();
    EXPECT_EQ(archived.size(), 22);
    QStringList keys = NServerNode1::ArchivedKeys();
    keys.sort();
    EXPECT_EQ(archived.keys(), keys);
    QVariant parsed;
    ASSERT_TRUE(ParsePropertyList(SerializePropertyList(archived, PropertyListFormat::Binary), &parsed));
    const NServerNode1 back = NServerNode1::FromArchive(parsed.toMap());
    for (const QString& key : NServerNode1::ArchivedKeys()) {
        ASSERT_TRUE(back.value(key).isValid()) << key.toStdString();
        EXPECT_EQ(back.value(key).toString(), entry.value(key).toString()) << key.toStdString();
    }
    EXPECT_EQ(back.value("date").toDateTime(), values["date"].toDateTime());
    EXPECT_EQ(back.Password(), "pw with m");
    EXPECT_EQ(back.ProxyVal(), "proxy@u:p");
    EXPECT_TRUE(back.children().empty());
    EXPECT_EQ(back.parent(), nullptr);
    EXPECT_FALSE(back.value("nameAddress").isValid());
}

TEST(NServerNode1Test, EqualityRemovalDescriptionAndRecord) {
    NServerNode1 a, b;
    a.setName("same");
    a.setAddress("a.example.org");
    b.setName("same");
    b.setAddress("b.example.org");
    EXPECT_TRUE(a.isEqual(b)) << "only the name counts";
    b.setName("other");
    EXPECT_FALSE(a.isEqual(b));

    for (auto [proxy, removable] : {std::pair{0, true}, {899, true}, {900, false}, {1000, false}}) {
        a.setValue("proxy", proxy);
        EXPECT_EQ(a.canRemove(), removable) << proxy;
    }

    a.setValue("user", "me");
    a.SetPass("TopSecret");
    const QString text = a.description();
    EXPECT_FALSE(text.contains("TopSecret")) << text.toStdString();
    EXPECT_EQ(text.toStdString(), "same@me@a.example.org - same\na.example.org");

    NServerNode1 favourite;
    favourite.setAddress("/home/me/Documents");
    favourite.setValue("protocol", 34);
    EXPECT_EQ(favourite.nameAddress().title, "/home/me/Documents") << "an empty name shows the address";
    const CServerInfo r = a.CServerInfo();
    EXPECT_EQ(r.GetABObject(), nullptr);
    EXPECT_STREQ(r.pass.Text(), "TopSecret");
    EXPECT_STREQ(r.addr.Text(), "a.example.org");
    EXPECT_STREQ(r.HttpUrl.Text(), "");
}

TEST(NServerNode1Test, ArchivesWithWrongTypesOrCutBytesDecodeToUsableEntries) {
    // Every key holds a value of a type it never has.
    QVariantMap hostile;
    const QVariantList wrong = {QVariantMap{{"k", 1}},
                                QVariantList{1, "x"},
                                QByteArray("\0\xff", 2),
                                QDateTime::fromSecsSinceEpoch(0, Qt::UTC),
                                1.5,
                                "text",
                                true};
    int i = 0;
    for (const QString& key : NServerNode1::ArchivedKeys())
        hostile.insert(key, wrong[i++ % wrong.size()]);
    QVariant parsed;
    ASSERT_TRUE(ParsePropertyList(SerializePropertyList(hostile, PropertyListFormat::Binary), &parsed));
    const NServerNode1 entry = NServerNode1::FromArchive(parsed.toMap());
    const CServerInfo r = entry.CServerInfo();
    for (const XString* s : {&r.addr, &r.user, &r.pass, &r.proxy, &r.HttpUrl})
        EXPECT_NE(s->Text(), nullptr);
    EXPECT_FALSE(entry.description().isNull());
    EXPECT_FALSE(entry.nameAddress().text().isNull());
    EXPECT_EQ(NServerNode1::FromArchive(entry.archive()).archive(), entry.archive());
    struct Wrong {
        const char* key;
        QVariant value;
    };
    for (const Wrong& w : {Wrong{"name", 5}, Wrong{"password", "plain text"}, Wrong{"date", "yesterday"},
                           Wrong{"protocol", "ftp"}, Wrong{"passive", "yes"},
                           Wrong{"proxyVal", QVariantList{}}, Wrong{"keepAliveVal", 1.5}})
        EXPECT_FALSE(NServerNode1::FromArchive({{w.key, w.value}}).value(w.key).isValid()) << w.key;

    // A binary property list cut anywhere is refused or read, never read past its end.
    NServerNode1 plain;
    plain.setName("cut");
    plain.SetPass("pw");
    const QByteArray bytes = SerializePropertyList(plain.archive(), PropertyListFormat::Binary);
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        QVariant value;
        const QByteArray cut(bytes.constData(), n); // its own allocation, so a read past it is seen
        if (ParsePropertyList(cut, &value))
            NServerNode1::FromArchive(value.toMap()).CServerInfo();
    }
}
