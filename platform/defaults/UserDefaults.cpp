#include "platform/defaults/UserDefaults.h"

#include "platform/defaults/PropertyList.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

UserDefaults& UserDefaults::Standard() {
    static UserDefaults defaults(DefaultFilePath());
    return defaults;
}

QString UserDefaults::DefaultFilePath() {
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Kestrow/Kestrow.plist");
}

UserDefaults::UserDefaults(QString path) : filePath(std::move(path)) {
    Reload();
}

void UserDefaults::Reload() {
    QVariant root;
    QVariantMap map;
    if (ReadPropertyListFile(filePath, &root) && root.typeId() == QMetaType::QVariantMap)
        map = root.toMap();
    std::lock_guard<std::mutex> g(lock);
    stored = map;
    dirty = false;
}

void UserDefaults::RegisterDefaults(const QVariantMap& defaults) {
    std::lock_guard<std::mutex> g(lock);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        registered.insert(it.key(), it.value());
}

QVariant UserDefaults::ObjectForKey(const QString& key) const {
    std::lock_guard<std::mutex> g(lock);
    auto it = stored.constFind(key);
    if (it != stored.cend())
        return it.value();
    return registered.value(key);
}

QVariantMap UserDefaults::DictionaryForKey(const QString& key) const {
    const QVariant v = ObjectForKey(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QString UserDefaults::StringForKey(const QString& key) const {
    const QVariant v = ObjectForKey(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (IsPropertyListNumber(v))
        return v.typeId() == QMetaType::Bool ? QString::number(v.toBool() ? 1 : 0) : v.toString();
    return QString();
}

bool UserDefaults::BoolForKey(const QString& key) const {
    const QVariant v = ObjectForKey(key);
    if (IsPropertyListNumber(v))
        return v.toDouble() != 0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        return std::atoll(s.toLatin1().constData()) != 0;
    }
    return false;
}

qint64 UserDefaults::IntegerForKey(const QString& key) const {
    const QVariant v = ObjectForKey(key);
    if (IsPropertyListNumber(v))
        return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float
                   ? static_cast<qint64>(v.toDouble())
                   : v.toLongLong();
    if (v.typeId() == QMetaType::QString)
        return std::atoll(v.toString().trimmed().toLatin1().constData());
    return 0;
}

void UserDefaults::SetObject(const QString& key, const QVariant& value) {
    std::lock_guard<std::mutex> g(lock);
    if (!value.isValid())
        stored.remove(key);
    else
        stored.insert(key, value);
    dirty = true;
}

void UserDefaults::RemoveObject(const QString& key) {
    SetObject(key, QVariant());
}

bool UserDefaults::Synchronize() {
    QVariantMap snapshot;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!dirty)
            return true;
        snapshot = stored;
        dirty = false;
    }
    if (WritePropertyListFile(filePath, snapshot))
        return true;
    std::lock_guard<std::mutex> g(lock);
    dirty = true;
    return false;
}
