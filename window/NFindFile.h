#pragma once
// The Find Files window: a search of a local folder tree on a finder worker, or of a server's folder tree
// through the remote pane it was opened from. The hits are the rows of a file pane of its own, from which
// they are shown in a main window, viewed, edited, opened, inspected or dragged out. The fields are
// remembered under "FindWindow", apart for local and remote windows. The window owns itself: it goes when
// it closes.

#include "foundation/files/CFileInfoList.h"
#include "platform/files/FilesTypes.h"
#include "window/NFileBrowser.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class CLocalFinder;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;
class QUrl;
class QWidget;

class NFindFile : public QObject, public NFileBrowserDelegate, public NGetInfoWindow {
    Q_OBJECT
public:
    // The recent items each combo keeps.
    static constexpr int kRecentItems = 10;
    // The most bytes the server's search takes for its mask and its folder.
    static constexpr int kRemoteFieldBytes = 3072;

    NFindFile();
    ~NFindFile() override;

    // A local window searching below the folder (none: the whole disk).
    bool InitWithSpec(const FSSpec* folder);
    // A remote window searching the server of the pane, from path.
    bool InitWithPath(const QString& path, NFileBrowser* brws);

    // Starts a search, or stops the running one.
    void Start();
    void EnterPressed() { Start(); }
    void Browse();
    // The text search's fields follow the find-inside box.
    void FindText();
    void ViewFile();
    void BBEdit();
    void OpenFile();
    void GetInfo();
    // Whether the action (a menu selector such as "ViewFile:") with the item's tag can act now.
    bool ValidateMenuItem(const QString& selector, int tag) const;

    // One remote hit, the client's entry named by the folder it was found in.
    void AddFoundFile(const FileInfoClass* entry);
    // The end of a search: "<files> <folders>", or a null text for a local search (the finder's counts).
    void EndOfSearching(const QString& counts);

    void Show();
    void Close();
    bool IsLocalFinder() const { return iLocalFind; }
    bool IsFinding() const { return iFinding; }
    NFileBrowser* SourcePane() const { return iBrowser; }
    NFileBrowser* ResultPane() const { return iFBrws.get(); }
    QWidget* Window() const { return iWindow; }
    QString StatusText() const;
    // The recent items of the combos, newest first (tests read them).
    QStringList SearchForItems() const;

    // A remote hit dragged into a local folder is downloaded there; only the first hit goes.
    bool CopyRemoteFilesToLocal(const std::vector<NFileBrowserRow*>& rows, NFileBrowser* brws,
                                const QUrl& destination);

    // ---- NGetInfoWindow: the source pane goes away ----
    void CloseGetInfo() override;

    // ---- NFileBrowserDelegate ----
    void MainThreadResponseHandler(long msgid, CFDataRef data, NFileBrowser* pane) override;
    void DoubleClickItem(NFileBrowser* pane, FileInfoClass* entry, Qt::KeyboardModifiers keys) override;
    bool PromisedFilesDropped(NFileBrowser* pane, const std::vector<NFileBrowserRow*>& rows,
                              const QUrl& destination) override;
    bool IsPaneInUse(const NFileBrowser* pane) const override { return pane == iFBrws.get(); }

    // The window's controls.
    QComboBox* iSearchFor = nullptr;
    QComboBox* iSearchIn = nullptr;
    QComboBox* iFindText = nullptr;
    QCheckBox* iCase = nullptr;
    QCheckBox* iFind = nullptr;
    QCheckBox* iInclude = nullptr;
    QCheckBox* iWhole = nullptr;
    QPushButton* iStart = nullptr;
    QPushButton* iBrowse = nullptr;
    QLabel* iStatus = nullptr;
    QProgressBar* iProgress = nullptr;
    QTreeView* iTBrowser = nullptr;
    QFrame* iLine = nullptr;
    QWidget* iTextSearch = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool LoadWindow();
    void MakeHitMenu();
    void ReadDefaultsForLocal(bool local);
    void StoreDefaults();
    void SetControlForFind(bool searching);
    void StartLocal();
    void StartRemote();
    void ClearHits();
    void AddLocalHit(const FSSpec& spec);
    void HitsChanged();
    void SelectionDidChange();
    // 0 edit, 1 view, 2 open.
    void ViewOrEditFile(int mode);
    // The hit's path on the server, in the pane's display form.
    QString RemotePathOf(const FileInfoClass* entry) const;
    void WindowWillClose();

    QWidget* iWindow = nullptr; // owned
    bool iLocalFind = true;
    CFileInfoList iFoundFiles;
    std::unique_ptr<CLocalFinder> iLocalFinder;
    std::unique_ptr<NFileBrowser> iFBrws;
    QString iFilesFoundText;
    QPointer<NFileBrowser> iBrowser; // the remote source pane; not owned
    QString iSearchFolder;           // the remote folder of the running or last search
    uint32_t iItemsAdded = 0;
    uint64_t iWalksStarted = 0; // local walks started and ended
    uint64_t iWalksEnded = 0;
    bool iFinding = false;
    bool iReloadPending = false;
    bool iClosing = false;
};
