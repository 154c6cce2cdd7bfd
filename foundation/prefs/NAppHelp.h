#pragma once
// The application helpers that need no window: typed readers of preference dictionaries, colour and folder
// storage in them, the machine's address, the user's e-mail address, permission codes and texts, dates,
// unique names, process look-ups, the application's folders, byte counts as text and the droplet index.
// Everything here may run on any thread.

#include "foundation/prefs/PrefsColor.h"
#include "platform/files/FilesTypes.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class NAppHelp {
public:
    // Preference dictionaries: a value of another type than asked counts as absent and gives the default.
    static bool GetBoolFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, bool def);
    static int32_t GetIntFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, int32_t def);
    static uint32_t GetUIntFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, uint32_t def);
    static float GetFloatFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, float def);
    static QString GetStringFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                              const QString& def);
    // The plain password of a stored form ("$", "#", "*" or plain).
    static QString GetPasswordFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                                const QString& def);
    // Key + "R", "G", "B" when all three are numbers, else the default.
    static PrefsColor GetColorFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                                const PrefsColor& def);
    static void SetColorToPrefs(QVariantMap* prefs, const PrefsColor& color, const QString& name);

    // A folder stored under a name as its path (or the all-disks text), or in the older name + "N"/"V"/"P"
    // form. fullPath (may be NULL) receives the stored path.
    static bool GetSpecFromPrefs(const QVariantMap& prefs, FSSpec* spec, const QString& name,
                                 QString* fullPath);
    static bool SetSpecIntoPrefs(QVariantMap* prefs, const FSSpec& spec, const QString& name);
    static void RemoveOldSpecFormat(QVariantMap* prefs, const QString& name);

    // Assignment of a string slot; a NULL slot is ignored.
    static void SetString(QString* slot, const QString& value);
    // The low byte of every UTF-16 unit.
    static std::string ConvertNotBase64PassToString(const QString& text);

    // The localised text of a key of the application's string table (the key itself when missing).
    static QString LocalizedText(const char* key);

    // The IPv4 address (network order) of the first interface that is up, not the loopback and has one.
    static bool GetMyIPAddress(uint32_t* address);
    // $EMAIL, else "".
    static QString GetUserEmail();
    static QString GetUserEmail2();

    // The permission bits of a listing-style text ("drwxr-xr-x"); missing characters count as "-", and
    // "s"/"t" as an execute bit ("S"/"T" as none). Never gives setuid, setgid or sticky bits.
    static uint16_t GetPermCode(const char* text);
    // The listing-style text of a mode: type letter and nine permission letters.
    static std::array<char, 11> GetPermString(uint32_t mode);

    // "hh:mm dd.mm.yyyy" of UTC + 1 hour (the hour wraps into the next day).
    static QString GetStandarizedDateTime();
    static QString StandarizedDateTime(const QDateTime& utcNow);
    // Now with the seconds (and milliseconds) set to 0.
    static QDateTime CurrentDateWithZeroSec();
    // prefix + "%x-%x" of the seconds and microseconds of the time of day.
    static QString CreateUniqueString(const QString& prefix);

    // The first running process whose name is exactly `name`: its id (0 when none) or its program path
    // ("" when none).
    static pid_t GetPID(const QString& name);
    static QString GetProcessPath(const QString& name);

    static bool NSPathToUnix(const QString& path, char* unixPath, size_t maxLen);
    static QString CFStringDirName(const QString& path);
    static QString CFStringFileName(const QString& path);

    // <data folder>/Kestrow, not made.
    static QString ApplicationSupportFolder();
    // <data folder>/Kestrow, made (mode 0700) on first use and cached; "" when it cannot be made.
    static QString MainAppSuppFolder();
    static QString GetKESTWorkFolder();
    // <cache folder>/Kestrow, not made.
    static QString MainCacheFolder();

    // The sound files of the desktop's sound themes (hidden files skipped), with the names shown for them.
    struct SoundEntry {
        QString path;
        QString name;
    };
    static std::vector<SoundEntry> SystemSounds(const QString& folder = QStringLiteral("/usr/share/sounds"));

    // Whether the desktop's default handler of ftp: addresses is this application.
    static bool IsCurrentAppFTPHelper();

    // "1000 B", "1 kB", "1.5 MB", "1.50 GB" ...
    static QString BytesToString(double bytes);

    // The droplet index "Kestrow ScriptIdx.plist": key -> {"objectId", "folder"}.
    static bool SaveDroplet(const QString& key, const QString& objectId, const QString& folder);
    static bool LoadDropletEntry(const QString& key, QString* objectId, QString* folder);
    static QString DropletIndexPath();
};
