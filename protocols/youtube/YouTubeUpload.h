#pragma once
// What the YouTube client and its service wrapper share with the upload-details sheet without linking its
// window code: the details of one video to upload, and the categories the service offers for them.

#include <QList>
#include <QString>

struct YouTubeUploadRecord {
    QString path;
    QString title;
    QString desc;
    QString keywords;
    QString category; // a category term
    bool isPrivate = false;
};

struct YouTubeCategory {
    QString title; // the "label", or the term when the service gives none
    QString term;
};

namespace youtube {

// The categories the service listed last; empty until a list arrived. Main thread.
void SetOfferedCategories(const QList<YouTubeCategory>& categories);
const QList<YouTubeCategory>& OfferedCategories();

// The answer to the upload-details question carries a reference to a new list of the confirmed records,
// which the asking client takes over. Null when the payload is no such reference.
QList<YouTubeUploadRecord>* TakeUploadAnswer(const char* payload, unsigned length);

} // namespace youtube
