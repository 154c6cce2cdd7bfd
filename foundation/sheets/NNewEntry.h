#pragma once
// Asks for a new name, or with SetPasswordType for a password in a field that hides what is typed.

#include "foundation/sheets/NSheet.h"

#include <QString>

class QFont;
class QLabel;
class QLineEdit;

class NNewEntry : public NSheet {
public:
    void InitWithNib();
    void SetPrompt(const QString& prompt);
    void SetPromptFont(const QFont& font);
    // Both act on the plain entry field only; after SetPasswordType they do nothing.
    void SetNewEntry(const QString& text);
    void SetToolTip(const QString& tip);
    // Replaces the entry field by a secure field in the same place.
    void SetPasswordType();
    void ButtonPressed(QAbstractButton* sender) override;
    const QString& NewEntry() const { return iNewEntry; }

    QLabel* iPrompt = nullptr;
    QLineEdit* iNewEntryField = nullptr;
    QLineEdit* iSecText = nullptr;
    QString iNewEntry;
};
