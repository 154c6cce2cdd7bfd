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
