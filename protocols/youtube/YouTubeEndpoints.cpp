/*
 * Builds the addresses that YouTube requests go to. It starts from the public defaults, replaces
 * each with a non-empty stored user default, and composes http addresses on the web host.
 */
#include "protocols/youtube/YouTubeEndpoints.h"

#include "platform/defaults/UserDefaults.h"
#include "protocols/youtube/YouTubeConstants.h"

YouTubeEndpoints YouTubeEndpoints::Defaults() {
    return {QLatin1String(services::kYouTubeWebHost.publicDefault),
            QLatin1String(services::kYouTubeDataService.publicDefault),
            QLatin1String(services::kYouTubeUploadService.publicDefault),
            QLatin1String(services::kYouTubeLoginAddress.publicDefault), QString()};
}

YouTubeEndpoints YouTubeEndpoints::FromDefaults(const UserDefaults& defaults) {
    YouTubeEndpoints e = Defaults();
    // Pairs each key with a reference to its field, so one loop handles all five; the developer
    // key starts empty.
    const std::pair<const QString&, QString&> fields[] = {
        {youtube::kWebHostKey, e.webHost},
        {youtube::kDataServiceKey, e.dataService},
        {youtube::kUploadServiceKey, e.uploadService},
        {youtube::kLoginAddressKey, e.loginAddress},
        {youtube::kDeveloperKeyKey, e.developerKey},
    };
    for (auto& [key, field] : fields) {
        const QString value = defaults.StringForKey(key);
        if (!value.isEmpty())
            field = value;
    }
    return e;
}

YouTubeEndpoints YouTubeEndpoints::Standard() {
    return FromDefaults(UserDefaults::Standard());
}

QString YouTubeEndpoints::WebUrl(const QString& pathAndQuery) const {
    return QStringLiteral("http://") + webHost + pathAndQuery;
}

QString YouTubeEndpoints::VideoUrl(const QString& videoId) const {
    return WebUrl(QStringLiteral("/embed/") + videoId);
}
