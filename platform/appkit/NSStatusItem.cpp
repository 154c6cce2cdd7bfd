#include "platform/appkit/NSStatusItem.h"

#include <QIcon>
#include <QSystemTrayIcon>

namespace {
// The height of a menu bar's status area, where the item's picture is drawn.
constexpr int kStatusBarThickness = 22;

std::function<bool()>& AvailableAnswer() {
    static std::function<bool()> answer;
    return answer;
}
} // namespace

NSStatusItem::NSStatusItem() = default;

NSStatusItem::~NSStatusItem() = default;

bool NSStatusItem::Available() {
    if (const auto& answer = AvailableAnswer())
        return answer();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void NSStatusItem::SetAvailableForTests(std::function<bool()> answer) {
    AvailableAnswer() = std::move(answer);
}

int NSStatusItem::Thickness() {
    return kStatusBarThickness;
}

void NSStatusItem::SetPicture(const QPixmap& picture) {
    iPicture = picture;
    if (iTray)
        iTray->setIcon(QIcon(iPicture));
}

void NSStatusItem::Show() {
    if (iTray)
        return;
    // Made also while the desktop has no tray: Qt puts it into a tray that starts later (a panel started
    // after the program, or a tray host restarted). Only a test's answer of no tray keeps it unmade.
    if (const auto& answer = AvailableAnswer(); answer && !answer())
        return;
    iTray = std::make_unique<QSystemTrayIcon>(QIcon(iPicture));
    QObject::connect(iTray.get(), &QSystemTrayIcon::activated, iTray.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // A double click comes as a click first: taking both would open and close at once.
                         if (reason == QSystemTrayIcon::Trigger && iClicked)
                             iClicked();
                     });
    iTray->show();
}

bool NSStatusItem::IsShown() const {
    return iTray != nullptr && iTray->isVisible() && Available();
}

QRect NSStatusItem::Geometry() const {
    return iTray ? iTray->geometry() : QRect();
}
