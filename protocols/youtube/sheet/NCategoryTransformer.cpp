/*
 * Converts between category terms and labels by a linear search of the shared offered list,
 * falling back to the first label when a term matches none.
 */
#include "protocols/youtube/sheet/NCategoryTransformer.h"

#include "protocols/youtube/sheet/NUploadFiles.h"

const QString NCategoryTransformer::kName = QStringLiteral("NCategoryTransformer");

QVariant NCategoryTransformer::TransformedValue(const QVariant& value) const {
    const auto& categories = NUploadFiles::Categories();
    if (categories.isEmpty())
        return QString();
    const QString term = value.toString();
    // The emptiness check keeps an empty term from matching a category whose term is empty, so
    // that term falls back to the first label.
    for (const auto& c : categories)
        if (!term.isEmpty() && c.term == term)
            return c.title;
    return categories.first().title;
}

QVariant NCategoryTransformer::ReverseTransformedValue(const QVariant& value) const {
    const QString title = value.toString();
    if (title.isEmpty())
        return QVariant();
    for (const auto& c : NUploadFiles::Categories())
        if (c.title == title)
            return c.term;
    return QVariant();
}
