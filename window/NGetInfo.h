#pragma once
// The information panel of the file panes: one local item, a volume, or a summary of several items selected
// in one pane, with the changes the item's file system allows (locked flag, creator and type, owner and
// group, permission bits). Each panel owns itself: it lives until its window closes.

#include "foundation/files/CFileInfoList.h"
#include "platform/files/FilesTypes.h"
#include "window/NFileBrowser.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class CLocalAttrSetter;
class CLocalCounter;
class NImageView;
class NPermService;
class NPermView;
class NFileBrowserRow;
class QAction;
class QCheckBox;
class QComboBox;
class QFile;
class QLabel;
class QLineEdit;
class QMimeData;
class QMimeType;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QToolBar;
class QWidget;

class NGetInfo : public QObject, public NGetInfoWindow {
    Q_OBJECT
public:
    // The tabs, in the order of the tab table.
    enum Tab { kTabGeneral = 0, kTabOwnership = 1, kTabPermissions = 2, kTabText = 3, kTabImage = 4 };
    // The tool bar's item of the preview shows tab 3 or 4, whichever holds something.
    static constexpr int kTabPreview = 3;

    NGetInfo();
    ~NGetInfo() override;

    // One local item. With showInterface false the window is kept (a dropped file replaces the item).
    // position is in and out: with x or y above 0 the window goes 40 points to the right of it, and the
    // window's final origin is written back. False (and the panel gone) when the item cannot be shown.
    bool InitWithFile(const FileInfoClass* entry, bool showInterface, QPoint* position);
    // The selection of a pane, local or remote.
    bool InitWithBrowser(NFileBrowser* brws, QPoint* position);
    // An entry without a pane (an archive member): read-only, its mode shown from the listing.
    bool InitWithFileInfo(const FileInfoClass* entry, QPoint* position);
    // One row of a remote pane: everything the panel does for it goes through the pane's document.
    bool InitWithFileInfo(const NFileBrowserRow* row, NFileBrowser* brws, QPoint* position);

    // ---- NGetInfoWindow ----
    // A local panel closes; a remote one lets go of its pane and stays as a read-only view.
    void CloseGetInfo() override;
    void PermReady(bool ok, bool stopped) override;
    QString RSuperPath() const override;
    // A remote size count ended: "%qu %u %u %c" (bytes, files, folders, kind letter), "-" when it failed or
    // was stopped. Local panels count on their own.
    Q_INVOKABLE void SizeReady(const QString& result);
    void SizeFinished();

    // ---- Actions of the panel's controls ----
    void tact(int tab);
    void CheckPermPressed();
    void SetPerm();
    void LockUnlock(int tag = 0);
    void SetCreTyp();
    void SetOwnerGroup(int tag);
    void ShowOrg();
    // Starts the remote size calculation, or stops the one running.
    void CalcSize();

    // Drops of one existing file.
    bool DraggingEntered(const QMimeData* data) const;
    bool PerformDragOperation(const QMimeData* data);

    // ---- Routines ----
    static QString ConvertSize(UInt64 bytes);
    void SetFileFoldInfo(UInt64 size, UInt32 files, UInt32 folders, char kind, UInt64 pSize);
    bool ReadFile(const QByteArray& path);
    // The item at path opened for its preview: false for anything but a regular file.
    static bool OpenPreviewed(const QByteArray& path, QFile* file);
    void ReadOwnerGroup();
    void ReadMultiItemsLock();
    // An item's kind in the desktop's words; a file of a type it cannot name is just a file.
    static QString KindOfType(const QMimeType& type);
    // The kind summary: one line per kind, the larger count first, kinds of two or more made plural.
    static QString KindSummary(const std::map<QString, int>& kinds);
    // The free percentage of a volume: truncated, a full volume that still has space shows 1.
    static int FreePercent(UInt64 total, UInt64 free);
    // A local entry for a path as a drop makes it: volume root and folder, folder, link or file.
    static std::unique_ptr<FileInfoClass> EntryForPath(const QString& path);
    QWidget* Window() const { return iWindow; }
    NPermService* PermService() const { return iPerm.get(); }

