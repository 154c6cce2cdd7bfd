// NNewHistoryLog: the history window, its account pop-up, search, status colours and clearing commands.
#include "queue/history/NNewHistoryLog.h"

#include "foundation/prefs/NAppHelp.h"
#include "queue/history/HistoryStoreNames.h"
#include "queue/history/HistoryTransformers.h"
#include "queue/history/NHistoryLogs.h"
#include "queue/history/NHistoryStatusCell.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace {

// Negative offsets in seconds from now: clearDate(kOneDay) removes the events that began less than
// 86400 seconds ago.
constexpr double kOneDay = -86400.0;
constexpr double kOneWeek = -604800.0;
constexpr double kFourWeeks = -2419200.0;

// The history's window: closing it, by the user or by Show(false), saves the store.
class HistoryWindow : public QWidget {
public:
    explicit HistoryWindow(NNewHistoryLog* owner) : iOwner(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // Saves before the base handler so that a close through Show(false) or the title bar saves
        // the same way.
        iOwner->WindowWillClose();
        QWidget::closeEvent(event);
    }

private:
    NNewHistoryLog* iOwner;
};

bool AskClearAll(QWidget* window) {
    QMessageBox alert(window);
    alert.setObjectName(QStringLiteral("HLClearAllAlert"));
    alert.setIcon(QMessageBox::Warning);
    alert.setTextFormat(Qt::PlainText);
    alert.setText(NAppHelp::LocalizedText("HLClearAllQuestion"));
    QPushButton* ok = alert.addButton(NAppHelp::LocalizedText("BtnOK"), QMessageBox::AcceptRole);
    QPushButton* cancel = alert.addButton(NAppHelp::LocalizedText("BtnCancel"), QMessageBox::RejectRole);
    alert.setDefaultButton(ok);
    alert.setEscapeButton(cancel);
    alert.exec();
    // True only when OK was the button pressed; Escape presses Cancel.
    return alert.clickedButton() == ok;
}

} // namespace

QWidget* NNewHistoryLog::Window() {
    // The window and its widgets are made on first use only.
    if (iWindow == nullptr)
        LoadWindow();
    return iWindow;
}

