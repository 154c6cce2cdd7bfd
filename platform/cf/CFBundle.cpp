/*
 * Serves localized strings from the string table for the single static main bundle, falling back
 * to the given value or to the key.
 */
#include "platform/cf/CFBundle.h"

#include "platform/strings/StringTable.h"

struct CFBundleObject {};

CFBundleRef CFBundleGetMainBundle() {
    static CFBundleObject main;
    return &main;
}

CFStringRef CFBundleCopyLocalizedString(CFBundleRef, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName) {
    if (key == nullptr)
        return nullptr;
    const QString k = CFStringGetQString(key);
    const QString found = LoadLocalized(k);
    const bool inTable =
        tableName == nullptr || CFStringGetQString(tableName) == QLatin1String("Localizable");
    // LoadLocalized handing back the key itself counts as a miss, so a translation identical to
    // its key also falls through to value.
    if (inTable && (found != k))
        return CFStringCreateWithQString(found);
    if (value != nullptr && CFStringGetLength(value) > 0)
        return CFStringCreateCopy(nullptr, value);
    return CFStringCreateCopy(nullptr, key);
}
