#pragma once
// Where the YouTube requests go. The service's own hosts are the defaults; a user default per address
// overrides it, which is how tests point every request at a server of their own.

#include <QString>

class UserDefaults;

struct YouTubeEndpoints {
    QString webHost;     // host[:port] of the video-information page, the video request and the embed address
    QString dataService; // base address of the feeds and the category list
    QString uploadService; // base address of uploads
    QString loginAddress;  // address of the account login
    QString developerKey;  // empty unless configured

    static YouTubeEndpoints Defaults();
    // The defaults, each replaced by a non-empty value stored under its key.
    static YouTubeEndpoints FromDefaults(const UserDefaults& defaults);
    static YouTubeEndpoints Standard();

    // "http://<web host><pathAndQuery>".
    QString WebUrl(const QString& pathAndQuery) const;
    // The embed address of a video, the "videoUrl" of a listing entry.
    QString VideoUrl(const QString& videoId) const;
};
