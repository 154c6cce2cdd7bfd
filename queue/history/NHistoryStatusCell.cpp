/*
 * Colours the status column's text from the event's status code and, for a 226, from whether the
 * event's description reports fewer bytes than expected. initStyleOption asks TextColourAt, which
 * takes the shown status text from the index and the description from the model's row; TextColour
 * then picks the colour. An invalid colour leaves the style's own, and a valid one is set for both
 * normal and highlighted text.
 */
#include "queue/history/NHistoryStatusCell.h"

#include "queue/history/HistoryStoreNames.h"
#include "queue/history/HistoryTransformers.h"
#include "queue/history/NHistoryLogs.h"

#include <QStyleOptionViewItem>

namespace {

constexpr int kTransferComplete = 226;

// The number just before "B of ": "Transfer complete. Sent 100 " -> 100. A reply code or a file name
// with digits earlier in the text is not the count.
qint64 CountBefore(const QString& text) {
    // Finds the last run of digits: "Sent 100 " ends the scan after "0" and starts it at "1",
    // giving 100. A text with no digits gives an empty run, which counts as 0.
    auto digit = [&text](qsizetype at) { return text[at] >= u'0' && text[at] <= u'9'; };
    qsizetype end = text.size();
    while (end > 0 && !digit(end - 1))
        --end;
    qsizetype start = end;
    while (start > 0 && digit(start - 1))
        --start;
    return LeadingInteger64(text.mid(start, end - start));
}

} // namespace

NHistoryStatusCell::NHistoryStatusCell(const NHistoryLogs* logs, QObject* parent)
    : QStyledItemDelegate(parent), iLogs(logs) {}

bool NHistoryStatusCell::EndedShort(const QString& description) {
    // Only the text before the first "B of " and the text after it are compared: "Sent 100 B of
    // 200 B" gives 100 against 200, so the transfer ended short.
    const QStringList parts = description.split(QLatin1String("B of "));
    if (parts.size() < 2)
        return false;
    return CountBefore(parts[0]) != LeadingInteger64(parts[1]);
}

QColor NHistoryStatusCell::TextColour(const QString& statusText, const QString& description, bool selected) {
    if (selected)
        return Qt::white;
    // The status is read from the shown text, so "-" counts as 0. The 226 test must come before
    // the under-300 range, which would otherwise colour it green.
    const int status = LeadingInteger(statusText);
    if (status == kTransferComplete)
        return EndedShort(description) ? QColor(Qt::red) : DarkGreen();
    if (status == 0)
        return Qt::black;
    if (status < 300)
        return DarkGreen();
    if (status < 400)
        return Orange();
    return Qt::red;
}

QColor NHistoryStatusCell::TextColourAt(const QModelIndex& index, bool selected) const {
    // Any other column, or a row past the model, keeps the style's own colour.
    if (index.column() != NHistoryLogs::kColStatus || iLogs == nullptr || index.row() >= iLogs->rowCount())
        return QColor();
    const QString description =
        iLogs->LogAt(index.row()).value(QString::fromLatin1(kLogDescription)).toString();
    return TextColour(index.data().toString(), description, selected);
}

void NHistoryStatusCell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QColor colour = TextColourAt(index, option->state & QStyle::State_Selected);
    if (!colour.isValid())
        return;
    option->palette.setColor(QPalette::Text, colour);
    // Setting both roles keeps the chosen colour on a selected row as well, which TextColour makes
    // white.
    option->palette.setColor(QPalette::HighlightedText, colour);
}
