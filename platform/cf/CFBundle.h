#pragma once
// The application's own resources, as far as the engine asks for them: its localized texts.

#include "platform/cf/CFString.h"

struct CFBundleObject;
using CFBundleRef = CFBundleObject*;

CFBundleRef CFBundleGetMainBundle();

// The text for key from the string table (tableName NULL: the default "Localizable" table, the only one);
// value when the table lacks the key, or the key itself when value is NULL or empty. The caller releases
// the result; NULL only for a NULL key.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName);
