#pragma once
// The application's user defaults: one property-list file, $XDG_CONFIG_HOME/Kestrow/Kestrow.plist, read
// once and written back by Synchronize, in front of a registration domain kept in memory. Every member is
// safe to call from any thread. A damaged file is set aside at reading (SettingsFile.h); a write merges the
// keys changed here into the file as another process may have left it.

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <mutex>

class UserDefaults {
public:
    // The defaults of the running application, at DefaultFilePath().
    static UserDefaults& Standard();
    static QString DefaultFilePath();

    // Defaults kept in the given file (read at once when it exists).
    explicit UserDefaults(QString filePath);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Values for keys the file does not hold; never written to the file.
    void RegisterDefaults(const QVariantMap& defaults);

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant ObjectForKey(const QString& key) const;
    // A dictionary value; an empty map when the key holds none (or something else).
    QVariantMap DictionaryForKey(const QString& key) const;
    // A string value (a number is given as its decimal text); "" otherwise.
    QString StringForKey(const QString& key) const;
    // A number other than 0, or a text "YES"/"true"/a non-zero integer; false otherwise.
    bool BoolForKey(const QString& key) const;
    // A number, or a text starting with an integer; 0 otherwise.
    qint64 IntegerForKey(const QString& key) const;

    // Stores a value (an invalid QVariant removes the key); the file changes at the next Synchronize.
    void SetObject(const QString& key, const QVariant& value);
    void RemoveObject(const QString& key);
    // Stores entries of the dictionary under `key`, the others staying: each of `changed` is set (an invalid
    // QVariant removes it), each of `fillIns` only when the dictionary lacks it. At the next Synchronize the
    // same is done to the file's dictionary, so entries another process wrote there meanwhile are kept.
    void SetDictionaryEntries(const QString& key, const QVariantMap& changed,
                              const QVariantMap& fillIns = {});

    // Writes the keys changed since the last write into the file (mode 0600, folder 0700), keeping the keys
    // other processes wrote there meanwhile, and takes those in. False when writing failed or the file is
    // there but cannot be read (it is then left alone).
    bool Synchronize();

    // Reads the file again, dropping changes not yet written.
    void Reload();

    const QString& FilePath() const { return filePath; }

private:
    QString filePath;
    std::mutex writeLock; // taken before `lock`, never while holding it
    mutable std::mutex lock;
    QVariantMap stored;
    QVariantMap registered;
    // Keys set or removed and not yet written, each with the number of its latest change.
    QHash<QString, quint64> changedAt;
    // Entries of dictionaries set, removed or filled in and not yet written, by the dictionary's key.
    struct EntryChange {
        QVariant value;
        bool fillIn = false;
        quint64 at = 0;
    };
    QHash<QString, QHash<QString, EntryChange>> entriesChanged;
    quint64 changeCount = 0;
};
