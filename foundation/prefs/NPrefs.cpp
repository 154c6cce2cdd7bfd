/*
 * Holds every table-driven preference in iValues behind iLock. The constructor reads them from the
 * defaults store through ReadAll, then publishes the instance through gShared for Shared(). Each
 * setter compares and stores under the lock, ORs the key's change bits into iRefresh, and calls
 * ScheduleSave. ScheduleSave queues one Save per turn of the main loop. Save builds the stored
 * form, diffs it against iWritten (the form last written or read), and merges only the differing
 * entries into the file. Readers copy texts through Detached, so engine threads and the main
 * thread never share a string buffer.
 */
#include "foundation/prefs/NPrefs.h"

#include "foundation/prefs/NAppHelp.h"
#include "foundation/util/PasswordScramble.h"
#include "platform/defaults/PropertyList.h"
#include "platform/folders/SpecialFolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QThread>

#include <mutex>
#include <utility>
#include <vector>

namespace {

// Only the constructor and destructor change this, under gLiveMutex, and each leaves it equal to
// gLive.back(), or null when gLive is empty. It is atomic so Shared() can read it without the
// mutex.
std::atomic<NPrefs*> gShared{nullptr};
// Every instance alive, oldest first: when the shared one ends, the one made before it is shared again, so
// an instance made for a moment never leaves the program without preferences.
std::mutex gLiveMutex;
std::vector<NPrefs*> gLive;

// The three dictionaries Save writes. Prefs holds the table-driven values, MainWnd the two pane
// folders, and Synchro the two synchronise flags.
const QString kPrefsKey = QStringLiteral("Prefs");
const QString kMainWndKey = QStringLiteral("MainWnd");
const QString kSynchroKey = QStringLiteral("Synchro");
const QString kSrvListOptKey = QStringLiteral("SrvListOpt");
const QString kLeftFolderKey = QStringLiteral("CurrDirR"); // the left pane's folder: the names are crossed
const QString kRightFolderKey = QStringLiteral("CurrDir");
const QString kIgnoreDateKey = QStringLiteral("IgnoreDate");
const QString kSubDirsKey = QStringLiteral("SubDirs");
const QString kLastSelKey = QStringLiteral("LastSel");
// Read once, in ReadAll, as plain strings of the defaults store; only their first character is
// used.
const QString kDecimalSeparatorKey = QStringLiteral("NSDecimalSeparator");
const QString kThousandsSeparatorKey = QStringLiteral("NSThousandsSeparator");
// These three keys are read from iDefaults on every call and are never held in iValues or written
// by Save.
const QString kPABKey = QStringLiteral("pAB");
// Read and written through UserDefaults::Standard(), not through the instance's store.
const QString kRingToneKey = QStringLiteral("ringToneName");
const QString kLinkErrorsKey = QStringLiteral("linkErrors");
const QString kTurboModeKey = QStringLiteral("turboMode");
constexpr char16_t kNoBreakSpace = 160;
// Used for each of up to three waits in QueryDesktopTextEditor. A program that starts but never
// finishes can hold the first caller for about 3 + 3 + 3 = 9 seconds.
constexpr int kEditorLookupMs = 3000;
// Compared as unsigned, so a stored -1 (4294967295) is also ≥ 3 and reads back as 1.
constexpr int32_t kSynchroComboLimit = 3;

// A copy with a buffer of its own. Texts kept behind the lock never share their buffer with a caller's
// string, so no reference count is touched by two threads.
QString Detached(const QString& s) {
    // A null text stays null rather than becoming empty. MakeStoredForm relies on that to leave a
    // String entry out, and Save then takes it out of the file.
    return s.isNull() ? QString() : QString(s.constData(), s.size());
}

QString Key(EPrefKey k) {
    return QString::fromLatin1(kPrefsTable[k].key);
}
// Turns a native byte path into text with Qt's local file-name decoding.
QString FromPath(const std::string& p) {
    return QFile::decodeName(QByteArray::fromStdString(p));
}

// The shared user-data folder: the user's public-share folder of the desktop.
QString SharedUserDataFolder() {
    const std::string home = UserHomeFolder();
    // Only an absolute XDG_CONFIG_HOME is used; when it is unset or relative, ~/.config is read
    // instead.
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (!config.startsWith(QLatin1Char('/')))
        config = FromPath(home) + QStringLiteral("/.config");
    QFile f(config + QStringLiteral("/user-dirs.dirs"));
    std::string dir;
    if (f.open(QIODevice::ReadOnly))
        dir = UserDirFromText(f.readAll().toStdString(), "XDG_PUBLICSHARE_DIR", home);
    // Covers a missing user-dirs.dirs as well as a file without a public-share entry.
    if (dir.empty())
        dir = home + "/Public";
    // Empty when the folder does not exist, so the caller may still get "".
    return QFileInfo(FromPath(dir)).isDir() ? FromPath(dir) : QString();
}

} // namespace

