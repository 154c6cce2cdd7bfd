/*
 * Asks for a drive letter and turns it into a drive root, which DrivePath returns once a button is
 * pressed with text in the field.
 */
#include "foundation/sheets/NDosDrive.h"

#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "ui_DosDrive.h"

#include <QLineEdit>

void NDosDrive::InitWithNib() {
    NSheet::InitWithNib();
    Ui::DosDrive ui;
    ui.setupUi(iWindow);
    iDrive = ui.iDrive;
    AttachPanel();
}

void NDosDrive::ButtonPressed(QAbstractButton* sender) {
    const QString text = iDrive->text();
    if (text.isEmpty()) {
        End(kSheetNo);
        return;
    }
    // Only the first character counts, so "dx" gives "d:\".
    iDrivePath = text.left(1) + QStringLiteral(":\\");
    NSheet::ButtonPressed(sender);
}
