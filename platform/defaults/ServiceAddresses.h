#pragma once
// The public services the program talks to by their own addresses: each is a user default whose stored
// value, when not empty, replaces the service's public one, which is how tests point a client at a server
// on loopback. Quick connect, the address book's editor and the S3 and YouTube clients all read them here.

#include <QString>

class UserDefaults;

struct ServiceSetting {
    const char* key;           // user-defaults key
    const char* publicDefault; // the service's own address
};

namespace services {

// The WebDAV host of the hosted storage service (protocol 10).
inline constexpr ServiceSetting kStorageHost{"StorageWebDAVHost", "idisk.me.com"};
// The S3 service host; also the request layer's default host name.
inline constexpr ServiceSetting kS3Host{"S3ServiceHost", "s3.amazonaws.com"};
// The S3 service's web address: "http://%s" filled with the S3 host.
inline constexpr const char* kS3WebFormat = "http://%1";
// The YouTube web host (host[:port]) and its web address "http://<host>".
inline constexpr ServiceSetting kYouTubeWebHost{"YouTubeWebHost", "www.youtube.com"};
// Base addresses of the YouTube feeds, of uploads and of the account login.
inline constexpr ServiceSetting kYouTubeDataService{"YouTubeDataService", "http://gdata.youtube.com/feeds/api"};
inline constexpr ServiceSetting kYouTubeUploadService{"YouTubeUploadService",
                                                      "http://uploads.gdata.youtube.com/feeds/api"};
inline constexpr ServiceSetting kYouTubeLoginAddress{"YouTubeLoginAddress",
                                                     "https://www.google.com/accounts/ClientLogin"};

// The stored value when it is not empty, else the public default.
QString Value(const ServiceSetting& setting, const UserDefaults& defaults);
QString Value(const ServiceSetting& setting);

// The server addresses entered for the three services (the storage host, the S3 host, and the data
// service's host[:port]), and the two web addresses (S3 and YouTube).
QString StorageAddress();
QString S3Address();
QString YouTubeDataAddress();
QString S3WebAddress();
QString YouTubeWebAddress();
// Whether the text is one of the three service addresses above.
bool IsServiceAddress(const QString& address);

} // namespace services