// Registers fallback values for these top-level keys of the store. The 2 given for OnStartup
// matches what ReadAll puts in place of a stored 0.
void NPrefs::Initialize(UserDefaults& defaults) {
    defaults.RegisterDefaults({
        {QStringLiteral("OnStartup"), 2},
        {QStringLiteral("historyLog"), true},
        {QStringLiteral("transferType"), 1},
        {QStringLiteral("retSelect"), false},
        {QStringLiteral("showSI"), true},
        {QStringLiteral("saveConn"), true},
        {QStringLiteral("warnExisting"), false},
        {QStringLiteral("openTQ"), true},
        {QStringLiteral("tqNotify"), false},
        {QStringLiteral("notifyOnce"), true},
        {QStringLiteral("notifLogged"), true},
        {QStringLiteral("notifTransfer"), true},
        {QStringLiteral("notifTransferErr"), true},
        {QStringLiteral("closeAllLocked"), false},
        {QStringLiteral("showDemo"), true},
        {QStringLiteral("kestrowLaunchedAlready"), false},
        {QStringLiteral("dontCheckCrashes"), false},
    });
}

// iSaveTarget is shared with every save ScheduleSave queues. The destructor nulls it, so a save
// that runs after this object is gone does nothing. Both pane folders start on the disks view
// before ReadAll, and GetSpecFromPrefs is given that value to fill.
NPrefs::NPrefs(UserDefaults& defaults)
    : iDefaults(defaults), iSaveTarget(std::make_shared<std::atomic<NPrefs*>>(this)) {
    iCurrDirSpecL.vRefNum = kDisksViewRefNum;
    iCurrDirSpecR.vRefNum = kDisksViewRefNum;
    ReadAll();
    // The file's values where it has them, as read: one put right while reading (an unknown line end, say)
    // differs and is written. Where the file has none, the value taken instead.
    {
        std::lock_guard<std::mutex> g(iLock);
        iWritten = MakeStoredForm();
    }
    // Inserting a whole map replaces the keys both maps have, so an entry the file holds wins over
    // the computed one. iWritten is changed outside iLock here because no other thread can reach
    // the instance before it is published below.
    iWritten.prefs.insert(iDefaults.DictionaryForKey(kPrefsKey));
    iWritten.mainWnd.insert(iDefaults.DictionaryForKey(kMainWndKey));
    iWritten.synchro.insert(iDefaults.DictionaryForKey(kSynchroKey));
    // Published only once every value is in place, so an engine thread never reads a half-read store.
    const std::lock_guard<std::mutex> lock(gLiveMutex);
    gLive.push_back(this);
    gShared.store(this);
}

NPrefs::~NPrefs() {
    // Cleared before the final Save, so a save already queued cannot run on a half-destroyed
    // object.
    iSaveTarget->store(nullptr);
    Save();
    const std::lock_guard<std::mutex> lock(gLiveMutex);
    std::erase(gLive, this);
    // The newest remaining instance becomes the shared one. Erasing a non-shared instance leaves
    // gShared as it was, since that one is still gLive.back().
    gShared.store(gLive.empty() ? nullptr : gLive.back());
}

// Lock-free; it is null before the first instance is made and after the last one ends.
NPrefs* NPrefs::Shared() {
    return gShared.load();
}

