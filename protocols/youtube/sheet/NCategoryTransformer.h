#pragma once
// Shows a category's label for its term in the upload sheet, and turns a chosen label back into the term.
// Registered under the name "NCategoryTransformer" when the sheet's class is first used.

#include "platform/defaults/ValueTransformer.h"

class NCategoryTransformer : public ValueTransformer {
public:
    // A term's label; an empty or unknown term gives the first label, or "" when there are no categories.
    QVariant TransformedValue(const QVariant& value) const override;
    // A label's term; an empty or unknown label, or no categories, gives nothing (an invalid QVariant).
    QVariant ReverseTransformedValue(const QVariant& value) const override;
    bool AllowsReverseTransformation() const override { return true; }

    static const QString kName;
};
