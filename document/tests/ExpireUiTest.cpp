// The link expiry panel: the time-left text, what it shows when it opens, and what closing and confirming
// return, the panel run modally as the link command runs it.
#include "document/NExpire.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/Shots.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Loads the localized format for a key, filled in by the cases with arg().
QString Format(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// The unit is chosen by the whole span, and the smaller parts are dropped: exactly 86400 already
// uses the days text, 3599 uses minutes, and the 5 seconds in the last case are not shown.
TEST(NExpireUi, TheTimeLeftIsToldInDaysHoursOrMinutes) {
    struct Case {
        int64_t seconds;
        QString expected;
    } const cases[] = {
        {86400, Format("TimeMsg3").arg(1).arg(0).arg(0)},
        {86399, Format("TimeMsg2").arg(23).arg(59)},
        {3600, Format("TimeMsg2").arg(1).arg(0)},
        {3599, Format("TimeMsg1").arg(59)},
        {2 * 86400 + 3 * 3600 + 4 * 60 + 5, Format("TimeMsg3").arg(2).arg(3).arg(4)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NExpire::RemainingText(c.seconds), c.expected) << c.seconds;
    EXPECT_FALSE(Format("TimeMsg1").isEmpty());
}

TEST(NExpireUi, ThePanelOpensTwelveHoursAhead) {
    NExpire panel;
    const QString text = panel.iCalcTime->text();
    // The time is measured twice, once by the panel and once here, so both 12:00 and 12:01 are
    // accepted.
    EXPECT_TRUE(text == Format("TimeMsg2").arg(12).arg(0) || text == Format("TimeMsg2").arg(12).arg(1))
        << text.toStdString();
    EXPECT_LE(panel.iDate->minimumDateTime(), QDateTime::currentDateTime());
}

// Runs the panel modally; act gets it once it shows.
int64_t RunPanel(bool showMessage, const std::function<void(QDialog*)>& act, bool* messageShown = nullptr) {
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != QStringLiteral("Expiration"))
            return;
        poll.stop();
        if (messageShown != nullptr)
            *messageShown = dialog->findChild<QLabel*>(QStringLiteral("iMessage"))->isVisible();
        act(dialog);
    });
    poll.start();
    return NExpire::GetExpirationTime(showMessage);
}

TEST(NExpireUi, ClosingReturnsNothingAndAFarDateComesBackWhole) {
    bool shown = true;
    EXPECT_EQ(RunPanel(
                  false, [](QDialog* d) { d->close(); }, &shown),
              0);
    // With showMessage false, the iMessage label stays hidden, and closing the panel returns 0.
    EXPECT_FALSE(shown);

    const QDateTime far(QDate(2040, 6, 1), QTime(12, 0));
    const int64_t chosen = RunPanel(
        true,
        [&](QDialog* d) {
            testenv::Shot(d, "expiry-panel.png");
            d->findChild<QDateTimeEdit*>(QStringLiteral("iDate"))->setDateTime(far);
            d->findChild<QPushButton*>(QStringLiteral("iOkBt"))->click();
        },
        &shown);
    EXPECT_TRUE(shown);
    EXPECT_EQ(chosen, far.toSecsSinceEpoch());
    // The chosen time lies past 2^31 seconds, so it must come back without being cut to 32 bits.
    EXPECT_GT(chosen, int64_t{1} << 31);
}

} // namespace