void NPrefs::ReadAll() {
    // Separators: the first character of the user's choice; a no-break space counts as a space.
    const QString dec = iDefaults.StringForKey(kDecimalSeparatorKey);
    // Only the low byte of the first UTF-16 unit is kept, e.g. "," (0x002C) gives ','; an empty
    // choice gives '.'.
    iDecSep = dec.isEmpty() ? '.' : static_cast<char>(dec[0].unicode() & 0xFF);
    const QString th = iDefaults.StringForKey(kThousandsSeparatorKey);
    if (th.isEmpty() || th[0].unicode() == kNoBreakSpace)
        i1000Sep = ' ';
    else
        i1000Sep = static_cast<char>(th[0].unicode() & 0xFF);

    // These localised texts are read once per instance; SecShrt and LeftStr can be replaced later
    // through their setters.
    iLeftStr = NAppHelp::LocalizedText("TimeLeft");
    iSecShrt = NAppHelp::LocalizedText("SecShortStr");
    iLinkingStr = NAppHelp::LocalizedText("LinkingStr");

    const QVariantMap prefs = iDefaults.DictionaryForKey(kPrefsKey);
    // The key's table kind picks the typed reader. A value stored with another type reads as the
    // table default, so a changed kind falls back to the default rather than failing.
    for (int k = 0; k < kPrefKeyCount; ++k) {
        const PrefKeyInfo& info = kPrefsTable[k];
        const QString key = QString::fromLatin1(info.key);
        Value& v = iValues[k];
        switch (info.kind) {
        case EPrefKind::Flag:
            // Flags are held as 0 or 1 in number, which is what Flag() tests against 0.
            v.number = NAppHelp::GetBoolFromPrefsOrSetDef(prefs, key, info.defaultNumber != 0) ? 1 : 0;
            break;
        case EPrefKind::Int:
            v.number =
                NAppHelp::GetIntFromPrefsOrSetDef(prefs, key, static_cast<int32_t>(info.defaultNumber));
            break;
        case EPrefKind::UInt:
            v.number =
                NAppHelp::GetUIntFromPrefsOrSetDef(prefs, key, static_cast<uint32_t>(info.defaultNumber));
            break;
        case EPrefKind::String:
            v.text = NAppHelp::GetStringFromPrefsOrSetDef(prefs, key, QString::fromUtf8(info.defaultText));
            break;
        case EPrefKind::Password:
            v.text = NAppHelp::GetPasswordFromPrefsOrSetDef(prefs, key, QString::fromUtf8(info.defaultText));
            break;
        case EPrefKind::Color:
            v.color = NAppHelp::GetColorFromPrefsOrSetDef(prefs, key, info.defaultColor);
            break;
        case EPrefKind::Url: {
            // A URL is kept as its text; an archive this system cannot read counts as none.
            const QVariant u = prefs.value(key);
            v.text = u.typeId() == QMetaType::QString ? u.toString() : QString();
            break;
        }
        }
    }
    // Any stored line end other than CR or LF, including 0, is read as CR.
    Value& lineEnd = iValues[kPrefLineEnd];
    if (lineEnd.number != kLineEndCR && lineEnd.number != kLineEndLF)
        lineEnd.number = kLineEndCR;
    // The file holds the size in units and memory holds bytes: with a shift of s, a stored n
    // becomes n·2^s. MakeStoredForm shifts it back.
    iValues[kPrefMinSegmentSize].number <<= kSegmentUnitShift;
    // From here on the font sizes live in real; the getters, the font setters and MakeStoredForm
    // use that field and never number.
    iValues[kPrefLBrwsFontSize].real = static_cast<double>(iValues[kPrefLBrwsFontSize].number);
    iValues[kPrefRBrwsFontSize].real = static_cast<double>(iValues[kPrefRBrwsFontSize].number);
    // A stored 0 for the startup choice is read as 2.
    if (iValues[kPrefOnStartup].number == 0)
        iValues[kPrefOnStartup].number = 2;

    // The found flag and the full path are not needed here.
    NAppHelp::GetSpecFromPrefs(iDefaults.DictionaryForKey(kMainWndKey), &iCurrDirSpecL, kLeftFolderKey,
                               nullptr);
    NAppHelp::GetSpecFromPrefs(iDefaults.DictionaryForKey(kMainWndKey), &iCurrDirSpecR, kRightFolderKey,
                               nullptr);
    const QVariantMap synchro = iDefaults.DictionaryForKey(kSynchroKey);
    // Both synchronise flags count as set when the Synchro dictionary lacks them.
    iIgnoreDate = NAppHelp::GetBoolFromPrefsOrSetDef(synchro, kIgnoreDateKey, true);
    iSubDirs = NAppHelp::GetBoolFromPrefsOrSetDef(synchro, kSubDirsKey, true);
    // Read only here: no setter in this file changes it, and Save never writes SrvListOpt.
    iABDefItem = NAppHelp::GetStringFromPrefsOrSetDef(iDefaults.DictionaryForKey(kSrvListOptKey), kLastSelKey,
                                                      QString());

    Value& down = iValues[kPrefDefDownPath];
    // The not-chosen marker is replaced by the user's download folder only when that folder
    // exists. Otherwise the marker stays, and DefDownPath deals with it when the path is asked
    // for.
    if (down.text == QLatin1String(kNotChosenPath)) {
        const QString folder = FromPath(UserDownloadsFolder());
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            down.text = folder;
    }

    // The computer-to-computer server always offers TLS, and its password is kept scrambled.
    iValues[kPrefCtCSsl].number = 1;
    // The stored text is unscrambled as UTF-8 bytes. Password-kind entries are scrambled again by
    // MakeStoredForm when written.
    const QByteArray ctcPass = iValues[kPrefCtCPass].text.toUtf8();
    std::string plain(ctcPass.constData(), static_cast<size_t>(ctcPass.size()));
    UnscramblePasswordBytes(&plain);
    iValues[kPrefCtCPass].text = QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size()));
    // An empty home folder takes the public-share folder, which may itself be "".
    if (iValues[kPrefCtCHomeDir].text.isEmpty())
        iValues[kPrefCtCHomeDir].text = SharedUserDataFolder();

    // The first UTF-8 byte of the localised unit; an empty localisation leaves iByteUnit as it
    // was.
    const QByteArray unit = NAppHelp::LocalizedText("ByteShort").toUtf8();
    if (!unit.isEmpty())
        iByteUnit = unit[0];
}

