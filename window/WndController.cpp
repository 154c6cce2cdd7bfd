#include "window/WndController.h"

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
