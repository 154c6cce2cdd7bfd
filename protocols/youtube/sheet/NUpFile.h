#pragma once
// One video to upload with the details the user gives it. Records are equal when their paths are; a copy
// is a fresh record of the same path.

#include "protocols/youtube/YouTubeUpload.h"

#include <QIcon>
#include <QString>

class NUpFile : public YouTubeUploadRecord {
public:
    // The path's name without its last extension as title, "My movie", "movie", the first offered
    // category's term (or "" before the categories arrived), not private, the file's icon.
    static NUpFile InitWithPath(const QString& path);
    NUpFile Copy() const { return InitWithPath(path); }
    QString Description() const { return QStringLiteral("Path: %1").arg(path); }
    bool operator==(const NUpFile& other) const { return path == other.path; }
    // Title, description and keywords all given.
    bool IsComplete() const { return !title.isEmpty() && !desc.isEmpty() && !keywords.isEmpty(); }
    YouTubeUploadRecord Record() const { return *this; }

    QIcon icon;
};