    // The panels open now, oldest first (for the windows that open them, and for tests).
    static const std::vector<NGetInfo*>& OpenPanels();

    // ---- Controls (the layout "GetInfo") ----
    QLabel* iName = nullptr;
    QLineEdit* iCHMOD = nullptr;
    QLabel* iCreated = nullptr;
    QLineEdit* iCreator = nullptr;
    QComboBox* iGroup = nullptr;
    QLabel* iKind = nullptr;
    QLabel* iNodeId = nullptr;
    QPlainTextEdit* iMultiKind = nullptr;
    NPermView* iMatrix = nullptr; // the boxes, their icons and the octal field
    QLabel* iModified = nullptr;
    QLabel* iOpenBy = nullptr;
    QComboBox* iOwner = nullptr;
    QLabel* iPath = nullptr; // the current view's path field
    QCheckBox* iRecurse = nullptr;
    QCheckBox* iLocked = nullptr;
    QRadioButton* iMultiLock[2] = {}; // tag 1 locked, tag 2 unlocked
    QLabel* iSize1 = nullptr;         // the current view's size fields
    QLabel* iSize2 = nullptr;
    QLabel* iSize3 = nullptr;
    QLineEdit* iType = nullptr;
    NImageView* iIconImage = nullptr;
    NImageView* iSmallIcon = nullptr;
    QLabel* iImage = nullptr;
    QPlainTextEdit* iEdit = nullptr;
    QLabel* iPathStat = nullptr;
    QLabel* iCreatorStat = nullptr;
    QLabel* iTypeStat = nullptr;
    QLabel* iCreatedStat = nullptr;
    QLabel* iRKind = nullptr;
    QLabel* iRSize1 = nullptr;
    QLabel* iRSize2 = nullptr;
    QLabel* iRPath = nullptr;
    QLabel* iVSize1 = nullptr;
    QLabel* iVSize2 = nullptr;
    QLabel* iVSize3 = nullptr;
    QLabel* iMSize1 = nullptr;
    QLabel* iMSize2 = nullptr;
    QLabel* iMSize3 = nullptr;
    QLabel* iVPath = nullptr;
    QPushButton* iAttrBtn = nullptr;
    QProgressBar* iAttrProg = nullptr;
    QProgressBar* iVolProgress = nullptr;
    QLabel* iSetOk = nullptr;
    QLabel* iCapacity = nullptr;
    QLabel* iFreeSpace = nullptr;
    QPushButton* iShowOrg = nullptr;
    QPushButton* iSetAttrBtn = nullptr;
    QLineEdit* iOwnerR = nullptr;
    QLineEdit* iGroupR = nullptr;
    QPushButton* iSetBtn1 = nullptr; // sets the remote owner and group
    QLabel* iGroupL = nullptr;
    QPushButton* iCalcBtn = nullptr; // the current view's calculate button and its indicator
    QProgressBar* iCalcProg = nullptr;
    QPushButton* iRCalcBtn = nullptr;
    QProgressBar* iRCalcProg = nullptr;
    QPushButton* iMCalcBtn = nullptr;
    QProgressBar* iMCalcProg = nullptr;
    QLabel* iRModified = nullptr;
    QLabel* iOpenIcon = nullptr;
    QWidget* iWindow = nullptr;
    QStackedWidget* iView = nullptr;
    QToolBar* iToolbar = nullptr;
    QWidget* iGeneralView = nullptr;
    QWidget* iMultiGeneralView = nullptr;
    QWidget* iRemoteGeneralView = nullptr;
    QWidget* iVolGeneralView = nullptr;
    QWidget* iOwnershipView = nullptr;
    QWidget* iRemoteOwner = nullptr;
    QWidget* iLocalOwner = nullptr; // the owner and group pop-ups
    QWidget* iPermissionsView = nullptr;
    QWidget* iImageView = nullptr;
    QWidget* iTextView = nullptr;

