#pragma once
// A folder to go to, typed in a sheet. With a checker, OK closes only when the checker accepts the text;
// a refusal leaves the checker's message in the sheet until the text changes.

#include "foundation/sheets/NSheet.h"

#include <QString>
#include <functional>

class QLabel;
class QLineEdit;

class NGoToFolder : public NSheet {
public:
    // The entered text and the message line; true lets the sheet close.
    using Checker = std::function<bool(const QString& entered, QLabel* message)>;

    void InitWithNib() { InitWithNibWithDelegate({}); }
    void InitWithNibWithDelegate(Checker checker);
    // Fills the entry and the prompt and clears the message.
    void SetEdit(const QString& entry, const QString& prompt);
    void ButtonPressed(QAbstractButton* sender) override;
    const QString& Name() const { return iName; }

    QLineEdit* iNewEntryField = nullptr;
    QLabel* iPrompt = nullptr;
    QLabel* iMessage = nullptr;
    Checker iDelegate;
    QString iName;
};
