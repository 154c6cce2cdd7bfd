#pragma once
// The address book's controller, store side: the one store "Bookmarks" of the application, its fixed
// groups, the look-ups every other part of the program makes (by object URL, by name, by the entry a copy
// was made from), the recent connections, the two lists fed by Bonjour (FTP servers, and peers sharing
// their address book), the lists the window and the server pop-ups show with their selections, and the
// saves. One is made at start (SharedAddressBook); it installs itself as the shared NAddrBookLink and is
// the application shell's quit-time store. Main thread only.

#include "addressbook/NABArrayController.h"
#include "addressbook/NABEditCopy.h"
#include "addressbook/NAddressBookDelegate.h"
#include "addressbook/NGroupNode.h"
#include "addressbook/NServerNode.h"
#include "addressbook/NServerNode1.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/bonjour/NBonjour.h"

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/socket.h>

class CDModel;
class QThread;
class CDStore;
class NABTableView;
class NAddrBookLink;
class CServerInfo;
class NBrowserView;
class NProxy;
class NFileBrowser;
class NTabs;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QWidget;

class NNewAddrBook : public QObject,
                     public NAddressBookDelegate,
                     public NBonjourDelegate,
                     public NQuitStoresLink {
    Q_OBJECT
    Q_PROPERTY(bool canAddServer READ canAddServer NOTIFY canAddServerChanged)
    Q_PROPERTY(bool canEditServer READ canEditServer NOTIFY canEditServerChanged)
    Q_PROPERTY(bool bonjourGroup READ bonjourGroup NOTIFY bonjourGroupChanged)
    Q_PROPERTY(bool edt READ edt CONSTANT)

public:
    // Becomes the shared address book, the records' class-wide delegate and the shared NAddrBookLink; the
    // store opens on first use. PrepareDB then makes the fixed groups and fills the lists.
    explicit NNewAddrBook(QObject* parent = nullptr);
    // Stops both browsers, gives up the shared references and releases the store; unsaved edits are lost.
    ~NNewAddrBook() override;

    // ---- The application's one store (class-wide; made on first use, kept until ReleaseDB) ----
    static std::shared_ptr<const CDModel> ManagedObjectModel();
    // The store "Bookmarks" in the application's support folder (made, mode 0700, when missing); null when
    // it cannot be opened, after the user was told why.
    static CDStore* PersistentStoreCoordinator();
    static CDContext* SharedManagedObjectContext();
    // Whether the store file was made by this run (it did not exist before it was opened).
    static bool StoreWasMade();
    static void ReleaseDB();
    // How a store error reaches the user; the error alert unless a test listens.
    static std::function<void(const QString& message)> PresentError;

    // NAddressBookDelegate
    CDContext* ManagedObjectContext() override { return SharedManagedObjectContext(); }
    std::vector<std::shared_ptr<NServerNode1>> ChildrenForGroup(const NGroupNode& group) override;

    // ---- Store (NNewAddrBook+DB.cpp) ----
    // The missing fixed groups, one save when any was made; the lists fetched.
    void PrepareDB();
    // The first selected server; null with none (or when it is a plain entry).
    NServerNode SelectedServer() const;
    // Nothing for a missing entry, a URL of another store or a malformed one.
    NTreeNode GetEntryForObjectID(const CDObjectID& id) const;
    NTreeNode GetEntryForObjectURL(const QString& url) const;
    // The first object of the entity with that sortIndex.
    NTreeNode GetEntryFromTable(const QString& entity, qint64 sortIndex) const;
    // The stored server a copy in "Recent" or "Quick Connect" was made from; nothing when there is none.
    NServerNode GetOryginalOf(const NServerNode& server) const;
    // The record of GetOryginalOf's answer, else of the server itself; an all-zero record for neither.
    CServerInfo CServerInfoOfOryginal(const NServerNode& server) const;
    // The server of the group with the same name, address and user.
    NServerNode GetServer(const NServerNode& server, const NGroupNode& group) const;
    std::vector<CDObjectID> GetPathsOf(const NServerNode& server) const;
    // Fills *server from the first server of that name; false (record untouched) with none, or without a
    // record.
    bool LoadServer(CServerInfo* server, const QString& name) const;
    // One copy per server in "Recent", dated now, then saved. A null or unknown ID does nothing.
    void StoreRecentConnection(const CDObjectID& id);
    NGroupNode NewGroupWithName(const QString& name);
    // The servers of the ordinary groups (sortIndex 40 and up), group by group in list order.
    QStringList AllServerNames();
    std::vector<CDObjectID> AllServerIds();
    // The local favourites of the favourites menu as entries.
    std::vector<std::shared_ptr<NServerNode1>> FavoriteItemsSet() const;

    // Sort orders, made fresh on each call.
    std::vector<NSortDescriptor> groupSortDescriptors() const;
    void setGroupSortDescriptors(const std::vector<NSortDescriptor>& order);
    std::vector<NSortDescriptor> serverSortDescriptors() const;
    void setServerSortDescriptors(const std::vector<NSortDescriptor>& order);
    std::vector<NSortDescriptor> pathSortDescriptors() const;
    void setPGroupSortSpecialOnTop(bool onTop);

    // Commits the window's pending edits and saves; the reason when nothing could be saved, nothing when
    // the changes are on disk.
    std::optional<QString> QuickSave();

    // ---- Quit (NQuitStoresLink) ----
    int AddressBookOpenState() const override { return pNABOpenState; }
    // Remembers the group selection, closes the window and saves. A failed save asks whether to quit
    // anyway; false when the user chose to stay (the edits are kept in memory).
    bool Save() override;
    // The quit question of a failed save, while it is up (for whoever answers it).
    static constexpr const char* kQuitAlertName = "ABQuitSaveFailed";

    // ---- Bonjour feeds (NNewAddrBook+Rdv.cpp) ----
    void StartRdv();
    void StopRdv();
    void StartPABRdv();
    void StopPABRdv();
    void AddFoundHost(const QVariantMap& host, void* userData) override;
    // The two browsers, each there only while its list is fed.
    std::unique_ptr<NBonjour> iBonjour;
    std::unique_ptr<NBonjour> iPABBonjour;
    // FTP servers found on the network, one per name: the entries of the "Bonjour" group.
    std::vector<std::shared_ptr<NServerNode1>> iBonjourNodes;
    // Peers sharing their address book, one per name: the roots of the peer outline.
    std::vector<std::shared_ptr<NServerNode1>> iPABNodes;
    // ---- A peer's shared address book (NNewAddrBook+PAB.cpp) ----
    // Connects within the limit: 0 connected (the socket blocking again), -1 failed.
    static int ConnectSense(int socket, const sockaddr* address, socklen_t length,
                            std::chrono::milliseconds limit = std::chrono::seconds(6));
    // Ends a reading from another thread: its socket is shut down, so a receive or a connect waiting on
    // the peer returns at once.
    class PeerReadingStop {
    public:
        void Stop();
        bool Watch(int socket); // false once stopped
        void Unwatch();

    private:
        std::mutex iMutex;
        int iSocket = -1;
        bool iStopped = false;
    };
    // More servers than any address book holds: a peer that goes on sending is cut off there.
    static constexpr int kMaxPeerEntries = 10000;
    // The entries the peer at the IPv4 address and port shares, parent set; those read before a failure,
    // a silence of the limit, the entry bound or a stop. Nothing only when no socket could be made. Any
    // thread.
    static std::optional<std::vector<std::shared_ptr<NServerNode1>>>
    GetABFromServer(const QString& address, int port, NServerNode1* parent,
                    std::chrono::milliseconds limit = std::chrono::seconds(6),
                    PeerReadingStop* stop = nullptr);
    // One entry from one record the peer sent.
    static std::shared_ptr<NServerNode1> ServerNodeWithPABValues(const QVariantMap& values, NServerNode1* parent);
    // Reads the peer's list on a worker thread, once; peerChildrenChanged when it is the peer's children.
    void FetchPeer(const std::shared_ptr<NServerNode1>& peer);
    // The peers' connection and silence limit; tests shorten it.
    std::chrono::milliseconds iPeerLimit{6000};
    QSet<const NServerNode1*> iPeersReading;
    // The workers reading peers: stopped and waited for when the book goes.
    std::vector<std::pair<QPointer<QThread>, std::shared_ptr<PeerReadingStop>>> iPeerReaders;
    // The tags the two searches carry.
    static void* const kTagRdv;
    static void* const kTagPAB;

    // ---- Bound values ----
    bool canAddServer() const;
    bool canEditServer() const;
    bool bonjourGroup() const;
    bool edt() const { return false; }

    // The lists: all groups; the entries of the selected group; the folder shortcuts of the selected
    // server; the ordinary groups and their servers for other windows.
    NABArrayController iGroupController;
    NABArrayController iServerController;
    NABArrayController iPathController;
    NABArrayController pGroupController;
    NABArrayController pServerController;

    // State the window sets.
    QPointer<QWidget> iWindow;
    bool iDetails = false;
    int pNABOpenState = 0;
    QString iLastAddress;
    // The window's pending edits end here; false when they cannot.
    std::function<bool()> CommitEditing;
    // This computer's IPv4 address (network order), read at start; peers announcing it are not listed.
    uint32_t iMyIPAddress = 0;
    // The pause before the reachability test after a selection change; tests shorten it.
    std::chrono::milliseconds iReachabilityDelay{1000};

    // ---- The older bookmarks file (NNewAddrBook+Import.cpp) ----
    // Once, while the window wakes, when the import was never recorded or the store is new: the servers
    // of "Kestrow Bookmarks.plist" (data folder, else configuration folder) into "My Servers", saved.
    void ConvertFrom650();
    static constexpr const char* kConvertedKey = "ABConvertedDB";

    // ---- Dragging servers onto groups (NNewAddrBook+Table.cpp) ----
    // The data type the address book, the panes and the tab buttons read: a binary property list of the
    // dragged items' archives.
    static const QString kABDragInfoType;
    static QMimeData* ServersDragData(const QVariantList& archives);
    // The drag of these rows of the servers table; null when refused (a local favourite, a server of the
    // Bonjour group).
    QMimeData* WriteServerRows(const QList<int>& rows) const;
    // The drag of servers of a peer's list; null when a peer itself is among them.
    static QMimeData* WritePeerItems(const std::vector<const NServerNode1*>& items);
    // What a drop onto the row of the groups list does: copy with Ctrl, else move; nothing where servers
    // cannot go or onto the first item's own group.
    Qt::DropAction ValidateDrop(const QMimeData* data, int groupRow, Qt::KeyboardModifiers modifiers) const;
    // Copies the items under the group, deletes the stored servers a move took and tells the main windows,
    // saves, and selects the copies.
    bool AcceptDrop(const QMimeData* data, int groupRow, Qt::DropAction action);

    // ---- The window (NNewAddrBook+Window.cpp): the layout "NewAddrBook", showing and hiding ----
    // Builds the main view and its lists once (children of iView1, which this controller owns); the
    // details view comes from PrepareDetailsView.
    void PrepareLayout();
    QPointer<QWidget> iView1;
    QSplitter* iSplitView = nullptr;
    NABTableView* iABGroups = nullptr;
    NABTableView* iABServers = nullptr;
    NABTableView* iPathsTable = nullptr;
    QTreeWidget* iOutline = nullptr;
    QLineEdit* iFilter = nullptr;
    QLabel* iConnStat = nullptr;
    QToolButton* iOptions = nullptr;
    QMenu* iOptionsMenu = nullptr;
    QPushButton* iAddServerBtn = nullptr;
    QPushButton* iAddGroupBtn = nullptr;
    QPushButton* iRemoveBtn = nullptr;
    QPushButton* iEditBtn = nullptr;
    // While shown in a tab: the tab page it covers, that tab's strip, browser view and former title.
    QPointer<QWidget> iPreviousView;
    NTabs* iTabs = nullptr;
    NBrowserView* iBrwsView = nullptr;
    QString iBrwsTitle;
    bool iFavoritesOnly = false;
    bool iSelectionIndexIsSet = false;
    // The image name of the reachability dot last set ("greendot", "reddot"); empty before any test.
    QString iReachabilityDot;

    // The class-wide icons by key; a key whose image is missing is left out.
    static const QHash<QString, QIcon>& ProtocolIcons();
    static QIcon IconForProtocol(int protocol);
    static QIcon IconForGroup(int groupKind);
    // Into the strip's selected tab (true), or into the address book's own window (false: already there,
    // the pane asked for the window, or the user prefers it).
    bool ShowForTabs(NTabs* tabs, const QString& title, NBrowserView* view);
    void Close();
    void SwitchWindow();
    void setPNABOpenState(int state);
    void DoubleClick();
    void DoubleClickPAB();
    void ShowRemoteFavoritesFor(const CDObjectID& server, NFileBrowser* browser);
    void ShowLocalFavoritesFor(NFileBrowser* browser);
    // Tests the field's address, or the selected server's with none; the dot is set when the answer comes.
    void TestReachabilityOf(const QLineEdit* field);
    // The host an address names: scheme, user, port and path removed, an IPv6 literal without brackets.
    static QString ReachabilityHost(const QString& address);
    // Whether the host resolves and the kernel has a route to it; runs on a worker thread. Tests replace it.
    static std::function<bool(const QString& host)> HostIsReachable;
    void OptionsMenuSelected(int tag);
    // Asks for the target, then exports there and shows the folder.
    void Export();
    // Saves and writes a copy of the store to the file; an existing file is replaced only by a whole copy.
    // False, after the reason was presented, when it could not be written.
    bool ExportTo(const QString& target);
    // How a connection is made and quick connect opened, and how a later step is scheduled: the
    // application's by default; tests listen.
    std::function<NFileBrowser*(const CServerInfo*, const QString& path, bool folder, NFileBrowser* browser)>
        iMakeConnection;
    std::function<void(const QString& address)> iOpenQuickConnect;
    std::function<void(std::chrono::milliseconds delay, std::function<void()> step)> iPerformAfter;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PositionView2();
    // A group of the list's row renamed in place; with no name, whether the group may be renamed.
    bool RenameGroup(int row, const QString* name);
    void PrepareContextMenus();
    void ShowInWindow();
    void windowWillClose();
    void Connect(const CServerInfo* server, const QString& path, bool folder, NFileBrowser* browser);
    void SetReachabilityDot(bool reachable);
    quint64 iReachabilityGeneration = 0;

signals:
    // The reachability dot was set.
    void reachabilityTested();

public:
    // ---- The server editor (NNewAddrBook+Editor.cpp) ----
    // The list a removal or an addition comes from.
    enum class ABList { Groups, Servers, Paths };
    // Builds the details view (iView2) and its controls, addressed by tag inside iDetailsView, as a hidden
    // child of parent; the window calls it once while making its layout.
    void PrepareDetailsView(QWidget* parent);
    QPointer<QWidget> iView2;
    QPointer<QWidget> iDetailsView;
    void AnimateDown(bool down);
    void AcceptChanges();
    void EditServer(int tag);
    void NewServer();
    void NewGroup();
    void DuplicateServer();
    QString NextUniqueNameFrom(const QString& name) const;
    void RemoveGroup() { ConfirmRemoveFrom(ABList::Groups); }
    void RemoveServer() { ConfirmRemoveFrom(ABList::Servers); }
    void ConfirmRemoveFrom(ABList list);
    // The list that has the focus (the servers' when none of the three has it): the one Remove acts on.
    ABList FocusedList() const;
    // The window's Delete and Duplicate while the focus is in the address book (see NAddrBookLink).
    static bool ValidateWindowCommand(const QString& action);
    void PerformWindowCommand(const QString& action);
    void AddPath();
    // A folder shortcut under the server of that ID, saved at once; false when it could not be saved.
    bool AddPath(const QString& path, const QString& name, const QString& type, const CDObjectID& serverID);
    // The protocol pop-up's action (sender: the pop-up), and the refresh of the controls (no sender); the
    // SetProtocol signal asks for the refresh.
    void SetProtocolFrom(QObject* sender);
    // Remembers the address typed before a service's own address replaced it; a service address is
    // never remembered.
    void setILastAddress(const QString& address);
    void SetNOOP(QAbstractButton* box);
    void SetPerm(QAbstractButton* box);
    void Anonymous(QWidget* sender);
    void EditProxy(QAbstractButton* box);
    void ShowPassword();
    void GetLocal(QWidget* sender);
    // The proxy sheet filled from the server's proxy text and method, which go into the record; and the
    // sheet's answer written into the record and the server. Quick connect uses them too.
    static NProxy* ProxySheetFor(const NServerNode& server, CServerInfo* record);
    static void StoreProxyAnswer(const NProxy& sheet, CServerInfo* record, NServerNode server);
    // A service protocol's own server address; a null string for the other protocols.
    static QString ServiceAddressFor(int protocol);
    // The control of the details view carrying the tag; null when none does.
    QWidget* DetailsControl(int tag) const;
    // Reads the edited server into the details view's fields.
    void LoadDetails();
    // The server the details view edits (the selected one, or the new one it was opened for), read and
    // written through the edit's own copy; null while no edit is open.
    NServerNode EditedServer() const;
    // What the open edit changed, kept out of the shared context until it is accepted; null with none.
    std::unique_ptr<NABEditCopy> iEdit;
    QTabWidget* iTabView = nullptr;
    QLabel* iUserLabel = nullptr;
    QLabel* iPasswordLabel = nullptr;
    QLabel* iRemoteLabel = nullptr;
    QLineEdit* iBookmarkName = nullptr;
    QComboBox* iProtocolCombo = nullptr; // item data: the protocol number
    // iFavoritesOnly (the window's): ending the edit closes the address book.
    // How the address book closes when an edit of only the shortcuts ends (the window sets it).
    std::function<void()> iCloseAddressBook;
    // The details view's slide; tests set them to zero.
    std::chrono::milliseconds iSlideDownTime{400};
    std::chrono::milliseconds iSlideUpTime{200};
    quint64 iSlideGeneration = 0;
    // The application's check that the user may see a stored password (it asks polkit); refuses until the
    // application installs it.
    static std::function<bool()> IsUserAuthorized;

signals:
    void canAddServerChanged();
    void canEditServerChanged();
    void bonjourGroupChanged();
    void groupSortDescriptorsChanged();
    void serverSortDescriptorsChanged();
    // The entries of the "Bonjour" group changed.
    void bonjourChildrenChanged();
    // The peers changed: the peer outline reloads.
    void peersChanged();
    // A peer's shared servers arrived and are its children.
    void peerChildrenChanged(NServerNode1* peer);
    // The window shows the peers' outline (true) or the servers table.
    void SetPABView(bool show);
    // A server was selected while the details are down: the protocol controls follow, and a while later
    // its address is tested.
    void SetProtocol();
    void TestReachability();
    // The context was saved to the file.
    void didSave();

private:
    void groupSelectionChanged();
    void serverSelectionChanged();
    void BeginEdit();
    // Writes the open edit into the shared context (unsaved) and ends it; the stored identifier of the new
    // server it was opened for, if any.
    CDObjectID CommitEdit();
    void DiscardEdit();
    // A server made by the edit, not yet in any list.
    CDObjectID iEditedNew;
    // The group of the one selected group; null unless exactly one is selected.
    NGroupNode singleSelectedGroup() const;
    bool saveContext(QString* error);
    // Objects added to the store, deleted from it, moved to another parent or a group given another kind,
    // by whoever did it: every list fetches again, so none keeps a row or a selection of an object that is
    // gone.
    void storeChanged(const CDChanges& changes);

    bool iServerSort = true;
    bool iGroupSort = true;
    bool pGroupSortSpecialOnTop = true;
    std::unique_ptr<NAddrBookLink> iLink;
    CDContext* iObserved = nullptr;
    QTimer iReachability;
};

// The application's one address book; null before it is made and after it is gone.
NNewAddrBook* SharedAddressBook();
