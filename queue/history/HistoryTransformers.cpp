/*
 * Turns stored history values into the texts a history table shows, and turns search texts back
 * into HistoryFilter objects. Each transformer handles one field: dates become a medium date and
 * time, command numbers become names through kSearchOrder, status codes become numbers or "-", and
 * paths become their last component. The reverse transformers build filters whose clauses Matches
 * joins with OR and Description writes out as predicate text. RegisterHistoryTransformers makes
 * them reachable by name through ValueTransformer.
 */
#include "queue/history/HistoryTransformers.h"

#include "foundation/files/FileManager.h"
#include "foundation/history/HistoryEvents.h"
#include "platform/cf/CFString.h"
#include "queue/history/HistoryStoreNames.h"

#include <QDateTime>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// Pairs a stored command number with the name that is shown and searched for.
struct CommandName {
    int command;
    const char* name;
};

// In the order a search tries them.
constexpr CommandName kSearchOrder[] = {
    {kHistoryDownload, "GET"},        {kHistoryUpload, "PUT"},    {kHistoryMakeDir, "MKDIR"},
    {kHistoryRemove, "REMOVE"},       {kHistoryRename, "RENAME"}, {kHistoryConnect, "CONNECT"},
    {kHistoryReconnect, "RECONNECT"}, {kHistoryLogin, "LOGIN"},   {kHistoryChangeDir, "CWD"},
};

// What a search shows when nothing can match: no event is recorded with command 0.
HistoryFilter NothingFilter() {
    return HistoryFilter({{QString::fromLatin1(kLogCommand), HistoryClause::Equal, 0}});
}

bool IsNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    // Bool counts as a number, so true is read as 1.
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// The search's text; false when the value is not one (the search then matches nothing).
bool SearchText(const QVariant& value, QString* text) {
    if (value.typeId() != QMetaType::QString)
        return false;
    *text = value.toString();
    return true;
}

} // namespace

