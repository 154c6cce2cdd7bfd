// NAppHelp: the application's folders and the droplet index kept in one of them.
#include "foundation/prefs/NAppHelp.h"

#include "platform/defaults/SettingsFile.h"
#include "platform/folders/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {
const QString kAppFolderName = QStringLiteral("Kestrow");
const QString kDropletIndexName = QStringLiteral("Kestrow ScriptIdx.plist");
const QString kObjectIdKey = QStringLiteral("objectId");
const QString kFolderKey = QStringLiteral("folder");

QString FromPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Makes a folder and its missing parents; folders made here are private to the user (0700).
bool MakeFolders(const QString& path) {
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).path();
    if (parent != path && !MakeFolders(parent))
        return false;
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST;
}

QString MadeAppSupportFolder() {
    const std::string base = UserApplicationSupportFolder();
    if (base.empty())
        return QString();
    const QString folder = FromPath(base) + QLatin1Char('/') + kAppFolderName;
    return MakeFolders(folder) ? folder : QString();
}
} // namespace

QString NAppHelp::ApplicationSupportFolder() {
    std::string base = UserApplicationSupportFolder();
    if (base.empty())
        base = UserTemporaryFolder();
    return FromPath(base) + QLatin1Char('/') + kAppFolderName;
}

QString NAppHelp::MainAppSuppFolder() {
    // The path is worked out once (the static's initialisation is safe when threads race to it); the folder
    // is made again whenever it has gone since, so stores opened later find it.
    static const QString folder = MadeAppSupportFolder();
    if (!folder.isEmpty())
        MakeFolders(folder);
    return folder;
}

QString NAppHelp::GetKESTWorkFolder() {
    return MainAppSuppFolder();
}

QString NAppHelp::MainCacheFolder() {
    const std::string base = UserCachesFolder();
    return base.empty() ? QString() : FromPath(base) + QLatin1Char('/') + kAppFolderName;
}

QString NAppHelp::DropletIndexPath() {
    const QString folder = MainAppSuppFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + kDropletIndexName;
}

bool NAppHelp::SaveDroplet(const QString& key, const QString& objectId, const QString& folder) {
    const QString path = DropletIndexPath();
    if (path.isEmpty())
        return false;
    return UpdateSettingsFile(path, [&](QVariantMap* index, bool) {
        index->insert(key, QVariantMap{{kObjectIdKey, objectId}, {kFolderKey, folder}});
    });
}

bool NAppHelp::LoadDropletEntry(const QString& key, QString* objectId, QString* folder) {
    QVariantMap index;
    if (ReadSettingsFile(DropletIndexPath(), &index) != SettingsFileRead::Read)
        return false;
    const QVariant entry = index.value(key);
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap fields = entry.toMap();
    const QString id = fields.value(kObjectIdKey).toString();
    if (id.isEmpty())
        return false;
    if (objectId)
        *objectId = id;
    if (folder)
        *folder = fields.value(kFolderKey).toString();
    return true;
}
