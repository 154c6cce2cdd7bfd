// What a notification shows reaches the desktop's notification service as plain text: the service reads the
// body as markup, so a file name with "<" or "&" must neither break the text nor turn into formatting.
#include "platform/notify/DesktopNotification.h"
#include "testenv/support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// The notification service as far as the test needs it: the arguments of each Notify call, answered.
class NotifyRecorder : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify"))
            return false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(message.arguments());
        }
        connection.send(message.createReply(QVariantList{1u}));
        return true;
    }
    std::vector<QVariantList> Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

private:
    std::mutex mutex;
    std::vector<QVariantList> calls;
};

TEST(DesktopNotification, TheBodyIsEscapedForTheServicesMarkupAndTheTitleIsLeftAlone) {
    QTemporaryDir folder;
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                 "--address=unix:path=" + folder.filePath("bus")});
    ASSERT_TRUE(daemon.waitForReadyRead(5000)) << daemon.errorString().toStdString();
    const QByteArray address = daemon.readLine().trimmed();
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), "notify-recorder");
    ASSERT_TRUE(service.isConnected());
    NotifyRecorder recorder;
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &recorder));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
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
        const std::size_t before = recorder.Calls().size();
        EXPECT_TRUE(notify::Post("Done <now>", c.body));
        ASSERT_TRUE(testenv::WaitUntil([&] { return recorder.Calls().size() > before; }));
        const QVariantList call = recorder.Calls().back();
        ASSERT_EQ(call.size(), 8);
        EXPECT_EQ(call[3].toString().toStdString(), "Done <now>"); // the summary is plain text to the service
        EXPECT_EQ(call[4].toString().toStdString(), c.shown.toStdString());
    }

    QDBusConnection::disconnectFromBus("notify-recorder");
    daemon.kill();
    daemon.waitForFinished(5000);
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    notify::ResetConnection();
}

} // namespace
