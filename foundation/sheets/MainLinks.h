#pragma once
// The few calls the application's delegate makes on neighbours whose classes come later (the transfer
// manager, the status icon, the side bar, the address book's store). Each is a null pointer until its
// owner registers one at the launch step that makes it; the delegate then calls it as the object itself.

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include "foundation/sheets/ExtEditorLink.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class CFileInfoList;
class CServerInfo;
class NDocument;
class NFileBrowser;
class QMenu;
class QWidget;

// The transfer manager.
class NMTMLink {
public:
    // 1 idle, 2 transferring, 3 idle with errors, 4 transferring with errors.
    virtual int MainState() const = 0;
    virtual void ShowWindow() = 0;
    virtual QWidget* Window() const = 0;
    virtual bool IsLocked() const = 0;
    virtual void SetLocked(bool locked) = 0;
    // Told once, after every row of a job has ended: true when all of them were done; false when one failed,
    // was stopped, or was removed before it ended. Never told from within AddTasks.
    using JobEnded = std::function<void(bool succeeded)>;
    // Queues one job (kind 0 download, 1 upload) of the list, whose first entry is the job's header; true
    // when its rows were queued and started. A manager that takes no jobs yet queues nothing.
    virtual bool AddTasks(int kind, CFileInfoList* elements, const CServerInfo* server,
                          const QString& remotePath, const QString& localPath, JobEnded ended = {}) {
        return false;
    }
    // The list of its rows: while it has the focus and no pane is selected, the manager decides the
    // document's menu items.
    virtual QWidget* Outline() const { return nullptr; }
    virtual bool ValidateMenuItem(const QString& action, int tag) const { return false; }

protected:
    ~NMTMLink() = default;
};

// A pane's preview download: one remote file at a time into a local folder, through its document's own
// pool of logged-in clients. The pool is shared with the tasks, so a task that outlives its document still
// hands its client back to a live pool.
class NPreviewPool {
public:
    virtual ~NPreviewPool() = default;
};
class NPreviewTask;
class NPreviewTaskDelegate {
public:
    virtual std::shared_ptr<NPreviewPool> CM() = 0;
    // A worker's progress record (its packed word) of the message msgId.
    virtual void FtpTask_Progress(const void* record, NPreviewTask* sender, long msgId) = 0;
    // The command ended with the state code result (0 done).
    virtual void FtpTask_CommandFinished(int result, NPreviewTask* sender) = 0;

protected:
    ~NPreviewTaskDelegate() = default;
};
class NPreviewTask {
public:
    virtual ~NPreviewTask() = default;
    // Null detaches the task from its delegate; the pool it had stays with it.
    virtual void SetDelegate(NPreviewTaskDelegate* delegate) = 0;
    virtual void SetServerInfo(const CServerInfo* info) = 0;
    // The local path of the file being fetched.
    virtual void SetInfo(const QString& previewPath) = 0;
    // false when the command could not start (no client, or the last one has not ended yet).
    virtual bool BeginAsyncCommand(int kind, const void* param) = 0;
    // true when there was nothing to abort.
    virtual bool AbortCurrentCommand() = 0;
    virtual bool Running() const = 0;
};
class NPreviewTaskLink {
public:
    virtual std::shared_ptr<NPreviewPool> NewPool() = 0;
    virtual std::unique_ptr<NPreviewTask> NewTask() = 0;

protected:
    ~NPreviewTaskLink() = default;
};

// The menu-bar status icon.
class NStatusIconLink {
public:
    virtual bool ShowWithState(int state) = 0;
    virtual void Hide() = 0;
    // Whether its popover is open; the transfer manager keeps an open popover's totals current.
    virtual bool IsOpen() const { return false; }
    // The six queue totals for the popover (unfinished, counted, bytes done, total bytes, failed, moved).
    virtual void SetIleCzego(const uint64_t* counters) {}

protected:
    ~NStatusIconLink() = default;
};

// The side bar's reader of the desktop's places.
class NSideBarLink {
public:
    virtual void RemoveDeadFiles() = 0;
    virtual void InitializeSideBaritems() = 0;
    // Completes, in the background, the icons still unknown (a place's volume may be back).
    virtual void RefreshSideBaritems() {}
    // Reads the places again; Lock/Unlock keep the parallel lists still while they are read.
    virtual void ReadSideBarItems() {}
    virtual void Lock() {}
    virtual void Unlock() {}
    virtual QStringList Names() const { return {}; }
    virtual QStringList Paths() const { return {}; }
    virtual QList<QIcon> Icons() const { return {}; }
    // A copy of the bookmark of the place at that position; empty when there is none.
    virtual QByteArray GetAliasHandleForIndex(int /*index*/) { return {}; }
    // The local path a bookmark names, found without touching the file system; false when it names none.
    virtual bool GetPosixPathFromAlias(const QByteArray& /*alias*/, QString* /*path*/) const { return false; }

protected:
    ~NSideBarLink() = default;
};

