/*
 * Builds the authorization sheet from its form and fills its user and password fields. Whichever
 * button is pressed, it copies the typed values into iUserS and iPassS. InitWithNib must run
 * first, because SetUser and ButtonPressed reach the fields through the pointers it sets.
 */
#include "foundation/sheets/NCtCAuthorize.h"

#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/SheetPanel.h"
#include "ui_KESTAuthorize.h"

#include <QLabel>
#include <QLineEdit>

namespace {
constexpr int kAppNameTag = 10;
constexpr int kIconSize = 64;
} // namespace

void NCtCAuthorize::InitWithNib() {
    NSheet::InitWithNib();
    Ui::KESTAuthorize ui;
    ui.setupUi(iWindow);
    iIcon = ui.iIcon;
    iPassword = ui.iPassword;
    iUser = ui.iUser;
    AttachPanel();
    NAppHelp::InsertAppNameWindow(iWindow, kAppNameTag);
    iIcon->setPixmap(NSWorkspace::iconForFileType(NSWorkspace::FourCC("caut")).pixmap(kIconSize, kIconSize));
    // The saved values start empty, so they stay empty until a button is pressed.
    iUserS.clear();
    iPassS.clear();
}

void NCtCAuthorize::SetUser(const char* user, const char* password) {
    iUser->setText(user ? QString::fromUtf8(user) : QString());
    iPassword->setText(password ? QString::fromUtf8(password) : QString());
}

void NCtCAuthorize::ButtonPressed(QAbstractButton* sender) {
    // The values are copied before the base call, so anything that call sets off already finds
    // them.
    iUserS = iUser->text();
    iPassS = iPassword->text();
    NSheet::ButtonPressed(sender);
}
