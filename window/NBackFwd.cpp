/*
 * Keeps a pane's folder history as two stacks of shared entries: the back stack runs oldest first
 * with the current entry last, and the forward stack has its nearest entry last. AddObject records
 * a new visit and drops the way forward. Action moves entries between the stacks by tag and tells
 * the delegate which entry is now current. SetControls mirrors the stack sizes onto the buttons.
 * GetButtonMenuFor builds popups whose items carry tags that lead back into Action, and
 * iBeforeMove holds the earlier stacks while the delegate is told, so ReturnTo can put them back.
 */
#include "window/NBackFwd.h"

#include "document/DocumentConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/util/CorrectIndexing.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/strings/StringTable.h"

#include <QAbstractButton>
#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

// Archive entries show in their own colour: each item may carry one in the "titleColor" property.
class NBackFwdMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        // Setting all three text roles covers whichever role the style paints the item's label
        // with.
        QMenu::initStyleOption(option, action);
        const QVariant color = action->property("titleColor");
        if (color.isValid())
            for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
                option->palette.setColor(role, color.value<QColor>());
    }
};

QColor PackedColor() {
    // Without shared preferences, pure blue (RGB fractions 0, 0, 1) is used.
    const PrefsColor color = NPrefs::Shared() ? NPrefs::Shared()->PackedColor() : PrefsColor{0, 0, 1};
    return QColor::fromRgbF(color.red, color.green, color.blue);
}

} // namespace

std::shared_ptr<NBackFwdObject>
NBackFwdObject::ObjectWith(const QString& path, std::optional<QStringList> expanded, QPoint scroll) {
    auto entry = std::make_shared<NBackFwdObject>();
    // A null path is stored as an empty one, which stands for the volumes' list.
    entry->pPath = path.isNull() ? QStringLiteral("") : path;
    entry->pExpanded = std::move(expanded);
    entry->iSPoint = scroll;
    return entry;
}

std::shared_ptr<NBackFwdObject> NBackFwdObject::ObjectWithPath(const QString& path) {
    return ObjectWith(path, std::nullopt, QPoint());
}

std::shared_ptr<NBackFwdObject> NBackFwdObject::ObjectWithObject(const NBackFwdObject& other) {
    return ObjectWith(other.pPath, other.pExpanded, other.iSPoint);
}

void NBackFwd::AddPath(const QString& path) {
    AddObject(NBackFwdObject::ObjectWithPath(path));
}

void NBackFwd::AddPath(const QString& innerPath, const QString& archivePath) {
    if (archivePath.isEmpty())
        return;
    // For example, archive "/x/a.zip" and inner "docs" give "/x/a.zip*_&_*docs".
    AddPath(archivePath + QLatin1String(kBackFwdArchiveMarker) + innerPath);
}

void NBackFwd::AddObject(Entry entry) {
    if (entry == nullptr)
        return;
    // Revisiting the folder shown now adds nothing and keeps the way forward.
    if (!iBackStack.empty() && iBackStack.back()->IsEqual(entry->pPath))
        return;
    iFwdStack.clear();
    iBackStack.push_back(std::move(entry));
    // The cap drops the oldest entry: a 26th push leaves 25.
    if (iBackStack.size() > kMaxBackEntries)
        iBackStack.erase(iBackStack.begin());
    SetControls();
}

void NBackFwd::UpdatePath(const QString& path, const std::optional<QStringList>& expanded, QPoint scroll) {
    for (auto* stack : {&iFwdStack, &iBackStack}) {
        const std::ptrdiff_t index = IndexOfObject(*stack, path);
        if (index != kNotFoundIndex)
            (*stack)[size_t(index)] = NBackFwdObject::ObjectWith(path, expanded, scroll);
    }
}

bool NBackFwd::GoBack() {
    // The last back entry is the one shown, so going back needs at least one more below it.
    if (iBackStack.size() < 2)
        return false;
    Action(kBackTag);
    return true;
}

void NBackFwd::Clear() {
    iBackStack.clear();
    iFwdStack.clear();
    SetControls();
}

void NBackFwd::SetEnabled(bool enabled) {
    iEnabled = enabled;
    SetControls();
}

void NBackFwd::SetControls() {
    // While the pane is busy the buttons stay off, whatever the stacks hold.
    if (iBack)
        iBack->setEnabled(iEnabled && iBackStack.size() > 1);
    if (iFwd)
        iFwd->setEnabled(iEnabled && !iFwdStack.empty());
}

void NBackFwd::SetFolderAsNotValid(const QString& path) {
    if (path.isEmpty())
        return;
    for (auto* stack : {&iBackStack, &iFwdStack})
        for (std::ptrdiff_t index; (index = IndexOfObject(*stack, path)) != kNotFoundIndex;)
            stack->erase(stack->begin() + index);
    SetControls();
}

void NBackFwd::ReturnTo(const QString& shownPath) {
    // Called while a move is being told, the stacks return to the snapshot taken before that move.
    if (iBeforeMove) {
        std::tie(iBackStack, iFwdStack) = *iBeforeMove;
        SetControls();
        return;
    }
    const bool current = !iBackStack.empty() && iBackStack.back()->IsEqual(shownPath);
    // When the pane still shows the nearest forward entry, it becomes current again on the back
    // stack.
    if (!current && !iFwdStack.empty() && iFwdStack.back()->IsEqual(shownPath)) {
        iBackStack.push_back(iFwdStack.back());
        iFwdStack.pop_back();
    }
    SetControls();
}

