#pragma once
// The application's one preferences object. It reads every setting from the user defaults when made, answers
// getters and setters for the whole process, and writes the settings back whenever a setter changes a saved
// one (once per turn of the main loop) and when it is destroyed, so a crash loses nothing.
//
// Setters run on the main thread. Getters may run on any thread: every value sits behind one lock, and texts
// are handed out as copies. Engine code reads settings through the bridge functions of PrefsBridges.h.

#include "foundation/prefs/PrefsColor.h"
#include "foundation/prefs/PrefsKeys.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FilesTypes.h"

#include <QString>

class QFont;

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class NPrefs {
public:
    // Registers the defaults that other parts of the application read ("OnStartup", "historyLog", ...).
    static void Initialize(UserDefaults& defaults = UserDefaults::Standard());

    // Reads every setting and becomes the shared instance.
    explicit NPrefs(UserDefaults& defaults = UserDefaults::Standard());
    // Writes every setting back; stops being the shared instance.
    ~NPrefs();
    NPrefs(const NPrefs&) = delete;
    NPrefs& operator=(const NPrefs&) = delete;

    // The instance made last and not yet destroyed, or NULL.
    static NPrefs* Shared();

    // Writes the saved settings to the user defaults file now: those changed here since the last write (or
    // the start), and those the file lacks. Another process's changes to the others stay in the file.
    bool Save();

    // The change bits ORed in by setters since the last ClearRefresh (or the start).
    int Refresh() const;
    // Starts a new collection of change bits, so that one apply step sees only its own changes.
    void ClearRefresh();
    int LastTab() const;
    void SetLastTab(int tab);

    // Settings with a getter and a setter of their own (the names of the table).
    bool ResolveLinks() const { return Flag(kPrefResolveLinks); }
    void SetResolveLinks(bool v) { SetFlag(kPrefResolveLinks, v); }
    bool QuitOnLast() const { return Flag(kPrefQuitOnLast); }
    void SetQuitOnLast(bool v) { SetFlag(kPrefQuitOnLast, v); }
    bool ForceAscii() const { return Flag(kPrefForceAscii); }
    void SetForceAscii(bool v) { SetFlag(kPrefForceAscii, v); }
    bool FollowLinks() const { return Flag(kPrefFollowLinks); }
    void SetFollowLinks(bool v) { SetFlag(kPrefFollowLinks, v); }
    bool LocalLinks() const { return Flag(kPrefLocalLinks); }
    void SetLocalLinks(bool v) { SetFlag(kPrefLocalLinks, v); }
    bool MacNewsAdded() const { return Flag(kPrefMacNewsAdded); }
    void SetShowQuick(bool v) { SetFlag(kPrefShowQuick, v); }
    bool ShowAlias() const { return Flag(kPrefShowAlias); }
    void SetShowAlias(bool v) { SetFlag(kPrefShowAlias, v); }
    bool ShowPer() const { return Flag(kPrefShowPer); }
    void SetShowPer(bool v) { SetFlag(kPrefShowPer, v); }
    bool ShowHidden() const { return Flag(kPrefShowHidden); }
    void SetShowHidden(bool v) { SetFlag(kPrefShowHidden, v); }
    bool FolderFirst() const { return Flag(kPrefFolderFirst); }
    void SetFolderFirst(bool v) { SetFlag(kPrefFolderFirst, v); }
    bool CaseComp() const { return Flag(kPrefCaseComp); }
    void SetCaseComp(bool v) { SetFlag(kPrefCaseComp, v); }
    bool OfflineBrws() const { return Flag(kPrefOfflineBrws); }
    void SetOfflineBrws(bool v) { SetFlag(kPrefOfflineBrws, v); }
    void SetMoveToTrash(bool v) { SetFlag(kPrefMoveToTrash, v); }
    bool BeepWhenDone() const { return Flag(kPrefBeepWhenDone); }
    void SetBeepWhenDone(bool v) { SetFlag(kPrefBeepWhenDone, v); }
    bool CopyConf() const { return Flag(kPrefCopyConf); }
    void SetCopyConf(bool v) { SetFlag(kPrefCopyConf, v); }
    bool Col2() const { return Flag(kPrefCol2); }
    void SetCol2(bool v) { SetFlag(kPrefCol2, v); }
    bool Col3() const { return Flag(kPrefCol3); }
    void SetCol3(bool v) { SetFlag(kPrefCol3, v); }
    bool Col4() const { return Flag(kPrefCol4); }
    void SetCol4(bool v) { SetFlag(kPrefCol4, v); }
    bool Col5() const { return Flag(kPrefCol5); }
    void SetCol5(bool v) { SetFlag(kPrefCol5, v); }
    bool Col3Date() const { return Flag(kPrefCol3Date); }
    void SetCol3Date(bool v) { SetFlag(kPrefCol3Date, v); }
    bool Col3Time() const { return Flag(kPrefCol3Time); }
    void SetCol3Time(bool v) { SetFlag(kPrefCol3Time, v); }
    bool Seconds() const { return Flag(kPrefSeconds); }
    void SetSeconds(bool v) { SetFlag(kPrefSeconds, v); }
    bool ShowFullPath() const { return Flag(kPrefShowFullPath); }
    void SetShowFullPath(bool v) { SetFlag(kPrefShowFullPath, v); }
    bool CFU() const { return Flag(kPrefCFU); }
    void SetCFU(bool v) { SetFlag(kPrefCFU, v); }
    bool PresDate() const { return Flag(kPrefPresDate); }
    void SetPresDate(bool v) { SetFlag(kPrefPresDate, v); }
    bool DefPerm() const { return Flag(kPrefDefPerm); }
    void SetDefPerm(bool v) { SetFlag(kPrefDefPerm, v); }
    void SetSetTxt(bool v) { SetFlag(kPrefSetTxt, v); }
    bool OptTextFiles() const { return Flag(kPrefOptTextFiles); }
    void SetOptTextFiles(bool v) { SetFlag(kPrefOptTextFiles, v); }
    void SetEnableSD(bool v) { SetFlag(kPrefEnableSD, v); }
    void SetSegmentsInTM(bool v) { SetFlag(kPrefSegmentsInTM, v); }
    bool ABAdvanced() const { return Flag(kPrefABAdvanced); }
    void SetABAdvanced(bool v) { SetFlag(kPrefABAdvanced, v); }
    bool SortAB() const { return Flag(kPrefSortAB); }
    void SetSortAB(bool v) { SetFlag(kPrefSortAB, v); }
    bool ABCDOpen() const { return Flag(kPrefABCDOpen); }
    void SetABCDOpen(bool v) { SetFlag(kPrefABCDOpen, v); }
    bool FavorPrefStatic() const { return Flag(kPrefFavorPrefStatic); }
    void SetFavorPrefStatic(bool v) { SetFlag(kPrefFavorPrefStatic, v); }
    void SetMakeDefAct(bool v) { SetFlag(kPrefMakeDefAct, v); }
    bool V3Started() const { return Flag(kPrefV3Started); }
    void SetRemoveDoneFromTM(bool v) { SetFlag(kPrefRemoveDoneFromTM, v); }
    bool TMAuto() const { return Flag(kPrefTMAuto); }
    void SetTMAuto(bool v) { SetFlag(kPrefTMAuto, v); }
    bool TMCron() const { return Flag(kPrefTMCron); }
    void SetTMCron(bool v) { SetFlag(kPrefTMCron, v); }
    bool TMSOT() const { return Flag(kPrefTMSOT); }
    void SetTMSOT(bool v) { SetFlag(kPrefTMSOT, v); }
    bool CacheLimit() const { return Flag(kPrefCacheLimit); }
    void SetCacheLimit(bool v) { SetFlag(kPrefCacheLimit, v); }
    void SetAutoClose(bool v) { SetFlag(kPrefAutoClose, v); }
    bool QOWCheck() const { return Flag(kPrefQOWCheck); }
    void SetQOWCheck(bool v) { SetFlag(kPrefQOWCheck, v); }
    bool TMUploadAgain() const { return Flag(kPrefTMUploadAgain); }
    void SetTMUploadAgain(bool v) { SetFlag(kPrefTMUploadAgain, v); }
    void SetDownDefFolder(bool v) { SetFlag(kPrefDownDefFolder, v); }
    bool AltSound() const { return Flag(kPrefAltSound); }
    void SetAltSound(bool v) { SetFlag(kPrefAltSound, v); }
    bool AutoMacB() const { return Flag(kPrefAutoMacB); }
    bool SideBarDisc() const { return Flag(kPrefSideBarDisc); }
    void SetSideBarDisc(bool v) { SetFlag(kPrefSideBarDisc, v); }
    bool SideBarFavor() const { return Flag(kPrefSideBarFavor); }
    void SetSideBarFavor(bool v) { SetFlag(kPrefSideBarFavor, v); }
    bool KestFavor() const { return Flag(kPrefKestFavor); }
    void SetKestFavor(bool v) { SetFlag(kPrefKestFavor, v); }
    bool DSStore() const { return Flag(kPrefDSStore); }
    void SetDSStore(bool v) { SetFlag(kPrefDSStore, v); }
    bool Alternating() const { return Flag(kPrefAlternating); }
    void SetAlternating(bool v) { SetFlag(kPrefAlternating, v); }
    void SetLeoSelect(bool v) { SetFlag(kPrefLeoSelect, v); }
    bool PathTabName() const { return Flag(kPrefPathTabName); }
    void SetPathTabName(bool v) { SetFlag(kPrefPathTabName, v); }
    void SetStartWith(int32_t v) { SetInt(kPrefStartWith, v); }
    int32_t LineEnd() const { return Int(kPrefLineEnd); }
    void SetLineEnd(int32_t v) { SetInt(kPrefLineEnd, v); }
    void SetDblClickFile(int32_t v) { SetInt(kPrefDblClickFile, v); }
    int32_t DblClickRFile() const { return Int(kPrefDblClickRFile); }
    void SetDblClickRFile(int32_t v) { SetInt(kPrefDblClickRFile, v); }
    int32_t ConnMode() const { return Int(kPrefConnMode); }
    void SetConnMode(int32_t v) { SetInt(kPrefConnMode, v); }
    void SetToolSelect(int32_t v) { SetInt(kPrefToolSelect, v); }
    void SetMaxNumOfAutoTransfer(int32_t v) { SetInt(kPrefMaxNumOfAutoTransfer, v); }
    void SetSplitLeftView(int32_t v) { SetInt(kPrefSplitLeftView, v); }
    int32_t SynchroType() const { return Int(kPrefSynchroType); }
    void SetSynchroType(int32_t v) { SetInt(kPrefSynchroType, v); }
    bool FullSynchro() const { return Flag(kPrefFullSynchro); }
    void SetFullSynchro(bool v) { SetFlag(kPrefFullSynchro, v); }
    void SetConnRetry(int32_t v) { SetInt(kPrefConnRetry, v); }
    void SetConnRetryDelay(int32_t v) { SetInt(kPrefConnRetryDelay, v); }
    uint32_t TxtCre() const { return UInt(kPrefTxtCre); }
    void SetTxtCre(uint32_t v) { SetUInt(kPrefTxtCre, v); }
    uint32_t TxtTyp() const { return UInt(kPrefTxtTyp); }
    void SetTxtTyp(uint32_t v) { SetUInt(kPrefTxtTyp, v); }
    QString AsText() const { return Text(kPrefAsText); }
    void SetAsText(const QString& v) { SetText(kPrefAsText, v); }
    QString LastSel() const { return Text(kPrefLastSel); }
    void SetLastSel(const QString& v) { SetText(kPrefLastSel, v); }
    PrefsColor RemoteBColor() const { return Color(kPrefRemoteBColor); }
    void SetRemoteBColor(const PrefsColor& v) { SetColor(kPrefRemoteBColor, v); }
    PrefsColor LocalBColor() const { return Color(kPrefLocalBColor); }
    void SetLocalBColor(const PrefsColor& v) { SetColor(kPrefLocalBColor, v); }
    PrefsColor RemoteTColor() const { return Color(kPrefRemoteTColor); }
    PrefsColor LocalTColor() const { return Color(kPrefLocalTColor); }
    PrefsColor HiddenColor() const { return Color(kPrefHiddenColor); }
    void SetHiddenColor(const PrefsColor& v) { SetColor(kPrefHiddenColor, v); }
    PrefsColor LinkColor() const { return Color(kPrefLinkColor); }
    void SetLinkColor(const PrefsColor& v) { SetColor(kPrefLinkColor, v); }
    PrefsColor ZipColor() const { return Color(kPrefZipColor); }
    void SetZipColor(const PrefsColor& v) { SetColor(kPrefZipColor, v); }
    PrefsColor PackedColor() const { return Color(kPrefPackedColor); }
    void SetPackedColor(const PrefsColor& v) { SetColor(kPrefPackedColor, v); }
    void SetOnStartup(int32_t v) { SetInt(kPrefOnStartup, v); }
    QString LastSelAB() const { return Text(kPrefLastSelAB); }
    void SetLastSelAB(const QString& v) { SetText(kPrefLastSelAB, v); }
    QString Sound() const { return Text(kPrefSound); }
    void SetSound(const QString& v) { SetText(kPrefSound, v); }
    QString AnonPass() const { return Text(kPrefAnonPass); }
    void SetAnonPass(const QString& v) { SetText(kPrefAnonPass, v); }
    // The chosen editor; while none is chosen (""), the desktop's default text editor.
    QString Editor() const;
    void SetEditor(const QString& v) { SetText(kPrefEditor, v); }
    QString Editor2() const;
    void SetEditor2(const QString& v) { SetText(kPrefEditor2, v); }
    void SetTMUploadServer(const QString& v) { SetText(kPrefTMUploadServer, v); }
    QString TMUploadPath() const { return Text(kPrefTMUploadPath); }
    void SetTMUploadPath(const QString& v) { SetText(kPrefTMUploadPath, v); }
    QString DefActionFor() const { return Text(kPrefDefActionFor); }
    void SetDefActionFor(const QString& v) { SetText(kPrefDefActionFor, v); }
    QString CtCIP() const { return Text(kPrefCtCIP); }
    void SetCtCIP(const QString& v) { SetText(kPrefCtCIP, v); }
    QString CtCHomeDir() const { return Text(kPrefCtCHomeDir); }
    void SetCtCHomeDir(const QString& v) { SetText(kPrefCtCHomeDir, v); }
    bool CtCSsl() const { return Flag(kPrefCtCSsl); }
    void SetCtCSsl(bool v) { SetFlag(kPrefCtCSsl, v); }
    bool CtCChroot() const { return Flag(kPrefCtCChroot); }
    void SetCtCChroot(bool v) { SetFlag(kPrefCtCChroot, v); }
    QString CtCUser() const { return Text(kPrefCtCUser); }
    void SetCtCUser(const QString& v) { SetText(kPrefCtCUser, v); }
    QString CtCPass() const { return Text(kPrefCtCPass); }
    void SetCtCPass(const QString& v) { SetText(kPrefCtCPass, v); }
    void SetCtCAllow(bool v) { SetFlag(kPrefCtCAllow, v); }
    int32_t CtCPort() const { return Int(kPrefCtCPort); }
    void SetCtCPort(int32_t v) { SetInt(kPrefCtCPort, v); }
    int32_t PABPort() const { return Int(kPrefPABPort); }
    void SetPABPort(int32_t v) { SetInt(kPrefPABPort, v); }
    int32_t CtC1Port() const { return Int(kPrefCtC1Port); }
    void SetCtC1Port(int32_t v) { SetInt(kPrefCtC1Port, v); }
    // Settings whose getter answers a constant in this build (their values are still read, set and written).
    static bool PreCalcSize() { return true; }
    bool EnableSD() const { return true; }
    int32_t SplitLeftView() const { return -2; }
    bool AutoClose() const { return false; }
    int32_t ToolSelect() const { return 1; }
    int32_t StartWith() const { return 2; }
    bool ShowQuick() const { return false; }
    int32_t OnStartup() const { return 1; }
    bool LeoSelect() const { return true; }
    int32_t ConnRetry() const { return 1; }
    int32_t ConnRetryDelay() const { return 0; }
    bool SetTxt() const { return false; }
    bool MakeDefAct() const { return false; }
    bool MoveToTrash() const { return true; }
    bool RemoveDoneFromTM() const { return false; }
    bool SegmentsInTM() const { return false; }
    QString TMUploadServer() const { return QString(); }
    bool DownDefFolder() const { return true; }
    static int32_t MaxNumOfAutoTransfer() { return 5; }
    int32_t DblClickFile() const { return 1; }
    bool CtCAllow() const { return false; }

    // Bytes: the stored count of 512 KiB units shifted left by 19.
    int64_t MinSegmentSize() const;
    void SetMinSegmentSize(int64_t bytes);

    // The four choices of one comparison set; a stored value of 3 or more reads as 1.
    void SynchroCombosSL(int32_t* c1, int32_t* c2, int32_t* c3, int32_t* c4) const;
    void SynchroCombosSR(int32_t* c1, int32_t* c2, int32_t* c3, int32_t* c4) const;
    void SynchroCombosM(int32_t* c1, int32_t* c2, int32_t* c3, int32_t* c4) const;
    void SetSynchroCombosSL(int32_t c1, int32_t c2, int32_t c3, int32_t c4);
    void SetSynchroCombosSR(int32_t c1, int32_t c2, int32_t c3, int32_t c4);
    void SetSynchroCombosM(int32_t c1, int32_t c2, int32_t c3, int32_t c4);

    void GetProxy(QString* host, QString* user, QString* pass, int32_t* method) const;
    void SetProxy(const QString& host, const QString& user, const QString& pass, int32_t method);

    // The panes' fonts (an empty name is the desktop's font) and text colours: left is local, right remote.
    QString LBrwsFontName() const;
    float LBrwsFontSize() const;
    QString RBrwsFontName() const;
    float RBrwsFontSize() const;
    void SetLBrwsFont(const QString& name, float size, const PrefsColor& color);
    void SetRBrwsFont(const QString& name, float size, const PrefsColor& color);
    // The panes' fonts: the stored family at the stored size, or when this machine has no such family the
    // desktop's list font at its own size. Window-side only (kestrow_foundation_ui).
    QFont LBrwsFont() const;
    QFont RBrwsFont() const;
    // The factory fonts and colours (the preferences window's defaults button).
    static void GetDefFontsAndColors(QString* fontName, float* fontSize, PrefsColor* brwsLTColor,
                                     PrefsColor* brwsRTColor, PrefsColor* brwsLColor, PrefsColor* brwsRColor,
                                     PrefsColor* hiddenColor, PrefsColor* aliasColor);

    // The stored extension without a leading "*.".
    QString CssExt() const;
    void SetCssExt(const QString& v);
    // The stored download folder while it exists; else the download folder, else the desktop folder, which
    // then becomes the stored one ("" when neither exists).
    QString DefDownPath();
    void SetDefDownPath(const QString& v);

    // The last local folders of the two panes (volume reference 0: the all-disks view).
    FSSpec CurrDirSpecL() const;
    FSSpec CurrDirSpecR() const;
    // NULL sets the all-disks view.
    void SetCurrDirSpecL(const FSSpec* spec);
    void SetCurrDirSpecR(const FSSpec* spec);

    bool IgnoreDate() const;
    void SetIgnoreDate(bool v);
    bool SubDirs() const;
    void SetSubDirs(bool v);
    // The address book's default item (not saved here).
    QString ABDefItem() const;

    char DecSep() const;
    char ThSep() const;
    QString SecShrt() const;
    void SetSecShrt(const QString& v);
    QString LeftStr() const;
    void SetLeftStr(const QString& v);
    QString LinkingStr() const;
    // The one-letter byte unit ('B' unless the string table says otherwise).
    char ByteUnitChar() const;

    bool PAB() const;
    bool LinkErrors() const;
    bool TurboMode() const;
    // The sound file of the user default "ringToneName" in the ring-tone folder, if it exists.
    static QString RingToneName();
    // Stores the file name of the tone copied into the ring-tone folder.
    static void SetRingToneName(const QString& name);
    // <data folder>/Kestrow/RingTone: the user's copy of the chosen ring tone (the program's own folder is
    // not the user's to write).
    static QString RingToneFolder();

    // The desktop's default text editor (a desktop-entry id, asked of xdg-mime once), "" when it names none.
    static QString DesktopTextEditor();

private:
    struct Value {
        int64_t number = 0;
        double real = 0;
        QString text;
        PrefsColor color;
    };

    bool Flag(EPrefKey key) const;
    int32_t Int(EPrefKey key) const;
    uint32_t UInt(EPrefKey key) const;
    QString Text(EPrefKey key) const;
    PrefsColor Color(EPrefKey key) const;
    void SetFlag(EPrefKey key, bool v);
    void SetInt(EPrefKey key, int32_t v);
    void SetUInt(EPrefKey key, uint32_t v);
    void SetText(EPrefKey key, const QString& v);
    void SetColor(EPrefKey key, const PrefsColor& v);
    // Stores under the lock; ORs `change` when the value differs; writes the file soon for a saved key.
    void StoreNumber(EPrefKey key, int64_t v, int change);
    void SavedKeyChanged(EPrefKey key);
    void ScheduleSave();
    void SynchroCombos(EPrefKey first, int32_t* c1, int32_t* c2, int32_t* c3, int32_t* c4) const;
    void SetSynchroCombos(EPrefKey first, int32_t c1, int32_t c2, int32_t c3, int32_t c4);

    void ReadAll();
    static QString QueryDesktopTextEditor();
    // The saved settings as the file holds them: the "Prefs", "MainWnd" and "Synchro" dictionaries.
    struct StoredForm {
        QVariantMap prefs;
        QVariantMap mainWnd;
        QVariantMap synchro;
    };
    // Needs iLock.
    StoredForm MakeStoredForm() const;

    UserDefaults& iDefaults;
    mutable std::mutex iLock;
    std::array<Value, kPrefKeyCount> iValues;
    FSSpec iCurrDirSpecL;
    FSSpec iCurrDirSpecR;
    bool iIgnoreDate = true;
    bool iSubDirs = true;
    QString iABDefItem;
    char iDecSep = '.';
    char i1000Sep = ' ';
    QString iSecShrt;
    QString iLeftStr;
    QString iLinkingStr;
    char iByteUnit = 'B';
    int iRefresh = 0;
    int iLastTab = 0;
    // Shared with the queued write, which must find out whether this object still exists.
    std::shared_ptr<std::atomic<NPrefs*>> iSaveTarget;
    bool iSavePending = false;
    // What the file held at the start, then what was written last: a setting that still has that value was
    // not changed here.
    StoredForm iWritten;
};