// Reads iValues without locking: Save calls it with iLock held, and the constructor does too. Keys
// flagged kPrefNotSaved get no entry, and kPrefSavedAsOne keys are always written as 1 whatever
// their value.
NPrefs::StoredForm NPrefs::MakeStoredForm() const {
    StoredForm form;
    QVariantMap& prefs = form.prefs;
    for (int k = 0; k < kPrefKeyCount; ++k) {
        const PrefKeyInfo& info = kPrefsTable[k];
        if (info.keep & kPrefNotSaved)
            continue;
        const QString key = QString::fromLatin1(info.key);
        const Value& v = iValues[k];
        switch (info.kind) {
        case EPrefKind::Flag:
        case EPrefKind::Int:
            prefs.insert(key, (info.keep & kPrefSavedAsOne) ? 1 : static_cast<int>(v.number));
            break;
        case EPrefKind::UInt:
            // Widened to 64 bits so a value above INT32_MAX keeps its value, e.g. 0xFFFFFFFF is
            // written as 4294967295 and not as -1.
            prefs.insert(key, static_cast<qint64>(static_cast<uint32_t>(v.number)));
            break;
        case EPrefKind::String:
            // A null text gives no entry, and Save's removal loop takes the old one out of the
            // file.
            if (!v.text.isNull())
                prefs.insert(key, v.text);
            break;
        case EPrefKind::Password: {
            const QByteArray utf8 = v.text.toUtf8();
            std::string stored(utf8.constData(), static_cast<size_t>(utf8.size()));
            ScramblePasswordBytes(&stored);
            prefs.insert(key, QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size())));
            break;
        }
        case EPrefKind::Color:
            NAppHelp::SetColorToPrefs(&prefs, v.color, key);
            break;
        case EPrefKind::Url:
            // A null URL is written as an empty string, so a URL entry is never removed from the
            // file.
            prefs.insert(key, v.text.isNull() ? QString(QLatin1String("")) : v.text);
            break;
        }
    }
    // These three replace the entries the loop wrote for the same keys: the segment size goes back
    // to units, and the font sizes are written from real, truncated to whole points (11.5 is
    // written as 11).
    prefs.insert(Key(kPrefMinSegmentSize),
                 static_cast<int>(iValues[kPrefMinSegmentSize].number >> kSegmentUnitShift));
    prefs.insert(Key(kPrefLBrwsFontSize), static_cast<int>(iValues[kPrefLBrwsFontSize].real));
    prefs.insert(Key(kPrefRBrwsFontSize), static_cast<int>(iValues[kPrefRBrwsFontSize].real));

    NAppHelp::SetSpecIntoPrefs(&form.mainWnd, iCurrDirSpecR, kRightFolderKey);
    NAppHelp::SetSpecIntoPrefs(&form.mainWnd, iCurrDirSpecL, kLeftFolderKey);
    form.synchro.insert(kIgnoreDateKey, iIgnoreDate);
    form.synchro.insert(kSubDirsKey, iSubDirs);
    return form;
}

namespace {

// Numbers are compared by value: the file may hold a flag as a boolean that is written here as an integer.
// A colour component is held as a float here and may have been written with more digits.
bool SameStoredValue(const QVariant& a, const QVariant& b) {
    // Converting both sides to float hides extra digits. For example, a file value of
    // 0.30000001192092896 and an in-memory 0.3f compare equal, so the colour is not rewritten.
    if (IsPropertyListNumber(a) && IsPropertyListNumber(b)) {
        if (a.typeId() == QMetaType::Float || b.typeId() == QMetaType::Float)
            return a.toFloat() == b.toFloat();
        return a.toDouble() == b.toDouble();
    }
    return a == b;
}

// The entries of `now` that differ from `before`.
QVariantMap ChangedEntries(const QVariantMap& before, const QVariantMap& now) {
    // Only keys present in `now` are reported; a key that has disappeared is not, which is why
    // Save adds removals itself.
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (const auto was = before.constFind(it.key()); was == before.cend() || !SameStoredValue(*was, *it))
            changed.insert(it.key(), it.value());
    return changed;
}

} // namespace

