#include "foundation/util/DictValues.h"

#include "platform/defaults/PropertyList.h"

void DictGetShort(const QVariantMap& dict, const QString& key, int16_t* out, int16_t def) {
    if (out == nullptr)
        return;
    const QVariant v = dict.value(key);
    if (IsPropertyListNumber(v)) {
        *out = static_cast<int16_t>(v.typeId() == QMetaType::Bool ? (v.toBool() ? 1 : 0) : v.toLongLong());
        return;
    }
    if (def != kDictKeepValue)
        *out = def;
}

int32_t DictGetInt(const QVariantMap& dict, const QString& key) {
    const QVariant v = dict.value(key);
    return IsPropertyListNumber(v) ? static_cast<int32_t>(v.toLongLong()) : 0;
}

void DictSetShort(QVariantMap* dict, const QString& key, int16_t value) {
    if (dict)
        dict->insert(key, QVariant::fromValue<short>(value));
}

void DictSetInt(QVariantMap* dict, const QString& key, int32_t value) {
    if (dict)
        dict->insert(key, QVariant::fromValue<int>(value));
}
