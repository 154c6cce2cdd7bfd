// The older bookmarks file, written by the test, imported once into "My Servers" as the window wakes.
#include "addressbook/NPathNode.h"
#include "addressbook/tests/NNewAddrBookTestSupport.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/util/PasswordScramble.h"
#include "platform/defaults/PropertyList.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/SmallTmpfs.h"

#include <QWidget>

namespace {

// The user-defaults key that records the import. SetUp and TearDown both remove it, so Open() in
// every test finds no record and runs the import, and no record is left for the next test.
const QString kConverted = QString::fromLatin1(NNewAddrBook::kConvertedKey);

// Gives a password in the stored form the older file held, by running ScramblePasswordBytes in
// place over a copy. The tests then expect Password() of the imported server to give back the
// clear text.
QString Scrambled(const std::string& password) {
    std::string stored = password;
    ScramblePasswordBytes(&stored);
    return QString::fromStdString(stored);
}

class OldBookmarks : public NNewAddrBookTest {
protected:
    void SetUp() override {
        NNewAddrBookTest::SetUp();
        // The value found before the test is kept in config for TearDown. The configuration home
        // is moved under dataHome, so the older file in the configuration folder is looked for
        // only among the test's own files.
        config = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dataHome + "/config"));
        UserDefaults::Standard().RemoveObject(kConverted);
    }
    void TearDown() override {
        NNewAddrBookTest::TearDown();
        // Restored only after the base TearDown has run, the reverse of the order in SetUp.
        qputenv("XDG_CONFIG_HOME", config);
        UserDefaults::Standard().RemoveObject(kConverted);
    }
    void Write(const QString& folder, const QString& name, const QVariant& contents) {
        // ASSERT_TRUE can only sit in a function returning void. A failed write records a fatal
        // failure and returns from this helper, and the test body carries on.
        ASSERT_TRUE(WritePropertyListFile(folder + "/" + name, contents));
    }
    // The servers of "My Servers" by name.
    std::map<QString, NServerNode> MyServers() const {
        // Keyed by the kKeyName value, and emplace does not overwrite, so when two servers share a
        // name only the first is kept. Children of the group that are not object IDs are passed
        // over.
        std::map<QString, NServerNode> servers;
        for (const NTreeChild& child : Group(ab::kGroupMyServers).children())
            if (const auto* id = std::get_if<CDObjectID>(&child))
                servers.emplace(NServerNode(context(), *id).value(ab::kKeyName).toString(),
                                NServerNode(context(), *id));
        return servers;
    }
    // True only when the key holds a true value. The second test tells an absent key from a false
    // one with ObjectForKey.
    bool Converted() const { return UserDefaults::Standard().BoolForKey(kConverted); }

    QByteArray config;
};

