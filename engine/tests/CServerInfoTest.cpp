#include "engine/serverinfo/CServerInfo.h"

#include "engine/EngineConstants.h"
#include "foundation/FoundationInitialize.h"
#include "platform/cf/CFData.h"
#include "platform/defaults/PropertyList.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/SpecialFolders.h"
#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

QString Q(const CString& text) {
    return CFStringGetQString(text.Get());
}

CString C(const QString& text) {
    CFStringRef made = CFStringCreateWithQString(text);
    CString held(made);
    CFRelease(made);
    return held;
}

std::string Le(uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

std::string Item(const std::string& bytes) {
    return Le(bytes.size(), 4) + bytes;
}

std::string Utf16(const QString& text) {
    std::string out;
    for (QChar c : text)
        out += Le(c.unicode(), 2);
    return out;
}

class ServerRecord : public ::testing::Test {
protected:
    void SetUp() override {
        FoundationInitialize();
        folder = testenv::TemporaryHome() + "/Local \"folder\" é";
        std::filesystem::create_directories(folder);
    }

    // A record with every item away from its default.
    CServerInfo Full() const {
        CServerInfo s;
        s.name = C(QString::fromUtf8("Büro \"main\" `srv`"));
        s.addr = "ftp.example.org:2121";
        s.user = "anna";
        s.pass = "p\"a's`s:@";
        s.acc = "acct-42";
        s.remote = C(QString::fromUtf8("/home/ü"));
        EXPECT_EQ(FSMakeFSSpec(testenv::TemporaryHome().c_str(), PathLastComponent(folder).c_str(), &s.local),
                  noErr);
        s.passive = false;
        s.fire = MakeFirewallCode(255, 3);
        s.remember = true;
        s.unicode = 0x0500;
        s.percent = true;
        s.alive = true;
        s.keepsec = -7;
        s.listla = true;
        s.SetProxyParts("proxy.local:3128", "pu", "pp:x");
        s.favorid = 99;
        s.getfile = C("get/file");
        s.icon = C("PABServer");
        s.index = -123456;
        s.localset = true;
        s.protocol = kServerProtocolAmazonS3;
        s.setperm = true;
        s.permval = 0755;
        s.shortname = C("short");
        s.protc = true;
        s.HttpUrl = "http://example.org/~anna";
        s.OSType = 3;
        return s;
    }

    std::string folder;
};

// Everything but what the forms do not carry: the high byte of `fire` and `favorid`.
void ExpectSameItems(const CServerInfo& got, const CServerInfo& want) {
    EXPECT_EQ(Q(got.name), Q(want.name));
    EXPECT_STREQ(got.addr.Text(), want.addr.Text());
    EXPECT_STREQ(got.user.Text(), want.user.Text());
    EXPECT_STREQ(got.pass.Text(), want.pass.Text());
    EXPECT_STREQ(got.acc.Text(), want.acc.Text());
    EXPECT_EQ(Q(got.remote), Q(want.remote));
    EXPECT_EQ(FSSpecPath(got.local), FSSpecPath(want.local));
    EXPECT_EQ(got.passive, want.passive);
    EXPECT_EQ(got.fire, want.fire & 0xFF);
    EXPECT_EQ(got.remember, want.remember);
    EXPECT_EQ(got.unicode, want.unicode);
    EXPECT_EQ(got.percent, want.percent);
    EXPECT_EQ(got.alive, want.alive);
    EXPECT_EQ(got.keepsec, want.keepsec);
    EXPECT_EQ(got.listla, want.listla);
    EXPECT_STREQ(got.proxy.Text(), want.proxy.Text());
    EXPECT_EQ(got.favorid, 0);
    EXPECT_EQ(Q(got.getfile), Q(want.getfile));
    EXPECT_EQ(Q(got.icon), Q(want.icon));
    EXPECT_EQ(got.index, want.index);
    EXPECT_EQ(got.localset, want.localset);
    EXPECT_EQ(got.protocol, want.protocol);
    EXPECT_EQ(got.setperm, want.setperm);
    EXPECT_EQ(got.permval, want.permval);
    EXPECT_EQ(Q(got.shortname), Q(want.shortname));
    EXPECT_EQ(got.protc, want.protc);
    EXPECT_STREQ(got.HttpUrl.Text(), want.HttpUrl.Text());
    EXPECT_EQ(got.OSType, want.OSType);
}

TEST_F(ServerRecord, DictionaryFormRoundTripsThroughAPropertyList) {
    const CServerInfo original = Full();
    const QVariantMap dict = original.CreateDictionary();
    EXPECT_EQ(dict.size(), kServerInfoItemCount);
    // Only the account is scrambled; the login password is stored as it is.
    const QByteArray acc = dict.value("acc").toByteArray();
    EXPECT_TRUE(acc.startsWith('$')) << acc.toStdString();
    EXPECT_FALSE(acc.contains("acct-42"));
    EXPECT_EQ(dict.value("pass").toByteArray(), QByteArray("p\"a's`s:@"));
    EXPECT_EQ(dict.value("fire").toByteArray(), QByteArray(1, char(255)));
    EXPECT_EQ(dict.value("local").toString(), QString::fromStdString(folder));
    EXPECT_EQ(dict.value("name").typeId(), QMetaType::QString);
    EXPECT_EQ(dict.value("keepsec").toByteArray(), QByteArray::fromStdString(Le(uint16_t(-7), 2)));

    // Written once: the record's own account stays plain, so a second write gives the same form.
    EXPECT_STREQ(original.acc.Text(), "acct-42");
    EXPECT_EQ(original.CreateDictionary().value("acc"), dict.value("acc"));

    for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        QVariant parsed;
        ASSERT_TRUE(ParsePropertyList(SerializePropertyList(dict, format), &parsed));
        ExpectSameItems(CServerInfo(parsed), original);
    }
}