bool HistoryFilter::Matches(const QVariantMap& event) const {
    for (const HistoryClause& clause : iClauses) {
        const QVariant value = event.value(clause.key);
        // A missing or null field cannot match any clause, so it is skipped rather than compared.
        if (!value.isValid() || value.isNull())
            continue;
        if (clause.kind == HistoryClause::Equal) {
            // Equal compares both sides as 64-bit integers; the other kind is a case-insensitive
            // substring test on the text. One matching clause is enough for the event to match,
            // and a filter with no clauses matches nothing.
            if (value.toLongLong() == clause.value.toLongLong())
                return true;
        } else if (value.toString().contains(clause.value.toString(), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

QString HistoryFilter::Description() const {
    QStringList parts;
    for (const HistoryClause& clause : iClauses) {
        if (clause.kind == HistoryClause::Equal) {
            // Example: a status clause for 550 prints as "(status == 550)", and the clauses are
            // joined with " OR ".
            parts << QStringLiteral("(%1 == %2)").arg(clause.key).arg(clause.value.toLongLong());
        } else {
            QString quoted = clause.value.toString();
            // Backslashes are doubled before quotes are escaped, so the backslash added for a
            // quote is not doubled again: a"b becomes a\"b.
            quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                .replace(QLatin1Char('"'), QLatin1String("\\\""));
            parts << QStringLiteral("(%1 CONTAINS[c] \"%2\")").arg(clause.key, quoted);
        }
    }
    return parts.join(QLatin1String(" OR "));
}

qint64 LeadingInteger64(const QString& text) {
    qsizetype i = 0;
    // Leading whitespace is skipped and left out of the parsed text.
    while (i < text.size() && text[i].isSpace())
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    bool ok = false;
    // Only the sign and digits are parsed: " 550 Failed" gives 550, while a lone sign, no digits,
    // or a value beyond 64 bits fails and gives 0.
    const qlonglong n = text.mid(start, i - start).toLongLong(&ok);
    return ok ? n : 0;
}

int LeadingInteger(const QString& text) {
    // The value saturates rather than wrapping: "99999999999" gives INT_MAX.
    return int(std::clamp<qint64>(LeadingInteger64(text), INT_MIN, INT_MAX));
}

QString HistoryCommandName(int command) {
    // A number that is not in the table gives an empty name.
    for (const CommandName& c : kSearchOrder)
        if (c.command == command)
            return QString::fromLatin1(c.name);
    return QString();
}

std::vector<HistoryClause> HistoryCommandClauses(const QString& text) {
    const QString upper = text.toUpper();
    std::vector<HistoryClause> clauses;
    for (const CommandName& c : kSearchOrder)
        if (QString::fromLatin1(c.name).contains(upper))
            clauses.push_back({QString::fromLatin1(kLogCommand), HistoryClause::Equal, c.command});
    return clauses;
}

QVariant NDateTransformer::TransformedValue(const QVariant& value) const {
    if (!value.isValid())
        return QVariant();
    // A value that is not a valid date shows as an empty text, not as no value.
    if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
        return QString();
    // The style values passed to the date and time formatters.
    constexpr int kMediumDateStyle = 2;
    constexpr int kMediumTimeStyle = 1;
    const UTCDateTime date = CFDateToUTCDateTime(value.toDateTime());
    CString day, time;
    if (!FormatUTCDate(date, &day, kMediumDateStyle) || !FormatUTCTime(date, &time, kMediumTimeStyle))
        return QString();
    return QString(CFStringGetQString(day.Get()).trimmed() + QLatin1Char(' ') +
                   CFStringGetQString(time.Get()).trimmed());
}

QVariant NCommandTransformer::TransformedValue(const QVariant& value) const {
    if (!value.isValid())
        return QVariant();
    // A value that is not a number shows as empty, and so does an unknown number, through
    // HistoryCommandName.
    return IsNumber(value) ? HistoryCommandName(value.toInt()) : QString();
}

QVariant NCommandTransformer::ReverseTransformedValue(const QVariant& value) const {
    if (!value.isValid())
        return QVariant();
    QString text;
    if (!SearchText(value, &text))
        return QVariant::fromValue(NothingFilter());
    std::vector<HistoryClause> clauses = HistoryCommandClauses(text);
    // A text that names no command gives NothingFilter, not an empty filter.
    return QVariant::fromValue(clauses.empty() ? NothingFilter() : HistoryFilter(std::move(clauses)));
}

QVariant NStatusTransformer::TransformedValue(const QVariant& value) const {
    if (!value.isValid())
        return QVariant();
    if (!IsNumber(value))
        return QString();
    const qlonglong status = value.toLongLong();
    // The store holds 0 when there was no reply code, so 0 shows as "-".
    return status == 0 ? QStringLiteral("-") : QString::number(status);
}

QVariant NStatusTransformer::ReverseTransformedValue(const QVariant& value) const {
    if (!value.isValid())
        return QVariant();
    QString text;
    if (!SearchText(value, &text))
        return QVariant::fromValue(NothingFilter());
    bool number = false;
    // Surrounding spaces are allowed: " 550 " searches for status 550, while "55x" is not a
    // number.
    const int status = text.trimmed().toInt(&number);
    // A text that is not a number is no status: it matches no event.
    if (!number)
        return QVariant::fromValue(HistoryFilter());
    return QVariant::fromValue(
        HistoryFilter({{QString::fromLatin1(kLogStatus), HistoryClause::Equal, status}}));
}

QVariant NFileNameTransformer::TransformedValue(const QVariant& value) const {
    if (!value.isValid())
        return QVariant();
    if (value.typeId() != QMetaType::QString)
        return QString();
    QString path = value.toString();
    if (path.isEmpty())
        return QString();
    // For a rename, only the old path is named.
    if (const qsizetype arrow = path.indexOf(QLatin1String(" --> ")); arrow >= 0)
        path.truncate(arrow);
    // The last component, as a path is read: trailing slashes do not count, "/" is its own name.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QVariant NMultiTransformer::ReverseTransformedValue(const QVariant& value) const {
    if (!value.isValid())
        return QVariant();
    QString text;
    if (!SearchText(value, &text))
        return QVariant::fromValue(NothingFilter());
    std::vector<HistoryClause> clauses;
    // A status clause is added only for a non-zero leading number: "550" adds status 550, while
    // "put" adds none.
    if (const int status = LeadingInteger(text); status != 0)
        clauses.push_back({QString::fromLatin1(kLogStatus), HistoryClause::Equal, status});
    // Example: "put" adds the PUT command clause and then the name and description clauses; any
    // one of them can match.
    for (HistoryClause& clause : HistoryCommandClauses(text))
        clauses.push_back(std::move(clause));
    // The name and description compare with case ignored, as typed: upper-casing first would turn "ß" into
    // "SS", which no name holding "ß" contains.
    clauses.push_back({QString::fromLatin1(kLogName), HistoryClause::Contains, text});
    clauses.push_back({QString::fromLatin1(kLogDescription), HistoryClause::Contains, text});
    return QVariant::fromValue(HistoryFilter(std::move(clauses)));
}

void RegisterHistoryTransformers() {
    // Each transformer is registered as one shared instance under its class's kName.
    ValueTransformer::SetValueTransformer(QString::fromLatin1(NDateTransformer::kName),
                                          std::make_shared<NDateTransformer>());
    ValueTransformer::SetValueTransformer(QString::fromLatin1(NCommandTransformer::kName),
                                          std::make_shared<NCommandTransformer>());
    ValueTransformer::SetValueTransformer(QString::fromLatin1(NStatusTransformer::kName),
                                          std::make_shared<NStatusTransformer>());
    ValueTransformer::SetValueTransformer(QString::fromLatin1(NFileNameTransformer::kName),
                                          std::make_shared<NFileNameTransformer>());
    ValueTransformer::SetValueTransformer(QString::fromLatin1(NMultiTransformer::kName),
                                          std::make_shared<NMultiTransformer>());
}