void NBackFwd::Action(int tag) {
    // Any snapshot of an enclosing move, made when the delegate calls back in, is saved and
    // restored at the end, so iBeforeMove lasts only while Tell runs.
    auto outer = std::exchange(iBeforeMove, std::pair{iBackStack, iFwdStack});
    if (tag == kBackTag) {
        if (iBackStack.size() >= 2) {
            iFwdStack.push_back(iBackStack.back());
            iBackStack.pop_back();
            Tell(kBackTag, iBackStack.back());
        }
    } else if (tag == kForwardTag) {
        if (!iFwdStack.empty()) {
            iBackStack.push_back(iFwdStack.back());
            iFwdStack.pop_back();
            Tell(kForwardTag, iBackStack.back());
        }
    } else if (tag < 0) {
        // Back stack [A,B,C,D] with D current: B's item has tag -2, so keep is 2 and the stack
        // becomes [A,B]. D goes onto the forward stack and C is dropped.
        const size_t keep = static_cast<size_t>(-static_cast<long>(tag));
        if (keep < iBackStack.size()) {
            iFwdStack.push_back(iBackStack.back());
            iBackStack.resize(keep);
            Tell(0, iBackStack.back());
        }
    } else if (tag > 0) {
        // Forward stack [E,F,G] with G nearest: E's item has tag 1, so index is 0. E becomes
        // current and F and G are dropped.
        const size_t index = static_cast<size_t>(tag - 1);
        if (index < iFwdStack.size()) {
            iBackStack.push_back(iFwdStack[index]);
            iFwdStack.resize(index);
            Tell(0, iBackStack.back());
        }
    }
    iBeforeMove = std::move(outer);
    SetControls();
}

void NBackFwd::Action(QObject* sender) {
    const int tag = ObjectTag(sender);
    Action(tag);
    // A menu item's jump is done once; its tag is spent with it.
    if (tag != kBackTag && tag != kForwardTag && tag != 0)
        SetObjectTag(sender, 0);
}

QMenu* NBackFwd::GetButtonMenuFor(const QAbstractButton* button) {
    const bool back = ObjectTag(button) == kBackTag;
    // Back needs an entry besides the current one; forward needs any entry.
    if (back ? iBackStack.size() < 2 : iFwdStack.empty())
        return nullptr;
    auto* menu = new NBackFwdMenu;
    menu->setTitle(QStringLiteral("BackFwdMenu"));
    menu->setObjectName(QStringLiteral("BackFwdMenu"));
    const bool local = iPaneType && iPaneType() == kPaneLocal;
    const QString disks = LoadLocalized(QStringLiteral("MsgDisksView"));
    const QString marker = QLatin1String(kBackFwdArchiveMarker);
    const QFont font = QApplication::font("QMenu");
    QFileIconProvider icons;
    const auto add = [&](const Entry& entry, int tag) {
        QString title = entry->pPath;
        QIcon icon;
        QVariant color;
        if (title.isEmpty()) {
            title = disks;
            icon = NamedImages::ImageNamed(QStringLiteral("comp"));
        } else if (title.contains(marker)) {
            // An archive root ends with the marker: "/x/a.zip*_&_*" becomes "/x/a.zip/" and then,
            // after the chop, "/x/a.zip", shown with the archive file's own icon.
            const bool archiveRoot = title.endsWith(marker);
            const QString archive = title.left(title.indexOf(marker));
            title.replace(marker, QStringLiteral("/"));
            if (title.endsWith(QLatin1Char('/')) && title.size() > 1)
                title.chop(1);
            icon =
                archiveRoot ? icons.icon(QFileInfo(archive)) : icons.icon(QAbstractFileIconProvider::Folder);
            color = PackedColor();
        } else if (local) {
            // The localized volumes title gets no icon, since it names no file.
            icon = title == disks ? QIcon() : icons.icon(QFileInfo(title));
        } else {
            icon = icons.icon(QAbstractFileIconProvider::Folder);
        }
        // A folder named "a&b" is shown as it is, not with "b" as the item's key.
        QAction* item = menu->addAction(QIcon(icon.pixmap(16, 16)),
                                        title.replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setFont(font);
        if (color.isValid())
            item->setProperty("titleColor", color);
        SetObjectTag(item, tag);
        // The item is the connection's context, so the connection ends when the menu deletes its
        // items.
        QObject::connect(item, &QAction::triggered, item, [this, item] { Action(item); });
    };
    if (back) {
        // Starting below the current entry: with four entries, items for entries 2, 1 and 0 get
        // tags -3, -2 and -1.
        for (size_t i = iBackStack.size() - 1; i-- > 0;)
            add(iBackStack[i], -static_cast<int>(i + 1));
    } else {
        // Nearest first: the last forward entry gets the highest tag, equal to the stack size.
        for (size_t i = iFwdStack.size(); i-- > 0;)
            add(iFwdStack[i], static_cast<int>(i + 1));
    }
    return menu;
}

void NBackFwd::SetButtons(QAbstractButton* back, QAbstractButton* forward) {
    // The buttons are held as QPointers, so SetControls skips any button deleted elsewhere.
    iBack = back;
    iFwd = forward;
    SetControls();
}

void NBackFwd::Tell(int code, const Entry& entry) const {
    // Without a delegate the stacks still move, but no pane is told.
    if (iDelegate)
        iDelegate(code, entry);
}