    // ---- State ----
    QWidget* iViewsTab[5] = {};
    QWidget* iLastTab = nullptr;
    std::unique_ptr<CLocalCounter> iLocalCounter;
    std::unique_ptr<CLocalAttrSetter> iLocalAttrSetter;
    QTimer* iLocalCalcTimer = nullptr;
    QTimer* iLocalAttrTimer = nullptr;
    QTimer* iTimerDelay = nullptr;
    bool iShowPermissions = true;
    std::unique_ptr<NPermService> iPerm;
    FSSpec iFNameSpec;
    FSSpec iAliasSpec;
    bool iHasAlias = false;
    UInt16 iOrgPerm = 0;
    UInt16 iPermClear = 0;
    UInt16 iPermSet = 0xFFFF;
    QLabel* iLSize1 = nullptr;
    QLabel* iLSize2 = nullptr;
    QLabel* iLSize3 = nullptr;
    QLabel* iLPath = nullptr;
    std::unique_ptr<CFileInfoList> iMultiItemList;
    QStringList iErrors;
    UInt32 iMFiles = 0;
    UInt32 iMFolders = 0;
    QString iOwnerGroup[2];
    QPointer<NFileBrowser> iLocalPane; // the pane of a multi-item panel; not owned
    // The remote pane the panel works for; none for local panels and once the pane let the panel go.
    QPointer<NFileBrowser> iBrowser;
    bool iRemoteCalculating = false;
    bool iAttrSetting = false;
    bool iOGSetting = false;
    UInt64 iMTotalSize = 0;
    // Running totals of a remote calculation, started from the selection's own counts.
    UInt32 iFiles = 0;
    UInt32 iFolders = 0;
    UInt64 iTotalSize = 0;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void BuildWindow();
    QWidget* BuildGeneralView();
    QWidget* BuildVolumeView();
    QWidget* BuildMultiView();
    QWidget* BuildRemoteView();
    QWidget* BuildOwnershipView();
    QWidget* BuildPermissionsView();
    void ShowPanel(bool local, QPoint* position);
    void SetupToolbar(const std::vector<int>& tabs);
    void Place(QPoint* position);
    QPoint OnScreen(QPoint origin) const;
    void ShowWindow(QPoint* position);
    bool ShowPanelForLocal(const FileInfoClass* entry, bool showInterface, QPoint* position);
    void SetInterfaceForVolume(bool volume);
    void ShowIcon(const QString& path);
    void StartCounting(bool list);
    void TimerCounter();
    void TimerInfoAttr();
    void ShowSetOk();
    void ShowMergedPermissions();
    bool SetMultiPerm(UInt16 set, UInt16 clear);
    void ReadMultiItemsType();
    void RefreshHoldingFolder(const std::string& path);
    void ReadItemMode();
    void RemoveTimers();
    void WindowWillClose();
    void FillNamePopUps();
    bool ShowPanelForRemote(const NFileBrowserRow* row, QPoint* position);
    void ReadRemoteSelection(const std::vector<NFileBrowserRow*>& rows);
    void SetInterfaceForBackground();
    void SetRemotePerm();
    void SetRemoteOwnerGroup();
    void StopRemoteTask();
    int RemoteProtocol() const;
    // FTP, FTP over TLS and SFTP servers take modes, owners and groups.
    bool RemoteOffersModes() const;

    bool iReadOnly = false;
    bool iMHasLink = false;
    bool iWasRemote = false; // shown for a remote pane, attached or not
    int iPathStyle = 0;
    int iSizesAwaited = 0; // the counts still to come of the running calculation
    QString iRemoteFolder; // the pane's folder when the panel opened
    bool iClosing = false;
    // An owner or group change waits for the administrator's password while the program's other work goes
    // on: a close meanwhile (its pane going, say) leaves the panel to be deleted once the change returns.
    bool iSuperRunning = false;
};
