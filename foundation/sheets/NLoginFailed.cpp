/*
 * Builds the sheet shown after a refused login, with a caution icon, and fills the user and
 * password fields. Whichever button is pressed, the typed values and the remember switch are
 * copied into members before the base handles the press. DisableAddToAB forces the switch off and
 * locks it.
 */
#include "foundation/sheets/NLoginFailed.h"

#include "foundation/prefs/NAppHelp.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/strings/StringTable.h"
#include "ui_LoginFailed.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace {
constexpr int kAppNameTag = 10;
constexpr int kCautionIcon = 2;
constexpr int kIconSize = 64;
} // namespace

void NLoginFailed::InitWithNib() {
    NSheet::InitWithNib();
    Ui::LoginFailed ui;
    ui.setupUi(iWindow);
    iIcon = ui.iIcon;
    iPassword = ui.iPassword;
    iUser = ui.iUser;
    iMessage = ui.iMessage;
    iSwitch = ui.iSwitch;
    AttachPanel();
    NAppHelp::InsertAppNameWindow(iWindow, kAppNameTag);
    iIcon->setPixmap(NQuestion::ImageIcon(kCautionIcon).pixmap(kIconSize, kIconSize));
    // The message stays hidden until SetMessage gets non-empty text.
    iMessage->hide();
}

void NLoginFailed::SetUser(const char* user, const char* password) {
    iUser->setText(user ? QString::fromUtf8(user) : QString());
    iPassword->setText(password ? QString::fromUtf8(password) : QString());
}

void NLoginFailed::SetMessage(const char* text) {
    iMessage->setText(LoadLocalized(QStringLiteral("Srv")) + QString::fromUtf8(text ? text : ""));
    // The label always takes the "Srv" prefix, but it shows only for non-null, non-empty text;
    // null or "" hide it.
    iMessage->setVisible(text != nullptr && *text != '\0');
}

void NLoginFailed::DisableAddToAB() {
    // The switch is unchecked before it is disabled, so ButtonPressed then always reads false.
    iSwitch->setChecked(false);
    iSwitch->setEnabled(false);
}

void NLoginFailed::ButtonPressed(QAbstractButton* sender) {
    iUserS = iUser->text();
    iPassS = iPassword->text();
    iRememberUserPass = iSwitch->isChecked();
    NSheet::ButtonPressed(sender);
}