TEST_F(OldBookmarks, EveryRecordBecomesAServerOfMyServersOnce) {
    // The older bookmarks file is placed in this support folder under dataHome.
    const QString support = dataHome + "/Kestrow";
    ASSERT_TRUE(QDir().mkpath(support));
    // Every key the older record may hold, each with a value unlike the others, so a key mapped
    // onto the wrong attribute shows. The inner "Name" must not be used: the server is looked up
    // below as "Work", the key of its record.
    const QVariantMap work{
        {"Addr", "ftp.example.org"}, {"HttpUrl", "http://example.org/"}, {"KeepAlive", true},
        {"KeepSec", 45},             {"OSType", 2},                      {"SFTP", 1},
        {"GetFile", "/incoming"},    {"Passive", true},                  {"Percent", true},
        {"PermVal", 0644},           {"ProtC", true},                    {"Remote", "/pub"},
        {"SetPerm", true},           {"Unicode", 0x08000100},            {"UseProxy", 3},
        {"User", "ann"},             {"Local", "/srv/work"},             {"Pass", Scrambled("mmm-secret")},
        {"Favorites", 7},            {"Name", "not the name"},
    };
    // A record with a "Local" of "Computer", an empty password and Favorites 0. Below, it must get
    // no local folder, an empty password and no paths.
    const QVariantMap box{{"Addr", "box.example"}, {"Local", "Computer"}, {"Pass", ""}, {"Favorites", 0}};
    const QVariantMap plain{{"Addr", "plain.example"}, {"Pass", Scrambled("abc")}};
    // A password that is neither scrambled text nor ASCII; the import gives this server an empty
    // password.
    const QVariantMap wide{{"Addr", "wide.example"}, {"Pass", QString("$zoë")}};
    Write(support, "Kestrow Bookmarks.plist",
          QVariantMap{{"Work", work}, {"Box", box}, {"Plain", plain}, {"Wide", wide}});
    // Favourites of the older file are listed under the number the record holds in "Favorites",
    // here "7" for Work. Each has a name, a type letter and a path.
    const QVariantMap incoming{{"Name", "In"}, {"Type", "D"}, {"Path", "/incoming"}};
    const QVariantMap readme{{"Name", "Read me"}, {"Type", "F"}, {"Path", "/pub/README"}};
    // Where the favourites store reads its older file (the support folder of the program's first look).
    const QString favourites = NAppHelp::MainAppSuppFolder();
    Write(favourites, "Kestrow Favorites.plist", QVariantMap{{"7", QVariantList{incoming, readme}}});
    // A scope guard that removes the favourites file however the test ends, a failed ASSERT
    // included. A unique_ptr calls its deleter only when it holds a non-null pointer, which is why
    // it holds this.
    const std::unique_ptr<void, std::function<void(void*)>> removeFavourites(
        this, [favourites](void*) { QFile::remove(favourites + "/Kestrow Favorites.plist"); });

    Open();
    // The import runs as the layout is prepared, so Converted() must be true right after it.
    book->PrepareLayout();
    EXPECT_TRUE(Converted());
    auto servers = MyServers();
    ASSERT_EQ(servers.size(), 4u);
    const NServerNode& w = servers.at("Work");
    // Each older key's value against the attribute it becomes, for instance "Percent" as
    // kKeyConvertNN and "UseProxy" as kKeyProxy. Values are compared as text, so an int 45 and a
    // qint64 45 both read "45", and octal 0644 reads "420".
    const struct {
        const QString& key;
        QVariant expected;
    } attributes[] = {
        {ab::kKeyAddress, "ftp.example.org"}, {ab::kKeyHttp, "http://example.org/"},
        {ab::kKeyKeepAlive, true},            {ab::kKeyKeepAliveVal, 45},
        {ab::kKeyOsType, 2},                  {ab::kKeyProtocol, 1},
        {ab::kKeyGetFilePath, "/incoming"},   {ab::kKeyPassive, true},
        {ab::kKeyConvertNN, true},            {ab::kKeyChmodVal, 0644},
        {ab::kKeyProtC, true},                {ab::kKeyRFolder, "/pub"},
        {ab::kKeyChmod, true},                {ab::kKeyEncoding, 0x08000100},
        {ab::kKeyProxy, 3},                   {ab::kKeyUser, "ann"},
        {ab::kKeyLFolder, "/srv/work"},
    };
    for (const auto& a : attributes)
        EXPECT_EQ(w.value(a.key).toString(), a.expected.toString()) << a.key.toStdString();
    EXPECT_EQ(w.Password(), "mmm-secret");
    QStringList paths;
    for (const CDObjectID& id : book->GetPathsOf(w)) {
        const NPathNode path(context(), id);
        paths << path.value(ab::kKeyName).toString() + "|" + path.type() + "|" + path.path();
    }
    // Sorted so the check does not rest on the order in which GetPathsOf gives the two paths.
    paths.sort();
    EXPECT_EQ(paths, QStringList({"In|D|/incoming", "Read me|F|/pub/README"}));

    const NServerNode& b = servers.at("Box");
    // Passes when the local folder is unset or empty.
    EXPECT_FALSE(b.value(ab::kKeyLFolder).isValid() && !b.value(ab::kKeyLFolder).toString().isEmpty());
    EXPECT_EQ(b.Password(), "");
    EXPECT_TRUE(book->GetPathsOf(b).empty());
    EXPECT_EQ(servers.at("Plain").Password(), "abc");
    EXPECT_EQ(servers.at("Wide").Password(), "") << "a password that is not ASCII";

    // The next start finds the import recorded and the store not new.
    book.reset();
    NNewAddrBook::ReleaseDB();
    book = std::make_unique<NNewAddrBook>();
    book->PrepareDB();
    book->PrepareLayout();
    EXPECT_EQ(MyServers().size(), 4u);
}

TEST_F(OldBookmarks, NoFileRecordsTheImportAndAFailedSaveLeavesNothingBehind) {
    // With no older file in either folder, the import is still recorded and adds nothing.
    Open();
    book->PrepareLayout();
    EXPECT_TRUE(Converted());
    EXPECT_TRUE(MyServers().empty());

    // The file in the configuration folder, and a save that fails.
    UserDefaults::Standard().RemoveObject(kConverted);
    // This time the file sits in the program's folder of the configuration home set in SetUp.
    ASSERT_TRUE(QDir().mkpath(dataHome + "/config/Kestrow"));
    Write(dataHome + "/config/Kestrow", "Kestrow Bookmarks.plist",
          QVariantMap{{"Old", QVariantMap{{"Addr", "old.example"}}}});
    // Every commit fails, so the import's save fails. Afterwards the key is present but false, and
    // no server stays behind.
    book->CommitEditing = [] { return false; };
    book->ConvertFrom650();
    EXPECT_FALSE(UserDefaults::Standard().ObjectForKey(kConverted).isNull());
    EXPECT_FALSE(Converted());
    EXPECT_TRUE(MyServers().empty());
    // A later save stores none of them, and the next try imports the server once.
    book->CommitEditing = nullptr;
    ASSERT_FALSE(book->QuickSave().has_value());
    book->ConvertFrom650();
    EXPECT_TRUE(Converted());
    EXPECT_EQ(MyServers().size(), 1u);
    book.reset();
    NNewAddrBook::ReleaseDB();
    Open();
    EXPECT_EQ(MyServers().size(), 1u);
}

