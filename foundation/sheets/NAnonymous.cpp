/*
 * Builds the password sheet from its generated layout and keeps the typed password when any button
 * is pressed, before the base sheet handles the press.
 */
#include "foundation/sheets/NAnonymous.h"

#include "platform/appkit/SheetPanel.h"
#include "ui_Anonymous.h"

#include <QLabel>
#include <QLineEdit>

void NAnonymous::InitWithNib() {
    NSheet::InitWithNib();
    Ui::Anonymous ui;
    ui.setupUi(iWindow);
    iPassword = ui.iPassword;
    iPrompt = ui.iPrompt;
    AttachPanel();
}

void NAnonymous::SetPass(const QString& pass) {
    if (!pass.isNull())
        iPassword->setText(pass);
}

void NAnonymous::SetPrompt(const QString& prompt) {
    if (prompt.isNull())
        return;
    iPrompt->setText(prompt);
    iPromptSet = true;
}

void NAnonymous::ButtonPressed(QAbstractButton* sender) {
    // Read before the base handling runs, so Pass() is already set by then.
    iPass = iPassword->text();
    NSheet::ButtonPressed(sender);
}
