// Changes made on local items from the panel: permission bits (one item, several, or everything inside a
// folder), the locked flag, creator and type, owner and group.
#include "window/NGetInfo.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/sheets/NQuestion.h"
#include "localtools/CLocalAttrSetter.h"
#include "localtools/LocalCatalog.h"
#include "localtools/Ownership.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "platform/sound/Sounds.h"
#include "platform/strings/StringTable.h"
#include "window/NImageView.h"
#include "window/NMain.h"
#include "window/NPermService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kPoll{500};
constexpr std::chrono::milliseconds kSetOkShown{2000};
constexpr std::chrono::milliseconds kOwnerReread{200};
constexpr std::chrono::milliseconds kLockReread{500};
// Only the rwx bits of owner, group and others are edited; the setuid, setgid and sticky bits
// (07000) are carried over as read.
constexpr UInt16 kModeBits = 0777;

QString Text(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// An empty path stands for an entry without a spec; the loops below skip such entries without
// counting them as failures.
std::string EntryPath(const FileInfoClass* entry) {
    return entry != nullptr && entry->spec != nullptr ? FSSpecPath(*entry->spec) : std::string();
}

// lstat reads the item itself, so a link's own mode is read and not its target's; all twelve mode
// bits are kept so the callers can preserve the special ones.
bool ReadMode(const std::string& path, UInt16* mode) {
    struct stat info;
    if (path.empty() || lstat(path.c_str(), &info) != 0)
        return false;
    *mode = UInt16(info.st_mode & 07777);
    return true;
}

// Links have no mode of their own: nothing to set there.
bool WriteMode(const std::string& path, UInt16 mode) {
    // chmod follows links and would change the target instead, so a link counts as done without
    // any call.
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISLNK(info.st_mode) || chmod(path.c_str(), mode) == 0;
}

// The locked flag of an item; false with *known false when it cannot be read.
bool ReadLocked(const std::string& path, bool* known) {
    *known = false;
    // O_NOFOLLOW makes opening a link fail, so a link reads as unknown; O_NONBLOCK keeps the open
    // from waiting on a named pipe.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    *known = true;
    const bool locked = IsImmutable(fd);
    close(fd);
    return locked;
}

// The same open flags as ReadLocked: a link or an item that cannot be opened gives false without
// any change.
bool WriteLocked(const std::string& path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = SetImmutable(fd, on);
    close(fd);
    return ok;
}

// Each path ends with its own newline, the form the error sheets take.
QString PathLines(const QStringList& paths) {
    QString text;
    for (const QString& path : paths)
        text += path + QLatin1Char('\n');
    return text;
}

} // namespace

void NGetInfo::CheckPermPressed() {
    iPerm->ConvertButtonsToPermCode();
}

// ---- Permissions ----