TEST_F(ServerRecord, DictionaryValuesOfTheWrongTypeKeepTheDefaults) {
    QVariantMap dict;
    dict.insert("name", QByteArray("bytes, not a text"));
    dict.insert("addr", QString("text, not bytes"));
    dict.insert("keepsec", QString("30"));
    dict.insert("passive", QByteArray());
    dict.insert("user", QByteArray("bob"));
    const CServerInfo s{QVariant(dict)};
    EXPECT_EQ(s.name.Get(), nullptr);
    EXPECT_STREQ(s.addr.Text(), "");
    EXPECT_EQ(s.keepsec, kServerKeepAliveSeconds);
    EXPECT_TRUE(s.passive);
    EXPECT_STREQ(s.user.Text(), "bob");

    const CServerInfo notADictionary{QVariant(QString("x"))};
    EXPECT_EQ(notADictionary.OSType, kServerOSTypeDefault);
    EXPECT_EQ(notADictionary.unicode, kServerEncodingUtf8);
}

// The packed layout written by hand: 32-bit little-endian lengths, UTF-16LE texts, fixed widths.
TEST_F(ServerRecord, PackedFormHasTheStoredLayoutAndReadsWithoutTheTrailingItems) {
    CServerInfo s;
    s.name = C("N");
    s.addr = "h";
    s.acc = "";
    s.fire = MakeFirewallCode(2, 9);
    s.protocol = kServerProtocolSftp;
    s.shortname = C(QString::fromUtf8("é"));
    s.HttpUrl = "u";
    s.OSType = 2;

    std::string scrambledEmpty;
    {
        const QVariantMap dict = s.CreateDictionary();
        scrambledEmpty = dict.value("acc").toByteArray().toStdString();
    }
    std::string head = Item(Utf16("N")) + Item("h") + Item("") + Item("") + Item(scrambledEmpty) + Item("") +
                       Item("") + Item(Le(1, 1)) + Item(Le(2, 1)) + Item(Le(0, 1)) + Item(Le(0x08000100, 4)) +
                       Item(Le(0, 1)) + Item(Le(0, 1)) + Item(Le(90, 2)) + Item(Le(0, 1)) + Item("") +
                       Item(std::string(8, '\0')) + Item("") + Item("") + Item(Le(0, 4)) + Item(Le(0, 1)) +
                       Item(Le(1, 2)) + Item(Le(0, 1)) + Item(Le(18, 2)) +
                       Item(Utf16(QString::fromUtf8("é")));
    const std::string tail = Item(Le(0, 1)) + Item("u") + Item(Le(2, 2));

    std::string written;
    ASSERT_TRUE(s.WriteLegacyRecord(&written));
    EXPECT_EQ(written, head + tail);

    // A record of the older form ends after `shortname`.
    const CServerInfo old(reinterpret_cast<const UInt8*>(head.data()), head.size());
    EXPECT_EQ(Q(old.name), "N");
    EXPECT_STREQ(old.addr.Text(), "h");
    EXPECT_EQ(old.fire, 2);
    EXPECT_EQ(old.protocol, kServerProtocolSftp);
    EXPECT_EQ(Q(old.shortname), QString::fromUtf8("é"));
    EXPECT_FALSE(old.protc);
    EXPECT_STREQ(old.HttpUrl.Text(), "");
    EXPECT_EQ(old.OSType, kServerOSTypeDefault);
    EXPECT_EQ(old.local.vRefNum, kDisksViewRefNum); // no local folder: stored "" and read as volume 0
}

TEST_F(ServerRecord, PackedFormRoundTripsEveryItem) {
    const CServerInfo original = Full();
    std::string record;
    ASSERT_TRUE(original.WriteLegacyRecord(&record));
    const CServerInfo back(reinterpret_cast<const UInt8*>(record.data()), record.size());
    ExpectSameItems(back, original);
    EXPECT_TRUE(back.listla);
}

