#pragma once
// Typed numbers in dictionaries (the records' dictionary forms): 16- and 32-bit reads with defaults, and
// writes of either width.

#include <QString>
#include <QVariantMap>

#include <cstdint>

// Passed as the default of DictGetShort: a missing value leaves *out as it is.
constexpr int16_t kDictKeepValue = -666;

// A number read as 16 bits (a wider one cut to 16 bits), or a boolean as 0/1; a missing key or another type
// stores def, except that def kDictKeepValue leaves *out unchanged.
void DictGetShort(const QVariantMap& dict, const QString& key, int16_t* out, int16_t def);
// A number read as 32 bits; 0 when missing or of another type.
int32_t DictGetInt(const QVariantMap& dict, const QString& key);
void DictSetShort(QVariantMap* dict, const QString& key, int16_t value);
void DictSetInt(QVariantMap* dict, const QString& key, int32_t value);
