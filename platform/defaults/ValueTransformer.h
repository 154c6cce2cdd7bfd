#pragma once
// Named value transformers: the conversions a binding applies between a stored value and the value shown.

#include <QString>
#include <QVariant>

#include <memory>

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;

    virtual QVariant TransformedValue(const QVariant& value) const = 0;
    virtual QVariant ReverseTransformedValue(const QVariant& value) const { return QVariant(); }
    virtual bool AllowsReverseTransformation() const { return false; }

    // The process-wide registry; registering under a name again replaces the earlier transformer.
    static void SetValueTransformer(const QString& name, std::shared_ptr<ValueTransformer> transformer);
    static std::shared_ptr<ValueTransformer> ValueTransformerForName(const QString& name);
};
