// What a notification shows reaches the desktop's notification service as plain text: the service reads the
// body as markup, so a file name with "<" or "&" must neither break the text nor turn into formatting.
#include "platform/notify/DesktopNotification.h"
#include "testenv/support/NotificationService.h"
#include "testenv/support/WaitUntil.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include <gtest/gtest.h>

namespace {

TEST(DesktopNotification, TheBodyIsEscapedForTheServicesMarkupAndTheTitleIsLeftAlone) {
    testenv::NotificationService service;
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    // Drops any connection to an earlier bus, so Post talks to the service just started.
    notify::ResetConnection();

    const struct {
        QString body, shown;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"a<b>.txt", "a&lt;b&gt;.txt"},
        {"<b>Transfer failed</b> & more", "&lt;b&gt;Transfer failed&lt;/b&gt; &amp; more"},
        {"R&amp;D \"plan\".pdf", "R&amp;amp;D &quot;plan&quot;.pdf"},
        {"<a href=\"http://x\">x</a>", "&lt;a href=&quot;http://x&quot;&gt;x&lt;/a&gt;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        // Records the count before posting, so the wait is for this post's own call.
        const std::size_t before = service.Calls().size();
        EXPECT_TRUE(notify::Post("Done <now>", c.body));
        ASSERT_TRUE(testenv::WaitUntil([&] { return service.Calls().size() > before; }));
        const QVariantList call = service.Calls().back();
        // The Notify arguments are application name, replaces id, icon, summary, body, actions,
        // hints and timeout; 3 is the summary and 4 the body.
        ASSERT_EQ(call.size(), 8);
        EXPECT_EQ(call[3].toString().toStdString(), "Done <now>"); // the summary is plain text to the service
        EXPECT_EQ(call[4].toString().toStdString(), c.shown.toStdString());
    }

    service.Stop();
    notify::ResetConnection();
}

} // namespace

namespace {

TEST(DesktopNotification, OnlyRegisteredNamesArePostedUnderTheApplicationsName) {
    testenv::NotificationService service;
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    notify::ResetConnection();

    EXPECT_EQ(notify::ApplicationName(), "Kestrow");
    const QStringList names = notify::RegisteredNames();
    ASSERT_EQ(names.size(), 6);
    EXPECT_EQ(names.first(), "Logged to a server");
    EXPECT_EQ(names.last(), "Queue Manager tasks finished");
    // An unregistered name is refused and sends nothing to the service.
    EXPECT_FALSE(notify::PostNamed("Something else", "title", "body"));
    for (const QString& name : names)
        EXPECT_TRUE(notify::PostNamed(name, name + " title", "body"));
    // Waits for at least six calls, then requires exactly six, so any call from the refused name
    // would show.
    ASSERT_TRUE(testenv::WaitUntil([&] { return service.Calls().size() >= 6; }));
    const std::vector<QVariantList> calls = service.Calls();
    ASSERT_EQ(calls.size(), 6u); // nothing for the unknown name
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(calls[i][0].toString(), "Kestrow");
        EXPECT_EQ(calls[i][3].toString(), names[i] + " title");
        // Hints arrive as a D-Bus argument that needs qdbus_cast; they carry the registered name
        // under its own key.
        EXPECT_EQ(qdbus_cast<QVariantMap>(calls[i][6]).value("x-kestrow-name").toString(), names[i]);
    }
    service.Stop();
    notify::ResetConnection();
}

} // namespace

namespace {

TEST(DesktopNotification, APostReachesTheBusThatReplacedOneThatWentAway) {
    // Reset before the first service, so no connection from an earlier test is reused.
    notify::ResetConnection();
    {
        testenv::NotificationService first;
        std::string error;
        ASSERT_TRUE(first.Start(&error)) << error;
        EXPECT_TRUE(notify::PostNamed("Download finished", "first", "body"));
        ASSERT_TRUE(testenv::WaitUntil([&] { return first.Calls().size() == 1; }));
        first.Stop();
    }
    // The program ran on into a new desktop session, whose bus has an address of its own.
    testenv::NotificationService second;
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    // There is no ResetConnection between the two services, so the post must reach the new bus
    // without being told to reconnect.
    EXPECT_TRUE(notify::PostNamed("Upload finished", "second", "body"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return second.Calls().size() == 1; }));
    EXPECT_EQ(second.Calls().front()[3].toString(), "second");
    second.Stop();
    notify::ResetConnection();
}

} // namespace
