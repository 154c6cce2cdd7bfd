#pragma once
// The events of one history account as the window's table shows them: newest beginning first, narrowed by
// the search's filter, and read again from the store whenever the store changes, on whichever thread the
// change was made. Main thread only, but for the store's change notice.

#include "platform/coredata/CDObjectID.h"
#include "queue/history/HistoryTransformers.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CDContext;

class NHistoryLogs : public QAbstractTableModel {
public:
    enum Column { kColDate, kColCommand, kColName, kColStatus, kColDescription, kColCount };

    // Follows the context until destroyed; the context must outlive it.
    explicit NHistoryLogs(CDContext* context, QObject* parent = nullptr);
    ~NHistoryLogs() override;

    // The account keys (user@host), one per account, in the store's order.
    const QStringList& Accounts() const { return iAccounts; }
    // The account whose events are listed; one not in the store lists nothing.
    void SetAccount(const QString& account);
    const QString& Account() const { return iAccount; }
    // None: every event of the account.
    void SetFilter(std::optional<HistoryFilter> filter);

    // Reads the store again now.
    void Fetch();
    // Told after each read of the store, once the rows are new.
    std::function<void()> iFetched;

    // The row's event values by store key, and its object.
    const QVariantMap& LogAt(int row) const { return iRows[size_t(row)].values; }
    CDObjectID LogIdAt(int row) const { return iRows[size_t(row)].id; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The store key of each column and the transformer the column shows it through.
    static const char* ColumnKey(int column);
    static const char* ColumnTransformer(int column);

private:
    // The rows shown: those of the account's events the filter takes.
    void Filter();

    struct Row {
        CDObjectID id;
        QVariantMap values;
    };
    CDContext* iContext;
    int iObserver = 0;
    // A read is already asked for; many changes in a row ask once.
    std::shared_ptr<std::atomic<bool>> iFetchAsked;
    QStringList iAccounts;
    QString iAccount;
    std::optional<HistoryFilter> iFilter;
    // The account's events, newest first, as last read; the rows shown are those the filter takes.
    std::vector<Row> iAll;
    std::vector<Row> iRows;
};
