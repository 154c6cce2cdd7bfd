// NNewAddrBook: the one-time import of the property list earlier versions kept their servers in. Each record
// becomes a server of "My Servers" with its folder shortcuts from the older favourites file.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/NFavorites.h"
#include "addressbook/NNewAddrBook.h"
#include "addressbook/NPathNode.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/util/NPasswordTransformer.h"
#include "foundation/util/PasswordScramble.h"
#include "platform/coredata/CDStore.h"
#include "platform/defaults/PropertyList.h"
#include "platform/defaults/UserDefaults.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>

namespace {

const QString kOldBookmarksFile = QStringLiteral("Kestrow Bookmarks.plist");
const QString kAllVolumesPlace = QStringLiteral("Computer");

// The older keys taken over, and the attribute each sets as it is read.
struct OldKey {
    const char* old;
    const QString& attribute;
};

// The folder the settings of earlier versions were kept in.
QString PreferencesFolder() {
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (!config.startsWith(QLatin1Char('/')))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Kestrow");
}

// The stored form of an older scrambled password; empty for anything but ASCII text in a scrambled form.
// The older writer's marker and Base64 text are read by the program's own reader, which keeps every
// decoded byte.
QByteArray StoredPassword(const QVariant& old) {
    const QString text = old.typeId() == QMetaType::QString ? old.toString() : QString();
    const QChar marker = text.isEmpty() ? QChar() : text.front();
    if (marker != QLatin1Char(kScrambledBase64Marker) && marker != QLatin1Char(kScrambledRawMarker) &&
        marker != QLatin1Char(kOldScrambledMarker))
        return {};
    for (const QChar c : text)
        if (c.unicode() > 0x7f)
            return {};
    std::string plain = text.toStdString();
    UnscramblePasswordBytes(&plain);
    return NPasswordTransformer()
        .ReverseTransformedValue(QString::fromUtf8(plain.data(), qsizetype(plain.size())))
        .toByteArray();
}

} // namespace

void NNewAddrBook::ConvertFrom650() {
    using namespace ab;
    const NGroupNode myServers(GetEntryFromTable(kGroupEntity, kGroupMyServers));
    CDContext* context = ManagedObjectContext();
    if (myServers.isNull() || context == nullptr) {
        qInfo("Can not access Address Book DB.");
        return;
    }
    QString folder = NAppHelp::ApplicationSupportFolder();
    if (!QFileInfo::exists(QDir(folder).filePath(kOldBookmarksFile)))
        folder = PreferencesFolder();
    QVariant contents;
    const QVariantMap records = ReadPropertyListFile(QDir(folder).filePath(kOldBookmarksFile), &contents)
                                    ? contents.toMap()
                                    : QVariantMap();

    static const OldKey keys[] = {
        {"Addr", kKeyAddress},      {"HttpUrl", kKeyHttp},    {"KeepAlive", kKeyKeepAlive},
        {"KeepSec", kKeyKeepAliveVal}, {"OSType", kKeyOsType}, {"SFTP", kKeyProtocol},
        {"GetFile", kKeyGetFilePath}, {"Passive", kKeyPassive}, {"Percent", kKeyConvertNN},
        {"PermVal", kKeyChmodVal},  {"ProtC", kKeyProtC},     {"Remote", kKeyRFolder},
        {"SetPerm", kKeyChmod},     {"Unicode", kKeyEncoding}, {"UseProxy", kKeyProxy},
        {"User", kKeyUser},
    };
    std::vector<CDObjectID> inserted;
    // A record the store refused (a full disk refuses the first change already) leaves the import undone.
    bool refused = false;
    for (auto record = records.cbegin(); record != records.cend(); ++record) {
        const QVariantMap old = record.value().toMap();
        NServerNode server = NServerNode::Insert(myServers);
        if (server.isNull()) {
            refused = true;
            continue;
        }
        inserted.push_back(server.objectID());
        server.setName(record.key());
        for (const OldKey& key : keys) {
            // A value of another kind is no setting the older program wrote: "42" as an address.
            const QVariant value = old.value(QLatin1String(key.old));
            if (NServerNode1::FitsAttribute(key.attribute, value))
                server.setValue(key.attribute, value);
        }
        if (const QVariant local = old.value(QStringLiteral("Local"));
            NServerNode1::FitsAttribute(kKeyLFolder, local))
            server.setValue(kKeyLFolder, local.toString() == kAllVolumesPlace ? QVariant() : local);
        if (old.contains(QStringLiteral("Pass")))
            server.setValue(kKeyPassword, StoredPassword(old.value(QStringLiteral("Pass"))));
        const qint64 favorites = old.value(QStringLiteral("Favorites")).toLongLong();
        if (favorites > 0) {
            QMenu menu(QStringLiteral("kest-tmp-menu"));
            if (NFavorites::GetRemoteFavorList(&menu, quint64(favorites), false))
                for (const QAction* item : menu.actions()) {
                    const QString represented = item->data().toString();
                    if (represented.isEmpty())
                        continue;
                    NPathNode path = NPathNode::Insert(server);
                    if (path.isNull())
                        continue;
                    path.setValue(kKeyName, item->text());
                    path.setValue(kKeyType, represented.left(1));
                    path.setValue(kKeyPath, represented.mid(1));
                }
        }
    }
    const bool saved = !refused && (inserted.empty() || !QuickSave().has_value());
    // Servers left in the context after a failed save would go with any later save, and the next start
    // would import them a second time.
    if (!saved) {
        for (const CDObjectID& id : inserted)
            context->deleteObject(id);
        iServerController.fetch();
    }
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.SetObject(QString::fromLatin1(kConvertedKey), saved);
    defaults.Synchronize();
}