void NGetInfo::SetPerm() {
    // Remote panels have their own path to the server.
    if (iWasRemote) {
        SetRemotePerm();
        return;
    }
    // A field that holds no mode from 0 to 0777 is never applied.
    bool valid = false;
    // valid reports whether the field held a mode from 0 to 0777.
    const UInt16 mode = iPerm->GetPermValue(&valid);
    if (iReadOnly || !valid) {
        sound::NSBeep();
        return;
    }
    // A single item: its current mode is read and written only when the rwx bits differ, e.g.
    // current 04755 with a chosen 0700 writes 04700, keeping the setuid bit.
    if (!iMultiItemList) {
        const std::string path = FSSpecPath(iFNameSpec);
        UInt16 current = 0;
        bool ok = ReadMode(path, &current);
        if (ok && (current & kModeBits) != mode)
            ok = WriteMode(path, UInt16((current & ~kModeBits) | mode));
        // The folder itself already has its mode; the walk of its contents runs on the setter
        // while the recurse box and the button stay disabled, until TimerInfoAttr finds it done.
        if (!iRecurse->isHidden() && iRecurse->isChecked()) {
            if (!iLocalAttrSetter)
                iLocalAttrSetter = std::make_unique<CLocalAttrSetter>();
            iRecurse->setEnabled(false);
            iAttrBtn->setEnabled(false);
            iAttrProg->show();
            // Everything inside takes the one chosen mode.
            iLocalAttrSetter->StartSetPermissions(&iFNameSpec, mode, mode, true);
            // Any earlier poll timer is dropped first, so only one drives TimerInfoAttr.
            delete iLocalAttrTimer;
            iLocalAttrTimer = new QTimer(this);
            connect(iLocalAttrTimer, &QTimer::timeout, this, [this] { TimerInfoAttr(); });
            iLocalAttrTimer->start(kPoll);
            return;
        }
        // Success needs the mode read back to match, and the buttons show what the disk holds, not
        // what was asked for.
        UInt16 readBack = 0;
        const bool read = ReadMode(path, &readBack);
        iPerm->ConvertPermCodeToButtons(readBack & kModeBits, true);
        if (ok && read && (readBack & kModeBits) == mode)
            ShowSetOk();
        else
            NQuestion::ShowSheet(Text("PermErr4"), 1, 0, iWindow);
        return;
    }
    // Before GetPermValueSet fills them, set adds no bits and clear keeps every bit; SetMultiPerm
    // applies them as (mode | set) & clear to each item.
    UInt16 set = 0;
    UInt16 clear = 0xFFFF;
    iPerm->GetPermValueSet(&set, &clear);
    // A list of failed paths wins over the generic message; a failure with no path (an unreadable
    // mode) gets the generic one.
    if (SetMultiPerm(set, clear))
        ShowSetOk();
    else if (!iErrors.isEmpty())
        NQuestion::ShowErrorSheet(PathLines(iErrors), QStringLiteral("PermErr5"), iWindow);
    else
        NQuestion::ShowSheet(Text("PermErr2"), 1, 0, iWindow);
    iErrors.clear();
    // Shows the merged permissions that SetMultiPerm recomputed from the disk.
    ShowMergedPermissions();
}

// iPermSet starts with every bit and is ANDed, iPermClear starts empty and is ORed, so they end as
// the bits every item has and the bits any item has. For example, 0644 and 0600 give 0600 and
// 0644.
bool NGetInfo::SetMultiPerm(UInt16 set, UInt16 clear) {
    iErrors.clear();
    bool ok = true;
    const bool recurse = !iRecurse->isHidden() && iRecurse->isChecked();
    iPermClear = 0;
    iPermSet = 0xFFFF;
    FileInfoClass* entry = nullptr;
    int pos = 0;
    while (iMultiItemList->GetNext(&entry, &pos)) {
        const std::string path = EntryPath(entry);
        if (path.empty())
            continue;
        UInt16 mode = 0;
        // An unreadable mode fails the whole change but adds no path to the error list.
        if (!ReadMode(path, &mode)) {
            ok = false;
            continue;
        }
        // For example, mode 0644 with set 0100 and clear ~0002 gives 0744, and the write is
        // skipped when nothing changes.
        const UInt16 wanted = UInt16((mode | set) & clear);
        if (wanted != mode && !WriteMode(path, wanted)) {
            iErrors << QString::fromStdString(path);
            ok = false;
        }
        struct stat info;
        // lstat keeps a link to a folder from being walked; only real folders recurse.
        if (recurse && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            // The walk runs here, on the window's thread, as a change of several items always has.
            CLocalAttrSetter setter;
            setter.StartSetPermissions(entry->spec, set, clear, true);
            // Blocks the window, polling every 2 ms until the walk ends.
            while (!setter.IsDone())
                usleep(2000);
            if (!setter.result) {
                ok = false;
                if (setter.failedPaths)
                    iErrors << *setter.failedPaths;
            }
        }
    }
    // The merged permissions as they are now.
    pos = 0;
    // A second pass, after every write, so the merge reflects the final state.
    while (iMultiItemList->GetNext(&entry, &pos)) {
        UInt16 mode = 0;
        if (ReadMode(EntryPath(entry), &mode)) {
            iPermSet &= mode;
            iPermClear |= mode;
        }
    }
    return ok;
}

