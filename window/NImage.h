#pragma once
// An image that carries its own name, so the themed-button helpers can find the named variants of it.

#include <QImage>
#include <QString>

class NImage : public QImage {
public:
    using QImage::QImage;
    NImage() = default;
    explicit NImage(const QImage& image) : QImage(image) {}

    void SetName(const QString& name) { iName = name; }
    const QString& Name() const { return iName; }

private:
    QString iName;
};
