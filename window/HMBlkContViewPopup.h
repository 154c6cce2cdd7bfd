#pragma once
// Dark panels painted from nine images each: corners at their own sizes, edges stretched along their edge,
// the middle filling what is left, the window's title across the top in white. HMBlkContViewPopup is the
// drawer's look ("blkDrawer"), HMBlkContentView a panel window's ("blkWindow") that moves its window when
// dragged by its body and, where allowed, resizes it from its bottom-right corner, and HMBlkContentPanelView
// the same with the small panel's images ("blkPanel").

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <array>

class HMBlkContViewPopup : public QWidget {
public:
    // The pieces, in this order: left-bottom, left-middle, left-top, middle-bottom, middle-middle,
    // middle-top, right-bottom, right-middle, right-top.
    enum Piece { kLB, kLM, kLT, kMB, kMM, kMT, kRB, kRM, kRT, kPieces };
    using Sizes = std::array<QSize, kPieces>;
    using Rects = std::array<QRect, kPieces>;

    explicit HMBlkContViewPopup(QWidget* parent = nullptr);

    // Where each piece goes in a view of that size, given the pieces' image sizes.
    static Rects SliceRects(QSize view, const Sizes& images);
    // The rectangle of the window's title in a view of that size.
    QRect TitleRect(QSize view) const;
    const Sizes& ImageSizes() const { return iSizes; }
    const QFont& TitleFont() const { return iTitleFont; }

protected:
    // Images named prefix + "LB" ... prefix + "RT", loaded once per prefix; titleTop is how far below the top
    // the title's rectangle begins.
    HMBlkContViewPopup(QWidget* parent, const QString& prefix, int titlePoints, int titleTop);
    void paintEvent(QPaintEvent* event) override;
    void DrawTitle(QPainter* painter, int width, int height);

private:
    void InitImages(const QString& prefix);

    std::array<QPixmap, kPieces> iImages;
    Sizes iSizes;
    QFont iTitleFont;
    int iTitleTop = 0;
};

class HMBlkContentView : public HMBlkContViewPopup {
public:
    explicit HMBlkContentView(QWidget* parent = nullptr);

    bool CanResize() const { return iCanResize; }
    void SetCanResize(bool can) { iCanResize = can; }
    // The corner a drag resizes the window from, when resizing is allowed.
    static constexpr int kGrip = 16;

protected:
    HMBlkContentView(QWidget* parent, const QString& prefix);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool _isResizing = false;
    bool _isDragging = false;
    QRect _startWindowFrame;
    QPoint _startLocation;
    bool iCanResize = false;
};

class HMBlkContentPanelView : public HMBlkContentView {
public:
    explicit HMBlkContentPanelView(QWidget* parent = nullptr);
};
