// The sharing server's argument vector and host name, as a table of the cases that matter to the server.
#include "document/CtCServer.h"

#include <gtest/gtest.h>

namespace {

// Builds the prefix every case expects: the binary under the bundle's Contents/Resources, -S with
// the port, -E, -v with the host name as UTF-8, and the puredb path under Contents/Frameworks; it
// repeats the bundle path and port that base sets, so both must change together.
QList<QByteArray> Head(const QString& host) {
    return {"/opt/k/Contents/Resources/pure-ftpd", "-S4021", "-E", "-v" + host.toUtf8(),
            "-lpuredb:/opt/k/Contents/Frameworks/pureftpd.pdb"};
}

TEST(CtCServerArguments, TableOfSettings) {
    struct Case {
        const char* name;
        CtCServerSettings settings;
        QList<QByteArray> tail;
    };
    // Each case starts from these settings and its lambda alters the copy before it is returned.
    const auto base = [](auto change) {
        CtCServerSettings s;
        s.bundlePath = QStringLiteral("/opt/k");
        s.port = 4021;
        s.hostName = QStringLiteral("mac");
        s.home = QStringLiteral("/home/u/Shared");
        change(s);
        return s;
    };
    // The tails fix the order -2 home, -Y2, -A, -3 address, -7 user, -8 password. A star or empty
    // address adds no -3, and a password with no user adds no -8.
    const Case cases[] = {
        {"plain", base([](CtCServerSettings&) {}), {"-2/home/u/Shared"}},
        {"empty home gives -2 alone", base([](CtCServerSettings& s) { s.home.clear(); }), {"-2"}},
        {"tls and chroot", base([](CtCServerSettings& s) { s.ssl = s.chroot = true; }),
         {"-2/home/u/Shared", "-Y2", "-A"}},
        {"address star", base([](CtCServerSettings& s) { s.ip = QStringLiteral("*"); }), {"-2/home/u/Shared"}},
        {"address empty", base([](CtCServerSettings& s) { s.ip = QString(); }), {"-2/home/u/Shared"}},
        {"address given", base([](CtCServerSettings& s) { s.ip = QStringLiteral("10.0.0.7"); }),
         {"-2/home/u/Shared", "-310.0.0.7"}},
        {"password without user", base([](CtCServerSettings& s) { s.password = QStringLiteral("secret"); }),
         {"-2/home/u/Shared"}},
        {"percent signs reach the server unchanged",
         base([](CtCServerSettings& s) {
             // These strings must reach the server unescaped.
             s.user = QStringLiteral("a%sb%n");
             s.password = QStringLiteral("p%d%%");
         }),
         {"-2/home/u/Shared", "-7a%sb%n", "-8p%d%%"}},
        {"long user and password travel whole",
         base([](CtCServerSettings& s) {
             s.user = QString(300, QLatin1Char('u'));
             // U+00E9 takes two bytes in UTF-8, so the expected value after -8 is 800 bytes.
             s.password = QString(400, QChar(0x00e9));
         }),
         {"-2/home/u/Shared", "-7" + QByteArray(300, 'u'), "-8" + QString(400, QChar(0x00e9)).toUtf8()}},
        {"everything in order",
         base([](CtCServerSettings& s) {
             s.ssl = s.chroot = true;
             s.ip = QStringLiteral("127.0.0.1");
             s.user = QStringLiteral("ann");
             s.password = QStringLiteral("pw");
         }),
         {"-2/home/u/Shared", "-Y2", "-A", "-3127.0.0.1", "-7ann", "-8pw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Appending the tail to the prefix makes the check cover the whole vector, order included.
        EXPECT_EQ(CtCServerArguments(c.settings), Head(c.settings.hostName) + c.tail);
    }
}

TEST(CtCServerArguments, HostNameIsCutBeforeItsLastDot) {
    const struct {
        const char* host;
        const char* name;
    } cases[] = {{"box.office.example", "box.office"}, {"box", "box"}, {"", "Kestrow"}, {"box.", "box"}};
    for (const auto& c : cases)
        EXPECT_EQ(CtCHostName(QString::fromUtf8(c.host)), QString::fromUtf8(c.name)) << c.host;
}

} // namespace
