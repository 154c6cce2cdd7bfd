#pragma once
// Asks for the password of an anonymous login (by custom an e-mail address).

#include "foundation/sheets/NSheet.h"

#include <QString>

class QLabel;
class QLineEdit;

class NAnonymous : public NSheet {
public:
    void InitWithNib();
    // Null texts leave the fields as they are.
    void SetPass(const QString& pass);
    void SetPrompt(const QString& prompt);
    void ButtonPressed(QAbstractButton* sender) override;
    const QString& Pass() const { return iPass; }

    QLineEdit* iPassword = nullptr;
    QLabel* iPrompt = nullptr;
    QString iPass;
    bool iPromptSet = false;
};
