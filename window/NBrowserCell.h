#pragma once
// The name column's cell: the icon area at the left (tag + 21 points wide), the name in the rest, drawn
// with middle truncation. Renaming edits the text part only and selects the name without its extension
// unless SelectAll(true) asked for the whole name.

#include <QStyledItemDelegate>

#include <functional>

class NBrowserCell : public QStyledItemDelegate {
public:
    static constexpr int kIconAreaBase = 21;

    explicit NBrowserCell(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    static void SelectAll(bool whole) { sSelectAll = whole; }
    static bool SelectsAll() { return sSelectAll; }
    // The characters a rename selects first: the name without its extension, or the whole name when that
    // would be empty (".profile") or when SelectAll(true) is in force.
    static int SelectionLength(const QString& name);

    void SetTag(int tag) { iTag = tag; }
    // Called with the edited index each time an editor opens.
    void SetEditingBegan(std::function<void(const QModelIndex&)> began) { iEditingBegan = std::move(began); }
    int IconAreaWidth() const { return iTag + kIconAreaBase; }
    // A click left of the icon area's right edge starts no rename.
    bool ClickStartsEditing(int viewX, const QRect& cellRect) const {
        return viewX >= cellRect.left() + IconAreaWidth();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    static inline bool sSelectAll = false;
    int iTag = 0;
    std::function<void(const QModelIndex&)> iEditingBegan;
};

// The disc-use bar of a volume row: the level drawn 1 point lower and 3 points shorter than its cell. Rows
// without a level (no LevelRole data) are drawn as plain text.
class NBrowserLevelCell : public QStyledItemDelegate {
public:
    static constexpr int kLevelRole = Qt::UserRole + 1;
    static constexpr double kWarningLevel = 0.8;
    static constexpr double kCriticalLevel = 0.9;

    explicit NBrowserLevelCell(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    // The bar's colour: the palette's highlight below the warning level, amber from it, red from critical.
    static QColor LevelColor(double level, const QPalette& palette);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
