#pragma once
// The sheet "Permissions": the permission editor for one mode, confirmed with OK. The mode chosen is read
// from iPermission when the sheet has ended.

#include "foundation/sheets/NSheet.h"
#include "window/NPermService.h"

#include <cstdint>
#include <memory>

class QLineEdit;

class NPermissions : public NSheet {
public:
    void InitWithNib();
    // Shows the mode, on a new editor over the sheet's controls.
    void SetPermissions(uint16_t mode);
    // A box was clicked: the field follows.
    void CheckPermPressed();
    // OK stores the field's mode in iPermission; while the field is red it only beeps.
    void ButtonPressed(QAbstractButton* sender) override;

    NPermView* iPermView = nullptr;
    PermCells iMatrix{};
    PermIcons iHorizIcons{};
    PermIcons iVertIcons{};
    QLineEdit* iUmask = nullptr;
    std::unique_ptr<NPermService> iPerm;
    // Three octal digits and the terminator; empty until the sheet is confirmed.
    char iPermission[10] = {};
};