// Items of 12,000 bytes: far beyond what a 16-bit count or a fixed 2,000-byte buffer would hold.
TEST_F(ServerRecord, PackedFormCarriesItemsOf12000Bytes) {
    CServerInfo s = Full();
    QString longName;
    for (int i = 0; i < 6000; ++i)
        longName += QChar(i % 2 ? 0x00E9 : 0x4E2D);
    s.name = C(longName);
    s.addr = std::string(12000, 'a').c_str();
    s.pass = std::string(12000, '"').c_str();
    s.HttpUrl = std::string(12000, 'h').c_str();
    std::string record;
    ASSERT_TRUE(s.WriteLegacyRecord(&record));
    EXPECT_GT(record.size(), 48000u);
    EXPECT_EQ(record.substr(0, 4), Le(12000, 4));

    const CServerInfo back(reinterpret_cast<const UInt8*>(record.data()), record.size());
    ExpectSameItems(back, s);
    EXPECT_EQ(back.name.GetLength(), 6000);
    EXPECT_EQ(back.addr.Length(), 12000);
    EXPECT_EQ(back.OSType, s.OSType); // the last item is still found behind the long ones
}

TEST_F(ServerRecord, CutPackedRecordsKeepDefaultsAndStayInBounds) {
    std::string record;
    ASSERT_TRUE(Full().WriteLegacyRecord(&record));
    for (size_t cut : {size_t(0), size_t(3), size_t(4), size_t(10), record.size() / 2, record.size() - 1}) {
        const std::string part = record.substr(0, cut);
        const CServerInfo s(reinterpret_cast<const UInt8*>(part.data()), part.size());
        EXPECT_EQ(s.OSType, kServerOSTypeDefault) << "cut at " << cut;
    }
    // A length that claims more than the record holds ends the reading there.
    std::string lying = Item(Utf16("ok")) + Le(100000, 4) + "abc";
    const CServerInfo s(reinterpret_cast<const UInt8*>(lying.data()), lying.size());
    EXPECT_EQ(Q(s.name), "ok");
    EXPECT_STREQ(s.addr.Text(), "");
}

TEST_F(ServerRecord, ProxyTextSplitsAtTheFirstAtAndTheFirstColonAfterIt) {
    struct Case {
        const char* proxy;
        bool ok;
        const char* host;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"fw:8080@me:pa:ss", true, "fw:8080", "me", "pa:ss"},
        {"@me:pw", true, "", "me", "pw"},
        {"fw@:pw", true, "fw", "", "pw"},
        {"fw@me:", true, "fw", "me", ""},
        {"no separators", false, "-", "-", "-"},
        {"fw@only-user", false, "fw", "-", "-"},
    };
    for (const Case& c : cases) {
        CServerInfo s;
        s.proxy = c.proxy;
        XString host("-"), user("-"), password("-");
        EXPECT_EQ(s.GetProxyParts(&host, &user, &password), c.ok) << c.proxy;
        EXPECT_STREQ(host.Text(), c.host) << c.proxy;
        EXPECT_STREQ(user.Text(), c.user) << c.proxy;
        EXPECT_STREQ(password.Text(), c.password) << c.proxy;
    }
    CServerInfo s;
    s.SetProxyParts(nullptr, nullptr, nullptr);
    EXPECT_STREQ(s.proxy.Text(), "@:");
}

TEST_F(ServerRecord, FirewallCodeAndAssign) {
    CServerInfo s;
    s.SetFirewallType(kFirewallAutoDetect, 4);
    UInt8 high = 0;
    EXPECT_EQ(s.GetFirewallType(&high), kFirewallAutoDetect);
    EXPECT_EQ(high, 4);
    s.SetFirewallCode(0x0203);
    high = 0;
    EXPECT_EQ(s.GetFirewallType(&high), 3);
    EXPECT_EQ(high, 0); // only automatic detection reports the high byte

    const UInt8 bytes[] = {1};
    CFDataRef object = CFDataCreate(nullptr, bytes, 1);
    CServerInfo source = Full();
    source.SetABObject(object);
    EXPECT_EQ(CFGetRetainCount(object), 2);
    {
        CServerInfo copy;
        copy.favorid = 5;
        copy.Assign(source);
        EXPECT_EQ(copy.GetABObject(), object);
        EXPECT_EQ(CFGetRetainCount(object), 3);
        EXPECT_EQ(copy.favorid, 5); // not copied
        EXPECT_EQ(copy.fire, source.fire);
        EXPECT_EQ(Q(copy.name), Q(source.name));
        EXPECT_STREQ(copy.acc.Text(), "acct-42");
    }
    EXPECT_EQ(CFGetRetainCount(object), 2);
    source.SetABObject(nullptr);
    EXPECT_EQ(CFGetRetainCount(object), 1);
    CFRelease(object);
}

} // namespace
