#pragma once
// Asks for the drive letter of a DOS-style server's root folder.

#include "foundation/sheets/NSheet.h"

#include <QString>

class QLineEdit;

class NDosDrive : public NSheet {
public:
    void InitWithNib();
    // A drive letter gives the root "X:\"; an empty field answers 2 whichever button was pressed.
    void ButtonPressed(QAbstractButton* sender) override;
    // The drive root the user gave; null until a button was pressed with a letter in the field.
    const QString& DrivePath() const { return iDrivePath; }

    QLineEdit* iDrive = nullptr;
    QString iDrivePath;
};
