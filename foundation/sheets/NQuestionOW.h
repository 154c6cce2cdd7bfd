#pragma once
// Asks what to do when a copied item meets an existing item of the same name: replace it, resume it, skip
// it, stop, or give the incoming item a new name, optionally for all further conflicts of the same run.
// The sheet ends with the answer code the asking worker expects.

#include "foundation/sheets/NSheet.h"

#include <QString>
#include <QVariantList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class NQuestionOW : public NSheet {
public:
    // Return codes: the pressed button's tag, changed by the apply-to-all box and the new name.
    enum EAnswer : int {
        kRename = 0, // the incoming item takes Name()
        kReplace = 1,
        kStop = 2,
        kReplaceAll = 4,
        kSkip = 8,
        kSkipAll = 16,
        kResume = 64,
        kStopAll = 79,
        kResumeAll = 128,
    };
    // Button-set bits read by SetButtons.
    static constexpr unsigned kResumeAllowed = 0x40;
    static constexpr unsigned kResumeShownOff = 0x80;
    // Items of a conflict description: name, first side's size and date, second side's size and date, and
    // the direction letter.
    static constexpr int kDescriptionItems = 6;

    // The code a button's tag becomes: with the box on, the all-form; else a replace with a changed name
    // renames.
    static int AnswerFor(int tag, bool applyToAll, bool nameChanged);
    // Why a typed name cannot be used (a message key), or null when it can: the incoming item must get one
    // plain name in its folder.
    static QString NameProblem(const QString& name);

    // The box starts as the user left it last time (preference QOWCheck).
    void InitWithNib();
    // False, and nothing shown, when the description has fewer than six items. The format's "%@" (or "%1"
    // and "%2") take the name and the folder.
    bool SetMessage(const QString& format, const QVariantList& description, const QString& folder);
    void SetButtons(unsigned buttons);
    // Without a new name the field is hidden and never read.
    void SetAllowNewName(bool allow);
    void ApplyForAll(bool on);
    // Follows the new-name field: the title of the tag-1 button, and whether it can be pressed.
    void NewNameChanged();
    void ButtonPressed(QAbstractButton* sender) override;
    // The conflicting item's name; after a rename, the chosen name.
    const QString& Name() const { return iName; }

    QCheckBox* iCheck = nullptr;
    QPushButton* iReplaceBt = nullptr;
    QPushButton* iResumeBt = nullptr;
    QPushButton* iSkipBt = nullptr;
    QLabel* iMessage1 = nullptr;
    QLabel* iMessage2 = nullptr;
    QLabel* iIcon = nullptr;
    QLabel* iMessage = nullptr;
    QLabel* iSize1 = nullptr;
    QLabel* iSize2 = nullptr;
    QLabel* iDate1 = nullptr;
    QLabel* iDate2 = nullptr;
    QLabel* iNameProblem = nullptr;
    QLineEdit* iNewName = nullptr;

private:
    QString iName;
    bool iAllowNewName = true;
};