// The snapshot and the swap of iWritten happen under iLock; the file work runs outside it, so
// readers on other threads are not held up by disk I/O.
bool NPrefs::Save() {
    StoredForm now;
    StoredForm before;
    {
        std::lock_guard<std::mutex> g(iLock);
        // Cleared before the snapshot, so a change made while this save writes schedules a fresh
        // save rather than being folded into a finished one.
        iSavePending = false;
        now = MakeStoredForm();
        before = std::exchange(iWritten, now);
    }
    // Another instance of the program may have changed other settings since this one read them: only the
    // settings changed here go into the file, and the rest are filled in only where the file has none (a
    // setting the file lacked at the start may since have been written by that instance).
    QVariantMap changed = ChangedEntries(before.prefs, now.prefs);
    // A text set to none has no stored form: its old value is taken out of the file, or it would come back.
    for (int k = 0; k < kPrefKeyCount; ++k) {
        const PrefKeyInfo& info = kPrefsTable[k];
        const QString key = QString::fromLatin1(info.key);
        if (info.kind == EPrefKind::String && !(info.keep & kPrefNotSaved) && !now.prefs.contains(key) &&
            before.prefs.contains(key))
            changed.insert(key, QVariant());
    }
    // All three dictionaries are merged before one Synchronize, whose result is what Save returns.
    iDefaults.SetDictionaryEntries(kPrefsKey, changed, now.prefs);
    iDefaults.SetDictionaryEntries(kMainWndKey, ChangedEntries(before.mainWnd, now.mainWnd), now.mainWnd);
    iDefaults.SetDictionaryEntries(kSynchroKey, ChangedEntries(before.synchro, now.synchro), now.synchro);
    return iDefaults.Synchronize();
}

// May be called from any thread. Without an application object, the save runs at once on the
// calling thread; otherwise it is queued to the application's thread.
void NPrefs::ScheduleSave() {
    {
        std::lock_guard<std::mutex> g(iLock);
        if (iSavePending)
            return;
        iSavePending = true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        Save();
        return;
    }
    // Several changes in one turn of the main loop make one write.
    std::shared_ptr<std::atomic<NPrefs*>> target = iSaveTarget;
    QMetaObject::invokeMethod(
        app,
        [target] {
            if (NPrefs* prefs = target->load())
                prefs->Save();
        },
        Qt::QueuedConnection);
}

// Keys flagged kPrefNotSaved change only in memory and schedule nothing.
void NPrefs::SavedKeyChanged(EPrefKey key) {
    if (!(kPrefsTable[key].keep & kPrefNotSaved))
        ScheduleSave();
}

// The change bits ORed in by setters since the last ClearRefresh; callers read them and then clear
// them.
int NPrefs::Refresh() const {
    std::lock_guard<std::mutex> g(iLock);
    return iRefresh;
}

void NPrefs::ClearRefresh() {
    std::lock_guard<std::mutex> g(iLock);
    iRefresh = 0;
}

// Memory only: the last tab is neither in the stored form nor scheduled for a save.
int NPrefs::LastTab() const {
    std::lock_guard<std::mutex> g(iLock);
    return iLastTab;
}

void NPrefs::SetLastTab(int tab) {
    std::lock_guard<std::mutex> g(iLock);
    iLastTab = tab;
}

bool NPrefs::Flag(EPrefKey key) const {
    std::lock_guard<std::mutex> g(iLock);
    return iValues[key].number != 0;
}

int32_t NPrefs::Int(EPrefKey key) const {
    std::lock_guard<std::mutex> g(iLock);
    return static_cast<int32_t>(iValues[key].number);
}

uint32_t NPrefs::UInt(EPrefKey key) const {
    std::lock_guard<std::mutex> g(iLock);
    return static_cast<uint32_t>(iValues[key].number);
}

QString NPrefs::Text(EPrefKey key) const {
    std::lock_guard<std::mutex> g(iLock);
    return Detached(iValues[key].text);
}

PrefsColor NPrefs::Color(EPrefKey key) const {
    std::lock_guard<std::mutex> g(iLock);
    return iValues[key].color;
}

// Change bits are added only when the value differs, but a save is scheduled either way.
// SetFlag(k, true) on a flag already at 1 adds no bit, and its save finds nothing changed.
void NPrefs::StoreNumber(EPrefKey key, int64_t v, int change) {
    {
        std::lock_guard<std::mutex> g(iLock);
        if (iValues[key].number != v)
            iRefresh |= change;
        iValues[key].number = v;
    }
    SavedKeyChanged(key);
}

void NPrefs::SetFlag(EPrefKey key, bool v) {
    StoreNumber(key, v ? 1 : 0, kPrefsTable[key].change);
}
void NPrefs::SetInt(EPrefKey key, int32_t v) {
    StoreNumber(key, v, kPrefsTable[key].change);
}
void NPrefs::SetUInt(EPrefKey key, uint32_t v) {
    StoreNumber(key, v, kPrefsTable[key].change);
}

void NPrefs::SetText(EPrefKey key, const QString& v) {
    {
        std::lock_guard<std::mutex> g(iLock);
        if (iValues[key].text != v)
            iRefresh |= kPrefsTable[key].change;
        iValues[key].text = Detached(v);
    }
    SavedKeyChanged(key);
}

