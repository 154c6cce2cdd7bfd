#pragma once
// The history table's status column: the code coloured by what it says about the event. A selected row's
// text is always white.

#include <QColor>
#include <QStyledItemDelegate>

class NHistoryLogs;

class NHistoryStatusCell : public QStyledItemDelegate {
public:
    NHistoryStatusCell(const NHistoryLogs* logs, QObject* parent);

    // The colour of a status shown as statusText for an event with that description.
    static QColor TextColour(const QString& statusText, const QString& description, bool selected);
    // A 226 ("transfer complete") whose description says fewer bytes went than the file holds: "100 B of
    // 200 B" ended short, "200 B of 200 B" did not.
    static bool EndedShort(const QString& description);

    // The colour the cell at index is drawn in.
    QColor TextColourAt(const QModelIndex& index, bool selected) const;

    static QColor DarkGreen() { return QColor::fromRgbF(0.24f, 0.5f, 0.0f, 1.0f); }
    static QColor Orange() { return QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f); }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    const NHistoryLogs* iLogs;
};
