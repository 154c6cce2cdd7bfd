// Reading the video-information page: the token and the stream addresses.
#include "protocols/youtube/NGetVideoYT.h"

#include <QUrl>

namespace {

QString Unescape(const QString& text) {
    return QUrl::fromPercentEncoding(text.toUtf8());
}

} // namespace

// The token runs from just after the first "&token=" to the next '&', or to the end. Example:
// "...&token=XY&fmt=18" gives "XY". The lock guards videoToken because the main thread reads it
// too.
bool NGetVideoYT::GetVideoToken(const QString& videoId, const QString& videoInfo) {
    if (!videoInfo.contains(QLatin1String("&video_id=") + videoId))
        return false;
    const QLatin1String key("&token=");
    const qsizetype at = videoInfo.indexOf(key);
    if (at < 0)
        return false;
    const qsizetype start = at + key.size();
    const qsizetype end = videoInfo.indexOf(QLatin1Char('&'), start);
    std::lock_guard<std::mutex> guard(lock);
    videoToken = videoInfo.mid(start, end < 0 ? -1 : end - start);
    return true;
}

// Example: text "a=1&url=U1&quality=hd,url=U2&keywords=k" keeps "url=U1&quality=hd,url=U2" before
// "&keywords=". Splitting on ",url=" and stripping the first "url=" gives "U1&quality=hd" and
// "U2". A missing "url=" or "&keywords=" gives an empty list.
QList<NGetVideoYT::VideoLink> NGetVideoYT::GetLinksFromHeader(const QString& videoInfo,
                                                              const QString& destName) {
    (void)destName;
    static const std::pair<QLatin1String, QLatin1String> kTags[] = {
        {QLatin1String("tag=35"), QLatin1String("1080p")},
        {QLatin1String("tag=43"), QLatin1String("720p")},
        {QLatin1String("tag=18"), QLatin1String("480p")},
        {QLatin1String("tag=5"), QLatin1String("360p")},
    };
    QList<VideoLink> links;
    const QString text = Unescape(videoInfo);
    const qsizetype firstUrl = text.indexOf(QLatin1String("url="));
    if (firstUrl < 0)
        return links;
    // The text from the first "url=" up to where the leading part would repeat.
    QString rest = text.mid(firstUrl);
    if (firstUrl > 0) {
        // The part before the first "url=" is searched for again after it, and the text is cut
        // there.
        const qsizetype again = rest.indexOf(text.left(firstUrl));
        if (again >= 0)
            rest.truncate(again);
    }
    const qsizetype keywords = rest.indexOf(QLatin1String("&keywords="));
    if (keywords < 0)
        return links;
    QStringList pieces = rest.left(keywords).split(QLatin1String(",url="));
    pieces.first().remove(QLatin1String("url="));
    for (const QString& piece : pieces) {
        const qsizetype quality = piece.indexOf(QLatin1String("&quality"));
        // The address is the piece up to "&quality", decoded once more. A piece that matches no
        // tag adds no link.
        const QString url = Unescape(quality < 0 ? piece : piece.left(quality));
        const qsizetype first = links.size();
        for (const auto& [tag, res] : kTags)
            if (piece.contains(tag))
                links.append({url, res});
        // A piece that matches two tags is listed once per tag, every entry with the last match's resolution.
        for (qsizetype i = first; i < links.size(); ++i)
            links[i].res = links.last().res;
    }
    return links;
}