void NPrefs::SetColor(EPrefKey key, const PrefsColor& v) {
    {
        std::lock_guard<std::mutex> g(iLock);
        if (!(iValues[key].color == v))
            iRefresh |= kPrefsTable[key].change;
        iValues[key].color = v;
    }
    SavedKeyChanged(key);
}

int64_t NPrefs::MinSegmentSize() const {
    std::lock_guard<std::mutex> g(iLock);
    return iValues[kPrefMinSegmentSize].number;
}

// Takes bytes and adds no refresh bits. The file keeps whole units, so bytes below one unit are
// dropped when written.
void NPrefs::SetMinSegmentSize(int64_t bytes) {
    StoreNumber(kPrefMinSegmentSize, bytes, 0);
}

// Reads four keys in table order starting at `first`. Null outputs are skipped, and a value of 3
// or more (unsigned) reads as 1.
void NPrefs::SynchroCombos(EPrefKey first, int32_t* c1, int32_t* c2, int32_t* c3, int32_t* c4) const {
    std::lock_guard<std::mutex> g(iLock);
    int32_t* out[4] = {c1, c2, c3, c4};
    for (int i = 0; i < 4; ++i) {
        const auto v = static_cast<uint32_t>(iValues[first + i].number);
        if (out[i])
            *out[i] = v >= static_cast<uint32_t>(kSynchroComboLimit) ? 1 : static_cast<int32_t>(v);
    }
}

// Stores the values as given, with no clamping (that happens on reading) and no refresh bits.
void NPrefs::SetSynchroCombos(EPrefKey first, int32_t c1, int32_t c2, int32_t c3, int32_t c4) {
    {
        std::lock_guard<std::mutex> g(iLock);
        const int32_t in[4] = {c1, c2, c3, c4};
        for (int i = 0; i < 4; ++i)
            iValues[first + i].number = in[i];
    }
    ScheduleSave();
}

void NPrefs::SynchroCombosSL(int32_t* c1, int32_t* c2, int32_t* c3, int32_t* c4) const {
    SynchroCombos(kPrefSynchroCombo1SL, c1, c2, c3, c4);
}
void NPrefs::SynchroCombosSR(int32_t* c1, int32_t* c2, int32_t* c3, int32_t* c4) const {
    SynchroCombos(kPrefSynchroCombo1SR, c1, c2, c3, c4);
}
void NPrefs::SynchroCombosM(int32_t* c1, int32_t* c2, int32_t* c3, int32_t* c4) const {
    SynchroCombos(kPrefSynchroCombo1M, c1, c2, c3, c4);
}
void NPrefs::SetSynchroCombosSL(int32_t c1, int32_t c2, int32_t c3, int32_t c4) {
    SetSynchroCombos(kPrefSynchroCombo1SL, c1, c2, c3, c4);
}
void NPrefs::SetSynchroCombosSR(int32_t c1, int32_t c2, int32_t c3, int32_t c4) {
    SetSynchroCombos(kPrefSynchroCombo1SR, c1, c2, c3, c4);
}
void NPrefs::SetSynchroCombosM(int32_t c1, int32_t c2, int32_t c3, int32_t c4) {
    SetSynchroCombos(kPrefSynchroCombo1M, c1, c2, c3, c4);
}

// Null outputs are skipped through SetString; the method pointer is checked here.
void NPrefs::GetProxy(QString* host, QString* user, QString* pass, int32_t* method) const {
    std::lock_guard<std::mutex> g(iLock);
    NAppHelp::SetString(host, Detached(iValues[kPrefPxHost].text));
    NAppHelp::SetString(user, Detached(iValues[kPrefPxUser].text));
    NAppHelp::SetString(pass, Detached(iValues[kPrefPxPass].text));
    if (method)
        *method = static_cast<int32_t>(iValues[kPrefPxMethod].number);
}

// Sets all four fields together under one lock and adds no refresh bits.
void NPrefs::SetProxy(const QString& host, const QString& user, const QString& pass, int32_t method) {
    {
        std::lock_guard<std::mutex> g(iLock);
        iValues[kPrefPxHost].text = Detached(host);
        iValues[kPrefPxUser].text = Detached(user);
        iValues[kPrefPxPass].text = Detached(pass);
        iValues[kPrefPxMethod].number = method;
    }
    ScheduleSave();
}

QString NPrefs::LBrwsFontName() const {
    return Text(kPrefLBrwsFontName);
}
QString NPrefs::RBrwsFontName() const {
    return Text(kPrefRBrwsFontName);
}

float NPrefs::LBrwsFontSize() const {
    std::lock_guard<std::mutex> g(iLock);
    return static_cast<float>(iValues[kPrefLBrwsFontSize].real);
}

float NPrefs::RBrwsFontSize() const {
    std::lock_guard<std::mutex> g(iLock);
    return static_cast<float>(iValues[kPrefRBrwsFontSize].real);
}

