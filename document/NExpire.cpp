/*
 * Builds a modal date-and-time picker in code, shows in words how long it is until the chosen
 * moment, and returns that moment as seconds since the epoch. The constructor makes every widget a
 * child of iWindow, so deleting iWindow in the destructor frees them all. Cancel rejects the
 * dialog directly, while OK goes through Action to accept it. Any change to the picker refreshes
 * the remaining-time label. GetExpirationTime makes a panel on the stack, runs it with exec, and
 * reads the picker only after the dialog was accepted.
 */
#include "document/NExpire.h"

#include "platform/strings/StringTable.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Keys here are plain ASCII literals, so a Latin-1 conversion is enough to form the lookup key.
QString Localized(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

} // namespace

NExpire::NExpire() {
    iWindow = new QDialog;
    iWindow->setObjectName(QStringLiteral("Expiration"));
    iWindow->setWindowTitle(Localized("ExpirationTitle"));
    auto* layout = new QVBoxLayout(iWindow);
    iMessage = new QLabel(Localized("ExpirationMessage"), iWindow);
    iMessage->setObjectName(QStringLiteral("iMessage"));
    iMessage->setWordWrap(true);
    layout->addWidget(iMessage);
    auto* prompt = new QLabel(Localized("ExpirationPrompt"), iWindow);
    layout->addWidget(prompt);
    iDate = new QDateTimeEdit(iWindow);
    iDate->setObjectName(QStringLiteral("iDate"));
    iDate->setCalendarPopup(true);
    iDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    layout->addWidget(iDate);
    iCalcTime = new QLabel(iWindow);
    iCalcTime->setObjectName(QStringLiteral("iCalcTime"));
    layout->addWidget(iCalcTime);
    // The row is made without a parent; addLayout below hands it to the vertical layout, which
    // then owns it.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(Localized("BtnCancel"), iWindow);
    cancel->setObjectName(QStringLiteral("iCancelBt"));
    // OK is the default button, so Return confirms; Cancel does not become the default even when
    // it has focus.
    cancel->setAutoDefault(false);
    auto* ok = new QPushButton(Localized("BtnOK"), iWindow);
    ok->setObjectName(QStringLiteral("iOkBt"));
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, iWindow, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, iWindow, [this] { Action(); });

    // Read once, so the minimum and the starting value rest on the same instant and the start is
    // never below the minimum.
    const QDateTime now = QDateTime::currentDateTime();
    iDate->setMinimumDateTime(now);
    iDate->setDateTime(now.addSecs(kStartSeconds));
    QObject::connect(iDate, &QDateTimeEdit::dateTimeChanged, iWindow, [this] { DateDidChange(); });
    // Called by hand once, because no change signal fires for the value set before the connection
    // existed.
    DateDidChange();
}

NExpire::~NExpire() {
    delete iWindow;
}

QString NExpire::RemainingText(int64_t seconds) {
    // Worked example: 90061 seconds gives 1 minute, 1 hour and 1 day; 3599 seconds gives 59
    // minutes and 0 hours, which selects TimeMsg1.
    const qlonglong minutes = (seconds / 60) % 60;
    const qlonglong hours = (seconds / 3600) % 24;
    const qlonglong days = seconds / 86400;
    // The day form is chosen from the raw seconds, while hours and minutes are remainders. So
    // 86400 seconds shows 1 day, 0 hours and 0 minutes rather than falling back to the hour form.
    if (seconds >= 86400)
        return Localized("TimeMsg3").arg(days).arg(hours).arg(minutes);
    if (hours > 0)
        return Localized("TimeMsg2").arg(hours).arg(minutes);
    return Localized("TimeMsg1").arg(minutes);
}

void NExpire::DateDidChange() {
    // Measured from the moment of each call, so the text is only as fresh as the last change of
    // the picker.
    const int64_t seconds = QDateTime::currentDateTime().secsTo(iDate->dateTime());
    iCalcTime->setText(RemainingText(seconds));
}

void NExpire::Action() {
    iWindow->accept();
}

int64_t NExpire::GetExpirationTime(bool showMessage) {
    // The panel lives only for this call; its destructor deletes the dialog, with all its widgets,
    // on every return path.
    NExpire panel;
    panel.iMessage->setVisible(showMessage);
    if (panel.iWindow->exec() != QDialog::Accepted)
        return 0;
    const int64_t seconds = panel.iDate->dateTime().toSecsSinceEpoch();
    return seconds >= 60 ? seconds : 0;
}
