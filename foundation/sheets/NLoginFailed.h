#pragma once
// Asks again for the user name and password a server refused, with the choice of keeping them in the
// address book. The typed values are read when a button is pressed, whichever it is.

#include "foundation/sheets/NSheet.h"

#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;

class NLoginFailed : public NSheet {
public:
    void InitWithNib();
    // A null text shows as an empty field.
    void SetUser(const char* user, const char* password);
    // The server's words after the "Srv" prefix.
    void SetMessage(const char* text);
    void DisableAddToAB();
    void ButtonPressed(QAbstractButton* sender) override;

    QLabel* iIcon = nullptr;
    QLineEdit* iPassword = nullptr;
    QLineEdit* iUser = nullptr;
    QLabel* iMessage = nullptr;
    QCheckBox* iSwitch = nullptr;
    QString iUserS, iPassS;
    bool iRememberUserPass = false;
};
