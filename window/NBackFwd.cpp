#include "window/NBackFwd.h"

#include <QAbstractButton>

#include <algorithm>
#include <tuple>
#include <utility>

std::shared_ptr<NBackFwdObject>
NBackFwdObject::ObjectWith(const QString& path, std::optional<QStringList> expanded, QPoint scroll) {
    auto entry = std::make_shared<NBackFwdObject>();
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
    if (iBackStack.size() > kMaxBackEntries)
        iBackStack.erase(iBackStack.begin());
    SetControls();
}

void NBackFwd::UpdatePath(const QString& path, const std::optional<QStringList>& expanded, QPoint scroll) {
    for (auto* stack : {&iFwdStack, &iBackStack}) {
        auto it =
            std::find_if(stack->begin(), stack->end(), [&](const Entry& e) { return e->IsEqual(path); });
        if (it != stack->end())
            *it = NBackFwdObject::ObjectWith(path, expanded, scroll);
    }
}

bool NBackFwd::GoBack() {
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
    if (enabled) {
        SetControls();
        return;
    }
    for (QAbstractButton* button : {iBack.data(), iFwd.data()})
        if (button != nullptr)
            button->setEnabled(false);
}

void NBackFwd::SetControls() {
    if (iBack)
        iBack->setEnabled(iBackStack.size() > 1);
    if (iFwd)
        iFwd->setEnabled(!iFwdStack.empty());
}

void NBackFwd::SetFolderAsNotValid(const QString& path) {
    if (path.isEmpty())
        return;
    for (auto* stack : {&iBackStack, &iFwdStack})
        stack->erase(
            std::remove_if(stack->begin(), stack->end(), [&](const Entry& e) { return e->IsEqual(path); }),
            stack->end());
    SetControls();
}

void NBackFwd::ReturnTo(const QString& shownPath) {
    if (iBeforeMove) {
        std::tie(iBackStack, iFwdStack) = *iBeforeMove;
        SetControls();
        return;
    }
    const bool current = !iBackStack.empty() && iBackStack.back()->IsEqual(shownPath);
    if (!current && !iFwdStack.empty() && iFwdStack.back()->IsEqual(shownPath)) {
        iBackStack.push_back(iFwdStack.back());
        iFwdStack.pop_back();
    }
    SetControls();
}

void NBackFwd::Action(int tag) {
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
        const size_t keep = static_cast<size_t>(-static_cast<long>(tag));
        if (keep < iBackStack.size()) {
            iFwdStack.push_back(iBackStack.back());
            iBackStack.resize(keep);
            Tell(0, iBackStack.back());
        }
    } else if (tag > 0) {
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

void NBackFwd::SetButtons(QAbstractButton* back, QAbstractButton* forward) {
    iBack = back;
    iFwd = forward;
    SetControls();
}

void NBackFwd::Tell(int code, const Entry& entry) const {
    if (iDelegate)
        iDelegate(code, entry);
}
