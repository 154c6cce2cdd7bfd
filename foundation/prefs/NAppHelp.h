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

class NImage;
class NSPopUpButton;
class QAbstractButton;
class QAction;
class QIcon;
class QLabel;
class QMenu;
class QProgressBar;
class QWidget;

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

    // This application's desktop-file id, the name the desktop's MIME associations know it by.
    static QString AppDesktopId() { return QStringLiteral("kestrow.desktop"); }
    // The desktop-file id of the desktop's default application for a MIME type (a URL scheme as
    // "x-scheme-handler/<scheme>"), as xdg-mime answers it; empty when there is none or it can't be asked.
    static QString DefaultDesktopHandler(const QString& mimeType);
    // Whether the desktop's default handler of ftp: addresses is this application.
    static bool IsCurrentAppFTPHelper();

    // "1000 B", "1 kB", "1.5 MB", "1.50 GB" ...
    static QString BytesToString(double bytes);

    // The droplet index "Kestrow ScriptIdx.plist": key -> {"objectId", "folder"}.
    static bool SaveDroplet(const QString& key, const QString& objectId, const QString& folder);
    static bool LoadDropletEntry(const QString& key, QString* objectId, QString* folder);
    static QString DropletIndexPath();

    // ---- Window side: foundation/sheets/NAppHelp+Window.cpp, in kestrow_foundation_ui (Qt Widgets). ----
    // Main thread only. Title and text keys are string-table keys; a null key leaves the title.

    static void SetPushButtonTextRes(QAbstractButton* button, const QString& key);
    static void SetStaticTextFromResource(QLabel* field, const QString& key);
    // Replaces "#AppName" by the application's name: in the window title (tag 0) or in the text of the
    // window's child with that tag.
    static void InsertAppNameWindow(QWidget* window, int tag);
    // "CFBundleName" and the version keys; an invalid value for other keys.
    static QVariant BoundleInfoFor(const QString& key);

    // The item with the tag in the submenu of the main-menu item with the parent tag; nullptr when missing.
    static QAction* GetMenuItemForTag(int tag, int parentTag);
    // 16 x 16 icons on a main-menu item: of a file type (0 removes the image), of a named image (no name
    // removes it), of an image file (no path leaves it), of a file (no path removes it; the title is not
    // localised).
    static void SetMainMenuIcon(OSType type, const QString& titleKey, int itemTag, int parentTag);
    static void SetMainMenuIconFromFile(const QString& imageName, const QString& titleKey, int itemTag,
                                        int parentTag);
    static void SetMainMenuIconFromOutsideFile(const QString& path, const QString& titleKey, int itemTag,
                                               int parentTag);
    static void SetMainMenuIconForFile(const QString& path, const QString& title, int itemTag, int parentTag);
    // The same on a given item; a file type of 0 leaves the image.
    static void SetMenuIconFromFile(const QString& imageName, const QString& titleKey, QAction* item);
    static void SetMenuIconFromOutsideFile(const QString& path, const QString& titleKey, QAction* item);
    static void SetMenuIcon(OSType type, const QString& titleKey, QAction* item);

    // Shows the indicator at 0 / hides it.
    static void StartProgress(QProgressBar* progress);
    static void StopProgress(QProgressBar* progress);

    // The image resource of that name (.tif, else .png), registered under its name; a null image when none.
    static NImage LocalizedImage(const QString& name);

    // Theme images: the reduced set prefixes "5_" to the names that have a variant; the full set "M_", or
    // "I_" while the application is inactive.
    static void SetAppInactive(bool inactive);
    static QString ThemeButtonFileName(const QString& name, bool reducedSet);
    static void SetThemeButtonFromButton(QAbstractButton* button, bool reducedSet = true);

    // Server pop-ups, filled from the address book when they open. The pop-up is found again by its menu's
    // title; a chosen server becomes item 0 and the pop-up's action is sent.
    static void FillComboWithServerList(NSPopUpButton* popUp, const QString& selectObjectURL);
    static int numberOfItemsInMenu(QMenu* menu);
    static bool updateItem(QMenu* menu, QAction* item, int index);
    static void ComboDidSelect(QAction* item);
    static void FillComboWithServerFavorities(NSPopUpButton* popUp, const QString& serverObjectURL);
    // The 16 x 16 image of group items ("srvgrp").
    static QIcon GroupImage();
};
