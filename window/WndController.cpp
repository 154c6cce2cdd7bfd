#include "window/WndController.h"

#include "foundation/strings/KestString.h"
#include "platform/appkit/NSApplication.h"
#include "platform/strings/StringTable.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>

WndController::WndController() : iWindow(std::make_unique<QMainWindow>()) {
    iTotalProgress = new QProgressBar(iWindow.get());
    iTextView1 = new QPlainTextEdit(iWindow.get());
    iTextView1->setReadOnly(true);
    // The edited mark shows in the title's place holder.
    iWindow->setWindowTitle(windowTitleForDocumentDisplayName(QString()) + QStringLiteral("[*]"));
}

WndController::~WndController() = default;

QString WndController::windowTitleForDocumentDisplayName(const QString&) const {
    return QStringLiteral("%1 (%2)").arg(LoadLocalized(QStringLiteral("MainTitle"))).arg(iSessionNumber);
}

void WndController::SetRootItemInCombo(QComboBox* combo) {
    if (combo == nullptr)
        return;
    combo->clear();
    combo->addItem(QStringLiteral("/"));
    combo->setCurrentIndex(0);
}

void WndController::NotifyButtonsChanged() {
    emit discBtnEnabled();
    emit refreshBtnEnabled();
}

void WndController::SetRemoteComboPath(QComboBox* combo, const QString& path, int style) {
    if (combo == nullptr)
        return;
    combo->clear();
    QString folder = path.isEmpty() ? QStringLiteral("/") : path;
    // Each step must shorten the path: a root has no parent, and a path that does not shrink ends the walk.
    for (int guard = 0; guard < 4096; ++guard) {
        combo->addItem(folder);
        const QString parent = SuperRemotePathComponent(folder, style);
        if (parent.isEmpty() || parent.size() >= folder.size())
            break;
        folder = parent;
    }
    combo->setCurrentIndex(0);
}

void WndController::SetLocalComboSpec(QComboBox* combo, const QString& folder) {
    SetRemoteComboPath(combo, folder, 1);
}

void WndController::SetComputerItemInCombo(QComboBox* combo) {
    if (combo == nullptr)
        return;
    combo->clear();
    combo->addItem(LoadLocalized(QStringLiteral("MyMac")));
    combo->setCurrentIndex(0);
}

void WndController::WaitIfSheetIsDisplayed() {
    NSApplication::runModalForSheet(iWindow.get());
}

QString WndController::ComboItemFolder(const QComboBox* combo, int index) {
    if (combo == nullptr || index < 0 || index >= combo->count())
        return {};
    const QVariant data = combo->itemData(index);
    return data.isValid() ? data.toString() : combo->itemText(index);
}

QString WndController::ComboItemTitle(const QComboBox* combo, int index) {
    if (combo == nullptr || index < 0 || index >= combo->count())
        return {};
    const QString text = combo->itemText(index);
    const QString last = text.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    return last.isEmpty() ? text : last;
}

QString WndController::GetUpFolderFromCombo(QComboBox* combo, QString* itemTitle) const {
    if (itemTitle)
        *itemTitle = QString();
    if (combo == nullptr || combo->count() < 2)
        return {};
    if (itemTitle)
        *itemTitle = ComboItemTitle(combo, 0);
    return ComboItemFolder(combo, 1);
}

QString WndController::GetSelectedFolderFromCombo(QComboBox* combo, QString* itemTitle, int* idx) const {
    const int index = combo ? combo->currentIndex() : -1;
    if (idx)
        *idx = index < 0 ? 0 : index;
    if (itemTitle)
        *itemTitle = index > 0 ? ComboItemTitle(combo, index - 1) : QString();
    return ComboItemFolder(combo, index);
}

void WndController::RemoveLastFolderFromCombo(QComboBox* combo) {
    if (combo == nullptr || combo->count() < 2)
        return;
    combo->removeItem(0);
    combo->setCurrentIndex(0);
}

void WndController::RemoveLastFoldersFromCombo(QComboBox* combo, int numOfFolders) {
    if (combo == nullptr)
        return;
    for (int i = 0; i < numOfFolders && combo->count() > 0; ++i)
        combo->removeItem(0);
    if (combo->count() > 0)
        combo->setCurrentIndex(0);
}
