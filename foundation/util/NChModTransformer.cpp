#include "foundation/util/NChModTransformer.h"

#include "platform/defaults/PropertyList.h"

namespace {
constexpr unsigned kPermissionBits = 0777;
}

QVariant NChModTransformer::TransformedValue(const QVariant& value) const {
    if (!IsPropertyListNumber(value))
        return QVariant();
    const unsigned mask = ~static_cast<unsigned>(value.toLongLong()) & kPermissionBits;
    return QString::asprintf("%03o", mask);
}

QVariant NChModTransformer::ReverseTransformedValue(const QVariant& value) const {
    if (!value.isValid() || value.isNull())
        return QVariant();
    bool ok = false;
    unsigned octal = value.toString().trimmed().toUInt(&ok, 8);
    if (!ok)
        octal = 0;
    return QVariant(static_cast<int>(~octal & kPermissionBits));
}
