#include "queue/history/NNewHistoryLog.h"

#include "foundation/prefs/NAppHelp.h"
#include "platform/defaults/UserDefaults.h"
#include "queue/history/HistoryDefaults.h"
#include "queue/history/HistoryStoreNames.h"
#include "window/NMain.h"

#include <QWidget>
#include <QtDebug>

NNewHistoryLog::NNewHistoryLog() {
    PreferencesSaved();
    SetHistorySink(this);
}

NNewHistoryLog::~NNewHistoryLog() {
    // The window's list follows the context: it goes first.
    delete iWindow;
    RemoveHistorySink(this);
    Save();
    iManagedObjectContext.reset();
    iStoreCoord.reset();
}

void NNewHistoryLog::PreferencesSaved() {
    iActive = HistoryLogDefault();
    // The status icon follows its setting too: switched on, it comes back with the state it showed last.
    NMain* main = NMain::Shared();
    if (UserDefaults::Standard().BoolForKey(QStringLiteral("showSI")))
        main->ShowStatusIcon(0);
    else
        main->HideStatusIcon();
}

QString NNewHistoryLog::StorePath() {
    const QString folder = NAppHelp::MainAppSuppFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kHistoryStoreFile);
}

std::shared_ptr<const CDModel> NNewHistoryLog::ManagedObjectModel() {
    std::lock_guard lock(iStackMutex);
    if (!iManagedObjectModel) {
        using T = CDAttributeType;
        iManagedObjectModel = std::make_shared<const CDModel>(std::vector<CDEntity>{
            CDEntity{kServerEntity,
                     {{kServerKey, T::String}},
                     {CDRelation{kServerLogs, kLogEntity, true, kLogServer}}},
            CDEntity{kLogEntity,
                     {{kLogName, T::String},
                      {kLogCommand, T::Integer},
                      {kLogDescription, T::String},
                      {kLogBegin, T::Date},
                      {kLogEnd, T::Date},
                      {kLogStatus, T::Integer}},
                     {CDRelation{kLogServer, kServerEntity, false, kServerLogs}}},
        });
    }
    return iManagedObjectModel;
}

CDStore* NNewHistoryLog::PersistentStoreCoordinator() {
    std::lock_guard lock(iStackMutex);
    if (!iStoreCoord && !iStoreTried) {
        // Tried once: a store that cannot be opened is reported once, and history goes on without a file.
        iStoreTried = true;
        const QString path = StorePath();
        QString error = QStringLiteral("the application's data folder cannot be made");
        if (!path.isEmpty())
            iStoreCoord = CDStore::Open(path, ManagedObjectModel(), &error);
        if (!iStoreCoord)
            qWarning().noquote() << QStringLiteral("The history log cannot be opened: %1").arg(error);
    }
    return iStoreCoord.get();
}

CDContext* NNewHistoryLog::ManagedObjectContext() {
    std::lock_guard lock(iStackMutex);
    if (!iManagedObjectContext) {
        if (CDStore* store = PersistentStoreCoordinator())
            iManagedObjectContext = std::make_unique<CDContext>(*store);
    }
    return iManagedObjectContext.get();
}

bool NNewHistoryLog::addHistoryEvent(const QString& host, const QString& userName, const QString& fileName,
                                     int command, int finishStatus, const QString& finishDescription,
                                     const QDateTime& dateStart, const QDateTime& dateStop) {
    if (!iActive)
        return false;
    const QString key = userName + QLatin1Char('@') + host;
    // Without a store there is nowhere to record the event, and saying so is the honest answer.
    CDContext* context = ManagedObjectContext();
    if (!context)
        return false;

    // One step under the context's lock, so two threads with a new account cannot both make it.
    std::lock_guard lock(*context);
    const CDMatch sameAccount{{kServerKey, key}};
    qint64 accounts = 0;
    if (!context->count(kServerEntity, sameAccount, &accounts))
        return false;

    CDObjectID log;
    const QVariantMap values{
        {kLogName, fileName},
        {kLogCommand, command},
        {kLogDescription,
         finishDescription.isEmpty() ? QString::fromLatin1(kHistoryNoDescription) : finishDescription},
        {kLogBegin, dateStart},
        {kLogEnd, dateStop.isValid() ? dateStop : dateStart},
        {kLogStatus, finishStatus},
    };
    if (!context->insertObject(kLogEntity, values, &log))
        return false;

    // The context keeps unsaved objects through a transaction SQLite dropped (a full disk), so an event
    // whose account could not be made would otherwise be saved later without one.
    auto refused = [&] {
        context->deleteObject(log);
        return false;
    };
    CDObjectID account;
    if (accounts > 0) {
        std::vector<CDObjectID> found;
        if (!context->fetch(kServerEntity, sameAccount, &found) || found.empty())
            return refused();
        account = found.front();
    } else if (!context->insertObject(kServerEntity, {{kServerKey, key}}, &account)) {
        return refused();
    }
    return context->addToRelation(account, kServerLogs, log) || refused();
}

void NNewHistoryLog::Save() {
    CDContext* context = nullptr;
    {
        std::lock_guard lock(iStackMutex);
        context = iManagedObjectContext.get();
    }
    if (!context)
        return;
    std::lock_guard lock(*context);
    QString error;
    if (context->hasChanges() && !context->save(&error))
        qWarning().noquote() << QStringLiteral("The history log cannot be saved: %1").arg(error);
}
