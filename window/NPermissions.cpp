/*
 * Wires the sheet's form to a permission editor. InitWithNib takes the embedded NPermView's
 * controls and forwards box clicks. SetPermissions builds a new NPermService over those controls.
 * OK copies the field's mode into iPermission as three octal digits before the sheet ends.
 */
#include "window/NPermissions.h"

#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/sound/Sounds.h"
#include "ui_Permissions.h"

#include <QLineEdit>

#include <cstdio>

void NPermissions::InitWithNib() {
    NSheet::InitWithNib();
    Ui::Permissions ui;
    ui.setupUi(iWindow);
    iPermView = ui.iPermView;
    iMatrix = iPermView->iMatrix;
    iHorizIcons = iPermView->iHorizIcons;
    iVertIcons = iPermView->iVertIcons;
    iUmask = iPermView->iChmod;
    AttachPanel();
    QObject::connect(iPermView, &NPermView::CellClicked, this, [this] { CheckPermPressed(); });
}

void NPermissions::SetPermissions(uint16_t mode) {
    iPerm = std::make_unique<NPermService>();
    // Not reversed, so a checked box is a set bit. Each call replaces the previous editor.
    iPerm->Init(iMatrix, iUmask, iHorizIcons, iVertIcons, false);
    iPerm->ConvertPermCodeToButtons(mode, true);
}

// Box clicks before SetPermissions do nothing.
void NPermissions::CheckPermPressed() {
    if (iPerm)
        iPerm->ConvertButtonsToPermCode();
}

void NPermissions::ButtonPressed(QAbstractButton* sender) {
    if (SheetPanel::Tag(sender) == kSheetYes && iPerm) {
        bool valid = false;
        const uint16_t mode = iPerm->GetPermValue(&valid);
        // A red field is no mode: confirming it would make an empty field mode 000.
        if (!valid) {
            sound::NSBeep();
            iUmask->setFocus(Qt::OtherFocusReason);
            iUmask->selectAll();
            return;
        }
        // E.g. mode 0750 is stored as "750".
        std::snprintf(iPermission, sizeof iPermission, "%03o", unsigned(mode));
    }
    NSheet::ButtonPressed(sender);
}
