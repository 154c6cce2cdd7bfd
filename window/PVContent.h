#pragma once
// What the preview drawer shows besides its texts: a picture, or a movie or sound by its file's URL.

#include <QImage>
#include <QUrl>

struct PVContent {
    QImage image;
    QUrl media;
    bool IsNull() const { return image.isNull() && media.isEmpty(); }
};
