/*
 * Builds the default-upload sheet's controls, fills them from the preferences and the address
 * book, and stores or discards the choice when a button is pressed. The server pop-up drives the
 * folder list: FillFavorities runs once at setup, and again through SrvChosen1 whenever another
 * server is chosen. ButtonPressed reads the folder box, the check box and the pop-up's chosen
 * entry, writes them to the preferences and to iPath and iServer, and settles the address book's
 * edits before the base sheet handles the press.
 */
#include "queue/NTMUpload.h"

#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/SheetPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The server the pop-up shows, when it shows one: item 0 carries the chosen entry's object URL.
QString ChosenServer(const NSPopUpButton* popUp) {
    // A missing pop-up, or one with nothing selected, gives an empty string, which callers take as
    // no server.
    const QAction* item = popUp != nullptr ? popUp->selectedItem() : nullptr;
    return item != nullptr ? item->data().toString() : QString();
}

} // namespace

void NTMUpload::InitWithNib() {
    NSheet::InitWithNib();
    // A reused sheet starts with no choice left over from an earlier run.
    iPath.clear();
    iServer.clear();
    iWindow->setObjectName(QStringLiteral("TMUpload"));
    iWindow->setWindowTitle(NAppHelp::LocalizedText("TMUpTitle"));

    auto* title = new QLabel(NAppHelp::LocalizedText("TMUpTitle"), iWindow);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    iTMServer = new NSPopUpButton(iWindow);
    iTMServer->setObjectName(QStringLiteral("iTMServer"));
    iTMServer->Menu()->setTitle(QStringLiteral("TMUploadServer"));
    // The no-server entry and a separator head the menu, and the server list is added below them.
    iTMServer->Menu()->addAction(NAppHelp::LocalizedText("TMUpNoServer"));
    iTMServer->Menu()->addSeparator();
    iTMServer->setMinimumWidth(260);

    iTMPath = new QComboBox(iWindow);
    iTMPath->setObjectName(QStringLiteral("iTMPath"));
    iTMPath->setEditable(true);
    // Typing never adds to the list; the typed text stays only in the edit field.
    iTMPath->setInsertPolicy(QComboBox::NoInsert);

    iUseDefault = new QCheckBox(NAppHelp::LocalizedText("TMUpAgain"), iWindow);
    iUseDefault->setObjectName(QStringLiteral("iUseDefault"));
    iHelp = new QLabel(NAppHelp::LocalizedText("TMUpHelp"), iWindow);
    iHelp->setObjectName(QStringLiteral("iHelp"));
    iHelp->setWordWrap(true);
    QFont small = iHelp->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    iHelp->setFont(small);

    auto* buttons = new QDialogButtonBox(iWindow);
    QPushButton* cancel =
        buttons->addButton(NAppHelp::LocalizedText("BtnCancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("iCancelBt"));
    // The tags, not the buttons' roles, tell ButtonPressed which button was pressed.
    SheetPanel::SetTag(cancel, kSheetNo);
    QPushButton* ok = buttons->addButton(NAppHelp::LocalizedText("BtnOK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("iOKBt"));
    SheetPanel::SetTag(ok, kSheetYes);
    ok->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(NAppHelp::LocalizedText("TMUpServer"), iTMServer);
    form->addRow(NAppHelp::LocalizedText("TMUpFolder"), iTMPath);
    auto* layout = new QVBoxLayout(iWindow);
    layout->addWidget(title);
    layout->addLayout(form);
    layout->addWidget(iUseDefault);
    layout->addWidget(iHelp);
    layout->addStretch(1);
    layout->addWidget(buttons);
    AttachPanel();

    const NPrefs* prefs = NPrefs::Shared();
    NAppHelp::FillComboWithServerList(iTMServer, prefs != nullptr ? prefs->TMUploadServer() : QString());
    iTMServer->SetAction([this](NSPopUpButton* sender) { SrvChosen1(sender); });
    // The initial server's paths are listed once here; later choices reach FillFavorities through
    // the pop-up's action.
    FillFavorities(iTMServer);
    // The box is the inverse of the stored preference: it is checked when TMUploadAgain is false,
    // and it starts unchecked when there are no preferences.
    iUseDefault->setChecked(prefs != nullptr && !prefs->TMUploadAgain());
    QObject::connect(iUseDefault, &QCheckBox::toggled, this, [this] { SwitchAgain(iUseDefault); });
    // setChecked ran before the connection was made, so this call brings the help line in line
    // with the box's first state.
    SwitchAgain(iUseDefault);
}

void NTMUpload::SortPaths(std::vector<NAddrBookPath>* paths) {
    // stable_sort keeps entries with the same date and name in the order the address book gave
    // them.
    std::stable_sort(paths->begin(), paths->end(), [](const NAddrBookPath& a, const NAddrBookPath& b) {
        if (a.date != b.date)
            return a.date < b.date;
        return a.name < b.name;
    });
}

void NTMUpload::FillFavorities(NSPopUpButton* sender) {
    // The text is saved first because clear() also empties the edit field.
    const QString typed = iTMPath->currentText();
    iTMPath->clear();
    const QString server = ChosenServer(sender);
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (!server.isEmpty() && book != nullptr) {
        std::vector<NAddrBookPath> paths = book->ServerPaths(server);
        SortPaths(&paths);
        for (const NAddrBookPath& path : paths)
            iTMPath->addItem(path.path);
    }
    // What the user typed is theirs: choosing a server lists its folders without replacing it.
    iTMPath->setCurrentIndex(-1);
    iTMPath->setEditText(typed);
}

void NTMUpload::SwitchAgain(QCheckBox* sender) {
    iHelp->setVisible(sender != nullptr && sender->isChecked());
}

void NTMUpload::ButtonPressed(QAbstractButton* sender) {
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (SheetPanel::Tag(sender) == kSheetYes) {
        // An empty folder box leaves iPath as InitWithNib cleared it, so when nothing was typed an
        // empty path is stored.
        if (const QString folder = iTMPath->currentText(); !folder.isEmpty())
            iPath = folder;
        if (NPrefs* prefs = NPrefs::Shared()) {
            // The value is stored as the inverse of the box, mirroring how InitWithNib set the
            // box.
            prefs->SetTMUploadAgain(!iUseDefault->isChecked());
            iServer.clear();
            prefs->SetTMUploadPath(iPath);
            // A server removed from the address book while the sheet was open is no choice: uploads would
            // go to an entry that no longer exists.
            QString server = ChosenServer(iTMServer);
            if (!server.isEmpty() && (book == nullptr || !book->GetEntryForObjectURL(server)))
                server.clear();
            prefs->SetTMUploadServer(server);
            iServer = server;
        }
        // The edits are committed even when there are no preferences.
        if (book != nullptr)
            book->CommitEdits();
    } else if (book != nullptr) {
        book->RollbackEdits();
    }
    // The press is passed to the base sheet last, after the choice is stored.
    NSheet::ButtonPressed(sender);
}