TEST_F(OldBookmarks, AnImportThatMeetsAFullDiskLeavesNoServerAndIsTriedAgain) {
    // The older file beside the small disk the store is on.
    const QString config = dataHome + "-config";
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    ASSERT_TRUE(QDir().mkpath(config + "/Kestrow"));
    QVariantMap records;
    // Forty records, each with a 2000-character address made of one letter cycling through the
    // alphabet. For instance, Server 27 gets 'b', since 27 % 26 is 1.
    for (int i = 0; i < 40; ++i)
        records.insert(QString("Server %1").arg(i), QVariantMap{{"Addr", QString(2000, QChar('a' + i % 26))}});
    Write(config + "/Kestrow", "Kestrow Bookmarks.plist", records);
    testenv::SmallTmpfs disk;
    std::string why;
    // Skipped, with the reason Mount wrote, when the small disk cannot be mounted.
    if (!disk.Mount(dataHome.toStdString(), 512, &why))
        GTEST_SKIP() << why;
    Open();
    // The disk is filled only after Open, so the store is already open when the import meets the
    // full disk.
    ASSERT_TRUE(disk.Fill());
    book->ConvertFrom650();
    // The import fails: it is not recorded and no server is added.
    EXPECT_FALSE(Converted());
    EXPECT_TRUE(MyServers().empty());
    // Once there is room again, a save stores none of them.
    ASSERT_TRUE(disk.Free());
    ASSERT_FALSE(book->QuickSave().has_value());
    book.reset();
    NNewAddrBook::ReleaseDB();
    // After reopening, no server is there. The next import then brings in all forty and is
    // recorded.
    Open();
    EXPECT_TRUE(MyServers().empty());
    book->ConvertFrom650();
    EXPECT_TRUE(Converted());
    EXPECT_EQ(MyServers().size(), 40u);
    book.reset();
    NNewAddrBook::ReleaseDB();
}

TEST_F(OldBookmarks, ValuesOfAnotherKindAreNotTakenAndTheRecordStillImported) {
    // The older file here sits in the configuration folder. Each case's name is the key of its
    // record, and so the name of the server it must become.
    ASSERT_TRUE(QDir().mkpath(dataHome + "/config/Kestrow"));
    // Values of the wrong kind: numbers where texts go, and texts or data where numbers go. The
    // passwords, by the case names, lack the "$" marker, lack valid Base64 after it, or come as
    // data, and each gives an empty password. A 500-character scrambled password comes back whole.
    const struct {
        const char* name;
        QVariant record;
        QString password;
    } cases[] = {
        {"Numbers for texts", QVariantMap{{"Addr", 42}, {"Local", 5}, {"User", QVariantMap{}}, {"Pass", 17}},
         ""},
        {"Texts for numbers",
         QVariantMap{{"KeepSec", "abc"}, {"OSType", QByteArray("\x07")}, {"Favorites", "x"}}, ""},
        {"A marker alone", QVariantMap{{"Pass", "$"}}, ""},
        {"No Base64 after the marker", QVariantMap{{"Pass", "$!!*&"}}, ""},
        {"No marker", QVariantMap{{"Pass", "plain"}}, ""},
        {"Data for the password", QVariantMap{{"Pass", QByteArray("$YWJj")}}, ""},
        {"Longer than the older buffer", QVariantMap{{"Pass", Scrambled(std::string(500, 'x'))}},
         QString(500, 'x')},
        {"No dictionary", QString("just text"), ""},
    };
    QVariantMap records;
    // The record that is plain text rather than a dictionary is written too, and must still become
    // a server.
    for (const auto& c : cases)
        records.insert(c.name, c.record);
    Write(dataHome + "/config/Kestrow", "Kestrow Bookmarks.plist", records);
    Open();
    book->PrepareLayout();
    EXPECT_TRUE(Converted());
    const auto servers = MyServers();
    for (const auto& c : cases) {
        // Every case must become a server, even one whose values were all refused.
        ASSERT_TRUE(servers.count(c.name)) << c.name;
        EXPECT_EQ(servers.at(c.name).Password(), c.password) << c.name;
    }
    const NServerNode& numbers = servers.at("Numbers for texts");
    for (const QString& key : {ab::kKeyAddress, ab::kKeyLFolder, ab::kKeyUser})
        EXPECT_TRUE(numbers.value(key).toString().isEmpty()) << key.toStdString();
    // The single byte 0x07 given as data for OSType must not be read as the number 7.
    EXPECT_NE(servers.at("Texts for numbers").value(ab::kKeyOsType), 7);
}

} // namespace
