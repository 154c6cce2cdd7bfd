#include "platform/defaults/UserDefaults.h"
#include "platform/defaults/PropertyList.h"

#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {
QString FreshPath(const char* name) {
    const QString dir = QString::fromStdString(testenv::TemporaryHome()) + "/defaults-" + name;
    QDir(dir).removeRecursively();
    return dir + "/sub/Kestrow.plist";
}
mode_t ModeOf(const QString& path) {
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}
} // namespace

TEST(UserDefaults, StoredValuesOutliveTheObjectAndFileIsPrivate) {
    const QString path = FreshPath("roundtrip");
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    {
        UserDefaults d(path);
        QVariantMap prefs{{"flag", true},
                          {"neg", -2},
                          {"big", qint64(1) << 40},
                          {"real", 0.47},
                          {"text", QString("grüße")},
                          {"data", QByteArray("a\0b", 3)},
                          {"when", when},
                          {"list", QVariantList{1, "two"}}};
        d.SetObject("Prefs", prefs);
        d.SetObject("gone", 1);
        d.RemoveObject("gone");
        ASSERT_TRUE(d.Synchronize());
    }
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(QFileInfo(path).path()), 0700u);

    UserDefaults again(path);
    const QVariantMap prefs = again.DictionaryForKey("Prefs");
    EXPECT_EQ(prefs.value("flag").typeId(), QMetaType::Bool);
    EXPECT_EQ(prefs.value("neg").toInt(), -2);
    EXPECT_EQ(prefs.value("big").toLongLong(), qint64(1) << 40);
    EXPECT_DOUBLE_EQ(prefs.value("real").toDouble(), 0.47);
    EXPECT_EQ(prefs.value("text").toString(), QString("grüße"));
    EXPECT_EQ(prefs.value("data").toByteArray(), QByteArray("a\0b", 3));
    EXPECT_EQ(prefs.value("when").toDateTime(), when);
    EXPECT_EQ(prefs.value("list").toList().size(), 2);
    EXPECT_FALSE(again.ObjectForKey("gone").isValid());
}

TEST(UserDefaults, RegisteredValuesAndTypedReads) {
    UserDefaults d(FreshPath("typed"));
    d.RegisterDefaults({{"OnStartup", 2}, {"showSI", true}, {"name", QString("x")}});
    EXPECT_EQ(d.IntegerForKey("OnStartup"), 2);
    EXPECT_TRUE(d.BoolForKey("showSI"));
    d.SetObject("OnStartup", QString("5"));
    EXPECT_EQ(d.IntegerForKey("OnStartup"), 5);
    d.SetObject("showSI", QString("NO"));
    EXPECT_FALSE(d.BoolForKey("showSI"));
    d.SetObject("name", 7);
    EXPECT_EQ(d.StringForKey("name"), "7");
    d.SetObject("name", QVariantMap{});
    EXPECT_EQ(d.StringForKey("name"), "");
    EXPECT_TRUE(d.DictionaryForKey("OnStartup").isEmpty());
    // Registered values never reach the file.
    ASSERT_TRUE(d.Synchronize());
    UserDefaults again(d.FilePath());
    EXPECT_FALSE(again.ObjectForKey("showSI").typeId() == QMetaType::Bool);
}

TEST(PropertyList, ReadsBinaryAndRejectsGarbage) {
    const QVariantMap value{{"a", 1}, {"b", QString("two")}};
    QVariant back;
    ASSERT_TRUE(ParsePropertyList(SerializePropertyList(value, PropertyListFormat::Binary), &back));
    EXPECT_EQ(back.toMap().value("b").toString(), "two");
    EXPECT_EQ(back.toMap().value("a").toInt(), 1);
    EXPECT_FALSE(ParsePropertyList("not a plist", &back));

    const QString path = FreshPath("garbage");
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("garbage");
    f.close();
    UserDefaults d(path);
    EXPECT_FALSE(d.ObjectForKey("a").isValid());
}
