#pragma once
// The big icon of the information panel. Pressing on it drags the shown image out as image data; the
// drag offers the copy operation only and slides back when it is refused.

#include <QIcon>
#include <QLabel>

class QMimeData;

class NImageView : public QLabel {
public:
    explicit NImageView(int side, QWidget* parent = nullptr);
    void SetImage(const QIcon& icon);
    const QIcon& Image() const { return iIcon; }

    // What a drag of the image carries.
    QMimeData* DragData() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QIcon iIcon;
    int iSide;
};
