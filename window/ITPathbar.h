#pragma once
// The path bar: a breadcrumb of the folders from the topmost to the one shown, the last segment
// highlighted, kept in step with the tab's path pop-up. For a local folder it holds the folder open by
// descriptor, so that the bar can follow the folder when it is renamed or moved.

#include "foundation/files/NSpec.h"

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <QMetaType>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <vector>

// A local folder's or archive entry's segment carries its location.
using NSpecRef = std::shared_ptr<NSpec>;
Q_DECLARE_METATYPE(NSpecRef)

class QPainter;

// One segment: its title, its icon for the pop-up (the bar draws none but the root's) and what it stands
// for (an NSpecRef for a local folder, a remote path text, or an empty text for the computer).
class ITPathbarComponentCell {
public:
    explicit ITPathbarComponentCell(const QString& title); // initTextCell
    QString title() const { return iTitle.isEmpty() ? title1 : iTitle; }
    void setTitle(const QString& title) { iTitle = title; }
    // Kept for the pop-up; ordinary segments show no icon.
    void setImage(const QIcon& image) { image1 = image; }
    // The root shows only its image in the bar; the pop-up still lists its name.
    void setRootImage(const QIcon& image);
    const QIcon& RootImage() const { return iRootImage; }
    static QFont Font();
    bool isFirstItem() const { return iFirst; }
    bool isLastItem() const { return iLast; }
    bool isHighlighted() const { return iLast || iHighlighted; }
    qreal _overlapAmount() const { return iRootImage.isNull() ? 10.0 : 6.0; }
    // The segment's width in the bar, its pieces included.
    int Width() const;
    void drawInteriorWithFrame(QPainter& painter, const QRect& frame) const;
    QRect titleRectForBounds(const QRect& bounds) const;
    void _drawNavigationBarBackgroundWithFrame(QPainter& painter, const QRect& frame) const;

    QIcon image1;
    QString title1;
    QVariant representedObject;
    QColor titleColor; // archive entries' own colour; none for the ordinary text colours
    bool iHighlighted = false;

private:
    friend class ITPathbar;
    QString iTitle;
    QIcon iRootImage;
    QFont iFont;
    bool iFirst = false;
    bool iLast = false;
};

using ITPathbarCells = std::vector<std::shared_ptr<ITPathbarComponentCell>>;

// The bar's face: the fill over the whole bar, then each segment in its frame.
class ITPathbarCell {
public:
    static void drawWithFrame(QPainter& painter, const QRect& frame, const ITPathbarCells& cells,
                              const std::vector<QRect>& frames);
};

class ITPathbar : public QWidget {
    Q_OBJECT
public:
    explicit ITPathbar(QWidget* parent = nullptr);
    ~ITPathbar() override;

    // The bar a control stands for: the control itself, or the bar that keeps this pop-up in step.
    static ITPathbar* ForControl(QWidget* control);

    void setPathComponentCells(const ITPathbarCells& cells);
    const ITPathbarCells& pathComponentCells() const { return iCells; }
    ITPathbarCells mutablePathComponentCells() const { return iCells; }
    void addItemWithTitle(const QString& title);
    void insertItemWithTitle(const QString& title, int index);
    void removeItemAtIndex(int index);
    void removeLastItem();
    // Follows the shown local folder to where it is now.
    void UpdateUrlPath();

    QComboBox* pCombo() const { return iCombo; }
    void setPCombo(QComboBox* combo);
    // The descriptor of the shown local folder; -1 for none.
    int pRefUrl() const { return iRefFd; }
    // Where the held folder is now; empty for none or one deleted.
    QString RefUrlPath() const;
    void setPRefUrl(const QString& path);
    // The segment last clicked, taken once; -1 for none.
    int TakeClickedCell();
    // The segment under a point of the bar; -1 for none.
    int CellAt(QPoint point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void cellClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The pane enables and disables its pop-up: the bar goes with it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Each segment's frame; fitted, the last segment lies wholly inside the bar.
    std::vector<QRect> Frames(bool fit = true) const;
    void ClearRefUrl();

    ITPathbarCells iCells;
    QPointer<QComboBox> iCombo;
    int iRefFd = -1;
    int iClicked = -1;
};