// The stores saved when the application quits, and the address book's open state (0 closed, 1 in a tab,
// 2 in its own window).
class NQuitStoresLink {
public:
    virtual int AddressBookOpenState() const = 0;
    // False when a save failed and the user chose to stay: the quit is called off.
    virtual bool Save() = 0;

protected:
    ~NQuitStoresLink() = default;
};

// The Bonjour service announcing this computer; its callbacks come to the delegate.
class NNetServiceLink {
public:
    virtual QString Name() const = 0;
    virtual QString Type() const = 0;
    virtual QString Domain() const = 0;
    // The parameter text other computers read from the TXT record.
    virtual QByteArray ParameterText() const = 0;
    virtual void SetTXTRecordData(const QByteArray& data) = 0;
    virtual void Publish() = 0;
    virtual void Stop() = 0;

protected:
    ~NNetServiceLink() = default;
};

// The upgrade check, scheduled by the launch in normal mode.
class NUpgradeLink {
public:
    virtual void CheckForUpgrade() = 0;

protected:
    ~NUpgradeLink() = default;
};

// File combining: started a while after the launch, stopped by the quit.
class NCombiningLink {
public:
    virtual void StartCombining() = 0;
    virtual void StopCombining() = 0;

protected:
    ~NCombiningLink() = default;
};

// The tutorial: popovers 1 to 4, each pointing at one control, each shown once. The delegate owns it;
// whatever it has pending goes with it.
class NDemoLink {
public:
    // The popovers: the lock button, a pane's favourites button after its listing, the address book's
    // add-server button when it opens in a tab, the status view.
    static constexpr int kLockPopover = 1;
    static constexpr int kFavoritesPopover = 2;
    static constexpr int kAddServerPopover = 3;
    static constexpr int kStatusPopover = 4;
    static constexpr std::chrono::milliseconds kFavoritesDelay{500};
    static constexpr std::chrono::milliseconds kAddServerDelay{1000};

    virtual ~NDemoLink() = default;
    // Shows the popover of that number over the view, at once or, while another is open, later.
    virtual void ShowPopoverWith(int number, QWidget* view) = 0;
    // The same after a delay, unless the tutorial goes first.
    virtual void ShowPopoverLater(int number, QWidget* view, std::chrono::milliseconds delay) = 0;
};

// The address book's own window, reopened at launch when it was open at the last quit.
class NAddrBookWindowLink {
public:
    virtual void ShowAddrBook() = 0;

protected:
    ~NAddrBookWindowLink() = default;
};

// The own favourites of the favourites menus.
class NFavoritesLink {
public:
    // Adds the favourites as items of the menu; false when it could not.
    virtual bool GetLocalFavorList(QMenu* menu) = 0;
    // What a pane's favourites button asks. Local favourites are folders and files by path; remote ones
    // belong to the address-book server the pane is connected to, and a pane without one has none.
    virtual bool LocalFavorExists(const QString& /*path*/) { return false; }
    virtual bool AddLocalFavor(const QString& /*path*/, const QString& /*name*/) { return false; }
    virtual int LocalFavorCount() { return 0; }
    virtual bool HasRemoteFavors(NFileBrowser* /*pane*/) { return false; }
    virtual bool RemoteFavorExists(const QString& /*path*/, NFileBrowser* /*pane*/) { return false; }
    virtual bool AddRemoteFavor(const QString& /*path*/, const QString& /*name*/, const QString& /*type*/,
                                NFileBrowser* /*pane*/) {
        return false;
    }
    // The address book's editor of the pane's favourites: its server's paths, or the local favourites.
    virtual void ArrangeFavors(NFileBrowser* /*pane*/) {}

protected:
    ~NFavoritesLink() = default;
};

// The quick-connect sheet of a document.
class NQuickConnectLink {
public:
    virtual void QuickConnect(NDocument* document, const QString& address) = 0;

protected:
    ~NQuickConnectLink() = default;
};

// A window or action a menu command reaches (history, about, Bonjour browser, upgrade check, disc
// burning, default ftp handler); the argument is the command's (a tag, a switch state), 0 when it has none.
class NCommandLink {
public:
    virtual void Perform(int argument) = 0;

protected:
    ~NCommandLink() = default;
};
