#pragma once
// Asks for the user name and password of another computer that shares itself with Kestrow. The typed values
// are kept when a button is pressed, whichever it is.

#include "foundation/sheets/NSheet.h"

#include <QString>

class QLabel;
class QLineEdit;

class NCtCAuthorize : public NSheet {
public:
    void InitWithNib();
    // A null text shows as an empty field.
    void SetUser(const char* user, const char* password);
    void ButtonPressed(QAbstractButton* sender) override;

    QLabel* iIcon = nullptr;
    QLineEdit* iPassword = nullptr;
    QLineEdit* iUser = nullptr;
    QString iUserS, iPassS;
};