// Called every kPoll; it does nothing until the setter reports done, then ends polling, re-enables
// the controls and reports once.
void NGetInfo::TimerInfoAttr() {
    if (!iLocalAttrSetter || !iLocalAttrSetter->IsDone())
        return;
    delete iLocalAttrTimer;
    iLocalAttrTimer = nullptr;
    iRecurse->setEnabled(true);
    iAttrBtn->setEnabled(true);
    iAttrProg->hide();
    if (iLocalAttrSetter->result)
        ShowSetOk();
    else if (iLocalAttrSetter->failedPaths && !iLocalAttrSetter->failedPaths->isEmpty())
        NQuestion::ShowErrorSheet(PathLines(*iLocalAttrSetter->failedPaths), QStringLiteral("PermErr5"),
                                  iWindow);
    else
        NQuestion::ShowSheet(Text("PermErr2"), 1, 0, iWindow);
    // The buttons show the item's mode as it is after the walk.
    ReadItemMode();
}

// If the mode cannot be read, the buttons keep what they showed.
void NGetInfo::ReadItemMode() {
    UInt16 mode = 0;
    if (ReadMode(FSSpecPath(iFNameSpec), &mode))
        iPerm->ConvertPermCodeToButtons(mode & kModeBits, true);
}

// While the confirmation shows, further calls do nothing; the single-shot timer clears the text
// after kSetOkShown, and deleteLater is used because the timer is still inside its own signal.
void NGetInfo::ShowSetOk() {
    if (iTimerDelay != nullptr)
        return;
    iSetOk->setText(Text("SetOk"));
    iTimerDelay = new QTimer(this);
    iTimerDelay->setSingleShot(true);
    connect(iTimerDelay, &QTimer::timeout, this, [this] {
        iSetOk->clear();
        iTimerDelay->deleteLater();
        iTimerDelay = nullptr;
    });
    iTimerDelay->start(kSetOkShown);
}

// ---- Locked flag ----

void NGetInfo::RefreshHoldingFolder(const std::string& path) {
    // Local browsers showing the item's parent folder are refreshed; nothing happens without a
    // main window or when the path or its parent cannot be resolved.
    FSSpec item;
    FSSpec folder;
    if (NMain* main = NMain::Shared();
        main != nullptr && CPathToFSSpec(path.c_str(), nullptr, &item) && FSSpecGetParent(&item, &folder))
        main->RefreshAllLocalBrowsersWithDir(folder);
}

// A single item takes the checkbox's new state; the write's result is not checked, the box being
// re-read from disk instead (an unreadable flag shows unchecked).
void NGetInfo::LockUnlock(int tag) {
    if (!iMultiItemList) {
        const std::string path = FSSpecPath(iFNameSpec);
        WriteLocked(path, iLocked->isChecked());
        RefreshHoldingFolder(path);
        bool known = false;
        iLocked->setChecked(ReadLocked(path, &known));
        ShowIcon(QString::fromStdString(path));
        return;
    }
    // Several items: tag 1 locks and any other tag unlocks.
    const bool lock = tag == 1;
    iErrors.clear();
    FileInfoClass* entry = nullptr;
    int pos = 0;
    std::string first;
    while (iMultiItemList->GetNext(&entry, &pos)) {
        const std::string path = EntryPath(entry);
        if (path.empty())
            continue;
        if (first.empty())
            first = path;
        bool known = false;
        // ReadLocked runs first so known is set; items whose flag cannot be read are left out
        // silently, and only items not already in the wanted state are written.
        if (ReadLocked(path, &known) != lock && known && !WriteLocked(path, lock))
            iErrors << QString::fromStdString(path);
    }
    // Only the first item's folder is refreshed.
    if (!first.empty())
        RefreshHoldingFolder(first);
    if (!iErrors.isEmpty())
        NQuestion::ShowErrorSheet(PathLines(iErrors), QStringLiteral("LockErr1"), iWindow);
    iErrors.clear();
    // The lock states of the items are re-read after kLockReread.
    QTimer::singleShot(kLockReread, this, [this] { ReadMultiItemsLock(); });
}

