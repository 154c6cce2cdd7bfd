/*
 * Builds the favourite-naming sheet and keeps the name it closes with. Two radio buttons choose
 * between a name typed into an edit field and the suggested text shown in a label. InitWithNib
 * must run before SetEdit, because it creates the widgets. The radio choice is saved to
 * preferences only when the sheet closes with Yes.
 */
#include "window/NFavorEntry.h"

#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "ui_FavorName.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

void NFavorEntry::InitWithNib() {
    NSheet::InitWithNib();
    Ui::FavorName ui;
    ui.setupUi(iWindow);
    iFavorName = ui.iFavorName;
    iStatic = ui.iStatic;
    // A file or folder name may look like markup; it is shown as written.
    iStatic->setTextFormat(Qt::PlainText);
    // Each radio's id is its tag, so idClicked and checkedId return kTypedName or kSuggestedName.
    iRadio = new QButtonGroup(iWindow);
    iRadio->addButton(ui.iTyped, kTypedName);
    iRadio->addButton(ui.iSuggested, kSuggestedName);
    AttachPanel();
    iName.clear();
    QObject::connect(iRadio, &QButtonGroup::idClicked, this, [this](int tag) { RadioChanged(tag); });
    const NPrefs* prefs = NPrefs::Shared();
    // When preferences last chose the suggested text, the sheet opens with that radio on and the
    // edit field disabled.
    if (prefs != nullptr && prefs->FavorPrefStatic()) {
        iRadio->button(kSuggestedName)->setChecked(true);
        RadioChanged(kSuggestedName);
    }
}

void NFavorEntry::SetEdit(const QString& name, const QString& staticText) {
    iFavorName->setText(name);
    iStatic->setText(staticText);
}

void NFavorEntry::RadioChanged(int tag) {
    const bool typed = tag == kTypedName;
    iFavorName->setEnabled(typed);
    if (typed) {
        iFavorName->setFocus(Qt::OtherFocusReason);
        iFavorName->selectAll();
    } else {
        iFavorName->deselect();
        iFavorName->clearFocus();
    }
}

void NFavorEntry::ButtonPressed(QAbstractButton* sender) {
    const bool suggested = iRadio->checkedId() == kSuggestedName;
    if (SheetPanel::Tag(sender) == kSheetYes) {
        if (NPrefs* prefs = NPrefs::Shared())
            prefs->SetFavorPrefStatic(suggested);
    }
    // The name is taken whatever button closed the sheet. The suggested choice reads the label's
    // plain text as it was shown.
    iName = suggested ? iStatic->text() : iFavorName->text();
    NSheet::ButtonPressed(sender);
}
