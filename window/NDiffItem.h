#pragma once
// The rows of a file comparison and the table model that shows them.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>

#include <vector>

// One row of a file comparison: the two sides of one output line, or a message in the left cell.
struct NDiffItem {
    enum Type { kSame = 0, kLeftOnly = 1, kRightOnly = 2, kChanged = 3 };
    // Where the side-by-side output puts its parts: the left text fills the first bytes, the marker sits
    // after a blank, the right text starts after the marker and a blank.
    static constexpr int kLeftBytes = 98;
    static constexpr int kMarkerAt = 99;
    static constexpr int kRightAt = 102;

    // One output line, still ending with its line feed. Bytes that are not UTF-8 show as replacement
    // characters, also where the cut of the left part splits a character.
    static NDiffItem InitWithString(const QByteArray& line);
    static NDiffItem InitWithMessage(const QString& message);

    QString iLeft;
    QString iRight;
    bool iHasRight = false;
    int iType = kSame;
};

// The table's rows: column "1" the left text, "2" the marker's image, "3" the right text.
class NDiffRows : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void Append(std::vector<NDiffItem> items);
    void Replace(std::vector<NDiffItem> items);
    const std::vector<NDiffItem>& Items() const { return iNodes; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<NDiffItem> iNodes;
};
