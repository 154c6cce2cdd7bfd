// What a notification shows reaches the desktop's notification service as plain text: the service reads the
// body as markup, so a file name with "<" or "&" must neither break the text nor turn into formatting.
#include "platform/notify/DesktopNotification.h"
#include "testenv/support/NotificationService.h"
#include "testenv/support/WaitUntil.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopNotification, TheBodyIsEscapedForTheServicesMarkupAndTheTitleIsLeftAlone) {
    testenv::NotificationService service;
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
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
        const std::size_t before = service.Calls().size();
        EXPECT_TRUE(notify::Post("Done <now>", c.body));
        ASSERT_TRUE(testenv::WaitUntil([&] { return service.Calls().size() > before; }));
        const QVariantList call = service.Calls().back();
        ASSERT_EQ(call.size(), 8);
        EXPECT_EQ(call[3].toString().toStdString(), "Done <now>"); // the summary is plain text to the service
        EXPECT_EQ(call[4].toString().toStdString(), c.shown.toStdString());
    }

    service.Stop();
    notify::ResetConnection();
}

} // namespace
