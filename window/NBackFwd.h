#pragma once
// A pane's back/forward history of the folders it showed. It keeps the two stacks and the buttons' states;
// it never changes folders itself but tells its pane which entry to show.

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QMenu;
class QObject;

// The marker between an archive's path and a folder's path inside it.
inline constexpr char kBackFwdArchiveMarker[] = "*_&_*";

// One visited location: an empty path stands for the list of volumes.
class NBackFwdObject {
public:
    static std::shared_ptr<NBackFwdObject> ObjectWith(const QString& path,
                                                      std::optional<QStringList> expanded, QPoint scroll);
    static std::shared_ptr<NBackFwdObject> ObjectWithPath(const QString& path);
    static std::shared_ptr<NBackFwdObject> ObjectWithObject(const NBackFwdObject& other);

    // An entry equals a path text when its path does; entries equal each other only by identity.
    bool IsEqual(const QString& path) const { return pPath == path; }

    QString pPath;
    std::optional<QStringList> pExpanded; // none when nothing was recorded
    QPoint iSPoint;
};

class NBackFwd {
public:
    enum : int { kBackTag = 100, kForwardTag = 101 };
    static constexpr size_t kMaxBackEntries = 25;
    using Entry = std::shared_ptr<NBackFwdObject>;
    // The pane's BackFwdAction: the code (100 back, 101 forward, 0 a jump) and the new current entry.
    using Delegate = std::function<void(int code, const Entry& entry)>;

    void AddPath(const QString& path);
    // Nothing for an empty archive path.
    void AddPath(const QString& innerPath, const QString& archivePath);
    void AddObject(Entry entry);
    void UpdatePath(const QString& path, const std::optional<QStringList>& expanded, QPoint scroll);
    bool GoBack();
    void Clear();
    // Off while the pane runs a command: neither the buttons nor the menu items move the history then.
    void SetEnabled(bool enabled);
    bool Enabled() const { return iEnabled; }
    void SetControls();
    void SetDelegate(Delegate delegate) { iDelegate = std::move(delegate); }
    // Forgets every entry of a folder that no longer exists.
    void SetFolderAsNotValid(const QString& path);
    // After a move to an entry the pane could not show: the history is as it was before the move, which
    // the menus' jumps would have cut, and the entry the pane still shows is the current one again.
    void ReturnTo(const QString& shownPath);
    // The buttons' action by tag: 100 back, 101 forward; -(i+1) the back menu's entry i, i+1 the forward
    // menu's entry i; 0 only updates the buttons.
    void Action(int tag);
    // The action of the buttons and of the menus' items, by the sender's tag; a menu item's tag is spent.
    void Action(QObject* sender);
    // The history menu of the Back (tag 100) or Forward button, nearest entry first; none with nothing in
    // that direction. The caller owns it.
    QMenu* GetButtonMenuFor(const QAbstractButton* button);
    // The pane's kind (2 local) picks the menu's icons.
    void SetPaneType(std::function<int()> paneType) { iPaneType = std::move(paneType); }

    void SetButtons(QAbstractButton* back, QAbstractButton* forward);
    const std::vector<Entry>& BackStack() const { return iBackStack; }
    const std::vector<Entry>& FwdStack() const { return iFwdStack; }

private:
    void Tell(int code, const Entry& entry) const;

    QPointer<QAbstractButton> iBack;
    QPointer<QAbstractButton> iFwd;
    std::vector<Entry> iBackStack; // oldest first; the last is shown now
    std::vector<Entry> iFwdStack;  // the last is the nearest
    Delegate iDelegate;
    std::function<int()> iPaneType;
    bool iEnabled = true;
    // Both stacks as they were before the move being told to the pane, while it is told.
    std::optional<std::pair<std::vector<Entry>, std::vector<Entry>>> iBeforeMove;
};
