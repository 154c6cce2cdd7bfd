#include "window/NDiffItem.h"

#include "platform/appkit/NamedImages.h"

#include <QBrush>
#include <QColor>

namespace {

// The row's kind shown between the two texts.
const char* ImageNameOf(int type) {
    switch (type) {
    case NDiffItem::kLeftOnly:
        return "diffL";
    case NDiffItem::kRightOnly:
        return "diffR";
    case NDiffItem::kChanged:
        return "diff0";
    default:
        return nullptr;
    }
}

QColor LightBlue() {
    return QColor::fromRgbF(0.86f, 0.90f, 0.98f, 1.0f);
}

QColor LightRed() {
    return QColor::fromRgbF(1.0f, 0.86f, 0.86f, 1.0f);
}

// diff pads the left text to its column and ends the right one with the line: neither shows.
QString Shown(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// diff places the marker and the right half by the columns a terminal shows, and is started in the C locale,
// where a byte outside printable ASCII takes none: "é" is two bytes in no column. A carriage return takes the
// terminal back to the first column and a backspace one column back, so diff counts the padding from there.
// The offset of the byte that opens a column, or -1 when the line is narrower.
qsizetype OffsetOfColumn(const QByteArray& line, int column) {
    int at = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line.at(i));
        if (c == '\r')
            at = 0;
        else if (c == '\b' && at > 0)
            --at;
        if (c < 0x20 || c > 0x7E)
            continue;
        if (at++ == column)
            return i;
    }
    return -1;
}

} // namespace

NDiffItem NDiffItem::InitWithString(const QByteArray& line) {
    NDiffItem item;
    const qsizetype leftEnd = OffsetOfColumn(line, kLeftBytes);
    if (leftEnd < 0) {
        item.iLeft = QString::fromUtf8(line);
        return item;
    }
    item.iLeft = QString::fromUtf8(line.left(leftEnd));
    const qsizetype marker = OffsetOfColumn(line, kMarkerAt);
    if (marker < 0 || marker + 1 >= line.size())
        return item;
    switch (line.at(marker)) {
    case '|':
        item.iType = kChanged;
        break;
    case '>':
        item.iType = kRightOnly;
        break;
    case '<':
        item.iType = kLeftOnly;
        break;
    default:
        break;
    }
    if (const qsizetype gutterEnd = OffsetOfColumn(line, kRightAt - 1); gutterEnd >= 0) {
        item.iRight = QString::fromUtf8(line.mid(gutterEnd + 1));
        item.iHasRight = true;
    }
    return item;
}

NDiffItem NDiffItem::InitWithMessage(const QString& message) {
    NDiffItem item;
    item.iLeft = message;
    return item;
}

// ---- The table ----

void NDiffRows::Append(std::vector<NDiffItem> items) {
    if (items.empty())
        return;
    const int first = static_cast<int>(iNodes.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(items.size()) - 1);
    iNodes.insert(iNodes.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    endInsertRows();
}

void NDiffRows::Replace(std::vector<NDiffItem> items) {
    beginResetModel();
    iNodes = std::move(items);
    endResetModel();
}

int NDiffRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(iNodes.size());
}

int NDiffRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant NDiffRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(iNodes.size()))
        return QVariant();
    const NDiffItem& item = iNodes[static_cast<size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return Shown(item.iLeft);
        if (column == 2)
            return item.iHasRight ? Shown(item.iRight) : QString();
        return QVariant();
    case Qt::DecorationRole:
        if (column == 1)
            if (const char* name = ImageNameOf(item.iType))
                return NamedImages::ImageNamed(QString::fromLatin1(name));
        return QVariant();
    case Qt::BackgroundRole:
        if (column == 1)
            return QVariant();
        if (item.iType == NDiffItem::kChanged)
            return QBrush(LightRed());
        if ((column == 0 && item.iType == NDiffItem::kLeftOnly) ||
            (column == 2 && item.iType == NDiffItem::kRightOnly))
            return QBrush(LightBlue());
        return QBrush(Qt::white);
    case Qt::ForegroundRole:
        // The cells are always light: their text stays dark whatever the desktop's colours.
        return column == 1 ? QVariant() : QVariant(QBrush(Qt::black));
    default:
        return QVariant();
    }
}

QVariant NDiffRows::headerData(int section, Qt::Orientation orientation, int role) const {
    // The columns' identifiers, as the layout names them.
    if (orientation == Qt::Horizontal && role == Qt::UserRole && section >= 0 && section < 3)
        return QString::number(section + 1);
    return QVariant();
}
