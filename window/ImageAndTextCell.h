#pragma once
// The rows of the source lists (the address book's groups, servers and shortcuts, the mini address book):
// an image at the left and a title beside it, and the separator line between the fixed groups and the
// user's. Each kind of list places its image and text by its own metrics.

#include <QFont>
#include <QStyledItemDelegate>

// Where a cell puts its image and its text, in points.
struct ImageAndTextMetrics {
    float kIconImageSize = 0;
    float kImageOriginXOffset = 0;
    float kImageOriginYOffset = 0;
    float kTextOriginXOffset = 0;
    float kTextOriginYOffset = 0;
    float kTextHeightAdjust = 0;
    // The list's own font; the small one otherwise.
    bool systemFont = false;
};

// The image is the row's decoration, drawn as a square of kIconImageSize (or of the row's ImageSizeRole);
// the title is its display text. A title of several lines keeps its first line dark and the others grey,
// and is all white while the row is highlighted. A row without an image draws its title only when it is a
// group row (a title, no image), centred in height.
class ImageAndTextCell : public QStyledItemDelegate {
public:
    // The side of a row's image when it is not the cell's own size.
    static constexpr int ImageSizeRole = Qt::UserRole + 60;
    // The gap between the image and the text.
    static constexpr int kImageTextGap = 3;

    explicit ImageAndTextCell(QObject* parent = nullptr) : ImageAndTextCell(ImageAndTextMetrics{}, parent) {}
    explicit ImageAndTextCell(const ImageAndTextMetrics& metrics, QObject* parent = nullptr);

    const ImageAndTextMetrics& Metrics() const { return iMetrics; }

    // What a title is drawn with: its lines after the first take the detail font.
    struct Title {
        QString text;
        QFont font;
        QFont detailFont;
    };

    // The row's image side; 0 without an image.
    int ImageSide(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    static bool IsGroupCell(bool hasImage, const QString& title) { return !hasImage && !title.isEmpty(); }
    // The bounds less the image (its width + 3) at the left, moved by the text offsets and less the height
    // adjustment.
    QRect TitleRectForBounds(const QRect& bounds, int imageSide) const;
    // The colours of a title's lines: all white when highlighted, else dark then grey after the first line.
    static QColor FirstLineColor(bool highlighted);
    static QColor DetailColor(bool highlighted);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    // The row's title and fonts; lists that build a title of their own from the row give it here.
    virtual Title TitleFor(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    QFont CellFont(const QStyleOptionViewItem& option) const;

private:
    ImageAndTextMetrics iMetrics;
};

class ImageAndTextCellGroup : public ImageAndTextCell {
public:
    static constexpr ImageAndTextMetrics kMetrics{20, 5, 0, 5, 1, 4, true};
    explicit ImageAndTextCellGroup(QObject* parent = nullptr) : ImageAndTextCell(kMetrics, parent) {}
};

class ImageAndTextCellServer : public ImageAndTextCell {
public:
    static constexpr ImageAndTextMetrics kMetrics{22, 3, -2, 5, 0, 0, false};
    explicit ImageAndTextCellServer(QObject* parent = nullptr) : ImageAndTextCell(kMetrics, parent) {}
};

class ImageAndTextCellPath : public ImageAndTextCell {
public:
    static constexpr ImageAndTextMetrics kMetrics{16, 5, 1, 5, 2, 4, false};
    explicit ImageAndTextCellPath(QObject* parent = nullptr) : ImageAndTextCell(kMetrics, parent) {}
};

// A separator row: a blue line across the middle with a light line under it, 5 points in from the left and
// 10 shorter than the row. It is never highlighted and never edited.
class NSeparatorCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QColor LineColor();
    static QColor ShadowColor();
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override {
        return nullptr;
    }
};
