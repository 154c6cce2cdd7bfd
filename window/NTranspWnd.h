#pragma once
// A window without a frame that shows one image on a clear background: the user drags it by its body (its
// top never above the top of the screen), and its button tagged 99 or the Close command closes it. It is
// translucent where a compositing manager runs; under a plain X server it draws opaque.

#include <QPixmap>
#include <QPoint>
#include <QWidget>

class QAbstractButton;

// The image the window shows, drawn at its top-left corner over a clear ground.
class NTranspView : public QWidget {
public:
    explicit NTranspView(QWidget* parent = nullptr);
    void SetImage(const QPixmap& image);
    const QPixmap& Image() const { return iWindowImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap iWindowImage;
};

class NTranspWnd : public QWidget {
public:
    static constexpr int kCloseTag = 99;

    explicit NTranspWnd(QWidget* parent = nullptr);

    // Once the window's content is laid in: its button tagged 99 becomes the close button.
    void AwakeFromNib();
    QAbstractButton* CloseButton() const { return iCloseBtn; }
    void SetTag(float tag) { iTag = tag; }
    float Tag() const { return iTag; }
    // Where the window goes when the point pressed at `pressed` (in the window) is dragged to `global`: the
    // window's top stays no higher than screenTop.
    static QPoint DragOrigin(QPoint global, QPoint pressed, int screenTop);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint iInitialLocation;
    QAbstractButton* iCloseBtn = nullptr;
    float iTag = 0;
};
