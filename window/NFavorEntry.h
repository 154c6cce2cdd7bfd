#pragma once
// The name sheet of a new favourite: the typed name (the item's own name to start with) or the suggested
// one (where the item is), the choice remembered for the next time only when OK is pressed.

#include "foundation/sheets/NSheet.h"

#include <QString>

class QButtonGroup;
class QLabel;
class QLineEdit;

class NFavorEntry : public NSheet {
public:
    static constexpr int kTypedName = 1;
    static constexpr int kSuggestedName = 2;

    void InitWithNib();
    void SetEdit(const QString& name, const QString& staticText);
    void RadioChanged(int tag);
    void ButtonPressed(QAbstractButton* sender) override;
    const QString& Name() const { return iName; }

    QLineEdit* iFavorName = nullptr;
    QLabel* iStatic = nullptr;
    QButtonGroup* iRadio = nullptr;
    QString iName;
};
