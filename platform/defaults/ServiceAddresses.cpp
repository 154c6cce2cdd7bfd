/*
 * Resolves each service's address from the user defaults: a stored value that is not empty
 * replaces the public default. The per-service functions build on Value, and IsServiceAddress
 * compares a text against the three server addresses.
 */
#include "platform/defaults/ServiceAddresses.h"

#include "platform/defaults/UserDefaults.h"

#include <QUrl>

namespace services {

QString Value(const ServiceSetting& setting, const UserDefaults& defaults) {
    const QString stored = defaults.StringForKey(QLatin1String(setting.key));
    // A key stored as a number comes back through StringForKey as its digits, so it also replaces
    // the default.
    return stored.isEmpty() ? QString::fromLatin1(setting.publicDefault) : stored;
}

QString Value(const ServiceSetting& setting) {
    return Value(setting, UserDefaults::Standard());
}

QString StorageAddress() {
    return Value(kStorageHost);
}

QString S3Address() {
    return Value(kS3Host);
}

QString YouTubeDataAddress() {
    // The address field holds a host, so only the base address's host and port are entered there.
    const QUrl base(Value(kYouTubeDataService));
    QString address = base.host();
    if (base.port() != -1)
        address += QLatin1Char(':') + QString::number(base.port());
    return address;
}

QString S3WebAddress() {
    return QString::fromLatin1(kS3WebFormat).arg(S3Address());
}

QString YouTubeWebAddress() {
    return QStringLiteral("http://") + Value(kYouTubeWebHost);
}

bool IsServiceAddress(const QString& address) {
    // Without the empty check, a stored data address with no host would make YouTubeDataAddress()
    // empty, and an empty text would then match it.
    return !address.isEmpty() &&
           (address == StorageAddress() || address == S3Address() || address == YouTubeDataAddress());
}

} // namespace services
