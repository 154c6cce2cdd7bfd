#pragma once
// The preview's picture: the image whole inside the view, its aspect kept, never enlarged beyond its own
// size. Holds the image itself, so what it shows can be read back.

#include <QImage>
#include <QWidget>

class NPVImageView : public QWidget {
    Q_OBJECT
public:
    explicit NPVImageView(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const QImage& Image() const { return iImage; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage iImage;
};
