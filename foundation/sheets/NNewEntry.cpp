/*
 * Sets up a one-line entry sheet whose field can be swapped for a password field. ButtonPressed
 * reads whichever field exists into iNewEntry before the base handles the press. After
 * SetPasswordType, iNewEntryField is null, and the setters check for that.
 */
#include "foundation/sheets/NNewEntry.h"

#include "platform/appkit/PlainText.h"
#include "platform/appkit/SheetPanel.h"
#include "ui_NewEntry.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>

void NNewEntry::InitWithNib() {
    NSheet::InitWithNib();
    Ui::NewEntry ui;
    ui.setupUi(iWindow);
    iPrompt = ui.iPrompt;
    iNewEntryField = ui.iNewEntryField;
    AttachPanel();
}

void NNewEntry::SetPrompt(const QString& prompt) {
    iPrompt->setText(prompt);
}

void NNewEntry::SetPromptFont(const QFont& font) {
    iPrompt->setFont(font);
}

void NNewEntry::SetNewEntry(const QString& text) {
    if (iNewEntryField != nullptr)
        iNewEntryField->setText(text);
}

void NNewEntry::SetToolTip(const QString& tip) {
    if (iNewEntryField != nullptr)
        iNewEntryField->setToolTip(PlainToolTip(tip));
}

void NNewEntry::SetPasswordType() {
    if (iNewEntryField == nullptr)
        return;
    // A second call finds the plain field gone and returns early, so only one secure field is ever
    // made.
    iSecText = new QLineEdit(iNewEntryField->parentWidget());
    iSecText->setObjectName(QStringLiteral("iSecText"));
    iSecText->setEchoMode(QLineEdit::Password);
    // The new field takes the old one's parent and minimum size, and through the layout its
    // position.
    iSecText->setMinimumSize(iNewEntryField->minimumSize());
    // The layout hands back the old field's item, which is ours to free.
    delete iNewEntryField->parentWidget()->layout()->replaceWidget(iNewEntryField, iSecText);
    delete iNewEntryField;
    iNewEntryField = nullptr;
    // Focus moves to the new field, so typing goes into the hidden field at once.
    iSecText->setFocus();
}

void NNewEntry::ButtonPressed(QAbstractButton* sender) {
    if (iNewEntryField != nullptr)
        iNewEntry = iNewEntryField->text();
    else if (iSecText != nullptr)
        iNewEntry = iSecText->text();
    NSheet::ButtonPressed(sender);
}
