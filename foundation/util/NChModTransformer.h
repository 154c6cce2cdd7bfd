#pragma once
// The address book's binding between a stored permission mode and the octal mask shown for it: 0755 is
// shown as "022", and "022" is stored as 0755.

#include "platform/defaults/ValueTransformer.h"

class NChModTransformer : public ValueTransformer {
public:
    static constexpr const char* kName = "NChModTransformer";

    // A number n -> QString "%03o" of ~n & 0777; anything else -> an invalid QVariant.
    QVariant TransformedValue(const QVariant& value) const override;
    // An octal text -> the number ~value & 0777; an invalid QVariant stays invalid.
    QVariant ReverseTransformedValue(const QVariant& value) const override;
    bool AllowsReverseTransformation() const override { return true; }
};
