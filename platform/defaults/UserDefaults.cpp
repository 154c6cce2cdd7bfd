/*
 * Keeps the program's settings as a dictionary read from a property-list file, layered over
 * defaults registered at run time. Each setter stamps its key, or single dictionary entries, with
 * a rising change counter under `lock`. Synchronize writes only those stamped changes into the
 * file's current contents under the file lock, so keys that other processes wrote survive. It then
 * drops the stamps the write covered and keeps any made during the write. A second mutex,
 * writeLock, lets one Synchronize run at a time.
 */
#include "platform/defaults/UserDefaults.h"

#include "platform/defaults/PropertyList.h"
#include "platform/defaults/SettingsFile.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

UserDefaults& UserDefaults::Standard() {
    static UserDefaults defaults(DefaultFilePath());
    return defaults;
}

// A relative XDG_CONFIG_HOME is ignored, as the XDG base-directory rules require, in favour of
// ~/.config.
QString UserDefaults::DefaultFilePath() {
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Kestrow/Kestrow.plist");
}

UserDefaults::UserDefaults(QString path) : filePath(std::move(path)) {
    Reload();
}

// The file is read before the mutex is taken, so readers are not held up by disk work. A file that
// cannot be read leaves an empty map, and any unsaved changes are dropped.
void UserDefaults::Reload() {
    QVariantMap map;
    ReadSettingsFile(filePath, &map);
    std::lock_guard<std::mutex> g(lock);
    stored = map;
    changedAt.clear();
    entriesChanged.clear();
}

void UserDefaults::RegisterDefaults(const QVariantMap& defaults) {
    std::lock_guard<std::mutex> g(lock);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        registered.insert(it.key(), it.value());
}

// A stored value hides a registered default of the same key; a key found in neither gives an
// invalid QVariant.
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
        // Other strings count as true by their leading integer: " 12abc" gives 12, and "no" or
        // "0.5" gives 0, so they count as false.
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
    // The counter value, not just the key, is kept, so Synchronize can tell which changes its
    // write covered.
    changedAt.insert(key, ++changeCount);
    // The whole value replaces entries set before it.
    entriesChanged.remove(key);
}

void UserDefaults::RemoveObject(const QString& key) {
    SetObject(key, QVariant());
}

namespace {

// One entry change applied to a dictionary: a fill-in only where the entry is missing.
void ApplyEntry(QVariantMap* dictionary, const QString& entry, const QVariant& value, bool fillIn) {
    if (fillIn) {
        if (!dictionary->contains(entry))
            dictionary->insert(entry, value);
    } else if (value.isValid()) {
        dictionary->insert(entry, value);
    } else {
        dictionary->remove(entry);
    }
}

QVariantMap AsDictionary(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

} // namespace

// Changes only the named entries of one dictionary-valued key and records each entry as pending,
// so Synchronize merges entries rather than whole dictionaries. A stored value that is no
// dictionary starts over as an empty one. A change given for an entry that also has a fill-in
// replaces the fill-in's pending record, and an invalid value deletes the entry.
void UserDefaults::SetDictionaryEntries(const QString& key, const QVariantMap& changed,
                                        const QVariantMap& fillIns) {
    std::lock_guard<std::mutex> g(lock);
    QVariantMap dictionary = AsDictionary(stored.value(key));
    QHash<QString, EntryChange>& pending = entriesChanged[key];
    for (auto it = fillIns.cbegin(); it != fillIns.cend(); ++it) {
        // What this process holds is what it last read or wrote: an entry it has needs no filling in.
        if (dictionary.contains(it.key()))
            continue;
        dictionary.insert(it.key(), it.value());
        pending.insert(it.key(), EntryChange{it.value(), true, ++changeCount});
    }
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        ApplyEntry(&dictionary, it.key(), it.value(), false);
        pending.insert(it.key(), EntryChange{it.value(), false, ++changeCount});
    }
    if (pending.isEmpty())
        entriesChanged.remove(key);
    stored.insert(key, dictionary);
}

bool UserDefaults::Synchronize() {
    // One write at a time, each taking its copy after the one before it landed: a copy taken earlier can
    // never replace a newer file.
    std::lock_guard<std::mutex> w(writeLock);
    QVariantMap whole;
    QHash<QString, quint64> changes;
    QHash<QString, QHash<QString, EntryChange>> entries;
    quint64 upTo = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        if (changedAt.isEmpty() && entriesChanged.isEmpty())
            return true;
        whole = stored;
        changes = changedAt;
        entries = entriesChanged;
        upTo = changeCount;
    }
    // Another process may have written keys since this one read the file: only the keys changed here go
    // in, the rest of the file stays as it is. Without a readable file, everything known here is written.
    auto merge = [&](QVariantMap* map, bool found) {
        if (!found) {
            *map = whole;
            return;
        }
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (whole.contains(it.key()))
                map->insert(it.key(), whole.value(it.key()));
            else
                map->remove(it.key());
        }
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            QVariantMap dictionary = AsDictionary(map->value(it.key()));
            for (auto entry = it->cbegin(); entry != it->cend(); ++entry)
                ApplyEntry(&dictionary, entry.key(), entry->value, entry->fillIn);
            map->insert(it.key(), dictionary);
        }
    };
    QVariantMap written;
    if (!UpdateSettingsFile(filePath, merge, &written))
        return false;

    std::lock_guard<std::mutex> g(lock);
    // Example: with upTo 5, stamps 3 and 5 were in this write and are dropped, while a change
    // stamped 7 during the write stays pending.
    for (auto it = changedAt.begin(); it != changedAt.end();)
        it = it.value() <= upTo ? changedAt.erase(it) : std::next(it);
    // Keys changed here while the file was written keep their new values until the next write.
    for (auto it = changedAt.cbegin(); it != changedAt.cend(); ++it) {
        if (stored.contains(it.key()))
            written.insert(it.key(), stored.value(it.key()));
        else
            written.remove(it.key());
    }
    for (auto it = entriesChanged.begin(); it != entriesChanged.end();) {
        for (auto entry = it->begin(); entry != it->end();)
            entry = entry->at <= upTo ? it->erase(entry) : std::next(entry);
        if (it->isEmpty()) {
            it = entriesChanged.erase(it);
            continue;
        }
        // The file's dictionary with the still-pending entries laid over it becomes this key's
        // stored value, so reads see the file plus unsaved changes.
        QVariantMap dictionary = AsDictionary(written.value(it.key()));
        for (auto entry = it->cbegin(); entry != it->cend(); ++entry)
            ApplyEntry(&dictionary, entry.key(), entry->value, entry->fillIn);
        written.insert(it.key(), dictionary);
        ++it;
    }
    stored = std::move(written);
    return true;
}