// A change in any of name, size or colour adds both the local font and local refresh bits. The
// colour given is stored as the local text colour.
void NPrefs::SetLBrwsFont(const QString& name, float size, const PrefsColor& color) {
    {
        std::lock_guard<std::mutex> g(iLock);
        const int change = kRefreshLocalFont | kRefreshLocal;
        if (iValues[kPrefLBrwsFontName].text != name)
            iRefresh |= change;
        if (static_cast<float>(iValues[kPrefLBrwsFontSize].real) != size)
            iRefresh |= change;
        if (!(iValues[kPrefLocalTColor].color == color))
            iRefresh |= change;
        iValues[kPrefLBrwsFontName].text = Detached(name);
        iValues[kPrefLBrwsFontSize].real = size;
        iValues[kPrefLocalTColor].color = color;
    }
    ScheduleSave();
}

void NPrefs::SetRBrwsFont(const QString& name, float size, const PrefsColor& color) {
    {
        std::lock_guard<std::mutex> g(iLock);
        const int change = kRefreshRemoteFont | kRefreshRemote;
        if (iValues[kPrefRBrwsFontName].text != name)
            iRefresh |= change;
        if (static_cast<float>(iValues[kPrefRBrwsFontSize].real) != size)
            iRefresh |= change;
        if (!(iValues[kPrefRemoteTColor].color == color))
            iRefresh |= change;
        iValues[kPrefRBrwsFontName].text = Detached(name);
        iValues[kPrefRBrwsFontSize].real = size;
        iValues[kPrefRemoteTColor].color = color;
    }
    ScheduleSave();
}

// Gives only the built-in defaults and leaves the stored values untouched; null outputs are
// skipped.
void NPrefs::GetDefFontsAndColors(QString* fontName, float* fontSize, PrefsColor* brwsLTColor,
                                  PrefsColor* brwsRTColor, PrefsColor* brwsLColor, PrefsColor* brwsRColor,
                                  PrefsColor* hiddenColor, PrefsColor* aliasColor) {
    if (fontName)
        *fontName = QString::fromUtf8(kDefaultFontName);
    if (fontSize)
        *fontSize = kDefaultFontSize;
    const std::pair<PrefsColor*, PrefsColor> colors[] = {
        {brwsLTColor, kPrefsBlack},    {brwsRTColor, kPrefsBlack},      {brwsLColor, kPrefsWhite},
        {brwsRColor, kPrefsLightGrey}, {hiddenColor, kPrefsSystemGrey}, {aliasColor, kPrefsLinkRed},
    };
    for (const auto& [out, value] : colors)
        if (out)
            *out = value;
}

// "*.css" gives "css"; a text without the "*." prefix is returned unchanged.
QString NPrefs::CssExt() const {
    QString ext = Text(kPrefCssExt);
    if (ext.startsWith(QLatin1String("*.")))
        ext.remove(0, 2);
    return ext;
}

void NPrefs::SetCssExt(const QString& v) {
    SetText(kPrefCssExt, v);
}

// Non-const because it may make a folder and store it. A stored path that exists is returned as
// is. Otherwise the download folder is made (mode 0777), else the desktop is used, else "". The
// result is stored and saved only when it differs from the stored text.
QString NPrefs::DefDownPath() {
    const QString stored = Text(kPrefDefDownPath);
    if (!stored.isEmpty() && QFileInfo::exists(stored))
        return stored;
    // A desktop makes the user's download folder when it is missing; so does the first download. Made outside
    // the lock, which the engine's threads take to read any setting.
    QString folder = FromPath(UserDownloadsFolder());
    if (folder.isEmpty() || !MakeUserFolder(folder.toStdString(), 0777))
        folder = FromPath(UserDesktopFolder());
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QString();
    {
        std::lock_guard<std::mutex> g(iLock);
        iValues[kPrefDefDownPath].text = Detached(folder);
        // For example, both empty: nothing changed, so there is no save and no second read.
        if (folder == stored)
            return folder;
    }
    ScheduleSave();
    return Text(kPrefDefDownPath);
}

void NPrefs::SetDefDownPath(const QString& v) {
    SetText(kPrefDefDownPath, v);
}

FSSpec NPrefs::CurrDirSpecL() const {
    std::lock_guard<std::mutex> g(iLock);
    return iCurrDirSpecL;
}

FSSpec NPrefs::CurrDirSpecR() const {
    std::lock_guard<std::mutex> g(iLock);
    return iCurrDirSpecR;
}

// A null spec only resets the volume to the disks view; the spec's other fields keep their old
// values.
void NPrefs::SetCurrDirSpecL(const FSSpec* spec) {
    {
        std::lock_guard<std::mutex> g(iLock);
        if (spec)
            iCurrDirSpecL = *spec;
        else
            iCurrDirSpecL.vRefNum = kDisksViewRefNum;
    }
    ScheduleSave();
}

