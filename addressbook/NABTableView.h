#pragma once
// The address book's tables: a table over one of its lists whose focus makes its browser tab the active
// side, and the cells its rows are drawn with (name over path for servers and shortcuts).

#include "window/ImageAndTextCell.h"

#include <QPointer>
#include <QTableView>

#include <optional>

class NBrowserTab;

// A row's two lines: the name in bold over the path in small dark grey.
struct NABTwoLines {
    QString name;
    QString path;
    QFont nameFont;
    QFont pathFont;
    QColor pathColor;
};

class NABTableView : public QTableView {
    Q_OBJECT
public:
    explicit NABTableView(QWidget* parent = nullptr);

    NBrowserTab* iBrowserTab() const { return iTab ? iTabSide : nullptr; }
    void setIBrowserTab(NBrowserTab* tab);

    // Nothing for an empty path; a missing name is the path's last component.
    static std::optional<NABTwoLines> MakeStringName(const QString& name, const QString& path);

signals:
    // A row was double-clicked (the list's double action).
    void doubleAction();
    // Return or Enter was pressed on the list, not in an open edit of a row.
    void returnAction();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The side, while it lives (the guard watches it as a widget).
    NBrowserTab* iTabSide = nullptr;
    QPointer<QWidget> iTab;
};

// The address book's rows: the separator group as a separator cell, the other rows as image-and-text cells
// whose title is MakeStringName's two lines when the model gives a path under PathRole.
class NABTwoLineDelegate : public ImageAndTextCell {
public:
    static constexpr int PathRole = Qt::UserRole + 40;
    // A row drawn as a line between the fixed groups and the user's.
    static constexpr int SeparatorRole = Qt::UserRole + 41;
    explicit NABTwoLineDelegate(const ImageAndTextMetrics& metrics, QObject* parent = nullptr)
        : ImageAndTextCell(metrics, parent) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

protected:
    Title TitleFor(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    NSeparatorCell iSeparator;
};
