#include "addressbook/NNameAddress.h"

#include <QLocale>

NNameAddress NNameAddress::Make(const QString& name, const QString& address) {
    return NNameAddress{name.isEmpty() ? (address.isNull() ? QString("") : address) : name,
                        address.isNull() ? QString("") : address};
}

QString NNameAddress::FormatDate(const QDateTime& date) {
    // Qt knows long and short formats only; medium is the abbreviated month with the year in full, and the
    // short time.
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}
