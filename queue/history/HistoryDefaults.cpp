#include "queue/history/HistoryDefaults.h"

#include "platform/defaults/UserDefaults.h"

bool HistoryLogDefault() {
    const UserDefaults& defaults = UserDefaults::Standard();
    // Before the preferences store has registered its defaults the key may be unknown: the history is on.
    if (!defaults.ObjectForKey(QLatin1String(kHistoryLogDefault)).isValid())
        return true;
    return defaults.BoolForKey(QLatin1String(kHistoryLogDefault));
}

void SetHistoryLogDefault(bool on) {
    UserDefaults::Standard().SetObject(QLatin1String(kHistoryLogDefault), on);
}
