/*
 * Reads one account's events from the shared store into a table model, newest beginning first, and
 * keeps a filtered copy that the view shows. Fetch takes the store's lock and finds the account
 * record whose key equals iAccount. It copies that record's event values, sorts them, and swaps
 * them in inside a model reset. SetFilter only narrows iAll into iRows again and never touches the
 * store. A store observer merges change notices from any thread into one queued Fetch on the
 * application's thread, and data shows each column's value through the transformer named for that
 * column.
 */
#include "queue/history/NHistoryLogs.h"

#include "foundation/prefs/NAppHelp.h"
#include "platform/coredata/CDContext.h"
#include "queue/history/HistoryStoreNames.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <mutex>

namespace {

// The only event values copied into a row, so the columns, the filter and LogAt can see no others.
constexpr const char* kValueKeys[] = {kLogName, kLogCommand, kLogDescription, kLogBegin, kLogEnd, kLogStatus};

} // namespace

NHistoryLogs::NHistoryLogs(CDContext* context, QObject* parent)
    : QAbstractTableModel(parent), iContext(context),
      iFetchAsked(std::make_shared<std::atomic<bool>>(false)) {
    if (iContext == nullptr)
        return;
    // Worker threads record events with the context locked: the read waits for the main loop, and one read
    // serves every change made before it starts.
    QPointer<NHistoryLogs> self(this);
    // The callback captures the flag and a guarded pointer rather than this, so a queued call that
    // runs after the model is destroyed finds the flag still alive and skips Fetch.
    std::shared_ptr<std::atomic<bool>> asked = iFetchAsked;
    iObserver = iContext->addObserver([self, asked](const CDChanges&) {
        // exchange returns the old value: the first notice sets the flag and queues a read, and
        // later notices return here until that read starts, so three changes in a row cost one
        // Fetch.
        if (asked->exchange(true))
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, asked] {
                // Cleared before reading, so a change made during or after this read asks for
                // another.
                asked->store(false);
                if (self)
                    self->Fetch();
            },
            Qt::QueuedConnection);
    });
}

NHistoryLogs::~NHistoryLogs() {
    // Skipped when the constructor returned early for a null context.
    if (iContext != nullptr && iObserver != 0)
        iContext->removeObserver(iObserver);
}

void NHistoryLogs::SetAccount(const QString& account) {
    // The same account again reads nothing.
    if (account == iAccount)
        return;
    iAccount = account;
    Fetch();
}

void NHistoryLogs::SetFilter(std::optional<HistoryFilter> filter) {
    iFilter = std::move(filter);
    // A search narrows what was read: typing reads nothing from the store, which recording threads share.
    beginResetModel();
    Filter();
    endResetModel();
}

// Copies whole rows. Both callers run it between beginResetModel and endResetModel, so a view
// never sees iRows half rebuilt.
void NHistoryLogs::Filter() {
    iRows.clear();
    for (const Row& row : iAll)
        if (!iFilter || iFilter->Matches(row.values))
            iRows.push_back(row);
}

void NHistoryLogs::Fetch() {
    QStringList accounts;
    std::vector<Row> rows;
    if (iContext != nullptr) {
        std::lock_guard lock(*iContext);
        std::vector<CDContext::FetchedObject> found;
        if (iContext->fetchValues(kServerEntity, {}, {QString::fromLatin1(kServerKey)}, &found)) {
            QStringList keys;
            for (const char* name : kValueKeys)
                keys << QString::fromLatin1(name);
            for (const CDContext::FetchedObject& account : found) {
                const QString key = account.values.value(QString::fromLatin1(kServerKey)).toString();
                accounts << key;
                // Every account's key is listed, but only the first record with the chosen key
                // adds events; a duplicate record is skipped once rows hold any.
                if (key != iAccount || !rows.empty())
                    continue;
                // An account of thousands of events is read in one pass: the lock is held that long, and
                // worker threads recording events wait for it.
                std::vector<CDContext::FetchedObject> logs;
                // A failed read leaves the account listed with no events shown.
                if (!iContext->fetchValues(kLogEntity, {{kLogServer, QVariant::fromValue(account.id)}}, keys,
                                           &logs))
                    continue;
                for (CDContext::FetchedObject& log : logs)
                    rows.push_back(Row{log.id, std::move(log.values)});
            }
        }
    }
    const QString begin = QString::fromLatin1(kLogBegin);
    // The greater-than comparison puts the newest beginning first, and stable_sort keeps the
    // store's order among events with equal beginnings.
    std::stable_sort(rows.begin(), rows.end(), [&begin](const Row& a, const Row& b) {
        return a.values.value(begin).toDateTime() > b.values.value(begin).toDateTime();
    });
    // The reset starts before the swap, so the window's modelAboutToBeReset handler can still read
    // the old rows' ids.
    beginResetModel();
    iAccounts = accounts;
    iAll = std::move(rows);
    Filter();
    endResetModel();
    // Runs after endResetModel, so the window sees the new Accounts(). If it chooses another
    // account, SetAccount fetches again, and that second notice finds the pop-up already matching
    // and stops.
    if (iFetched)
        iFetched();
}

int NHistoryLogs::rowCount(const QModelIndex& parent) const {
    // Only the top level has rows, since the model is a flat table.
    return parent.isValid() ? 0 : int(iRows.size());
}

int NHistoryLogs::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColCount;
}

// Any column past the status falls to the description.
const char* NHistoryLogs::ColumnKey(int column) {
    switch (column) {
    case kColDate:
        return kLogBegin;
    case kColCommand:
        return kLogCommand;
    case kColName:
        return kLogName;
    case kColStatus:
        return kLogStatus;
    default:
        return kLogDescription;
    }
}

const char* NHistoryLogs::ColumnTransformer(int column) {
    switch (column) {
    case kColDate:
        return NDateTransformer::kName;
    case kColCommand:
        return NCommandTransformer::kName;
    case kColName:
        return NFileNameTransformer::kName;
    case kColStatus:
        return NStatusTransformer::kName;
    default:
        return NMultiTransformer::kName;
    }
}

QVariant NHistoryLogs::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const QVariantMap& values = iRows[size_t(index.row())].values;
    // The tooltip gives the whole stored name, while the cell shows only its last component.
    if (role == Qt::ToolTipRole && index.column() == kColName)
        return values.value(QString::fromLatin1(kLogName));
    if (role != Qt::DisplayRole)
        return QVariant();
    const QVariant value = values.value(QString::fromLatin1(ColumnKey(index.column())));
    const auto transformer =
        ValueTransformer::ValueTransformerForName(QString::fromLatin1(ColumnTransformer(index.column())));
    // Without a registered transformer, the stored value is shown as it is.
    return transformer ? transformer->TransformedValue(value) : value;
}

QVariant NHistoryLogs::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char* const kTitles[kColCount] = {"HLColDate", "HLColCommand", "HLColName", "HLColStatus",
                                                   "HLColDescription"};
    // A section outside the columns has no title.
    return section >= 0 && section < kColCount ? NAppHelp::LocalizedText(kTitles[section]) : QVariant();
}
