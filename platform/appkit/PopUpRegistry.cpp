/*
 * Pop-ups are kept by menu title in a process-wide hash. Entries whose pop-up has been destroyed
 * are pruned before each lookup and count.
 */
#include "platform/appkit/PopUpRegistry.h"

#include "platform/appkit/NSPopUpButton.h"

#include <QHash>
#include <QPointer>

namespace {

QHash<QString, QPointer<NSPopUpButton>>& Registry() {
    // QPointer turns null when its pop-up is destroyed, so dead entries can be recognised.
    static QHash<QString, QPointer<NSPopUpButton>> registry;
    return registry;
}

void DropDead() {
    auto& registry = Registry();
    for (auto it = registry.begin(); it != registry.end();) {
        if (it.value().isNull())
            it = registry.erase(it);
        else
            ++it;
    }
}

} // namespace

void PopUpRegistry::Register(const QString& menuTitle, NSPopUpButton* popUp) {
    DropDead();
    // A second pop-up registered under the same title replaces the first one.
    Registry().insert(menuTitle, QPointer<NSPopUpButton>(popUp));
}

void PopUpRegistry::Unregister(const QString& menuTitle) {
    Registry().remove(menuTitle);
}

QList<NSPopUpButton*> PopUpRegistry::ForMenuTitle(const QString& title) {
    DropDead();
    QList<NSPopUpButton*> found;
    for (auto it = Registry().cbegin(); it != Registry().cend(); ++it) {
        // The key must be a prefix of the title: key "Font" matches "Font Size". Several pop-ups
        // may match, and they come back in hash order.
        if (title.startsWith(it.key()))
            found.append(it.value().data());
    }
    return found;
}

int PopUpRegistry::Count() {
    DropDead();
    return static_cast<int>(Registry().size());
}