void NPrefs::SetCurrDirSpecR(const FSSpec* spec) {
    {
        std::lock_guard<std::mutex> g(iLock);
        if (spec)
            iCurrDirSpecR = *spec;
        else
            iCurrDirSpecR.vRefNum = kDisksViewRefNum;
    }
    ScheduleSave();
}

bool NPrefs::IgnoreDate() const {
    std::lock_guard<std::mutex> g(iLock);
    return iIgnoreDate;
}

// No refresh bits are added for the synchronise flags.
void NPrefs::SetIgnoreDate(bool v) {
    {
        std::lock_guard<std::mutex> g(iLock);
        iIgnoreDate = v;
    }
    ScheduleSave();
}

bool NPrefs::SubDirs() const {
    std::lock_guard<std::mutex> g(iLock);
    return iSubDirs;
}

void NPrefs::SetSubDirs(bool v) {
    {
        std::lock_guard<std::mutex> g(iLock);
        iSubDirs = v;
    }
    ScheduleSave();
}

QString NPrefs::ABDefItem() const {
    std::lock_guard<std::mutex> g(iLock);
    return Detached(iABDefItem);
}

char NPrefs::DecSep() const {
    std::lock_guard<std::mutex> g(iLock);
    return iDecSep;
}

char NPrefs::ThSep() const {
    std::lock_guard<std::mutex> g(iLock);
    return i1000Sep;
}

QString NPrefs::SecShrt() const {
    std::lock_guard<std::mutex> g(iLock);
    return Detached(iSecShrt);
}

// Memory only: it is not part of the stored form and schedules no save.
void NPrefs::SetSecShrt(const QString& v) {
    std::lock_guard<std::mutex> g(iLock);
    iSecShrt = Detached(v);
}

QString NPrefs::LeftStr() const {
    std::lock_guard<std::mutex> g(iLock);
    return Detached(iLeftStr);
}

void NPrefs::SetLeftStr(const QString& v) {
    std::lock_guard<std::mutex> g(iLock);
    iLeftStr = Detached(v);
}

QString NPrefs::LinkingStr() const {
    std::lock_guard<std::mutex> g(iLock);
    return Detached(iLinkingStr);
}

char NPrefs::ByteUnitChar() const {
    std::lock_guard<std::mutex> g(iLock);
    return iByteUnit;
}

bool NPrefs::PAB() const {
    return iDefaults.BoolForKey(kPABKey);
}
bool NPrefs::LinkErrors() const {
    return iDefaults.BoolForKey(kLinkErrorsKey);
}
bool NPrefs::TurboMode() const {
    return iDefaults.BoolForKey(kTurboModeKey);
}

// Static and tied to the standard store. Only a bare file name is accepted, e.g. "../x" fails on
// the '/'. The full path is returned only when the file exists.
QString NPrefs::RingToneName() {
    const QString name = UserDefaults::Standard().StringForKey(kRingToneKey);
    // A file name, as the preferences window stores it: never a way out of the folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") ||
        name == QLatin1String("."))
        return QString();
    const QString folder = RingToneFolder();
    if (folder.isEmpty())
        return QString();
    const QString path = folder + QLatin1Char('/') + name;
    return QFileInfo::exists(path) ? path : QString();
}

void NPrefs::SetRingToneName(const QString& name) {
    UserDefaults::Standard().SetObject(kRingToneKey, name);
}

// Not made here; it is "" when the support folder is.
QString NPrefs::RingToneFolder() {
    const QString base = NAppHelp::ApplicationSupportFolder();
    return base.isEmpty() ? QString() : base + QStringLiteral("/RingTone");
}

// An empty stored editor means the desktop's default text editor.
QString NPrefs::Editor() const {
    const QString stored = Text(kPrefEditor);
    return stored.isEmpty() ? DesktopTextEditor() : stored;
}

QString NPrefs::Editor2() const {
    const QString stored = Text(kPrefEditor2);
    return stored.isEmpty() ? DesktopTextEditor() : stored;
}

QString NPrefs::DesktopTextEditor() {
    // Asked once per run, when first needed: starting a program while the preferences are read would hold up
    // the start of the application.
    static const QString editor = QueryDesktopTextEditor();
    return editor;
}

QString NPrefs::QueryDesktopTextEditor() {
    QProcess query;
    // xdg-mime prints the desktop-file id of the default text/plain handler, and trimmed() drops
    // its newline. A program that cannot be started gives "".
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
    if (!query.waitForStarted(kEditorLookupMs))
        return QString();
    if (!query.waitForFinished(kEditorLookupMs)) {
        // Killed and then waited for, so the process is reaped before its QProcess goes out of
        // scope.
        query.kill();
        query.waitForFinished(kEditorLookupMs);
        return QString();
    }
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}