void NNewHistoryLog::LoadWindow() {
    // Registered before the model exists, so data() and Search find the transformers by name.
    RegisterHistoryTransformers();
    auto* window = new HistoryWindow(this);
    iWindow = window;
    window->setObjectName(QStringLiteral("NNewHistoryLog"));
    window->setWindowTitle(NAppHelp::LocalizedText("HLTitle"));
    window->resize(820, 460);

    auto* account = new QLabel(NAppHelp::LocalizedText("HLAccount"), window);
    serversPopUpButton = new QComboBox(window);
    serversPopUpButton->setObjectName(QStringLiteral("serversPopUpButton"));
    serversPopUpButton->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    serversPopUpButton->setMinimumContentsLength(24);
    account->setBuddy(serversPopUpButton);

    iSearchScope = new QComboBox(window);
    iSearchScope->setObjectName(QStringLiteral("searchScope"));
    iSearchScope->addItems({NAppHelp::LocalizedText("HLSearchAll"),
                            NAppHelp::LocalizedText("HLSearchCommand"),
                            NAppHelp::LocalizedText("HLSearchStatus")});
    iSearchField = new QLineEdit(window);
    iSearchField->setObjectName(QStringLiteral("searchField"));
    iSearchField->setClearButtonEnabled(true);
    iSearchField->setPlaceholderText(NAppHelp::LocalizedText("HLSearch"));

    // A push button leaves room for its menu arrow beside the title and takes the keyboard focus; a tool
    // button in instant-popup mode drew the arrow over the title's last letter.
    auto* clear = new QPushButton(NAppHelp::LocalizedText("HLClear"), window);
    clear->setObjectName(QStringLiteral("clearButton"));
    clear->setAutoDefault(false);
    auto* clearMenu = new QMenu(clear);
    const std::pair<const char*, void (NNewHistoryLog::*)()> clearItems[] = {
        {"HLClearDay", &NNewHistoryLog::clearDay},        {"HLClearWeek", &NNewHistoryLog::clearWeek},
        {"HLClear4Weeks", &NNewHistoryLog::clear4Weeks},  {"HLClearServer", &NNewHistoryLog::clearOneServer},
        {"HLClearAll", &NNewHistoryLog::clearAllServers},
    };
    for (const auto& [key, command] : clearItems) {
        QAction* item = clearMenu->addAction(NAppHelp::LocalizedText(key));
        item->setObjectName(QString::fromLatin1(key));
        QObject::connect(item, &QAction::triggered, window,
                         [this, command = command] { (this->*command)(); });
    }
    clear->setMenu(clearMenu);

    // Parented to the window, so the model and its store observer go when the window does.
    logsArray = new NHistoryLogs(ManagedObjectContext(), window);
    tableView = new QTableView(window);
    tableView->setObjectName(QStringLiteral("tableView"));
    tableView->setModel(logsArray);
    // The status cells read each row's description from the same model.
    tableView->setItemDelegate(new NHistoryStatusCell(logsArray, tableView));
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->setAlternatingRowColors(true);
    tableView->setWordWrap(false);
    tableView->verticalHeader()->hide();
    tableView->horizontalHeader()->setStretchLastSection(true);
    tableView->horizontalHeader()->setHighlightSections(false);
    tableView->setColumnWidth(NHistoryLogs::kColDate, 190);
    tableView->setColumnWidth(NHistoryLogs::kColCommand, 90);
    tableView->setColumnWidth(NHistoryLogs::kColName, 200);
    tableView->setColumnWidth(NHistoryLogs::kColStatus, 60);

    auto* top = new QHBoxLayout;
    top->addWidget(account);
    top->addWidget(serversPopUpButton);
    top->addStretch(1);
    top->addWidget(iSearchScope);
    top->addWidget(iSearchField, 1);
    top->addWidget(clear);
    auto* layout = new QVBoxLayout(window);
    layout->addLayout(top);
    layout->addWidget(tableView, 1);
    view = tableView;

    // The list is read again at every change of the store (a transfer recording its event): the rows the
    // user selected stay selected.
    // Every row is an event of the one store, so its key tells it; the rows are selected again in one step,
    // as a user who selected thousands of them must not wait at each event recorded.
    auto selected = std::make_shared<std::unordered_set<qint64>>();
    QObject::connect(logsArray, &QAbstractItemModel::modelAboutToBeReset, window, [this, selected] {
        selected->clear();
        for (const QModelIndex& index : tableView->selectionModel()->selectedRows())
            selected->insert(logsArray->LogIdAt(index.row()).pk);
    });
    QObject::connect(logsArray, &QAbstractItemModel::modelReset, window, [this, selected] {
        // Nothing was selected, so there is no selection to restore.
        if (selected->empty())
            return;
        QItemSelection again;
        for (int row = 0; row < logsArray->rowCount(); ++row)
            if (selected->count(logsArray->LogIdAt(row).pk) != 0)
                again.select(logsArray->index(row, 0), logsArray->index(row, 0));
        tableView->selectionModel()->select(again, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    });
    // After each read, the pop-up is brought in line with the store's accounts.
    logsArray->iFetched = [this] { AccountsChanged(); };
    QObject::connect(serversPopUpButton, &QComboBox::currentTextChanged, window,
                     [this](const QString& title) { logsArray->SetAccount(title); });
    auto search = [this] { Search(iSearchScope->currentIndex(), iSearchField->text()); };
    QObject::connect(iSearchField, &QLineEdit::textChanged, window, search);
    QObject::connect(iSearchScope, &QComboBox::currentIndexChanged, window, search);
    // The first read fills the pop-up through iFetched, and choosing its first account reads that
    // account's events.
    logsArray->Fetch();
}

void NNewHistoryLog::AccountsChanged() {
    const QStringList& accounts = logsArray->Accounts();
    QStringList shown;
    for (int i = 0; i < serversPopUpButton->count(); ++i)
        shown << serversPopUpButton->itemText(i);
    // The same texts in the same order leave the pop-up and its choice alone.
    if (shown == accounts)
        return;
    // The chosen account stays chosen while it is there; when it went, the first one is.
    const QString chosen = serversPopUpButton->currentText();
    {
        // Blocked so that clearing and refilling do not call SetAccount with passing texts. With
        // [a, b] and b chosen, a new list [b, c] keeps b at index 0; a list without b chooses
        // index 0; an empty list chooses -1 and lists nothing.
        const QSignalBlocker quiet(serversPopUpButton);
        serversPopUpButton->clear();
        serversPopUpButton->addItems(accounts);
        const int index = accounts.indexOf(chosen);
        serversPopUpButton->setCurrentIndex(index >= 0 ? index : (accounts.isEmpty() ? -1 : 0));
    }
    // Reads only when the choice really changed, since SetAccount ignores the current account.
    logsArray->SetAccount(serversPopUpButton->currentText());
}

void NNewHistoryLog::Show(bool show) {
    QWidget* window = Window();
    if (show) {
        window->show();
        window->raise();
        window->activateWindow();
    } else {
        window->close();
    }
}

void NNewHistoryLog::WindowWillClose() {
    Save();
}

void NNewHistoryLog::Search(int scope, const QString& text) {
    if (logsArray == nullptr)
        return;
    // An empty search shows every event of the account.
    if (text.isEmpty()) {
        logsArray->SetFilter(std::nullopt);
        return;
    }
    // The first scope and any unknown one search every field.
    const char* name = scope == 1   ? NCommandTransformer::kName
                       : scope == 2 ? NStatusTransformer::kName
                                    : NMultiTransformer::kName;
    const auto transformer = ValueTransformer::ValueTransformerForName(QString::fromLatin1(name));
    const QVariant filter = transformer ? transformer->ReverseTransformedValue(text) : QVariant();
    // A missing transformer, or a result that is not a HistoryFilter, also shows every event.
    logsArray->SetFilter(filter.canConvert<HistoryFilter>() ? std::optional(filter.value<HistoryFilter>())
                                                            : std::nullopt);
}

void NNewHistoryLog::clearDay() {
    clearDate(kOneDay);
}

void NNewHistoryLog::clearWeek() {
    clearDate(kOneWeek);
}

void NNewHistoryLog::clear4Weeks() {
    clearDate(kFourWeeks);
}

std::vector<CDObjectID> NNewHistoryLog::ChosenAccounts(CDContext* context) const {
    std::vector<CDObjectID> found;
    // No choice in the pop-up finds no account. The caller holds the store's lock.
    if (serversPopUpButton == nullptr || serversPopUpButton->currentIndex() < 0)
        return found;
    if (!context->fetch(kServerEntity, {{kServerKey, serversPopUpButton->currentText()}}, &found))
        found.clear();
    return found;
}

void NNewHistoryLog::DeleteAccountWithEvents(CDContext* context, const CDObjectID& account) {
    std::vector<CDObjectID> logs;
    // The events go first; if the relation cannot be read, only the account is deleted.
    if (context->related(account, kServerLogs, &logs))
        for (const CDObjectID& log : logs)
            context->deleteObject(log);
    context->deleteObject(account);
}

void NNewHistoryLog::clearDate(double seconds) {
    CDContext* context = ManagedObjectContext();
    if (context == nullptr)
        return;
    // The lock is held across the read and every delete, so no event recorded in between escapes
    // the count.
    std::lock_guard lock(*context);
    const std::vector<CDObjectID> accounts = ChosenAccounts(context);
    if (accounts.empty())
        return;
    std::vector<CDContext::FetchedObject> logs;
    // Only the first account with the chosen key is cleared by date.
    if (!context->fetchValues(kLogEntity, {{kLogServer, QVariant::fromValue(accounts.front())}},
                              {QString::fromLatin1(kLogBegin)}, &logs))
        return;
    // Seconds become milliseconds: kOneWeek gives now minus 604800000 ms.
    const QDateTime since = iNow().addMSecs(qint64(seconds * 1000.0));
    size_t removed = 0;
    for (const CDContext::FetchedObject& log : logs) {
        // Strictly newer than the limit; an event beginning exactly at it stays.
        if (log.values.value(QString::fromLatin1(kLogBegin)).toDateTime() > since) {
            context->deleteObject(log.id);
            ++removed;
        }
    }
    // When every event went, or the account had none (0 of 0), each account record with that key
    // is deleted too.
    if (removed == logs.size())
        for (const CDObjectID& account : accounts)
            context->deleteObject(account);
}

void NNewHistoryLog::clearOneServer() {
    CDContext* context = ManagedObjectContext();
    if (context == nullptr)
        return;
    std::lock_guard lock(*context);
    const std::vector<CDObjectID> accounts = ChosenAccounts(context);
    if (!accounts.empty())
        DeleteAccountWithEvents(context, accounts.front());
}

void NNewHistoryLog::clearAllServers() {
    // Asked before the lock is taken, so recording threads do not wait while the box is open.
    if (!AskClearAll(iWindow))
        return;
    CDContext* context = ManagedObjectContext();
    if (context == nullptr)
        return;
    std::lock_guard lock(*context);
    std::vector<CDObjectID> accounts;
    // If the accounts cannot be read, nothing is deleted.
    if (!context->fetch(kServerEntity, {}, &accounts))
        return;
    for (const CDObjectID& account : accounts)
        DeleteAccountWithEvents(context, account);
}