// ---- Creator and type ----

void NGetInfo::SetCreTyp() {
    // Both codes are needed; on a failed conversion or set nothing is refreshed and no message
    // appears.
    if (iCreator->text().isEmpty() || iType->text().isEmpty())
        return;
    FSRef ref;
    // Each code is taken as Latin-1 bytes for OSTypeFromText.
    const QByteArray creator = iCreator->text().toLatin1();
    const QByteArray type = iType->text().toLatin1();
    if (FSpMakeFSRef(&iFNameSpec, &ref) != noErr ||
        FSSetTypeCreator(&ref, OSTypeFromText(type.constData()), OSTypeFromText(creator.constData())) !=
            noErr)
        return;
    RefreshHoldingFolder(FSSpecPath(iFNameSpec));
    ShowIcon(QString::fromStdString(FSSpecPath(iFNameSpec)));
}

// ---- Owner and group ----

void NGetInfo::FillNamePopUps() {
    iOwner->clear();
    iOwner->addItems(GetAllUserNames());
    iGroup->clear();
    iGroup->addItems(GetAllGroupNames());
}

// The current names are kept in iOwnerGroup (0 owner, 1 group) so SetOwnerGroup can tell a new
// choice from the present one.
void NGetInfo::ReadOwnerGroup() {
    QString owner;
    QString group;
    ::ReadOwnerGroup(QByteArray::fromStdString(FSSpecPath(iFNameSpec)), &owner, &group);
    iOwnerGroup[0] = owner;
    iOwnerGroup[1] = group;
    for (auto [popUp, name] : {std::pair{iOwner, owner}, std::pair{iGroup, group}}) {
        // A name missing from the database list, such as one the system cannot resolve, is added
        // so it can be shown; an empty name is not added.
        if (popUp->findText(name) < 0 && !name.isEmpty())
            popUp->addItem(name);
        popUp->setCurrentIndex(popUp->findText(name));
    }
}

// Tag 0 is the remote owner and group, 1 the local owner, 2 the local group; other tags are
// ignored.
void NGetInfo::SetOwnerGroup(int tag) {
    if (tag == 0) {
        SetRemoteOwnerGroup();
        return;
    }
    if (tag != 1 && tag != 2)
        return;
    QComboBox* popUp = tag == 1 ? iOwner : iGroup;
    const QString chosen = popUp->currentText();
    // Choosing the present name runs no command, but the pop-ups are still re-read.
    if (chosen != iOwnerGroup[tag - 1]) {
        // A name without an id in the database is refused: the tool would otherwise hand the item to root.
        std::optional<unsigned> id;
        if (tag == 1)
            id = GetUserIdForUserName(chosen);
        else
            id = GetGroupIdForGroupName(chosen);
        if (id) {
            // iSuperRunning marks the blocking command; if the panel was closed meanwhile
            // (iClosing), it is deleted later and no widget is touched.
            iSuperRunning = true;
            const int result =
                PerformSuperCommand({tag == 1 ? kSuperChangeOwner : kSuperChangeGroup,
                                     WithRealFolders(QByteArray::fromStdString(FSSpecPath(iFNameSpec))),
                                     QByteArray::number(*id)});
            iSuperRunning = false;
            if (iClosing) {
                deleteLater();
                return;
            }
            // The pop-up going back to the old name alone would leave the user guessing whether it was tried.
            if (result != 0)
                NQuestion::ShowSheet(Text(tag == 1 ? "OwnerErr1" : "GroupErr1"), 1, 0, iWindow);
        }
    }
    // The pop-ups show the real owner and group after kOwnerReread, whether the change took or
    // not.
    QTimer::singleShot(kOwnerReread, this, [this] { ReadOwnerGroup(); });
}
