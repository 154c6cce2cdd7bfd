#pragma once
// The address book's binding between a stored password (data: a marker byte, the scrambled bytes, a 0) and
// the plain text shown in its fields.

#include "platform/defaults/ValueTransformer.h"

class NPasswordTransformer : public ValueTransformer {
public:
    static constexpr const char* kName = "NPasswordTransformer";

    // QByteArray of marker + scrambled bytes + 0 -> QString of the password, trimmed; anything else -> "".
    QVariant TransformedValue(const QVariant& value) const override;
    // QString -> QByteArray of "$" + scrambled UTF-8 bytes + 0 (not Base64); a non-string or "" -> empty
    // data.
    QVariant ReverseTransformedValue(const QVariant& value) const override;
    bool AllowsReverseTransformation() const override { return true; }
};

// Registers one NPasswordTransformer and one NChModTransformer under their names; the address book does this
// before any binding uses them.
void RegisterAddressBookTransformers();
