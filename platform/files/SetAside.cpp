/*
 * Builds a name beside a damaged file that no file holds yet: ".corrupt-" and the UTC time, then
 * "-2", "-3" and so on while taken.
 */
#include "platform/files/SetAside.h"

#include <QDateTime>
#include <QFile>

QString FreeSetAsidePath(const QString& path) {
    const QString base = path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = base;
    for (int n = 2; QFile::exists(candidate); ++n)
        candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}
