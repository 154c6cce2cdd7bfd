/*
 * Sets up the go-to-folder sheet; when a checker is given, OK ends the sheet only if the checker
 * approves. The text is copied to iName at every press, so Name holds it even after another
 * button.
 */
#include "foundation/sheets/NGoToFolder.h"

#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "ui_GoToFolder.h"

#include <QLabel>
#include <QLineEdit>

void NGoToFolder::InitWithNibWithDelegate(Checker checker) {
    iDelegate = std::move(checker);
    NSheet::InitWithNib();
    Ui::GoToFolder ui;
    ui.setupUi(iWindow);
    iNewEntryField = ui.iNewEntryField;
    iPrompt = ui.iPrompt;
    iMessage = ui.iMessage;
    AttachPanel();
    iName.clear();
    if (iDelegate)
        QObject::connect(iNewEntryField, &QLineEdit::textChanged, iMessage, &QLabel::clear);
}

void NGoToFolder::SetEdit(const QString& entry, const QString& prompt) {
    iNewEntryField->setText(entry);
    iPrompt->setText(prompt);
    iMessage->clear();
}

void NGoToFolder::ButtonPressed(QAbstractButton* sender) {
    iName = iNewEntryField->text();
    if (SheetPanel::Tag(sender) == kSheetYes && iDelegate && !iDelegate(iName, iMessage))
        return;
    NSheet::ButtonPressed(sender);
}
